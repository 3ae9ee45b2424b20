#pragma once
// The host's start-up: assembles the shell from the plugins, the command
// handler and the application context, then hands the main thread to it.
#include <functional>
#include <memory>
#include <variant>

#include "cairn/gtk/shell.hpp"
#include "src/thread.hpp"

namespace halvorn {

using ShellResult = cairn::gtk::BuildResult;

// What start-up takes from outside; tests replace single pieces.
struct Seams {
  CreateThread create_thread = &pthread_create;
  cairn::Context (*build_context)();  // halvorn::build_context unless replaced
  std::function<ShellResult(cairn::Builder&&, cairn::Context)> build_shell;  // cairn::gtk::build unless replaced
  Seams();
};

// Never returns: the shell ends the process, or a start-up failure does
// (exit code 101 once it reaches start_main, or by an explicit exit).
[[noreturn]] void run();
[[noreturn]] void run_with(const Seams& seams);

}  // namespace halvorn
