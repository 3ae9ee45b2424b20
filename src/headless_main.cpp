// halvorn-headless: the host's plugins, command handler and context behind
// the headless backend instead of a window.
#include <cstdlib>

#include "cairn/headless/headless.hpp"
#include "cairn/plugins/os.hpp"
#include "src/plugins.hpp"
#include "context/build_context.hpp"
#include "src/command_handler.hpp"
#include "src/thread.hpp"

int main(int /*argc*/, char** /*argv*/) {
  return halvorn::start_main([] {
    cairn::Builder builder;
    halvorn::add_plugins(builder);
    builder.invoke_handler(halvorn::command_handler);

    cairn::headless::Options options;
    options.os_values = cairn::plugins::os_values();
    std::exit(cairn::headless::run(std::move(builder), halvorn::build_context(), std::move(options)));
  });
}
