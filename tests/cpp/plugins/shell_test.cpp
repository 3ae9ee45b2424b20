// The shell plugin through a real App: programs of the rsync/git/robocopy
// scope, fake programs put first on PATH, and the link-click page script.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cairn/core/errors.hpp"
#include "cairn/plugins/shell.hpp"
#include "plugins/harness.hpp"
#include "plugins/node_script.hpp"

namespace fs = std::filesystem;
using cairn::json;
using cairn::Reply;

namespace cairn::embedded {
// The shell plugin's page script, embedded in the binary. ShellScript runs it under node.
extern const char* const shell_js;
}

namespace {

using cairn::testing::Harness;

// The program's shell grants: execute twice (the second grant with command
// scope 2), spawn once.
cairn::Capability shell_capability() {
  // execute is granted twice: once with no scope, and once with command scope 2, the only scope
  // that lists programs. Only the three programs listed there can run.
  cairn::Capability cap;
  cairn::testing::grant(cap, "shell", {"execute", "spawn"});
  cairn::testing::grant(cap, "shell", {"execute"}, 2);
  cap.command_scopes[2].allow = {
      cairn::ProgramEntry{true, "rsync", "rsync", false},
      cairn::ProgramEntry{true, "git", "git", false},
      cairn::ProgramEntry{true, "robocopy", "robocopy", false},
  };
  return cap;
}

bool on_path(const char* program) {
  // The pointer is only compared with null after it is freed, never read.
  gchar* found = g_find_program_in_path(program);
  g_free(found);
  return found != nullptr;
}

std::string read_file(const fs::path& p) {
  // Reads the whole file as bytes. A file that cannot be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder. Its bin child goes ahead of the old PATH, so fake
    // programs shadow real ones of the same name.
    gchar* dir = g_dir_make_tmp("shell-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    tmp_ = dir;
    g_free(dir);
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    const char* path = g_getenv("PATH");
    // An unset PATH is saved as empty and set back as empty in TearDown.
    old_path_ = path ? path : "";
    g_setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), TRUE);

    std::vector<std::unique_ptr<cairn::Plugin>> plugins;
    plugins.push_back(cairn::plugins::make_shell_plugin());
    harness_ = std::make_unique<Harness>(std::move(plugins), shell_capability());
  }

  void TearDown() override {
    // The harness goes first, so the plugin has stopped before PATH is restored and the fake
    // programs' folder is removed.
    harness_.reset();
    g_setenv("PATH", old_path_.c_str(), TRUE);
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    fs::remove_all(tmp_, ec);
  }

  // A shell script standing in for a program of the scope.
  void fake(const std::string& name, const std::string& body, bool executable = true) {
    fs::path p = bin_ / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the file exists but cannot start, which gives the EACCES case.
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }

  Reply call(const std::string& command, json payload) {
    // A long limit so that real programs and the stop tests have time to end.
    return harness_->call(command, std::move(payload), std::chrono::seconds(60));
  }

  Reply execute(const std::string& program, json args, json options = json::object()) {
    // Every execute carries program, args and options; options defaults to an empty object.
    return call("plugin:shell|execute", {{"program", program}, {"args", std::move(args)}, {"options", std::move(options)}});
  }

  // The reply's value, failing the test on a rejection.
  json ok(const Reply& r) {
    EXPECT_FALSE(r.is_error()) << r.error;
    return r.value;
  }

  std::unique_ptr<Harness> harness_;
  fs::path tmp_, bin_;
  std::string old_path_;
};

TEST_F(ShellTest, RealRsyncCopiesFolderContentsWithoutGitEntries) {
  if (!on_path("rsync")) GTEST_SKIP() << "rsync is not installed";
  fs::path src = tmp_ / "project", dst = tmp_ / "backups" / "project_2025-01-01_10-00-00";
  fs::create_directories(src / "sub");
  fs::create_directories(src / ".git");
  fs::create_directories(tmp_ / "backups");  // made at storage start; rsync makes only the last level
  write_file(src / "a.txt", "alpha");
  write_file(src / "sub" / "b.txt", "beta");
  write_file(src / ".git" / "HEAD", "ref");

  // The trailing slashes make rsync copy the contents of src into dst rather than src itself.
  // --exclude .git leaves that folder out.
  json r = ok(execute("rsync", {"-a", "--exclude", ".git", src.string() + "/", dst.string() + "/"}));
  EXPECT_EQ(r["code"], 0) << r["stderr"];
  // A normal exit gives a code and a null signal.
  EXPECT_TRUE(r["signal"].is_null());
  EXPECT_TRUE(r["stdout"].is_string());
  EXPECT_TRUE(r["stderr"].is_string());
  EXPECT_EQ(read_file(dst / "a.txt"), "alpha");
  EXPECT_EQ(read_file(dst / "sub" / "b.txt"), "beta");
  EXPECT_FALSE(fs::exists(dst / ".git"));

  // A failing copy is a result, not a rejection: the page reads the code.
  json bad = ok(execute("rsync", {"-a", (tmp_ / "missing").string(), dst.string() + "/"}));
  // A nonzero exit still arrives as a value, with rsync's message in stderr.
  EXPECT_NE(bad["code"], 0);
  EXPECT_NE(bad["stderr"].get<std::string>(), "");
}

TEST_F(ShellTest, GitRunsWithItsOutput) {
  if (!on_path("git")) GTEST_SKIP() << "git is not installed";
  json r = ok(execute("git", {"--version"}));
  EXPECT_EQ(r["code"], 0);
  EXPECT_TRUE(r["stdout"].get<std::string>().starts_with("git version ")) << r["stdout"];
}

TEST_F(ShellTest, ProgramsOutsideTheScopeAreRefused) {
  fake("ls", "touch \"$0.ran\"");
  // Matching is exact. Case changes, a trailing space, an empty name, a full path and unlisted
  // programs are all refused, with the name quoted as sent.
  for (std::string program : {"Rsync", "RSYNC", "Git", "rsync ", "", "ls", "/usr/bin/rsync", "sh"}) {
    Reply r = execute(program, {"--version"});
    ASSERT_TRUE(r.is_error()) << program;
    EXPECT_EQ(r.error, "program not allowed on the configured shell scope: " + program);
  }
  // The fake ls never ran, so the refusal happens before any program starts.
  EXPECT_FALSE(fs::exists(bin_ / "ls.ran"));
  // The scope's entries are ordinary programs, not sidecars.
  Reply r = execute("rsync", {"--version"}, {{"sidecar", true}});
  EXPECT_EQ(r.error, "program not allowed on the configured shell scope: rsync");
}

TEST_F(ShellTest, ProgramsThatCannotStartGiveTheSystemText) {
  // Skipped where a real program of that name would be found on PATH.
  if (on_path("robocopy")) GTEST_SKIP() << "a robocopy is on PATH";
  Reply missing = execute("robocopy", {"C:\\src", "C:\\dst", "/E"});
  // No such program on PATH gives this fixed text, not an OS error.
  EXPECT_EQ(missing.error, "program not found");

  fake("robocopy", "exit 0", /*executable=*/false);
  Reply denied = execute("robocopy", json::array());
  // A file that exists but lacks the execute bit gives the OS text for EACCES.
  EXPECT_EQ(denied.error, cairn::errors::os_error(EACCES));
}

TEST_F(ShellTest, ExitStatusAndSignalComeBackAsTheyAre) {
  // An exit gives its code and a null signal. A self-kill gives a null code and the signal number:
  // 15 for TERM, 9 for KILL.
  struct Case {
    std::string body;
    json code, signal;
  } cases[] = {
      {"exit 0", 0, nullptr},
      {"exit 1", 1, nullptr},
      {"exit 7", 7, nullptr},
      {"exit 255", 255, nullptr},
      {"kill -TERM $$", nullptr, 15},
      {"kill -KILL $$", nullptr, 9},
  };
  for (const auto& c : cases) {
    fake("rsync", c.body);
    json r = ok(execute("rsync", json::array()));
    EXPECT_EQ(r["code"], c.code) << c.body;
    EXPECT_EQ(r["signal"], c.signal) << c.body;
  }
}

// Gone, or a zombie no one waits for any more.
bool ended(pid_t pid) {
  // The state letter in /proc/<pid>/stat sits two characters after the last ')', the one that
  // closes the command name. An empty read means the process is gone.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return stat.empty() || stat[stat.rfind(')') + 2] == 'Z';
}

TEST_F(ShellTest, AStopEndsTheProgramsStartedAndWhatTheyStartedThemselves) {
  struct Case {
    const char* name;
    std::string body;  // leaves the process id of a child of its own in "kid"
    int signal;
  } cases[] = {
      {"a program that ends on SIGTERM", "sleep 300 & echo $! > kid.tmp; mv kid.tmp kid; wait", SIGTERM},
      // SIGKILL once the limit has passed.
      {"a program that ignores it", "trap '' TERM; sleep 300 & echo $! > kid.tmp; mv kid.tmp kid; wait", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After the first case the fixture is torn down and rebuilt, because the earlier stop ended
    // the plugin of the first harness.
    if (&c != cases) {
      // A harness that has not stopped yet.
      TearDown();
      SetUp();
    }
    // The fake moves into tmp_ so that kid lands there. Writing kid.tmp and then renaming it means
    // kid only ever appears with the whole process id inside.
    fake("rsync", "cd '" + tmp_.string() + "' || exit 1\n" + c.body);
    // Runs on another thread because execute returns only once the program ends.
    auto running = std::async(std::launch::async, [this] { return execute("rsync", json::array()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(tmp_ / "kid") && std::chrono::steady_clock::now() < deadline) g_usleep(10'000);
    // If the deadline passed without kid appearing, read_file gives empty text and stoi throws,
    // which fails the case.
    const pid_t kid = std::stoi(read_file(tmp_ / "kid"));

    // Stopping ends the running program. Its reply then carries the signal and a null code.
    harness_->app().stop_plugins();
    json r = ok(running.get());
    EXPECT_EQ(r["code"], nullptr);
    EXPECT_EQ(r["signal"], c.signal);
    while (!ended(kid) && std::chrono::steady_clock::now() < deadline) g_usleep(10'000);
    // The child the program started must also end before the same 20-second deadline.
    EXPECT_TRUE(ended(kid));

    // One started while the program stops is ended at once.
    fake("rsync", "sleep 300");
    EXPECT_EQ(ok(execute("rsync", json::array()))["signal"], SIGKILL);
  }
}

// GLib reaps a program that ends at once on its own thread, and may do so
// before the plugin has noted it: every such run still answers.
TEST_F(ShellTest, AProgramThatEndsAtOnceStillAnswers) {
  fake("rsync", "exec true");
  // Repeated 200 times so the reaping race described above has many chances to occur.
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const Reply r = execute("rsync", json::array());
    ASSERT_FALSE(r.is_error()) << r.error;
    EXPECT_EQ(r.value["code"], 0);
  }
}

TEST_F(ShellTest, ArgumentsReachTheProgramOneByOneWithoutAShell) {
  fake("rsync", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo err >&2");
  // Each argument is one that a shell would expand, split or end early: a command substitution, a
  // glob, an empty text, a quote, a semicolon, and non-ASCII text. Each must come back bracketed
  // exactly as sent.
  json args = {"-a", "two words", "$(touch pwned)", "*", "", "quote\"d", "semi;colon", "é€"};
  json r = ok(execute("rsync", args, {{"cwd", tmp_.string()}}));
  std::string expected;
  for (const auto& a : args) expected += "[" + a.get<std::string>() + "]\n";
  EXPECT_EQ(r["stdout"], expected);
  EXPECT_EQ(r["stderr"], "err\n");
  // No shell ran the command substitution.
  EXPECT_FALSE(fs::exists(tmp_ / "pwned"));

  // A NUL would cut the argument short; nothing runs.
  fake("rsync", "touch \"$0.ran\"");
  // The explicit length keeps the NUL inside the argument.
  Reply nul = execute("rsync", {std::string("a\0b", 3)});
  EXPECT_EQ(nul.error, "nul byte found in provided data");
  EXPECT_FALSE(fs::exists(bin_ / "rsync.ran"));
}

TEST_F(ShellTest, CwdAndEnvOptionsAreHonoured) {
  fake("rsync", "pwd; printf '%s\\n' \"$HALVORN_PROBE\"");
  fs::path work = tmp_ / "work";
  fs::create_directories(work);
  json r = ok(execute("rsync", json::array(), {{"cwd", work.string()}, {"env", {{"HALVORN_PROBE", "x y"}}}}));
  // The working folder is compared in its canonical form, and the env value containing a space
  // arrives whole.
  EXPECT_EQ(r["stdout"], fs::canonical(work).string() + "\nx y\n");

  Reply missing = execute("rsync", json::array(), {{"cwd", (tmp_ / "nowhere").string()}});
  // A missing cwd gives the OS ENOENT text.
  EXPECT_EQ(missing.error, cairn::errors::os_error(ENOENT));
}

TEST_F(ShellTest, StandardInputIsClosed) {
  // Give the test process a standard input that never ends: a program that
  // inherited it would wait forever and print what was sent.
  int fds[2];
  // fd 0 becomes the read end of a pipe that holds "typed" while its write end stays open, so
  // reading it never reaches end of file. fd 0 is restored right after the call.
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "typed\n", 6), 6);
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);

  // `timeout` keeps a failing run from hanging the test.
  fake("rsync", "timeout 5 cat; echo done");
  auto started = std::chrono::steady_clock::now();
  Reply r = execute("rsync", json::array());

  dup2(saved, 0);
  close(saved);
  close(fds[1]);
  json v = ok(r);
  // Only "done" appears: cat found its input empty rather than reading "typed" from the pipe.
  EXPECT_EQ(v["stdout"], "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(ShellTest, LargeOutputOnBothPipesIsCapturedWhole) {
  // Fills standard error far past a pipe's buffer before writing standard
  // output: a reader that drained one pipe at a time would stall.
  fake("rsync", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2500000 /dev/zero | tr '\\0' o; echo tail");
  // 3,000,000 bytes on stderr, then 2,500,000 bytes plus the tail line on stdout, must all come
  // back whole.
  json r = ok(execute("rsync", json::array()));
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["stderr"], std::string(3000000, 'e'));
  EXPECT_EQ(r["stdout"], std::string(2500000, 'o') + "tail\n");
}

TEST_F(ShellTest, OutputThatIsNotUtf8IsRejectedAfterTheWorkIsDone) {
  // Each fault reports the byte index where it starts. In the first case, "Kopiert: Datei " is 15
  // bytes, so the bad byte sits at index 15. Standard output is checked before standard error.
  struct Case {
    std::string body, error;
  } cases[] = {
      // A legacy code-page message on standard output.
      {"printf 'Kopiert: Datei \\374ber\\n'", "invalid utf-8 sequence of 1 bytes from index 15"},
      // Only standard error is bad.
      {"printf 'ok\\n'; printf 'ab\\342\\202' >&2", "incomplete utf-8 byte sequence from index 2"},
      // Both bad: standard output is checked first.
      {"printf 'x\\377' >&2; printf 'abc\\355\\240\\200'", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"printf '\\342\\202A'", "invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& c : cases) {
    // copied is removed before each case, so finding it afterwards proves that this run did its
    // work before the rejection.
    fs::remove(tmp_ / "copied");
    fake("rsync", "touch \"" + (tmp_ / "copied").string() + "\"; " + c.body);
    Reply r = execute("rsync", json::array());
    ASSERT_TRUE(r.is_error()) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_TRUE(fs::exists(tmp_ / "copied")) << c.body;
  }
}

TEST_F(ShellTest, EncodingOptionDecodesOrReturnsBytes) {
  // raw returns the bytes as an array of numbers, and an empty output gives an empty array. The
  // other labels decode both streams.
  struct Case {
    std::string label, bytes;  // printf escapes
    json out;
  } cases[] = {
      {"raw", "a\\377\\0", json::array({97, 255, 0})},
      {"raw", "", json::array()},
      {"latin1", "\\374ber", "über"},
      {"ISO-8859-1", "caf\\351", "café"},
      {"windows-1252", "\\200 5", "€ 5"},
      {"utf-8", "a\\377b", "a\xEF\xBF\xBD" "b"},  // lossy, not a rejection
      {"latin1", "\\357\\273\\277hi \\303\\251", "hi é"},  // a UTF-8 byte-order mark wins
      {"UTF-16LE", "\\377\\376h\\0i\\0", "hi"},           // and is dropped
  };
  for (const auto& c : cases) {
    // The same bytes go to both streams, so one expected value checks both.
    fake("rsync", "printf '" + c.bytes + "'; printf '" + c.bytes + "' >&2");
    json r = ok(execute("rsync", json::array(), {{"encoding", c.label}}));
    EXPECT_EQ(r["stdout"], c.out) << c.label << " " << c.bytes;
    EXPECT_EQ(r["stderr"], c.out) << c.label << " " << c.bytes;
  }
}

TEST_F(ShellTest, UnknownEncodingIsRefusedBeforeAnythingRuns) {
  fake("rsync", "touch \"$0.ran\"");
  // Labels are matched exactly: "RAW" is refused though "raw" works, and a suffix on a known label
  // is refused too.
  for (std::string label : {"x", "", "latin1//TRANSLIT", "RAW"}) {
    Reply r = execute("rsync", json::array(), {{"encoding", label}});
    EXPECT_EQ(r.error, "unknown encoding " + label);
  }
  EXPECT_FALSE(fs::exists(bin_ / "rsync.ran"));
}

TEST_F(ShellTest, MalformedArgumentsGetTheInvalidArgsText) {
  // A payload without a program gets the missing-key text wrapped as an invalid program argument.
  EXPECT_EQ(call("plugin:shell|execute", {{"args", json::array()}}).error,
            cairn::errors::invalid_args("program", "execute", cairn::errors::missing_key("execute", "program")));
  EXPECT_EQ(execute("rsync", {1}).error,
            cairn::errors::invalid_args("args", "execute", "invalid type: integer `1`, expected a string"));
  EXPECT_EQ(execute("rsync", json::array(), {{"encoding", 5}}).error,
            cairn::errors::invalid_args("options", "execute", "invalid type: integer `5`, expected a string"));
  // A single text is one argument.
  fake("rsync", "printf '[%s]' \"$@\"");
  // A single string for args runs the program with exactly that one argument.
  EXPECT_EQ(ok(execute("rsync", "one arg"))["stdout"], "[one arg]");
}

TEST_F(ShellTest, SpawnIsRefusedAsUnavailable) {
  Reply r = call("plugin:shell|spawn", {{"program", "rsync"}, {"args", json::array()}, {"options", json::object()}});
  // spawn is granted in shell_capability and is still refused as unsupported.
  EXPECT_EQ(r.error, cairn::errors::unsupported("plugin:shell|spawn"));
}

TEST(Utf8Error, ReportsTheFirstFaultAsAStrictDecoderDoes) {
  // The byte count is how much of a started sequence was valid before it broke. "\xE2\x82(" is a
  // three-byte lead and one continuation followed by '(', so it gives 2 bytes from index 0. A
  // sequence cut off by the end of the text is incomplete instead. A NUL byte is valid UTF-8.
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong lead
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xC3(", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"\xC3\xA9\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      // The first fault decides, even when a later one would be "incomplete".
      {"\x80\xC3", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  // PrintToString shows the raw bytes in any failure message.
  for (const auto& c : cases) EXPECT_EQ(cairn::plugins::utf8_error(c.bytes), c.error) << testing::PrintToString(c.bytes);
}

// Runs the link-click script in node against a minimal DOM.
TEST(ShellScript, CancelsBlankWebLinksAndSendsThemToTheOpenersUrlCommand) {
  // A minimal DOM. Element.closest walks up parents by tag, invoke records each command and
  // rejects it with "refused", and console.error is captured. The document starts in loading with
  // no body. Any unhandled rejection throws, which makes node exit with a failure. After the
  // script, the page checks that nothing was attached yet, then supplies a body and fires
  // DOMContentLoaded. The output waits one timer tick so the rejections have been handled first.
  const std::string harness = R"JS(
class Element {
  constructor(tag, attrs, parent) { this.tag = tag; Object.assign(this, attrs); this.parent = parent; }
  closest(sel) { for (let e = this; e; e = e.parent) if (e.tag === sel) return e; return null; }
}
globalThis.Element = Element;
const calls = [];
let onClick = null, ready = null, capture = null;
const logged = [];
globalThis.window = { __CAIRN_INTERNALS__: { invoke(cmd, args) { calls.push([cmd, args]); return Promise.reject("refused"); } } };
console.error = (...args) => logged.push(args.join(" "));
globalThis.document = {
  readyState: "loading", body: null,
  addEventListener(type, fn) { if (type === "DOMContentLoaded") ready = fn; },
};
process.on("unhandledRejection", (e) => { throw new Error("unhandled: " + e); });
SCRIPT
if (onClick) throw new Error("attached before the body existed");
document.body = { addEventListener(type, fn, opts) { if (type === "click") { onClick = fn; capture = !!(opts === true || (opts && opts.capture)); } } };
document.readyState = "interactive";
ready();
function click(href, target, nested) {
  let link = href === null ? null : new Element("a", { href, target }, null);
  let el = nested ? new Element("span", {}, link) : link || new Element("div", {}, null);
  const ev = { target: el, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
  onClick(ev);
  return ev.defaultPrevented;
}
const results = [
  click("https://console.groq.com/keys", "_blank", false),
  click("http://example.com/", "_blank", true),
  click("mailto:a@b.c", "_blank", false),
  click("tel:+4912345", "_blank", false),
  click("https://example.com/", "", false),
  click("https://example.com/", "_self", false),
  click("ftp://example.com/", "_blank", false),
  click("javascript:void(0)", "_blank", false),
  click(null, null, false),
];
setTimeout(() => console.log(JSON.stringify({ results, calls, capture, logged })), 0);
)JS";
  std::string script = harness;
  // SCRIPT is the only marker, and it is replaced with the embedded script.
  script.replace(script.find("SCRIPT"), 6, cairn::embedded::shell_js);

  auto run = cairn::testing::run_node(script);
  if (!run) GTEST_SKIP() << "node is not installed";
  const std::string& stdout_text = run->out;
  const std::string& stderr_text = run->err;
  ASSERT_TRUE(run->exited_ok) << stderr_text;

  json r = json::parse(stdout_text);
  // Only the four _blank links with an allowed scheme are cancelled. A click on a span inside the
  // link still counts, through closest. An empty or _self target is left alone.
  EXPECT_EQ(r["results"], json({true, true, true, true, false, false, false, false, false}));
  EXPECT_EQ(r["calls"], json::parse(R"([
    ["plugin:opener|open_url", {"url": "https://console.groq.com/keys"}],
    ["plugin:opener|open_url", {"url": "http://example.com/"}],
    ["plugin:opener|open_url", {"url": "mailto:a@b.c"}],
    ["plugin:opener|open_url", {"url": "tel:+4912345"}]
  ])"));
  // A refusal is reported on the console, not left unhandled.
  EXPECT_EQ(r["logged"].size(), 4u);
  // Each log line joins the address with the rejection reason.
  EXPECT_EQ(r["logged"][0], "opening https://console.groq.com/keys failed: refused");
  // Bubble phase on the body: ahead of the opener's window listener.
  EXPECT_EQ(r["capture"], false);
}

}  // namespace
