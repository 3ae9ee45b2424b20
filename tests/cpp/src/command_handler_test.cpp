// "greet" through the whole command road, as the page would call it.
#include "src/command_handler.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using cairn::json;

// Both hooks throw, so a command that tried to reach the UI thread or a dialog would fail with
// that message instead of passing unnoticed.
class NoHost : public cairn::Host {
 public:
  void dispatch(std::function<void()>) override { throw std::logic_error("greet needs no UI thread"); }
  cairn::DialogHost& dialogs() override { throw std::logic_error("no dialogs"); }
};

class GreetTest : public ::testing::Test {
 protected:
  GreetTest() {
    cairn::Builder builder;
    builder.invoke_handler(halvorn::command_handler);
    // The invoke key must be read before the builder is moved into the App; every call below
    // carries it.
    key_ = builder.invoke_key();
    // Members are destroyed in reverse order of declaration, so app_ goes before the host_ it was
    // given.
    app_ = std::make_unique<cairn::App>(std::move(builder), cairn::Context{}, host_);
  }

  // greet is answered at once: the reply is there when handle returns.
  cairn::Reply call(const std::string& command, cairn::Payload payload, bool local_page = true) {
    std::optional<cairn::Reply> reply;
    // The callback counts replies: exactly one must arrive before handle returns, and a missing
    // one becomes a failed "<no reply>" so later checks still fail.
    int replies = 0;
    cairn::CommandCall c;
    c.command = command;
    c.payload = std::move(payload);
    c.invoke_key = key_;
    c.local_page = local_page;
    app_->handle(std::move(c), [&](cairn::Reply r) {
      ++replies;
      reply = std::move(r);
    });
    EXPECT_EQ(replies, 1) << command;
    return reply.value_or(cairn::Reply::fail("<no reply>"));
  }

  NoHost host_;
  std::string key_;
  std::unique_ptr<cairn::App> app_;
};

TEST_F(GreetTest, Greetings) {
  // The name is echoed exactly as sent, even empty or with spaces, quotes, markup and a newline;
  // extra keys such as age or name2 are ignored.
  const std::pair<json, const char*> cases[] = {
      {json{{"name", "Ann"}}, "Hello, Ann! You've been greeted from C++!"},
      {json{{"name", ""}}, "Hello, ! You've been greeted from C++!"},
      {json{{"name", "Ann"}, {"age", 3}, {"name2", false}}, "Hello, Ann! You've been greeted from C++!"},
      {json{{"name", "  Zoë \"<b>\"\n "}}, "Hello,   Zoë \"<b>\"\n ! You've been greeted from C++!"},
  };
  for (const auto& [args, greeting] : cases) {
    cairn::Reply r = call("greet", args);
    EXPECT_FALSE(r.is_error()) << r.error;
    EXPECT_EQ(r.value, greeting);
  }
}

TEST_F(GreetTest, Rejections) {
  const std::string prefix = "invalid args `name` for command `greet`: ";
  const std::string missing = prefix + "command greet missing required key name";
  // A missing key, an array payload and a key differing only in case all give the same "missing
  // required key" text, so keys match exactly and arrays are not read by position; a raw bytes
  // body is refused because greet wants a JSON value.
  const std::pair<cairn::Payload, std::string> cases[] = {
      {json::object(), missing},
      {json::array({"Ann"}), missing},
      {json{{"Name", "Ann"}}, missing},
      {json{{"name", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {json{{"name", nullptr}}, prefix + "invalid type: null, expected a string"},
      {json{{"name", json::array()}}, prefix + "invalid type: sequence, expected a string"},
      {cairn::RawBody{{'A', 'n', 'n'}, {}},
       prefix + "command greet expected a value for key name but the IPC call used a bytes payload"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(call("greet", payload).error, text);
}

TEST_F(GreetTest, OnlyTheExactNameIsTaken) {
  // Names are matched byte for byte with no case folding or trimming, and the name appears in the
  // error unchanged, so "greet " gives two spaces before "not found".
  const std::pair<const char*, const char*> cases[] = {
      {"Greet", "Command Greet not found"},
      {"GREET", "Command GREET not found"},
      {"greet ", "Command greet  not found"},
      {" greet", "Command  greet not found"},
      {"", "Command  not found"},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(call(command, json{{"name", "Ann"}}).error, text);
}

// The key commands answer only the program's own page; a page from elsewhere
// that got hold of the bridge learns nothing (and touches no file).
TEST_F(GreetTest, KeyCommandsRefuseOtherPages) {
  // All three refuse in the same words when local_page is false, whatever the arguments.
  for (const char* command : {"load_api_key", "store_api_key", "chat_host"}) {
    cairn::Reply r = call(command, json{{"key", "k"}}, false);
    EXPECT_EQ(r.error, std::string("command ") + command + " is only answered to the program's own page");
  }
}

}  // namespace
