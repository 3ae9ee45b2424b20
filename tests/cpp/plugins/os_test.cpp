// The OS plugin: its values on this machine, its commands through a real
// App, and the page script that defines window.__CAIRN_OS__.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cairn/plugins/os.hpp"
#include "plugins/harness.hpp"
#include "plugins/node_script.hpp"

namespace fs = std::filesystem;
using cairn::json;
using cairn::Reply;

namespace {

// The commands granted one by one in SetUp. All of them except locale are keys of os_values, and
// os_values also has eol, which is not granted.
const char* const kGranted[] = {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"};

// VERSION_ID of /etc/os-release, unquoted; empty when there is none.
std::string os_release_version_id() {
  // Tries the two files in turn. The first one that opens decides, even when it holds no
  // VERSION_ID line.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("VERSION_ID=")) continue;
      // 11 is the length of "VERSION_ID=".
      std::string v = line.substr(11);
      // A value opening with a quote loses its first and last character: "ab" in quotes becomes
      // ab.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
      return v;
    }
    return {};
  }
  return {};
}

class OsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cairn::Capability cap;
    // Each name gets a grant of its own under the os plugin, so every command in kGranted may be
    // called.
    for (const char* name : kGranted) cairn::testing::grant(cap, "os", {name});
    std::vector<std::unique_ptr<cairn::Plugin>> plugins;
    plugins.push_back(cairn::plugins::make_os_plugin());
    harness_ = std::make_unique<cairn::testing::Harness>(std::move(plugins), std::move(cap));
  }

  // Answered at once: the reply is there before the call returns, without
  // waiting for a worker.
  Reply call(const std::string& command) { return harness_->call(command, json::object(), std::chrono::milliseconds(0)); }

  std::unique_ptr<cairn::testing::Harness> harness_;
};

TEST(OsValues, DescribeThisMachine) {
  json v = cairn::plugins::os_values();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // The expected order is not alphabetical, so this checks that the json keeps keys in insertion
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"eol", "os_type", "platform", "family", "version", "arch", "exe_extension"}));
  EXPECT_EQ(v["eol"], "\n");
  EXPECT_EQ(v["os_type"], "linux");
  EXPECT_EQ(v["platform"], "linux");
  EXPECT_EQ(v["family"], "unix");
  EXPECT_EQ(v["exe_extension"], "");

  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  std::string id = os_release_version_id();
  // The expected version is VERSION_ID when the release file has it, and the kernel release from
  // uname otherwise.
  EXPECT_EQ(v["version"], id.empty() ? std::string(u.release) : id);

  std::string machine = u.machine;
  // Both aarch64 and arm64 are reported as aarch64. Any other machine only needs a non-empty arch.
  if (machine == "x86_64") EXPECT_EQ(v["arch"], "x86_64");
  else if (machine == "aarch64" || machine == "arm64") EXPECT_EQ(v["arch"], "aarch64");
  else EXPECT_FALSE(v["arch"].get<std::string>().empty());
}

TEST_F(OsTest, GrantedCommandsAnswerAtOnceWithTheValues) {
  json values = cairn::plugins::os_values();
  for (const char* name : kGranted) {
    // os_values has no locale key. LocaleIsALanguageTagOrNull covers it instead.
    if (std::string(name) == "locale") continue;
    Reply r = call(std::string("plugin:os|") + name);
    ASSERT_FALSE(r.is_error()) << name << ": " << r.error;
    EXPECT_EQ(r.value, values[name]) << name;
  }
}

TEST_F(OsTest, LocaleIsALanguageTagOrNull) {
  // The codeset and the @modifier are dropped and the underscore becomes a hyphen: de_DE.UTF-8
  // gives de-DE and sr_RS@latin gives sr-RS. C and POSIX give null.
  struct Case {
    const char* lc_all;
    json expected;
  } cases[] = {
      {"de_DE.UTF-8", "de-DE"},
      {"pt_BR", "pt-BR"},
      {"sr_RS@latin", "sr-RS"},
      {"fr", "fr"},
      {"C", nullptr},
      {"POSIX", nullptr},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  // All four locale variables are saved and then cleared, so the LC_ALL set in each case is the
  // only locale source. The saved values are put back at the end.
  for (const char* n : names) saved.push_back(g_getenv(n) ? std::optional<std::string>(g_getenv(n)) : std::nullopt);
  for (const char* n : names) g_unsetenv(n);

  for (const auto& c : cases) {
    g_setenv("LC_ALL", c.lc_all, TRUE);
    Reply r = call("plugin:os|locale");
    ASSERT_FALSE(r.is_error()) << r.error;
    EXPECT_EQ(r.value, c.expected) << c.lc_all;
  }

  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) g_setenv(names[i], saved[i]->c_str(), TRUE);
    else g_unsetenv(names[i]);
  }
}

// Builds a fresh plugin just to read its script, with no harness involved.
std::string startup_script() {
  auto plugin = cairn::plugins::make_os_plugin();
  return plugin->startup_script();
}

TEST(OsScript, CarriesTheValuesAsAJsonObject) {
  const std::string script = startup_script();
  const std::string open = "Object.freeze(";
  auto start = script.find(open);
  ASSERT_NE(start, std::string::npos) << script;
  start += open.size();
  // The text between "Object.freeze(" and the next ");" is taken as the values and must parse as a
  // JSON object.
  auto end = script.find(");", start);
  ASSERT_NE(end, std::string::npos);
  json values = json::parse(script.substr(start, end - start));
  ASSERT_TRUE(values.is_object());
  EXPECT_EQ(values, cairn::plugins::os_values());
  // Seven is the number of keys listed in DescribeThisMachine.
  EXPECT_EQ(values.size(), 7u);
}

// Runs the script in node with a bare window object.
TEST(OsScript, DefinesAFrozenReadOnlyGlobal) {
  // The script runs twice on one window, as a second injection would. The probe then tries to
  // replace the global and to change one field, catching any exception that strict code raises for
  // a frozen or read-only target.
  std::string js = "globalThis.window = {};\n" + startup_script() + "\n" + startup_script() + R"JS(
const d = Object.getOwnPropertyDescriptor(window, "__CAIRN_OS__");
try { window.__CAIRN_OS__ = {}; } catch (e) {}
try { window.__CAIRN_OS__.platform = "windows"; } catch (e) {}
const reassigned = window.__CAIRN_OS__ !== d.value;
const mutated = d.value.platform === "windows";
console.log(JSON.stringify({
  values: window.__CAIRN_OS__, writable: d.writable, configurable: d.configurable,
  enumerable: d.enumerable, frozen: Object.isFrozen(d.value), reassigned, mutated,
}));
)JS";
  auto run = cairn::testing::run_node(js);
  if (!run) GTEST_SKIP() << "node is not installed";
  const std::string& stdout_text = run->out;
  const std::string& stderr_text = run->err;
  // Running twice (a second injection) must not throw either.
  ASSERT_TRUE(run->exited_ok) << stderr_text;

  json r = json::parse(stdout_text);
  EXPECT_EQ(r["values"], cairn::plugins::os_values());
  EXPECT_EQ(r["writable"], false);
  EXPECT_EQ(r["configurable"], false);
  // The global can be enumerated but is neither writable nor configurable, and the object it holds
  // is frozen, so neither change took.
  EXPECT_EQ(r["enumerable"], true);
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["reassigned"], false);
  EXPECT_EQ(r["mutated"], false);
}

}  // namespace
