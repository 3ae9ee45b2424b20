#pragma once
// The GTK backend object behind cairn::gtk::build(): it is the App's Host,
// owns the windows, their web views and the command bridge. Internal to the
// backend and its tests; everyone else uses shell.hpp.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cairn/core/app.hpp"
#include "cairn/core/gobject.hpp"
#include "cairn/core/stop.hpp"
#include "cairn/gtk/dialogs.hpp"
#include "cairn/gtk/shell.hpp"

namespace cairn::gtk {

class GtkShell;

// One window of the shell and its web view.
struct ShellWindow {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;    // owned by GTK as a toplevel
  WebKitWebView* view = nullptr;  // owned by the window
  GPtr<WebKitUserContentManager> content;
  // The page now shown, as of its last committed load. Calls count as coming
  // from a local page only while that page is one the shell served itself.
  std::string address;
  bool local = false;
  std::string start;       // the shell's own first page of this window
  gint64 reloaded_at = 0;  // monotonic time the page was last brought back
};

class GtkShell final : public Shell, public Host {
 public:
  // GTK must be initialised (gtk_init_check) before this. `instance`, when
  // given, is this start's claim on its folders, held while the shell lives.
  GtkShell(Builder&& builder, Context context, std::unique_ptr<Instance> instance = nullptr);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  [[noreturn]] void run(EventCallback on_event) override;
  App& app() override { return *app_; }

  void dispatch(std::function<void()> fn) override;
  DialogHost& dialogs() override { return *dialogs_; }

  // Runs the main loop until the last window is gone or quit() is called, and
  // returns the exit code. run() is this followed by the process exit.
  int run_loop(EventCallback on_event);
  void quit(int exit_code = 0);

  // The web view of the window with this label, or nullptr.
  WebKitWebView* view(const std::string& label) const;
  GtkWindow* window(const std::string& label) const;

  // Called by the window code.
  void handle_message(ShellWindow& from, JSCValue* message, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);
  void window_destroyed(ShellWindow& gone);
  // The window's page process ended (a crash, the memory limit, on purpose):
  // the page is loaded again, unless it ended this soon after the last time.
  void page_ended(ShellWindow& w, WebKitWebProcessTerminationReason reason);
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // The one stop road: a close of the last window (by the window manager or
  // by its page) and SIGTERM, SIGINT, SIGHUP end the programs the plugins
  // started, let the page finish what it holds within the stop limit, and
  // then end the loop; a signal's stop then ends the process by that signal.
  void request_stop(StopCause cause);
  // Called by the window code for a close; false when the window just goes
  // (other windows remain).
  bool close_requested(ShellWindow& w);
  // How long the page is given to finish (tests shorten it).
  void set_stop_limit(std::chrono::milliseconds limit) { stop_limit_ = limit; }
  // The signal the last stop came by, or 0 for a close.
  int stop_signal() const { return stop_signal_; }

 private:
  WebKitWebContext* web_context(bool ephemeral);
  void open_window(const WindowConfig& config);
  GtkWindow* dialog_parent() const;
  void emit(Event event);
  // Where the stop road meets the rest of the shell (stop.cpp).
  void watch_stop_signals();
  void end_by_stop_signal_at_exit();
  void ask_pages_to_finish(std::function<void()> answered);
  void end_stop(StopCause cause);
  void close_windows();

  std::thread::id ui_thread_;
  std::unique_ptr<Instance> instance_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<App> app_;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitWebContext> ephemeral_context_;
  GPtr<GdkPixbuf> icon_;
  bool automation_ = false;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::vector<std::string> scripts_;  // plugin start-up scripts, in order
  EventCallback on_event_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  std::chrono::milliseconds stop_limit_;
  std::unique_ptr<StopRoad> stop_;
  GPtr<GCancellable> stop_asks_;  // cancelled when the shell goes
  std::vector<guint> signal_sources_;
  int stop_signal_ = 0;
  guint settle_ = 0;  // the storage's time after the page has gone
};

}  // namespace cairn::gtk
