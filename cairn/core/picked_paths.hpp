#pragma once
// Paths the user picked in the open dialog during this launch, kept with
// their links resolved. Grows only; shared by the dialog's tasks and the
// file-system checks, which ask about resolved paths.
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace cairn {

class PickedPaths {
 public:
  void add_file(const std::string& path);
  // The folder itself, and its direct entries ("<folder>/*"), or every depth
  // ("<folder>/**") when `recursive`.
  void add_folder(const std::string& path, bool recursive);
  bool allows(const std::string& path) const;
  std::vector<std::string> patterns() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::string> patterns_;
};

}  // namespace cairn
