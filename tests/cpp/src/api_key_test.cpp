// The API key commands through the real host program: a real secret service on
// a private session bus, and the private-file fallback with no bus at all.
#include "src/api_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "src/secret_service.hpp"

namespace {

using cairn::json;
using halvorn::testing::Headless;
using halvorn::testing::SecretService;
using halvorn::testing::TempHome;

const char* kKeyA = "gsk_first_0f3a9c";
const char* kKeyB = "gsk_second_77d21e";

std::string config_dir(const TempHome& home) { return home.root() + "/.config/com.vantreel.halvorn-calendar"; }
std::string key_file(const TempHome& home) { return config_dir(home) + "/groq-api-key"; }

json ok(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
json answer(json reply) {
  reply.erase("id");
  return reply;
}

// Files under `root` whose bytes hold `needle`.
std::vector<std::string> files_holding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(needle) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// No bus to be found, and none to be started.
const Headless::Env kNoBus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvorn-bus"}};
const std::vector<const char*> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};

TEST(ApiKeyTest, SecretServiceKeepsTheKeyAndNothingElseHoldsIt) {
  TempHome home;
  SecretService secrets(home);
  ASSERT_TRUE(secrets.ready());
  {
    Headless host(home, secrets.env(), kNoDisplay);
    EXPECT_EQ(answer(host.call("load_api_key")), ok(""));
    EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyA}})), ok(nullptr));
    EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyA));
    // A database beside it, as the page opens one.
    EXPECT_EQ(host.call("plugin:sql|load", {{"db", "sqlite:metadata.db"}})["ok"], true);
    EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyB}})), ok(nullptr));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.stderr_text(), "");
  }
  Headless later(home, secrets.env(), kNoDisplay);
  EXPECT_EQ(answer(later.call("load_api_key")), ok(kKeyB));
  EXPECT_EQ(later.finish(), 0);

  EXPECT_EQ(secrets.lookup(), kKeyB);
  EXPECT_FALSE(std::filesystem::exists(key_file(home)));
  EXPECT_TRUE(std::filesystem::exists(config_dir(home) + "/metadata.db"));
  // The keyring's own files are encrypted: no file in the home folder holds either key.
  EXPECT_EQ(files_holding(home.root(), kKeyA), std::vector<std::string>{});
  EXPECT_EQ(files_holding(home.root(), kKeyB), std::vector<std::string>{});
}

TEST(ApiKeyTest, WithoutASecretServiceTheKeyIsAFileOnlyTheUserMayRead) {
  TempHome home;
  {
    Headless host(home, kNoBus, kNoDisplay);
    EXPECT_EQ(answer(host.call("load_api_key")), ok(""));  // nothing stored: no warning yet
    EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyA}})), ok(nullptr));
    EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyB}})), ok(nullptr));
    EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyB));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.stderr_text(), "halvorn: no secret service answered; the API key is kept in " + key_file(home) +
                                      ", readable only by you\n");
  }
  struct stat st {};
  ASSERT_EQ(stat(key_file(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(key_file(home));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kKeyB);

  Headless later(home, kNoBus, kNoDisplay);
  EXPECT_EQ(answer(later.call("load_api_key")), ok(kKeyB));
  EXPECT_EQ(answer(later.call("store_api_key", {{"key", ""}})), ok(nullptr));  // an empty key removes it
  EXPECT_EQ(answer(later.call("load_api_key")), ok(""));
  EXPECT_EQ(later.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(key_file(home)));
}

TEST(ApiKeyTest, WithoutASecretServiceAKeyFileThatCannotBeWrittenIsAFailureSaidAsSuch) {
  TempHome home;
  // A folder in the file's place: not even root can write the key over it.
  std::filesystem::create_directories(key_file(home));
  Headless host(home, kNoBus, kNoDisplay);
  json reply = host.call("store_api_key", {{"key", kKeyA}});
  EXPECT_EQ(reply["ok"], false);
  const std::string error = reply["error"];
  EXPECT_EQ(error.rfind("could not write the API key file: ", 0), 0u) << error;
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.stderr_text(), "halvorn: no secret service answered and the API key could not be written: " + error + "\n");
}

TEST(ApiKeyTest, AKeyLeftInTheFileMovesIntoTheSecretServiceOnceOneAnswers) {
  TempHome home;
  {
    // An older key in the service, then a session without it where the key changed.
    SecretService secrets(home);
    ASSERT_TRUE(secrets.ready());
    Headless earlier(home, secrets.env(), kNoDisplay);
    EXPECT_EQ(answer(earlier.call("store_api_key", {{"key", kKeyB}})), ok(nullptr));
    EXPECT_EQ(earlier.finish(), 0);
  }
  {
    Headless before(home, kNoBus, kNoDisplay);
    EXPECT_EQ(answer(before.call("store_api_key", {{"key", kKeyA}})), ok(nullptr));
    EXPECT_EQ(before.finish(), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(key_file(home)));

  SecretService secrets(home);
  ASSERT_TRUE(secrets.ready());
  Headless host(home, secrets.env(), kNoDisplay);
  EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyA));
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.stderr_text(), "");
  EXPECT_FALSE(std::filesystem::exists(key_file(home)));
  EXPECT_EQ(secrets.lookup(), kKeyA);
}

// The host on a keyring of its own, for what the keyring does wrong.
class ApiKeyKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(secrets.ready()); }
  TempHome home;
  SecretService secrets{home};
  Headless host{home, secrets.env(), kNoDisplay};
};

TEST_F(ApiKeyKeyringTest, AKeyringThatDoesNotAnswerIsGivenUpOnInTimeAndNothingIsWrittenBesideIt) {
  ASSERT_EQ(answer(host.call("store_api_key", {{"key", kKeyA}})), ok(nullptr));
  const json silent = {{"ok", false}, {"error", "the secret service did not answer within 10 seconds"}};

  secrets.pause();
  EXPECT_EQ(answer(host.call("load_api_key")), silent);
  // The lookup is not left waiting: once the keyring answers again, the key is there.
  secrets.resume();
  EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyA));

  secrets.pause();
  // The keyring may hold a key, so no file is written in its place.
  EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyB}})), silent);
  EXPECT_FALSE(std::filesystem::exists(key_file(home)));
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.stderr_text(), "");
}

const std::string kLocked = "could not store the API key in the secret service: Cannot create an item in a locked collection";

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t file_mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(ApiKeyTest, ALockedCollectionKeepsTheKeyInTheFileUntilAServiceTakesIt) {
  TempHome home;
  const std::string refused = "halvorn: the secret service did not take the API key (" + kLocked + "); it is kept in " +
                              key_file(home) + ", readable only by you\n";
  {
    SecretService secrets(home);
    ASSERT_TRUE(secrets.ready());
    Headless host(home, secrets.env(), kNoDisplay);
    ASSERT_EQ(answer(host.call("store_api_key", {{"key", kKeyB}})), ok(nullptr));
    ASSERT_TRUE(secrets.lock());
    // A key typed now is kept in the file and is what the next load gives.
    EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyA}})), ok(nullptr));
    EXPECT_EQ(file_text(key_file(home)), kKeyA);
    EXPECT_EQ(file_mode(key_file(home)), 0600u);
    EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyA));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.stderr_text(), refused);
  }
  {
    // The next start: the keyring is locked again, the file's key is used as it stands.
    SecretService secrets(home);
    ASSERT_TRUE(secrets.ready());
    ASSERT_TRUE(secrets.lock());
    Headless host(home, secrets.env(), kNoDisplay);
    EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyA));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.stderr_text(), refused);
    EXPECT_EQ(file_text(key_file(home)), kKeyA);
  }
  // An unlocked keyring takes it: the file is removed.
  SecretService secrets(home);
  ASSERT_TRUE(secrets.ready());
  Headless host(home, secrets.env(), kNoDisplay);
  EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyA));
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.stderr_text(), "");
  EXPECT_FALSE(std::filesystem::exists(key_file(home)));
  EXPECT_EQ(secrets.lookup(), kKeyA);
}

TEST_F(ApiKeyKeyringTest, AKeyTheLockedKeyringRefusesAndNoFileCanHoldIsAFailureWithBothReasons) {
  ASSERT_TRUE(secrets.lock());
  std::filesystem::create_directories(key_file(home));
  json reply = host.call("store_api_key", {{"key", kKeyA}});
  EXPECT_EQ(reply["ok"], false);
  const std::string error = reply["error"];
  EXPECT_EQ(error.rfind(kLocked + "; could not write the API key file: ", 0), 0u) << error;
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.stderr_text(), "");
}

// What lies at the key file's place, as the settings file's table has it:
// nothing there may hold the key commands, take the keyring's key away, or be
// said to be private when it is not.
TEST(ApiKeyTest, TheKeyFileIsReadOnlyAsARegularFileOfBoundedSize) {
  struct Place {
    const char* label;
    std::function<void(const std::string& file)> make;
    bool keyring;        // a secret service that holds kKeyA; otherwise no bus at all
    const char* why;     // the file cannot be used: a new key is saved in its place
    const char* loaded = nullptr;  // otherwise what a load gives
    const char* err = nullptr;     // what standard error ends with after the load ("": nothing at all)
  };
  const auto link_to = [](const char* target) {
    return [target](const std::string& f) { std::filesystem::create_symlink(target, f); };
  };
  const auto holding = [](std::string text, mode_t mode) {
    return [text, mode](const std::string& f) {
      std::ofstream(f) << text;
      ASSERT_EQ(chmod(f.c_str(), mode), 0);
    };
  };
  const Place places[] = {
      {"a named pipe nobody writes to", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, false,
       "it is not a regular file"},
      {"a named pipe beside the keyring", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, true,
       "it is not a regular file"},
      {"a device through a link, beside the keyring", link_to("/dev/zero"), true, "it is not a regular file"},
      {"a link to nothing", link_to("/nonexistent/groq-api-key"), false, "it is a link to nothing"},
      {"a file over the bound", holding(std::string(4 * 1024 + 1, 'k'), 0600), false, "it is larger than 4 KiB"},
      {"a folder", [](const std::string& f) { std::filesystem::create_directory(f); }, false, "it is a folder"},
      {"an empty file beside the keyring", holding("", 0600), true, nullptr, kKeyA, ""},
      {"an empty file", holding("", 0600), false, nullptr, "", ""},
      {"a file others may read", holding(kKeyB, 0644), false, nullptr, kKeyB, "readable only by you\n"},
      {"a key written by hand, with a line end", holding(std::string(kKeyB) + "\n", 0600), false, nullptr, kKeyB,
       "readable only by you\n"},
      {"blank lines beside the keyring", holding(" \n\n", 0600), true, nullptr, kKeyA, ""},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.label);
    TempHome home;
    std::optional<SecretService> secrets;
    Headless::Env env = kNoBus;
    if (p.keyring) {
      secrets.emplace(home);
      ASSERT_TRUE(secrets->ready());
      env = secrets->env();
      Headless before(home, env, kNoDisplay);
      ASSERT_EQ(answer(before.call("store_api_key", {{"key", kKeyA}})), ok(nullptr));
      ASSERT_EQ(before.finish(), 0);
    }
    std::filesystem::create_directories(config_dir(home));
    p.make(key_file(home));

    Headless host(home, env, kNoDisplay);
    if (!p.why) {
      EXPECT_EQ(answer(host.call("load_api_key")), ok(p.loaded));
      EXPECT_EQ(host.finish(), 0);
      const std::string said =
          *p.err ? "halvorn: no secret service answered; the API key is kept in " + key_file(home) + ", " + p.err : "";
      EXPECT_EQ(host.stderr_text(), said);
      if (p.keyring) {
        EXPECT_EQ(secrets->lookup(), kKeyA);
      }
      if (*p.loaded) {
        EXPECT_EQ(file_mode(key_file(home)), 0600u);
      }
      continue;
    }
    const json unusable = {{"ok", false},
                           {"error", "the API key file " + key_file(home) + " cannot be used (" + p.why + ")"}};
    EXPECT_EQ(answer(host.call("load_api_key")), unusable);
    if (std::string(p.why) == "it is a folder") continue;  // nothing can be written over it
    // A key saved now takes the unusable file's place.
    EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyB}})), ok(nullptr));
    EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyB));
    EXPECT_EQ(host.finish(), 0);
    if (p.keyring) {
      EXPECT_EQ(secrets->lookup(), kKeyB);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(key_file(home))));
    } else {
      EXPECT_EQ(file_text(key_file(home)), kKeyB);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(key_file(home))));
      EXPECT_EQ(file_mode(key_file(home)), 0600u);
    }
  }
}

// A file kept elsewhere that is not the user's to change is left as it is, and said to be readable.
TEST(ApiKeyTest, AKeyFileLinkedToAnothersFileIsNotSaidToBePrivate) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempHome home;
  std::filesystem::create_directories(config_dir(home));
  const std::string theirs = home.root() + "/their-key";
  std::ofstream(theirs) << kKeyA;
  ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  std::filesystem::create_symlink(theirs, key_file(home));
  Headless host(home, kNoBus, kNoDisplay);
  EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyA));
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.stderr_text(), "halvorn: no secret service answered; the API key is kept in " + key_file(home) +
                                    ", which others may read too (mode 0644)\n");
  EXPECT_EQ(file_mode(theirs), 0644u);
}

TEST_F(ApiKeyKeyringTest, ALockedKeyringThatHoldsTheKeyIsSaidToBeLockedAndAKeyTypedThenIsKept) {
  ASSERT_EQ(answer(host.call("store_api_key", {{"key", kKeyA}})), ok(nullptr));
  ASSERT_TRUE(secrets.lock());
  EXPECT_EQ(answer(host.call("load_api_key")),
            json({{"ok", false},
                  {"error", "the keyring is locked, and the API key kept there cannot be read until it is unlocked"}}));
  EXPECT_EQ(answer(host.call("store_api_key", {{"key", kKeyB}})), ok(nullptr));
  EXPECT_EQ(answer(host.call("load_api_key")), ok(kKeyB));
  EXPECT_EQ(file_text(key_file(home)), kKeyB);
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.stderr_text(), "halvorn: the secret service did not take the API key (" + kLocked + "); it is kept in " +
                                    key_file(home) + ", readable only by you\n");
}

TEST(ApiKeyTest, BadArgumentsAreRefusedWithTheBridgeTexts) {
  TempHome home;
  Headless host(home, kNoBus, kNoDisplay);
  const std::string prefix = "invalid args `key` for command `store_api_key`: ";
  EXPECT_EQ(host.call("store_api_key")["error"], prefix + "command store_api_key missing required key key");
  EXPECT_EQ(host.call("store_api_key", {{"key", 5}})["error"], prefix + "invalid type: integer `5`, expected a string");
  EXPECT_EQ(host.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(key_file(home)));
}

}  // namespace
