#include "cairn/core/paths.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cairn/core/glob.hpp"

namespace {

const char* kId = "com.vantreel.halvorn-calendar";

// GLib reads the folders once, at their first use: set them before any test.
struct Folders {
  std::string root;
  Folders() {
    char* made = g_dir_make_tmp("cairn-paths-XXXXXX", nullptr);
    root = made;
    g_free(made);
    g_setenv("HOME", (root + "/home").c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (root + "/data/").c_str(), TRUE);  // a trailing "/" must not show
    g_setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), TRUE);
  }
  ~Folders() { g_rmdir(root.c_str()); }
};
const Folders& folders() {
  static Folders f;
  return f;
}
const bool folders_set = (folders(), true);

TEST(PathsTest, ApplicationFolders) {
  const std::string& r = folders().root;
  cairn::Paths paths(kId);
  EXPECT_EQ(paths.app_data(), r + "/data/" + kId);
  EXPECT_EQ(paths.app_local_data(), r + "/data/" + kId);
  EXPECT_EQ(paths.app_config(), r + "/config/" + kId);
  EXPECT_EQ(paths.app_cache(), r + "/cache/" + kId);
  EXPECT_EQ(paths.app_log(), r + "/data/" + kId + "/logs");
  EXPECT_EQ(paths.home(), r + "/home");
  EXPECT_EQ(paths.webview_profile(), paths.app_local_data());
  // Resolving creates nothing.
  EXPECT_FALSE(g_file_test(paths.app_data().c_str(), G_FILE_TEST_EXISTS));
}

TEST(PathsTest, BaseDirectoriesByNumber) {
  const std::string& r = folders().root;
  cairn::Paths paths(kId);
  const std::pair<int, std::string> cases[] = {
      {2, r + "/cache"},   {3, r + "/config"},       {4, r + "/data"},         {5, r + "/data"},
      {12, g_get_tmp_dir()}, {13, paths.app_config()}, {14, paths.app_data()},   {15, paths.app_local_data()},
      {16, paths.app_cache()}, {17, paths.app_log()}, {20, r + "/data/fonts"}, {21, r + "/home"},
      {22, r + "/run"},
  };
  for (const auto& [number, folder] : cases) EXPECT_EQ(paths.resolve(number), folder) << number;

  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* exe_dir = g_path_get_dirname(exe);
  EXPECT_EQ(paths.resolve(19), std::string(exe_dir));
  EXPECT_EQ(paths.resolve(11), std::string(exe_dir));
  g_free(exe_dir);
  g_free(exe);

  // Desktop falls back to ~/Desktop without a user-dirs file.
  EXPECT_EQ(paths.resolve(18), r + "/home/Desktop");
  for (int unknown : {0, 24, -1}) EXPECT_EQ(paths.resolve(unknown), std::nullopt) << unknown;
}

TEST(PathsTest, ScopeVariables) {
  cairn::Paths paths(kId);
  const std::pair<const char*, std::string> cases[] = {
      {"$APPDATA/**", paths.app_data() + "/**"},
      {"$APPCONFIG", paths.app_config()},
      {"$APPLOCALDATA/*", paths.app_local_data() + "/*"},
      {"$APPCACHE/*", paths.app_cache() + "/*"},
      {"$APPLOG/**", paths.app_log() + "/**"},
      {"$HOME/**", paths.home() + "/**"},
      {"$NOSUCH/x", "$NOSUCH/x"},      // unknown: left alone
      {"$HOMEWORK/x", "$HOMEWORK/x"},  // a variable is a whole component
      {"/abs/$HOME", "/abs/$HOME"},    // only at the start
      {"**", "**"},
  };
  for (const auto& [pattern, expanded] : cases) EXPECT_EQ(paths.expand_variables(pattern), expanded) << pattern;
  EXPECT_TRUE(cairn::glob::match_path(paths.expand_variables("$HOME/**"), paths.home() + "/.config/x"));
}

}  // namespace
