#pragma once
// The program's per-user folders. On Linux: the XDG base directories (a
// relative value counts as unset) joined with the identifier. Resolving never
// creates a folder.
#include <optional>
#include <string>

namespace cairn {

enum class BaseDirectory : int {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video,
  Resource, Temp, AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable,
  Font, Home, Runtime, Template
};

class Paths {
 public:
  explicit Paths(std::string identifier);

  const std::string& identifier() const { return identifier_; }
  std::string app_config() const;      // $XDG_CONFIG_HOME/<id>
  std::string app_data() const;        // $XDG_DATA_HOME/<id>
  std::string app_local_data() const;  // $XDG_DATA_HOME/<id>
  std::string app_cache() const;       // $XDG_CACHE_HOME/<id>
  std::string app_log() const;         // app_local_data() + "/logs"
  std::string home() const;
  std::string webview_profile() const;  // app_local_data()

  // Any base directory by number; nullopt when the system has no such folder.
  std::optional<std::string> resolve(int base_directory) const;

  // "$APPDATA/**" -> "<app data>/**"; unknown variables are left as they are.
  std::string expand_variables(const std::string& pattern) const;

 private:
  std::string identifier_;
};

}  // namespace cairn
