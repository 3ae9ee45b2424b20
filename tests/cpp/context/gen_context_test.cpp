// The build step that turns the configuration and the capability into
// constants refuses data it would otherwise mistranslate.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <string>

#include "context/test_files.hpp"

namespace {

// Runs the halvorn_gen_context tool from the build directory on copies of the application's
// configuration and capability, written into a fresh temporary directory. It checks that the tool
// succeeds on the data as shipped, and that it exits non-zero with a given message on stderr when
// one piece is changed. SetUp reads both source files, generate writes the given texts and spawns
// the tool, and TearDown removes the three files and the directory. Each failing case edits one
// substring of the shipped text through replaced, so a case also fails if its substring stops
// occurring.
struct Outcome {
  // -1 is left in place when the tool could not be spawned at all, so it never equals a real 0 or
  // 1 result.
  int status = -1;
  std::string error;
};

class GenContext : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib replaces XXXXXX with unique characters. The ASSERT stops the test before any file is
    // written if no directory could be made.
    dir_ = g_dir_make_tmp("gen-context-XXXXXX", nullptr);
    ASSERT_NE(dir_, nullptr);
    const auto conf = context_test::read_file(context_test::source_path("context/halvorn.conf.json"));
    const auto cap = context_test::read_file(context_test::source_path("context/capabilities/main.json"));
    conf_ = std::string(conf.begin(), conf.end());
    cap_ = std::string(cap.begin(), cap.end());
  }

  void TearDown() override {
    // g_rmdir only succeeds on an empty directory, so this list must name every file that generate
    // writes or that the tool produces. Removing a name that is absent does no harm.
    for (const char* name : {"conf.json", "cap.json", "out.hpp"}) g_remove(path(name).c_str());
    g_rmdir(dir_);
    g_free(dir_);
  }

  std::string path(const char* name) const { return std::string(dir_) + "/" + name; }

  Outcome generate(const std::string& conf, const std::string& cap) {
    // A length of -1 writes the text up to its terminating NUL.
    g_file_set_contents(path("conf.json").c_str(), conf.c_str(), -1, nullptr);
    g_file_set_contents(path("cap.json").c_str(), cap.c_str(), -1, nullptr);
    const std::string tool = std::string(HALVORN_BINARY_DIR) + "/context/halvorn_gen_context";
    const std::string conf_path = path("conf.json"), cap_path = path("cap.json"), out_path = path("out.hpp");
    // The tool takes the configuration, the capability and the output path in that order, and argv
    // must end with a null pointer for g_spawn_sync.
    const char* argv[] = {tool.c_str(), conf_path.c_str(), cap_path.c_str(), out_path.c_str(), nullptr};
    Outcome run;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    // stdout is discarded, stderr is captured into err for the message checks, and the raw wait
    // status goes into wait.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                      nullptr, &err, &wait, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return run;
    }
    // The wait status is reduced to 0 or 1, so the tool's actual exit code is not kept.
    run.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
    run.error = err ? err : "";
    g_free(err);
    return run;
  }

  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // A missing pattern is reported, and the text is then returned unchanged. The tool would
    // accept that text, so the case's status check fails as well.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  gchar* dir_ = nullptr;
  std::string conf_, cap_;
};

TEST_F(GenContext, AcceptsTheApplicationsOwnData) {
  const Outcome run = generate(conf_, cap_);
  EXPECT_EQ(run.status, 0) << run.error;
}

TEST_F(GenContext, RefusesCapabilitiesItWouldMistranslate) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  // Each case gives a substring of the shipped capability, its replacement, and a part of the
  // error message the tool must print.
  const Case cases[] = {
      // A grant naming no existing scope would run its command unlimited.
      {"{ \"scope\": 2 }", "{ \"scope\": 7 }", "no command scope 7"},
      {"{ \"scope\": 1 }", "{ \"scopes\": 1 }", "unknown grant field \"scopes\""},
      {"\"1\": {", "\"01\": {", "\"01\" is not a scope id"},
      {"\"windows\": [\"main\"]", "\"windows\": [\"main\", \"other\"]", "exactly one window pattern"},
      {"\"name\": \"git\", \"sidecar\": false", "\"name\": \"git\"", "missing \"sidecar\""},
      {"{ \"path\": \"**\" }", "{ \"path\": \"**\", \"url\": \"x\" }", "a scope entry is"},
      {"\"plugin:sql|execute\": [{}]", "\"plugin:sql|execute\": []", "non-empty list of grants"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const Outcome run = generate(conf_, replaced(cap_, c.from, c.to));
    // The test requires both a non-zero exit and the named reason, so a refusal for some unrelated
    // error does not pass.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
  }
}

TEST_F(GenContext, RefusesUnknownWindowOptions) {
  // The configuration must contain this exact title object for the edit to apply. The misspelled
  // key "widht" is added beside it.
  const Outcome run = generate(replaced(conf_, "{ \"title\": \"Halvorn Calendar\" }",
                                    "{ \"title\": \"Halvorn Calendar\", \"widht\": 900 }"),
                           cap_);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.error.find("unknown window option \"widht\""), std::string::npos) << run.error;
}

}  // namespace
