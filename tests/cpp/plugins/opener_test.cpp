// The opener plugin with a recording backend: scope checks of paths and
// addresses, what reaches the system, and its failures.
#include <filesystem>

#include "cairn/core/errors.hpp"
#include "cairn/plugins/opener.hpp"
#include "plugins/harness.hpp"
#include "plugins/node_script.hpp"

namespace cairn {
namespace {

using testing::Harness;
using testing::test_folders;

// Shared through a shared_ptr with the backend callbacks, so it outlives any single Harness and
// one Recorder can collect the calls of several harnesses in one test. Each callback takes the
// mutex before it appends; the tests read the lists after the calls have replied.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> launched;
  std::vector<std::vector<std::string>> revealed;
  // With nullopt, every launch and reveal reports success. A message set here becomes the failure
  // returned by every later backend call, as in OpenPathFailures.
  std::optional<std::string> failure;  // what the system answers
};

// Builds the one-plugin list a Harness takes: an opener whose launch callback records the URI and
// whose reveal callback records the list of URIs. Every call makes a new plugin over the same
// Recorder.
std::vector<std::unique_ptr<Plugin>> opener(std::shared_ptr<Recorder> rec) {
  plugins::OpenerBackend backend{
      [rec](const std::string& uri) {
        std::lock_guard lock(rec->mutex);
        rec->launched.push_back(uri);
        // Read when the plugin calls the backend, not when the harness is built, so a failure set
        // later in a test still applies.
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
  // Scope id 1 ties open_path to command_scopes[1], which is filled below.
  testing::grant(cap, "opener", {"open_path"}, 1);
  // These two are granted with no command scope. RevealIsCheckedAgainstThePathScopeFirst relies on
  // this to see every reveal refused.
  testing::grant(cap, "opener", {"open_url", "reveal_item_in_dir"});
  cap.command_scopes[1] = std::move(path_scope);
  Scope urls;
  // Only these four patterns are allowed. Addresses such as file:, javascript: or ftp: match none
  // of them and are refused in OpenUrlScope.
  for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.allow.push_back(UrlEntry{u});
  cap.global_scopes["opener"] = urls;
  return cap;
}

// GLib percent-encodes the path, so a space comes out as %20. The expected launches are built with
// this same function so they compare equal.
std::string file_uri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

class OpenerTest : public ::testing::Test {
 protected:
  // rec is declared before h, so it is constructed first and is ready to be handed to opener().
  // Member order decides this, not the order in the initializer list.
  OpenerTest() : rec(std::make_shared<Recorder>()), h(opener(rec), opener_capability()) {
    // A fresh name containing a space gives each test its own existing file under the outside
    // folder. The space also exercises the URI encoding.
    file = test_folders().outside + "/" + testing::fresh_name("open me") + ".txt";
    testing::write_text(file, "x");
  }

  std::shared_ptr<Recorder> rec;
  Harness h;
  std::string file;
};

TEST_F(OpenerTest, OpenPathHandsTheFileUriToTheSystem) {
  // A successful open replies with a null value, both for a file and for a folder.
  EXPECT_EQ(h.value_of("plugin:opener|open_path", json{{"path", file}}), nullptr);
  EXPECT_EQ(h.value_of("plugin:opener|open_path", json{{"path", test_folders().outside}}), nullptr);
  // Launches are recorded in call order, each as the file URI of the path sent.
  EXPECT_EQ(rec->launched, (std::vector<std::string>{file_uri(file), file_uri(test_folders().outside)}));
  EXPECT_NE(rec->launched[0].find("open%20me"), std::string::npos);
}

TEST_F(OpenerTest, OpenPathFailures) {
  const std::string missing = test_folders().outside + "/missing.txt";
  // A missing file is refused with the OS text for error 2, ENOENT.
  EXPECT_EQ(h.error_of("plugin:opener|open_path", json{{"path", missing}}), "No such file or directory (os error 2)");
  // Naming a program in "with" is refused, and the refusal quotes both the path and the program.
  EXPECT_EQ(h.error_of("plugin:opener|open_path", json{{"path", file}, {"with", "sh"}}),
            "Not allowed to open path " + file + " with sh");
  rec->failure = "No application is registered as handling this file";
  // The backend's failure text comes back unchanged as the call's error.
  EXPECT_EQ(h.error_of("plugin:opener|open_path", json{{"path", file}}), *rec->failure);
  // Of the three calls above, only the last reached the backend: the missing file and the "with"
  // request stopped earlier.
  EXPECT_EQ(rec->launched.size(), 1u) << "refused calls reach nothing";
}

TEST_F(OpenerTest, OpenPathScopes) {
  // Without command scope 1 nothing allows a path: the global scope holds addresses only.
  Capability no_scope = opener_capability();
  // Clearing the scope id of the first open_path grant leaves open_path with no path scope at all.
  no_scope.allowed["plugin:opener|open_path"][0].scope_id.reset();
  Harness bare(opener(rec), std::move(no_scope));
  EXPECT_EQ(bare.error_of("plugin:opener|open_path", json{{"path", file}}), "Not allowed to open path " + file);

  // A narrower scope is matched on the plain path, so ".." cannot climb out of it.
  Harness home_only(opener(rec), opener_capability(testing::path_scope({"$HOME/**"})));
  // The text begins with the home folder, and only the ".." leads out of it. The refusal quotes
  // the path as sent, not resolved.
  const std::string climbing = test_folders().home + "/../outside";
  EXPECT_EQ(home_only.error_of("plugin:opener|open_path", json{{"path", climbing}}),
            "Not allowed to open path " + climbing);
  // The same rec serves both harnesses, so this checks that neither of them launched anything.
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
  // All cases go to one harness. Allowed addresses are appended to expected in order, so the final
  // comparison also proves that refused addresses never reached the backend.
  for (const auto& c : cases) {
    Reply r = h.call("plugin:opener|open_url", json{{"url", c.url}});
    if (c.allowed) {
      EXPECT_FALSE(r.is_error()) << c.url << ": " << r.error;
      expected.push_back(c.url);
    } else {
      // A refusal quotes the address exactly as sent.
      EXPECT_EQ(r.error, std::string("Not allowed to open url ") + c.url);
    }
  }
  EXPECT_EQ(rec->launched, expected);
  // An address the scope allows is still refused once a "with" program is named.
  EXPECT_EQ(h.error_of("plugin:opener|open_url", json{{"url", "https://x"}, {"with", "firefox"}}),
            "Not allowed to open url https://x with firefox");
}

// reveal_item_in_dir asks the same path scope as open_path, before it looks
// at the item, so a refusal says nothing about what exists.
TEST_F(OpenerTest, RevealIsCheckedAgainstThePathScopeFirst) {
  const std::string reveal = "plugin:opener|reveal_item_in_dir";
  // Granted without a command scope, as the program grants it: no path passes.
  for (const std::string& path : {file, file + ".gone"})
    EXPECT_EQ(h.error_of(reveal, json{{"path", path}}), "Not allowed to reveal path " + path);
  // With a list of paths, the refusal names the first entry, here the outside folder.
  EXPECT_EQ(h.error_of(reveal, json{{"paths", {test_folders().outside, file}}}),
            "Not allowed to reveal path " + test_folders().outside);
  EXPECT_TRUE(rec->revealed.empty());

  // Builds a harness whose reveal grant points at command scope 1, which opener_capability fills
  // with the given scope. It shares rec with the fixture's harness.
  auto with_scope = [&](Scope scope) {
    Capability cap = opener_capability(scope);
    // Entry 0 is the reveal grant made in opener_capability. Giving it scope id 1 puts reveal
    // under open_path's path scope.
    cap.allowed[reveal][0].scope_id = 1;
    return std::make_unique<Harness>(opener(rec), std::move(cap));
  };
  auto home_only = with_scope(testing::path_scope({"$HOME/**"}));
  // A missing path outside $HOME gets the scope refusal rather than ENOENT, which shows that the
  // scope is checked before existence.
  EXPECT_EQ(home_only->error_of(reveal, json{{"path", file + ".gone"}}), "Not allowed to reveal path " + file + ".gone");
  EXPECT_TRUE(rec->revealed.empty());

  auto everywhere = with_scope(testing::path_scope({"**"}));
  EXPECT_EQ(everywhere->value_of(reveal, json{{"path", file}}), nullptr);
  EXPECT_EQ(everywhere->value_of(reveal, json{{"paths", {file, test_folders().outside}}}), nullptr);
  // One call with a single path and one call with a list of two give two records. Each record
  // holds the file URIs of one call.
  ASSERT_EQ(rec->revealed.size(), 2u);
  EXPECT_EQ(rec->revealed[0], std::vector<std::string>{file_uri(file)});
  EXPECT_EQ(rec->revealed[1].size(), 2u);
  // Once the scope allows the path, the same missing item gets the OS ENOENT text instead.
  EXPECT_EQ(everywhere->error_of(reveal, json{{"path", file + ".gone"}}), errors::os_error(ENOENT));
}

TEST_F(OpenerTest, StartupScriptSendsLinkClicksToOpenUrl) {
  auto scripts = h.app().plugin_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  // The opener contributes exactly one page script, and that script names the open_url command.
  EXPECT_NE(scripts[0].find("plugin:opener|open_url"), std::string::npos);
}

// The script in a stand-in page: which clicks it cancels and sends on.
TEST_F(OpenerTest, StartupScriptTakesOnlyQualifyingLinkClicks) {
  const std::string page = R"JS(
class HTMLAnchorElement { constructor(href, target) { this.href = href; this.target = target; } }
globalThis.HTMLAnchorElement = HTMLAnchorElement;
const calls = [];
let listener = null, capture = null;
globalThis.window = {
  __CAIRN_INTERNALS__: { invoke(cmd, args) { calls.push([cmd, args]); return Promise.resolve(null); } },
  addEventListener(type, fn, opts) { if (type === "click") { listener = fn; capture = !!(opts === true || (opts && opts.capture)); } },
};
SCRIPT
// c: [href, target, {button, meta, alt, ctrl, shift, cancelled, depth}]
function click([href, target, o = {}]) {
  const link = href === null ? {} : new HTMLAnchorElement(href, target);
  const path = [{}, {}].slice(0, o.depth || 0).concat([link, {}]);
  const ev = {
    button: o.button || 0, metaKey: !!o.meta, altKey: !!o.alt, ctrlKey: !!o.ctrl, shiftKey: !!o.shift,
    defaultPrevented: !!o.cancelled, composedPath() { return path; },
    preventDefault() { this.defaultPrevented = true; },
  };
  listener(ev);
  return ev.defaultPrevented && !o.cancelled;
}
const results = CASES.map(click);
console.log(JSON.stringify({ results, calls, capture }));
)JS";
  // The cases show the rules. A plain click is taken only on a _blank link. Ctrl or shift takes it
  // whatever the target. Meta, alt, a non-primary button or an earlier cancel leaves it alone. ftp
  // and javascript addresses are never sent, nor is a click on a non-anchor element.
  struct Case {
    const char* js;  // the click, as click() above takes it
    const char* sent;  // the address sent to open_url, or nullptr when the click is left alone
  } cases[] = {
      {R"c(["https://console.groq.com/keys", "_blank"])c", "https://console.groq.com/keys"},
      {R"c(["http://example.com/", "_blank"])c", "http://example.com/"},
      {R"c(["mailto:a@b.c", "_blank"])c", "mailto:a@b.c"},
      {R"c(["tel:+4912345", "", {ctrl: true}])c", "tel:+4912345"},
      {R"c(["https://example.com/a", "_self", {shift: true}])c", "https://example.com/a"},
      {R"c(["https://example.com/b", "_blank", {depth: 2}])c", "https://example.com/b"},
      {R"c(["https://example.com/", ""])c", nullptr},
      {R"c(["https://example.com/", "_blank", {meta: true}])c", nullptr},
      {R"c(["https://example.com/", "_blank", {alt: true}])c", nullptr},
      {R"c(["https://example.com/", "_blank", {button: 1}])c", nullptr},
      {R"c(["https://example.com/", "_blank", {cancelled: true}])c", nullptr},
      {R"c(["ftp://example.com/", "_blank"])c", nullptr},
      {R"c(["javascript:void(0)", "_blank", {ctrl: true}])c", nullptr},
      {R"c([null, "_blank"])c", nullptr},
  };
  // Builds the JS array literal together with the expected values. A case with a sent address
  // expects a cancel and one open_url call carrying that address. The comma left after the last
  // case is legal in a JS array.
  std::string list = "[";
  json results = json::array(), calls = json::array();
  for (const auto& c : cases) {
    list += std::string(c.js) + ",";
    results.push_back(c.sent != nullptr);
    if (c.sent) calls.push_back({"plugin:opener|open_url", {{"url", c.sent}}});
  }
  std::string js = page;
  // CASES is replaced before SCRIPT because it comes later in the page. If the plugin's script
  // were inserted first and happened to contain "CASES", find would hit that occurrence instead.
  // The numbers 5 and 6 are the lengths of the markers.
  js.replace(js.find("CASES"), 5, list + "]");
  js.replace(js.find("SCRIPT"), 6, h.app().plugin_scripts().at(0));

  auto run = testing::run_node(js);
  // Without node, the test is skipped rather than failed.
  if (!run) GTEST_SKIP() << "node is not installed";
  ASSERT_TRUE(run->exited_ok) << run->err;
  // The page prints exactly one JSON line, so stdout parses as a single value.
  json r = json::parse(run->out);
  EXPECT_EQ(r["results"], results);
  EXPECT_EQ(r["calls"], calls);
  // Bubbling on the window: listeners nearer the link, the shell's among them, come first.
  EXPECT_EQ(r["capture"], false);
}

}  // namespace
}  // namespace cairn
