#pragma once
// Native dialogs for the plugins. Callers are worker threads: each call shows
// its dialog on the UI thread (through Host::dispatch, never nested in the
// main loop) and blocks the caller until the user answers.
#include <functional>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "cairn/core/host.hpp"

namespace cairn::gtk {

// Window titles of the file chooser when the options name none.
inline constexpr const char* kOpenFileTitle = "Open File";
inline constexpr const char* kSelectFolderTitle = "Select Folder";

// A message box with one "OK" button, shown on the UI thread without waiting;
// `done` runs once it is answered or closed.
void show_message_box(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& text,
                      std::function<void()> done = {});

class Dialogs final : public DialogHost {
 public:
  // `parent` gives the window the dialogs are modal to (may return nullptr);
  // it is only called on the UI thread.
  Dialogs(Host& host, std::function<GtkWindow*()> parent, std::string product_name,
          std::thread::id ui_thread);

  std::optional<std::vector<std::string>> pick(const OpenDialogOptions& options) override;
  void message(const std::string& title, const std::string& text, MessageKind kind,
               const std::optional<std::string>& ok_label) override;
  bool confirm(const std::string& title, const std::string& text) override;

 private:
  // Runs `show` on the UI thread and waits for the answer it reports.
  template <class T>
  T ask(std::function<void(std::function<void(T)>)> show);

  Host& host_;
  std::function<GtkWindow*()> parent_;
  std::string product_name_;
  std::thread::id ui_thread_;
};

}  // namespace cairn::gtk
