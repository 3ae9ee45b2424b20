// The built-in "path" module: base folders by number and path arithmetic.
#include <filesystem>

#include "cairn/core/errors.hpp"
#include "cairn/plugins/path.hpp"
#include "plugins/harness.hpp"

namespace cairn {
namespace {

using testing::Harness;

// Grants every path command these tests call, with no scope.
Capability path_capability() {
  Capability cap;
  testing::grant(cap, "path",
                 {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  return cap;
}

class PathTest : public ::testing::Test {
 protected:
  // No plugins are passed because path is built in. The identifier names the per-application
  // folders expected below.
  PathTest() : h({}, path_capability(), {.identifier = "com.vantreel.halvorn-calendar"}) {}
  // Calls resolve_directory and returns the reply's value.
  json resolve(json args) { return h.value_of("plugin:path|resolve_directory", std::move(args)); }
  Harness h;
};

TEST_F(PathTest, ResolvesTheApplicationFoldersWithoutCreatingThem) {
  const std::string home = testing::test_folders().home;
  const std::string id = "com.vantreel.halvorn-calendar";
  // The numbers map to folders under the test home: 13 is config, 14 and 15 are data, 16 is cache,
  // 17 is data/logs, 21 is home itself, and 4 is the shared data folder.
  struct Case {
    int directory;
    std::string path;
  } cases[] = {
      {14, home + "/.local/share/" + id},  // app data
      {13, home + "/.config/" + id},       // app config
      {15, home + "/.local/share/" + id},  // app local data
      {16, home + "/.cache/" + id},        // app cache
      {17, home + "/.local/share/" + id + "/logs"},
      {21, home},
      {4, home + "/.local/share"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve({{"directory", c.directory}}), c.path) << c.directory;
  // Resolving names the folder but does not create it.
  EXPECT_FALSE(std::filesystem::exists(home + "/.local/share/" + id));

  EXPECT_EQ(resolve({{"directory", 14}, {"path", "storage/files"}}), home + "/.local/share/" + id + "/storage/files");
  // An empty path gives the base folder itself, with no trailing slash.
  EXPECT_EQ(resolve({{"directory", 14}, {"path", ""}}), home + "/.local/share/" + id);
}

TEST_F(PathTest, UnknownDirectoryNumbersAreRefused) {
  // 0, 24 and -1 lie outside the known numbers. The string "14" below fails the integer type check
  // instead.
  for (int n : {0, 24, -1})
    EXPECT_EQ(h.error_of("plugin:path|resolve_directory", json{{"directory", n}}),
              errors::invalid_args("directory", "resolve_directory", "unknown base directory " + std::to_string(n)));
  EXPECT_EQ(h.error_of("plugin:path|resolve_directory", json{{"directory", "14"}}),
            errors::invalid_args("directory", "resolve_directory", type_message(json("14"), "i64")));
}

TEST_F(PathTest, PathArithmetic) {
  // basename strips ext only when something would remain, so "/a/.pdf" stays ".pdf". extname
  // returns the part after the last dot without the dot, and nothing for a dotfile or a dot in a
  // parent folder. join of /a, b/, ../c and d.txt gives /a/b/../c/d.txt, normalized to /a/c/d.txt.
  // resolve restarts at the last absolute entry /a. normalize drops ".." at the root but keeps
  // leading ".." in a relative path.
  struct Case {
    const char* command;
    json args;
    json result;
  } cases[] = {
      {"basename", {{"path", "/a/b/report.pdf"}}, "report.pdf"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"basename", {{"path", "/a/report.pdf"}, {"ext", ".pdf"}}, "report"},
      {"basename", {{"path", "/a/.pdf"}, {"ext", ".pdf"}}, ".pdf"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "/a//b//"}}, "/a"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"extname", {{"path", "/a/archive.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.bashrc"}}, ""},
      {"extname", {{"path", "/a.b/file"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"join", {{"paths", {"/a", "b/", "../c", "", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", json::array()}}, "."},
      {"normalize", {{"path", "/a/./b//../c/"}}, "/a/c"},
      {"normalize", {{"path", "/../x"}}, "/x"},
      {"normalize", {{"path", "../a/../../b"}}, "../../b"},
      {"normalize", {{"path", ""}}, "."},
      {"resolve", {{"paths", {"/x", "y", "/a", "b/../c"}}}, "/a/c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.value_of(std::string("plugin:path|") + c.command, c.args), c.result) << c.command << c.args.dump();

  std::string cwd = std::filesystem::current_path().string();
  // A relative path resolves against the process's working directory.
  EXPECT_EQ(h.value_of("plugin:path|resolve", json{{"paths", {"rel"}}}), cwd + "/rel");
  // A non-string entry fails the whole join with the type text.
  EXPECT_EQ(h.error_of("plugin:path|join", json{{"paths", {"a", 1}}}),
            errors::invalid_args("paths", "join", type_message(json(1), "a string")));
}

}  // namespace
}  // namespace cairn
