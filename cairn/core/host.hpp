#pragma once
// What the core and the plugins ask of the platform backend (GTK, headless,
// a future Windows one). Nothing here names a toolkit.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cairn {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // These block the calling worker thread until the user answers; the
  // backend shows the dialog on its UI thread, modal to the main window.
  // nullopt: cancelled.
  virtual std::optional<std::vector<std::string>> pick(const OpenDialogOptions& options) = 0;
  virtual void message(const std::string& title, const std::string& text, MessageKind kind,
                       const std::optional<std::string>& ok_label) = 0;
  virtual bool confirm(const std::string& title, const std::string& text) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Runs `fn` on the UI thread (soon, not now).
  virtual void dispatch(std::function<void()> fn) = 0;
  virtual DialogHost& dialogs() = 0;
};

}  // namespace cairn
