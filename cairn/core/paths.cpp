/*
 * Resolves the per-user folders from GLib's XDG values and special directories, trims trailing
 * separators, and joins the app folders with the identifier. resolve maps a BaseDirectory number
 * onto these helpers and returns nullopt where the system reports no folder. expand_variables uses
 * the kVariables table and resolve to replace a leading "$NAME" component of a scope pattern with
 * that folder, escaped as a glob.
 */
#include "cairn/core/paths.hpp"

#include <glib.h>

#include <array>
#include <string_view>

#include "cairn/core/glob.hpp"

namespace cairn {

namespace {

// Keeps a lone root: "/home/u//" becomes "/home/u", and "/" stays "/".
std::string clean(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A null or empty folder name counts as no folder, so callers get nullopt rather than an empty
// path.
std::optional<std::string> from(const char* dir) {
  if (!dir || !*dir) return std::nullopt;
  return clean(dir);
}

// GLib hands XDG_CONFIG_HOME and the others over as given. The base-directory
// rules ignore a relative value (it would name a folder under whatever the
// working directory is): the default under the home folder applies instead.
std::string user_folder(const char* glib_value, const char* under_home) {
  if (glib_value && g_path_is_absolute(glib_value)) return clean(glib_value);
  // For example, home "/home/u/" and ".config" give "/home/u/.config".
  return clean(g_get_home_dir()) + "/" + under_home;
}
std::string config_home() { return user_folder(g_get_user_config_dir(), ".config"); }
std::string data_home() { return user_folder(g_get_user_data_dir(), ".local/share"); }
std::string cache_home() { return user_folder(g_get_user_cache_dir(), ".cache"); }

// GLib may report no folder for a special directory; from() turns that into nullopt.
std::optional<std::string> special(GUserDirectory which) { return from(g_get_user_special_dir(which)); }

std::optional<std::string> executable_folder() {
  // /proc/self/exe links to the running binary on Linux; if it cannot be read, the result is
  // nullopt. Both g_malloc'ed strings are freed by hand once the folder has been copied into out.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return std::nullopt;
  gchar* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

std::optional<std::string> runtime_folder() {
  // GLib falls back to the cache folder when the variable is unset; a missing
  // runtime folder is better told as missing.
  const char* dir = g_getenv("XDG_RUNTIME_DIR");
  // A relative value is rejected too, as with the other XDG variables.
  if (!dir || !g_path_is_absolute(dir)) return std::nullopt;
  return clean(dir);
}

struct Variable {
  std::string_view name;
  BaseDirectory dir;
};

// Names as written after '$'. expand_variables scans them in order, and the first exact,
// case-sensitive match wins.
constexpr std::array kVariables{
    Variable{"AUDIO", BaseDirectory::Audio},        Variable{"CACHE", BaseDirectory::Cache},
    Variable{"CONFIG", BaseDirectory::Config},      Variable{"DATA", BaseDirectory::Data},
    Variable{"LOCALDATA", BaseDirectory::LocalData}, Variable{"DOCUMENT", BaseDirectory::Document},
    Variable{"DOWNLOAD", BaseDirectory::Download},  Variable{"PICTURE", BaseDirectory::Picture},
    Variable{"PUBLIC", BaseDirectory::Public},      Variable{"VIDEO", BaseDirectory::Video},
    Variable{"RESOURCE", BaseDirectory::Resource},  Variable{"TEMP", BaseDirectory::Temp},
    Variable{"APPCONFIG", BaseDirectory::AppConfig}, Variable{"APPDATA", BaseDirectory::AppData},
    Variable{"APPLOCALDATA", BaseDirectory::AppLocalData}, Variable{"APPCACHE", BaseDirectory::AppCache},
    Variable{"APPLOG", BaseDirectory::AppLog},      Variable{"DESKTOP", BaseDirectory::Desktop},
    Variable{"EXE", BaseDirectory::Executable},     Variable{"FONT", BaseDirectory::Font},
    Variable{"HOME", BaseDirectory::Home},          Variable{"RUNTIME", BaseDirectory::Runtime},
    Variable{"TEMPLATE", BaseDirectory::Template},
};

}  // namespace

Paths::Paths(std::string identifier) : identifier_(std::move(identifier)) {}

// The identifier is joined as given; "org.ex.app" yields "<config home>/org.ex.app".
std::string Paths::app_config() const { return config_home() + "/" + identifier_; }
std::string Paths::app_data() const { return data_home() + "/" + identifier_; }
// Local data is the same folder as app data here, so AppLocalData, AppLog and the web view profile
// all sit under the XDG data home.
std::string Paths::app_local_data() const { return app_data(); }
std::string Paths::app_cache() const { return cache_home() + "/" + identifier_; }
std::string Paths::app_log() const { return app_local_data() + "/logs"; }
std::string Paths::home() const { return clean(g_get_home_dir()); }
std::string Paths::webview_profile() const { return app_local_data(); }

// A number outside 1..23 matches no case and falls through to the nullopt at the end.
std::optional<std::string> Paths::resolve(int base_directory) const {
  switch (static_cast<BaseDirectory>(base_directory)) {
    case BaseDirectory::Audio: return special(G_USER_DIRECTORY_MUSIC);
    case BaseDirectory::Cache: return cache_home();
    case BaseDirectory::Config: return config_home();
    case BaseDirectory::Data:
    // Data and LocalData both map to the XDG data home.
    case BaseDirectory::LocalData: return data_home();
    case BaseDirectory::Document: return special(G_USER_DIRECTORY_DOCUMENTS);
    case BaseDirectory::Download: return special(G_USER_DIRECTORY_DOWNLOAD);
    case BaseDirectory::Picture: return special(G_USER_DIRECTORY_PICTURES);
    case BaseDirectory::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case BaseDirectory::Video: return special(G_USER_DIRECTORY_VIDEOS);
    case BaseDirectory::Resource:
    // Resources are taken as lying beside the executable.
    case BaseDirectory::Executable: return executable_folder();
    case BaseDirectory::Temp: return from(g_get_tmp_dir());
    case BaseDirectory::AppConfig: return app_config();
    case BaseDirectory::AppData: return app_data();
    case BaseDirectory::AppLocalData: return app_local_data();
    case BaseDirectory::AppCache: return app_cache();
    case BaseDirectory::AppLog: return app_log();
    case BaseDirectory::Desktop: return special(G_USER_DIRECTORY_DESKTOP);
    // For example, "/home/u/.local/share/fonts".
    case BaseDirectory::Font: return data_home() + "/fonts";
    case BaseDirectory::Home: return home();
    case BaseDirectory::Runtime: return runtime_folder();
    case BaseDirectory::Template: return special(G_USER_DIRECTORY_TEMPLATES);
  }
  return std::nullopt;
}

std::string Paths::expand_variables(const std::string& pattern) const {
  // Only a leading variable that is a whole component is replaced; the folder
  // is escaped so that brackets or stars in its name match literally.
  if (pattern.empty() || pattern[0] != '$') return pattern;
  std::size_t end = pattern.find('/');
  if (end == std::string::npos) end = pattern.size();
  std::string_view name = std::string_view(pattern).substr(1, end - 1);
  for (const auto& var : kVariables) {
    if (var.name != name) continue;
    auto folder = resolve(static_cast<int>(var.dir));
    // A known variable whose folder is missing, such as $RUNTIME with XDG_RUNTIME_DIR unset,
    // leaves the pattern unexpanded.
    if (!folder) return pattern;
    // substr(end) keeps the '/' and everything after it; it is empty when the variable stood
    // alone.
    return glob::escape(*folder) + pattern.substr(end);
  }
  return pattern;
}

}  // namespace cairn
