/*
 * Builds the application context on a named thread with an 8 MiB stack, waits for it, then hands
 * the builder and the context to the GTK shell, which runs the process from there. Every failure
 * ends the process. A context failure exits with 101 after one line, and another running instance
 * exits with that instance's exit code. A thread or shell failure throws a Panic, which start_main
 * reports.
 */
#include "src/lib.hpp"

#include <cstdio>
#include <cstdlib>

#include "context/build_context.hpp"
#include "src/command_handler.hpp"
#include "src/plugins.hpp"

namespace halvorn {

namespace {
constexpr const char* kContextThreadName = "create-generated-application-context";
constexpr const char* kContextThreadOsName = "create-context";
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;  // build_context nests deeply
constexpr const char* kContextFailedLine =
    "error: the generated application context failed while it was being created\n";
constexpr const char* kRunFailedText = "error while running the application";
}  // namespace

// These are the defaults; create_thread already defaults to pthread_create where it is declared.
Seams::Seams() : build_context(&halvorn::build_context), build_shell(&cairn::gtk::build) {}

void run() { run_with(Seams{}); }

void run_with(const Seams& seams) {
  cairn::Builder builder;

  add_plugins(builder);

  builder.invoke_handler(command_handler);

  auto spawned = ThreadBuilder()
                     .name(kContextThreadName)
                     .os_name(kContextThreadOsName)
                     .stack_size(kContextThreadStack)
                     .create_with(seams.create_thread)
                     .spawn(seams.build_context);
  if (auto* error = std::get_if<SpawnError>(&spawned))
    throw Panic("unable to create thread with 8MiB stack: " + error->debug());

  // join blocks until build_context returns or fails; a failure has already been reported on the
  // context thread before the line below is written.
  auto outcome = std::get<JoinHandle<cairn::Context>>(spawned).join();
  if (std::holds_alternative<ThreadFailure>(outcome)) {
    std::fputs(kContextFailedLine, stderr);
    std::exit(101);
  }
  cairn::Context context = std::get<cairn::Context>(std::move(outcome));

  ShellResult shell = seams.build_shell(std::move(builder), std::move(context));
  if (auto* other = std::get_if<cairn::gtk::AlreadyRunning>(&shell)) {
    // Another program serves these folders: this start ends without a trace.
    std::fflush(nullptr);
    std::exit(other->exit_code);
  }
  if (auto* error = std::get_if<cairn::gtk::ShellError>(&shell))
    throw Panic(std::string(kRunFailedText) + ": " + error->debug());

  std::get<std::unique_ptr<cairn::gtk::Shell>>(shell)->run([](cairn::gtk::Event) {});
  std::abort();  // Shell::run ends the process itself
}

}  // namespace halvorn
