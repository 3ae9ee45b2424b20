#pragma once
// The GTK3 + WebKit2GTK backend: builds the window, the web view and the
// command bridge from a Builder and a Context, then owns the main loop.
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "cairn/core/app.hpp"
#include "cairn/gtk/instance.hpp"

namespace cairn::gtk {

// Why the shell could not be built. `debug()` is "<kind>(<details>)", the
// form the host prints after its fixed build-failure text.
struct ShellError {
  std::string kind;     // e.g. "Runtime", "WebView"
  std::string details;  // e.g. "cannot open display"
  std::string debug() const { return kind + "(" + details + ")"; }
};

enum class Event { Ready, ExitRequested, Exit };
using EventCallback = std::function<void(Event)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop on the calling (main) thread until the application
  // quits, then ends the process with the loop's exit code.
  [[noreturn]] virtual void run(EventCallback on_event) = 0;
  virtual App& app() = 0;
};

using BuildResult = std::variant<std::unique_ptr<Shell>, ShellError, AlreadyRunning>;

// Initialises GTK and claims the program's folders (a second start on them
// ends here, AlreadyRunning); then creates the App (plugins' setup runs
// here), the window of the context's window list and its web view.
BuildResult build(Builder&& builder, Context context);

}  // namespace cairn::gtk
