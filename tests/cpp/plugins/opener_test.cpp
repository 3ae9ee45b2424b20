// The opener plugin with a recording backend: scope checks of paths and
// addresses, what reaches the system, and its failures.
#include <filesystem>

#include "cairn/core/errors.hpp"
#include "cairn/plugins/opener.hpp"
#include "plugins/harness.hpp"

namespace cairn {
namespace {

using testing::Harness;
using testing::test_folders;

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> launched;
  std::vector<std::vector<std::string>> revealed;
  std::optional<std::string> failure;  // what the system answers
};

std::vector<std::unique_ptr<Plugin>> opener(std::shared_ptr<Recorder> rec) {
  plugins::OpenerBackend backend{
      [rec](const std::string& uri) {
        std::lock_guard lock(rec->mutex);
        rec->launched.push_back(uri);
        return rec->failure;
      },
      [rec](const std::vector<std::string>& uris) {
        std::lock_guard lock(rec->mutex);
        rec->revealed.push_back(uris);
        return rec->failure;
      }};
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(plugins::make_opener_plugin(std::move(backend)));
  return v;
}

// open_path with command scope 1 ("**") and the global "opener" scope of addresses.
Capability opener_capability(Scope path_scope = testing::path_scope({"**"})) {
  Capability cap;
  testing::grant(cap, "opener", {"open_path"}, 1);
  testing::grant(cap, "opener", {"open_url", "reveal_item_in_dir"});
  cap.command_scopes[1] = std::move(path_scope);
  Scope urls;
  for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.allow.push_back(UrlEntry{u});
  cap.global_scopes["opener"] = urls;
  return cap;
}

std::string file_uri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

class OpenerTest : public ::testing::Test {
 protected:
  OpenerTest() : rec(std::make_shared<Recorder>()), h(opener(rec), opener_capability()) {
    file = test_folders().outside + "/" + testing::fresh_name("open me") + ".txt";
    testing::write_text(file, "x");
  }

  std::shared_ptr<Recorder> rec;
  Harness h;
  std::string file;
};

TEST_F(OpenerTest, OpenPathHandsTheFileUriToTheSystem) {
  EXPECT_EQ(h.value_of("plugin:opener|open_path", json{{"path", file}}), nullptr);
  EXPECT_EQ(h.value_of("plugin:opener|open_path", json{{"path", test_folders().outside}}), nullptr);
  EXPECT_EQ(rec->launched, (std::vector<std::string>{file_uri(file), file_uri(test_folders().outside)}));
  EXPECT_NE(rec->launched[0].find("open%20me"), std::string::npos);
}

TEST_F(OpenerTest, OpenPathFailures) {
  const std::string missing = test_folders().outside + "/missing.txt";
  EXPECT_EQ(h.error_of("plugin:opener|open_path", json{{"path", missing}}), "No such file or directory (os error 2)");
  EXPECT_EQ(h.error_of("plugin:opener|open_path", json{{"path", file}, {"with", "sh"}}),
            "Not allowed to open path " + file + " with sh");
  rec->failure = "No application is registered as handling this file";
  EXPECT_EQ(h.error_of("plugin:opener|open_path", json{{"path", file}}), *rec->failure);
  EXPECT_EQ(rec->launched.size(), 1u) << "refused calls reach nothing";
}

TEST_F(OpenerTest, OpenPathScopes) {
  // Without command scope 1 nothing allows a path: the global scope holds addresses only.
  Capability no_scope = opener_capability();
  no_scope.allowed["plugin:opener|open_path"][0].scope_id.reset();
  Harness bare(opener(rec), std::move(no_scope));
  EXPECT_EQ(bare.error_of("plugin:opener|open_path", json{{"path", file}}), "Not allowed to open path " + file);

  // A narrower scope is matched on the plain path, so ".." cannot climb out of it.
  Harness home_only(opener(rec), opener_capability(testing::path_scope({"$HOME/**"})));
  const std::string climbing = test_folders().home + "/../outside";
  EXPECT_EQ(home_only.error_of("plugin:opener|open_path", json{{"path", climbing}}),
            "Not allowed to open path " + climbing);
  EXPECT_TRUE(rec->launched.empty());
}

TEST_F(OpenerTest, OpenUrlScope) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://console.groq.com/keys", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+4712345678", true},               {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://example.com", false},            {"https:/x", false},           {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    Reply r = h.call("plugin:opener|open_url", json{{"url", c.url}});
    if (c.allowed) {
      EXPECT_FALSE(r.is_error()) << c.url << ": " << r.error;
      expected.push_back(c.url);
    } else {
      EXPECT_EQ(r.error, std::string("Not allowed to open url ") + c.url);
    }
  }
  EXPECT_EQ(rec->launched, expected);
  EXPECT_EQ(h.error_of("plugin:opener|open_url", json{{"url", "https://x"}, {"with", "firefox"}}),
            "Not allowed to open url https://x with firefox");
}

TEST_F(OpenerTest, RevealShowsExistingItems) {
  EXPECT_EQ(h.value_of("plugin:opener|reveal_item_in_dir", json{{"path", file}}), nullptr);
  EXPECT_EQ(h.value_of("plugin:opener|reveal_item_in_dir", json{{"paths", {file, test_folders().outside}}}), nullptr);
  ASSERT_EQ(rec->revealed.size(), 2u);
  EXPECT_EQ(rec->revealed[0], std::vector<std::string>{file_uri(file)});
  EXPECT_EQ(rec->revealed[1].size(), 2u);
  EXPECT_EQ(h.error_of("plugin:opener|reveal_item_in_dir", json{{"path", file + ".gone"}}),
            errors::os_error(ENOENT));
}

TEST_F(OpenerTest, StartupScriptSendsLinkClicksToOpenUrl) {
  auto scripts = h.app().plugin_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("plugin:opener|open_url"), std::string::npos);
}

}  // namespace
}  // namespace cairn
