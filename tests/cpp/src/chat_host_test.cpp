// The chat host setting as the host reads it from settings.json.
#include "src/chat_host.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "src/process.hpp"

namespace {

using halvorn::testing::TempHome;

// One table row: the text written to settings.json, then either the host expected back or the
// reason expected when the file is refused; the loop checks host first and uses why only when host
// is null.
struct Case {
  const char* file;  // nullptr: no settings file
  const char* host;  // nullptr: the file cannot be used
  const char* why;   // the reason it cannot be used; "*": GLib's own parse message
};

// The host, or the reason given when the file cannot be used; with what standard error said.
struct Read {
  // host is set only when chat_host returns, and error only when it throws ChatHostError; err
  // holds the captured standard error in both cases.
  std::string host, error, err;
};

Read read_host(const std::string& dir) {
  Read r;
  // Capture starts before the call so the single warning line for an unusable file lands in r.err
  // instead of the test log; GetCapturedStderr ends the capture, so each call makes one start and
  // one stop.
  testing::internal::CaptureStderr();
  try {
    r.host = halvorn::chat_host(dir);
  } catch (const halvorn::ChatHostError& e) {
    r.error = e.what();
  }
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// A file that cannot be used gives no host: an error naming the file, and one line on standard error.
void expect_unusable(const Read& r, const std::string& dir, const std::string& why, const std::string& label) {
  const std::string file = dir + "/settings.json";
  EXPECT_EQ(r.host, "") << label;
  // For "*" rows the wording after the parenthesis comes from GLib and is not fixed here, so only
  // the fixed prefixes are checked; rfind(prefix, 0) returns 0 only when the text starts with that
  // prefix.
  if (why == "*") {
    EXPECT_EQ(r.error.rfind("the settings file " + file + " cannot be used (", 0), 0u) << label << ": " << r.error;
    EXPECT_EQ(r.err.rfind("halvorn: ignoring the chat host in " + file + " (", 0), 0u) << label << ": " << r.err;
    return;
  }
  // For every other reason both texts are compared whole: the thrown message asks for a restart
  // after mending, and the stderr line ends in a newline.
  EXPECT_EQ(r.error, "the settings file " + file + " cannot be used (" + why +
                         "); mend or remove it and start the program again")
      << label;
  EXPECT_EQ(r.err, "halvorn: ignoring the chat host in " + file + " (" + why +
                       "); the chat sends nothing until the file is mended\n")
      << label;
}

TEST(ChatHostTest, SettingsFileValues) {
  const Case cases[] = {
      {nullptr, "https://api.groq.com", nullptr},
      // Other settings, and no host among them.
      {R"({})", "https://api.groq.com", nullptr},
      {R"({"chat_host": "https://llm.example.org"})", "https://llm.example.org", nullptr},
      {R"({"chat_host": "https://llm.example.org:8443/"})", "https://llm.example.org:8443", nullptr},
      {R"({"chat_host": "http://127.0.0.1:41234"})", "http://127.0.0.1:41234", nullptr},
      {R"({"chat_host": "http://localhost:8080"})", "http://localhost:8080", nullptr},
      {R"({"chat_host": "http://[::1]:9"})", "http://[::1]:9", nullptr},
      {R"({"chat_host": "http://llm.example.org"})", nullptr,
       "the key may only travel over HTTPS (plain HTTP only to this machine)"},
      {R"({"chat_host": "http://127.0.0.1.evil.example"})", nullptr,
       "the key may only travel over HTTPS (plain HTTP only to this machine)"},
      {R"({"chat_host": "https://llm.example.org/openai/v1"})", nullptr, "give only the scheme, the host and a port"},
      {R"({"chat_host": "https://me:pw@llm.example.org"})", nullptr, "give only the scheme, the host and a port"},
      {R"({"chat_host": "https://llm.example.org?x=1"})", nullptr, "give only the scheme, the host and a port"},
      {R"({"chat_host": "llm.example.org"})", nullptr, "*"},
      // Used only as the exact host named, one the page's request can reach.
      {R"({"chat_host": "http://127.0.0.1:41234\u0000.llm.example.org"})", nullptr, "it holds a NUL character"},
      {R"({"chat_host": "https://api.groq.com\u0000.example.org"})", nullptr, "it holds a NUL character"},
      {R"({"chat_host": "https://api.groq.com%40llm.example.org"})", nullptr,
       R"("api.groq.com@llm.example.org" is not a host name)"},
      {R"({"chat_host": "https://llm.example.org:0"})", nullptr, "port 0 cannot be reached"},
      {R"({"chat_host": "https://bücher.example"})", "https://xn--bcher-kva.example", nullptr},
      {R"({"chat_host": 8080})", nullptr, "chat_host is not a text"},
      {R"({"chat_host": null})", nullptr, "chat_host is not a text"},
      {R"(["https://llm.example.org"])", nullptr, "it is not a JSON object"},
      {R"({"chat_host": "https://llm.example.org")", nullptr, "it is not a JSON object"},
      {"", nullptr, "it is not a JSON object"},
  };
  // Each row gets its own TempHome, so no settings file carries over to the next row; a null file
  // writes nothing and checks the missing-file default.
  for (const auto& c : cases) {
    TempHome home;
    // The temporary ofstream is flushed and closed at the end of this statement, before the host
    // reads the file.
    if (c.file) std::ofstream(home.root() + "/settings.json") << c.file;
    const std::string label = c.file ? c.file : "(no file)";
    Read r = read_host(home.root());
    // A good row must also leave error and stderr empty, so a host that returned a value and also
    // warned would fail.
    if (c.host) {
      EXPECT_EQ(r.host, c.host) << label;
      EXPECT_EQ(r.error, "") << label;
      EXPECT_EQ(r.err, "") << label;
    } else {
      expect_unusable(r, home.root(), c.why, label);
    }
  }
}

// What lies at the file's place, not its text: nothing here may hold the start.
TEST(ChatHostTest, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::string good = R"({"chat_host": "https://llm.example.org"})";
  // The two size rows pad the same valid JSON with spaces to exactly limit bytes and to limit + 1,
  // so only the size separates them and both sides of the boundary are checked.
  const std::size_t limit = halvorn::kMaxSettingsBytes;
  struct Place {
    const char* label;
    std::function<void(const std::string& file)> make;
    const char* why;  // nullptr: read, and the host is the one named
  } places[] = {
      {"a named pipe nobody writes to", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a folder", [](const std::string& f) { std::filesystem::create_directory(f); }, "it is a folder"},
      {"a device", [](const std::string& f) { std::filesystem::create_symlink("/dev/zero", f); },
       "it is not a regular file"},
      {"a link to nothing", [](const std::string& f) { std::filesystem::create_symlink(f + ".gone", f); },
       "it is a link to nothing"},
      {"a link to a settings file kept elsewhere",
       [&](const std::string& f) {
         // The target is written before the link is made, so the link resolves and the kept file
         // is read through it; a link whose target is missing gives "it is a link to nothing"
         // instead.
         std::ofstream(f + ".kept") << good;
         std::filesystem::create_symlink(f + ".kept", f);
       },
       nullptr},
      {"a file of exactly the limit",
       [&](const std::string& f) { std::ofstream(f) << good << std::string(limit - good.size(), ' '); }, nullptr},
      {"a file one byte over the limit",
       [&](const std::string& f) { std::ofstream(f) << good << std::string(limit - good.size() + 1, ' '); },
       "it is larger than 64 KiB"},
  };
  for (const auto& p : places) {
    TempHome home;
    const std::string file = home.root() + "/settings.json";
    p.make(file);
    Read r = read_host(home.root());
    if (p.why) {
      expect_unusable(r, home.root(), p.why, p.label);
    } else {
      EXPECT_EQ(r.host, "https://llm.example.org") << p.label;
      EXPECT_EQ(r.err, "") << p.label;
    }
  }
  if (geteuid() == 0) return;  // root reads any file
  TempHome home;
  const std::string file = home.root() + "/settings.json";
  std::ofstream(file) << good;
  // Mode 0 clears every permission bit, so opening fails and the system's "Permission denied" text
  // becomes the reason; this runs outside the loop because root would read the file anyway.
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  expect_unusable(read_host(home.root()), home.root(), "Permission denied", "a file the user may not read");
}

}  // namespace
