// The base folders when XDG_CONFIG_HOME and the others are relative. GLib
// reads them once per process, so this program sets them before any test.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

#include "cairn/core/paths.hpp"

namespace {

const char* kId = "com.vantreel.halvorn-calendar";

struct Folders {
  std::string home;
  Folders() {
    char* made = g_dir_make_tmp("cairn-paths-relative-XXXXXX", nullptr);
    home = made;
    g_free(made);
    g_setenv("HOME", home.c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", "rel/config", TRUE);
    g_setenv("XDG_DATA_HOME", "./data", TRUE);
    g_setenv("XDG_CACHE_HOME", "~/.cache", TRUE);  // no shell expanded it
  }
  ~Folders() { g_rmdir(home.c_str()); }
};
const Folders& folders() {
  static Folders f;
  return f;
}
const bool folders_set = (folders(), true);

TEST(PathsRelativeTest, ARelativeBaseFolderCountsAsUnsetOnEveryRoad) {
  const std::string& h = folders().home;
  cairn::Paths paths(kId);
  const std::string config = h + "/.config", data = h + "/.local/share", cache = h + "/.cache";
  EXPECT_EQ(paths.app_config(), config + "/" + kId);
  EXPECT_EQ(paths.app_data(), data + "/" + kId);
  EXPECT_EQ(paths.app_cache(), cache + "/" + kId);
  EXPECT_EQ(paths.webview_profile(), data + "/" + kId);
  const std::pair<cairn::BaseDirectory, std::string> by_number[] = {
      {cairn::BaseDirectory::Cache, cache},   {cairn::BaseDirectory::Config, config},
      {cairn::BaseDirectory::Data, data},     {cairn::BaseDirectory::LocalData, data},
      {cairn::BaseDirectory::Font, data + "/fonts"}, {cairn::BaseDirectory::AppLog, data + "/" + kId + "/logs"},
  };
  for (const auto& [which, folder] : by_number) {
    EXPECT_EQ(paths.resolve(static_cast<int>(which)), folder) << static_cast<int>(which);
  }
  // The scope patterns the page's file access is checked against.
  EXPECT_EQ(paths.expand_variables("$APPDATA/**"), data + "/" + kId + "/**");
  EXPECT_EQ(paths.expand_variables("$APPCONFIG/*"), config + "/" + kId + "/*");
}

}  // namespace
