// The program's plugins as the host registers them, against its compiled-in
// capability: every granted command has a module that answers it, and each
// command the page sends runs in its own manner (at once or as a task).
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "cairn/core/app.hpp"
#include "context/build_context.hpp"
#include "src/plugins.hpp"
#include "plugins/harness.hpp"

namespace {

class NoHost : public cairn::Host {
 public:
  void dispatch(std::function<void()>) override {}
  cairn::DialogHost& dialogs() override { throw std::logic_error("no dialogs here"); }
};

class ProgramPlugins : public ::testing::Test {
 protected:
  ProgramPlugins() {
    cairn::testing::test_folders();  // a temporary home before any folder is read
    cairn::Builder builder;
    halvorn::add_plugins(builder);
    app_ = std::make_unique<cairn::App>(std::move(builder), halvorn::build_context(), host_);
  }

  // The command behind a command string, or nullptr.
  const cairn::Command* command(const std::string& command_string) const {
    const std::string rest = command_string.substr(std::string("plugin:").size());
    const auto bar = rest.find('|');
    const cairn::Plugin* plugin = app_->plugin(rest.substr(0, bar));
    return plugin ? plugin->find(rest.substr(bar + 1)) : nullptr;
  }

  NoHost host_;
  std::unique_ptr<cairn::App> app_;
};

TEST_F(ProgramPlugins, EveryGrantedCommandHasAModuleThatAnswersIt) {
  for (const auto& [command_string, grants] : app_->context().capability.allowed)
    EXPECT_NE(command(command_string), nullptr) << command_string;
}

TEST_F(ProgramPlugins, PageCommandsRunAtOnceOrAsTasks) {
  using cairn::Mode;
  const std::map<std::string, Mode> manner = {
      {"plugin:path|resolve_directory", Mode::AtOnce},
      {"plugin:fs|exists", Mode::AtOnce},
      {"plugin:fs|mkdir", Mode::AtOnce},
      {"plugin:fs|stat", Mode::AtOnce},
      {"plugin:fs|read_file", Mode::Task},
      {"plugin:fs|write_file", Mode::Task},
      {"plugin:fs|write_text_file", Mode::Task},
      {"plugin:fs|copy_file", Mode::Task},
      {"plugin:dialog|open", Mode::Task},
      {"plugin:dialog|message", Mode::Task},
      {"plugin:dialog|confirm", Mode::Task},
      {"plugin:opener|open_path", Mode::Task},
      {"plugin:opener|open_url", Mode::Task},
      {"plugin:shell|execute", Mode::Task},
      {"plugin:sql|load", Mode::Task},
      // Taken at once only to be queued on a connection's worker thread,
      // which runs the statement and replies (SqlTest: the handler returns
      // while the statement waits).
      {"plugin:sql|execute", Mode::AtOnce},
      {"plugin:sql|select", Mode::AtOnce},
      {"plugin:sql|close", Mode::Task},
  };
  for (const auto& [command_string, mode] : manner) {
    const cairn::Command* c = command(command_string);
    ASSERT_NE(c, nullptr) << command_string;
    EXPECT_EQ(c->mode == Mode::AtOnce, mode == Mode::AtOnce) << command_string;
  }
}

}  // namespace
