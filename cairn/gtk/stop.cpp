// The GTK backend's stop road: what asks for a stop (the last window's close,
// by the window manager or its page, and the desktop's stop signals), the
// page's last word, the storage's settle, and how the process then ends.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cairn/gtk/backend.hpp"
#include "cairn/gtk/bridge.hpp"

namespace cairn::gtk {

namespace {

// The stops a desktop sends: a logout's SIGTERM, a terminal's SIGINT and SIGHUP.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

template <int Signal>
gboolean on_stop_signal(gpointer data) {
  static_cast<GtkShell*>(data)->request_stop(Signal);
  return G_SOURCE_CONTINUE;
}

// The signal a stop came by, raised once everything else the exit runs
// (WebKit's own handlers among them) has run, so none of it is cut short.
volatile std::sig_atomic_t g_exit_by_signal = 0;

void raise_exit_signal() {
  if (const int signal = g_exit_by_signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

// Registered before any web context exists, so it runs after their handlers.
void end_by_signal_at_exit() {
  static const bool registered = std::atexit(raise_exit_signal) == 0;
  (void)registered;
}

GSourceFunc stop_signal_handler(int signal) {
  switch (signal) {
    case SIGTERM: return on_stop_signal<SIGTERM>;
    case SIGINT: return on_stop_signal<SIGINT>;
    default: return on_stop_signal<SIGHUP>;
  }
}

}  // namespace

void GtkShell::watch_stop_signals() {
  end_by_signal_at_exit();
  for (int signal : kStopSignals) signal_sources_.push_back(g_unix_signal_add(signal, stop_signal_handler(signal), this));
}

void GtkShell::end_by_stop_signal_at_exit() {
  // Ends as the signal would have ended it without the stop road, once the
  // exit's own handlers have run.
  if (stop_signal_ != 0) g_exit_by_signal = stop_signal_;
}

bool GtkShell::close_requested(ShellWindow& w) {
  for (const auto& other : windows_) {
    if (other.get() != &w && other->window) return false;
  }
  request_stop(kStopByClose);
  return true;
}

void GtkShell::request_stop(StopCause cause) {
  if (settle_) {
    // Asked again while the storage settles: no more waiting.
    g_source_remove(settle_);
    settle_ = 0;
    if (cause != kStopByClose) stop_signal_ = cause;
    close_windows();
    return;
  }
  if (!stop_) {
    // From here this program only ends: a start made now waits for it and
    // opens its own window.
    if (instance_) instance_->stopping();
    StopRoad::Steps steps;
    steps.end_programs = [this] { app_->stop_plugins(); };
    steps.ask_page = [this](std::function<void()> answered) { ask_pages_to_finish(std::move(answered)); };
    steps.after = [](std::chrono::milliseconds limit, std::function<void()> fire) -> std::function<void()> {
      auto* boxed = new std::function<void()>(std::move(fire));
      const guint source = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      return [source] { g_source_remove(source); };
    };
    steps.end = [this](StopCause how) { end_stop(how); };
    stop_ = std::make_unique<StopRoad>(std::move(steps), stop_limit_);
  }
  stop_->request(cause);
}

void GtkShell::ask_pages_to_finish(std::function<void()> answered) {
  // One answer for all the windows' pages, once the last of them has said.
  struct Asked {
    int waiting = 0;
    std::function<void()> answered;
    GPtr<GCancellable> cancel;
  };
  auto asked = std::make_shared<Asked>();
  asked->answered = std::move(answered);
  asked->cancel = retain(stop_asks_.get());
  const std::string body = stop_request_script();
  const std::string world(kWorldName);
  for (const auto& w : windows_) {
    // Only a page the shell served itself is asked; a page of another
    // address, or none committed yet, has nothing of the program's to finish.
    if (!w->view || !w->local) continue;
    ++asked->waiting;
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, world.c_str(), nullptr, stop_asks_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Asked>> box(static_cast<std::shared_ptr<Asked>*>(data));
          Asked& asked = **box;
          GError* error = nullptr;
          GPtr<JSCValue> value =
              adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
          ErrorPtr failed(error);
          if (g_cancellable_is_cancelled(asked.cancel.get())) return;  // the shell is gone
          if (failed) std::fprintf(stderr, "cairn: the page could not finish its work: %s\n", failed->message);
          if (--asked.waiting == 0) asked.answered();
        },
        new std::shared_ptr<Asked>(asked));
  }
  if (asked->waiting == 0) asked->answered();
}

void GtkShell::end_stop(StopCause cause) {
  stop_signal_ = cause;
  // The page has finished, but its last key-value write is still on its way
  // to the storage process's disk: the windows go at once, the process a
  // little later. Nothing of the program's own page: nothing to wait for.
  bool asked = false;
  for (auto& w : windows_) {
    if (!w->window) continue;
    gtk_widget_hide(GTK_WIDGET(w->window));
    if (w->view && w->local) asked = true;
  }
  if (!asked) {
    close_windows();
    return;
  }
  settle_ = g_timeout_add(
      static_cast<guint>(kStorageSettle.count()),
      +[](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        shell->settle_ = 0;
        shell->close_windows();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::close_windows() {
  bool any = false;
  for (auto& w : windows_) {
    if (!w->window) continue;
    any = true;
    gtk_widget_destroy(GTK_WIDGET(w->window));  // the last one quits the loop
  }
  if (!any) quit(0);
}

}  // namespace cairn::gtk
