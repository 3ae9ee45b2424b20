// The file-system plugin through the real command road: the file-system
// check, the file-status record, raw reads and writes, and the error texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cairn/core/errors.hpp"
#include "context/build_context.hpp"
#include "cairn/plugins/fs.hpp"
#include "plugins/harness.hpp"

namespace cairn {
namespace {

using testing::Harness;
using testing::test_folders;
namespace fs = std::filesystem;

// The program's file-system scope, its repeated entries left out.
Scope program_fs_scope() {
  // Each app folder appears as itself, its direct children and its whole subtree, and so does
  // $HOME; the per-test folders lie below $HOME, while paths under the system temporary folder and
  // the sibling "outside" folder are expected to match no entry.
  return testing::path_scope({"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                              "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*",
                              "$APPCONFIG/**", "$APPDATA/**", "$APPLOCALDATA/**", "$APPCACHE/**", "$APPLOG/**",
                              "$HOME/**", "$HOME", "$HOME/*"});
}

// Grants each listed command to window "main" with no command scope, so only the global "fs" scope
// decides which paths pass; commands later reported as unsupported are granted too, so their error
// cannot come from the permission check.
Capability fs_capability() {
  Capability cap;
  testing::grant(cap, "fs",
                 {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
                  "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
                  "remove", "rename", "seek", "stat", "truncate", "unwatch", "watch", "write", "write_file",
                  "write_text_file"});
  testing::grant(cap, "path", {"resolve_directory"});
  cap.global_scopes["fs"] = program_fs_scope();
  return cap;
}

// Returns a fresh vector on each call because the Harness takes ownership of its plugins; a second
// Harness, as in the deny test, needs its own instance.
std::vector<std::unique_ptr<Plugin>> fs_plugin() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(plugins::make_fs_plugin());
  return v;
}

// Builds a raw invoke body: the bytes are copied unchanged, NUL and high bytes included, and the
// headers carry the path and options that a JSON body would hold as keys.
RawBody raw(std::string bytes, std::map<std::string, std::string> headers) {
  return RawBody{Bytes(bytes.begin(), bytes.end()), std::move(headers)};
}

// Reads the whole file in binary mode; a missing file gives an empty string rather than an error,
// so callers compare contents only.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FsTest : public ::testing::Test {
 protected:
  // The Harness gets a fresh app identifier and dir gets a fresh numbered name below the test
  // $HOME, so no test sees another's files or storage folder; the folder is made here because most
  // tests write into it before any command runs.
  FsTest() : h(fs_plugin(), fs_capability()) {
    dir = test_folders().home + "/" + testing::fresh_name("fs");
    fs::create_directories(dir);
  }

  // The App's own data path, used to check where baseDir-relative commands actually landed.
  std::string app_data() { return h.app().paths().app_data(); }

  Harness h;
  std::string dir;  // a folder of this test below $HOME
};

TEST_F(FsTest, FirstStartResolvesCreatesAndFindsTheStorageFolder) {
  // Resolving only computes a path: with directory 14 the test expects the user data folder joined
  // with the App's identifier, and since that identifier is fresh the folder cannot exist yet.
  json data = h.value_of("plugin:path|resolve_directory", json{{"directory", 14}});
  EXPECT_EQ(data, std::string(g_get_user_data_dir()) + "/" + h.app().context().identity.identifier);
  EXPECT_FALSE(fs::exists(data.get<std::string>())) << "resolving must not create the folder";

  json storage = {{"path", "storage"}, {"options", {{"baseDir", 14}}}};
  // exists answers false for a missing folder instead of failing.
  EXPECT_EQ(h.value_of("plugin:fs|exists", storage), false);

  json make = {{"path", "storage"}, {"options", {{"baseDir", 14}, {"recursive", true}}}};
  // mkdir replies with JSON null on success; recursive creates the per-app data folder and
  // "storage" together.
  EXPECT_EQ(h.value_of("plugin:fs|mkdir", make), nullptr);
  EXPECT_TRUE(fs::is_directory(data.get<std::string>() + "/storage"));
  EXPECT_EQ(h.value_of("plugin:fs|exists", storage), true);

  // "storage/files" keeps its "/" when joined.
  json files = {{"path", "storage/files"}, {"options", {{"baseDir", 14}, {"recursive", true}}}};
  h.value_of("plugin:fs|mkdir", files);
  // Checked against app_data(), which ties the baseDir 14 folder to the App's own data path.
  EXPECT_TRUE(fs::is_directory(app_data() + "/storage/files"));
}

TEST_F(FsTest, MkdirOfAnExistingFolder) {
  testing::write_text(dir + "/keep.txt", "kept");
  // A recursive mkdir of an existing folder succeeds and leaves its contents alone.
  EXPECT_EQ(h.value_of("plugin:fs|mkdir", json{{"path", dir}, {"options", {{"recursive", true}}}}), nullptr);
  EXPECT_EQ(read_text(dir + "/keep.txt"), "kept");

  EXPECT_EQ(h.error_of("plugin:fs|mkdir", json{{"path", dir}}),
            "failed to create directory at path: " + dir + " with error: " + errors::os_error(EEXIST));
  // Without `recursive` a missing parent is an error, not created.
  EXPECT_EQ(h.error_of("plugin:fs|mkdir", json{{"path", dir + "/a/b"}}),
            "failed to create directory at path: " + dir + "/a/b with error: " + errors::os_error(ENOENT));
  // The failed call must not have created the missing parent partway.
  EXPECT_FALSE(fs::exists(dir + "/a"));
}

TEST_F(FsTest, StatRecordOfAFile) {
  testing::write_text(dir + "/f.txt", "hello");
  ::chmod((dir + "/f.txt").c_str(), 0444);
  // With the mode 0444 set just before, readonly must come back true.
  json r = h.value_of("plugin:fs|stat", json{{"path", dir + "/f.txt"}});

  std::vector<std::string> keys;
  // Keys are collected in reply order, so the check fixes both the set of eighteen fields and
  // their order.
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"isFile", "isDirectory", "isSymlink", "size", "mtime", "atime",
                                            "birthtime", "readonly", "fileAttributes", "dev", "ino", "mode", "nlink",
                                            "uid", "gid", "rdev", "blksize", "blocks"}));
  struct stat st {};
  // The expected numbers come from the system's own stat of the same file, taken after the plugin
  // call.
  ASSERT_EQ(::stat((dir + "/f.txt").c_str(), &st), 0);
  EXPECT_EQ(r["isFile"], true);
  EXPECT_EQ(r["isDirectory"], false);
  EXPECT_EQ(r["isSymlink"], false);
  EXPECT_EQ(r["size"], 5);
  // Times are whole milliseconds: seconds times 1000 plus nanoseconds divided by 1,000,000, so 12
  // s and 345,678,901 ns give 12,345.
  EXPECT_EQ(r["mtime"], static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  EXPECT_TRUE(r["birthtime"].is_null() || r["birthtime"].is_number_unsigned());
  EXPECT_EQ(r["readonly"], true);
  EXPECT_TRUE(r["fileAttributes"].is_null());
  EXPECT_EQ(r["ino"], st.st_ino);
  EXPECT_EQ(r["mode"], st.st_mode);
  // A newly written file has exactly one link.
  EXPECT_EQ(r["nlink"], 1);
  EXPECT_EQ(r["uid"], st.st_uid);
  EXPECT_EQ(r["blocks"], st.st_blocks);

  ::chmod((dir + "/f.txt").c_str(), 0644);
  // After the mode goes back to 0644 the same field is false, so readonly reflects the file's
  // current mode.
  EXPECT_EQ(h.value_of("plugin:fs|stat", json{{"path", dir + "/f.txt"}})["readonly"], false);
}

TEST_F(FsTest, StatOfAFolderALinkAndAMissingPath) {
  fs::create_directories(dir + "/sub");
  testing::write_text(dir + "/target.txt", "0123456789");
  fs::create_symlink(dir + "/target.txt", dir + "/link");

  json folder = h.value_of("plugin:fs|stat", json{{"path", dir + "/sub"}});
  EXPECT_EQ(folder["isDirectory"], true);
  EXPECT_EQ(folder["isFile"], false);
  // A folder is expected to report size 0, whatever the file system stores for it.
  EXPECT_EQ(folder["size"], 0);

  // stat follows the link and describes its target, whose ten bytes give size 10, so isSymlink
  // stays false.
  json link = h.value_of("plugin:fs|stat", json{{"path", dir + "/link"}});
  EXPECT_EQ(link["isFile"], true);
  EXPECT_EQ(link["isSymlink"], false);
  EXPECT_EQ(link["size"], 10);
  // lstat describes the link itself, which counts as neither a file nor a folder.
  json own = h.value_of("plugin:fs|lstat", json{{"path", dir + "/link"}});
  EXPECT_EQ(own["isSymlink"], true);
  EXPECT_EQ(own["isFile"], false);

  std::string missing = dir + "/nothing";
  EXPECT_EQ(h.error_of("plugin:fs|stat", json{{"path", missing}}),
            "failed to get metadata of path: " + missing + " with error: No such file or directory (os error 2)");
  // For the same missing path exists answers false rather than an error.
  EXPECT_EQ(h.value_of("plugin:fs|exists", json{{"path", missing}}), false);
  // A dangling link does not exist: it counts by its target.
  fs::create_symlink(missing, dir + "/dangling");
  EXPECT_EQ(h.value_of("plugin:fs|exists", json{{"path", dir + "/dangling"}}), false);
}

TEST_F(FsTest, TimesAreWholeMillisecondsAndUnsignedBefore1970) {
  struct Case {
    std::int64_t sec;
    long nsec;
    std::uint64_t millis;
  } cases[] = {
      {1'700'000'000, 999'999'999, 1'700'000'000'999},  // sub-millisecond part dropped
      {0, 0, 0},
      {-86'401, 500'000'000, 86'400'500},  // -86400.5 s, as its distance
      {-1, 999'000'000, 1},
  };
  std::string path = dir + "/old.txt";
  testing::write_text(path, "");
  // Traced: -86,401 s plus 0.5 s is -86,400.5 s, reported as its distance 86,400,500; -1 s plus
  // 0.999 s is -0.001 s, reported as 1; the first case shows the last 999,999 ns dropped, not
  // rounded up.
  for (const auto& c : cases) {
    struct timespec times[2] = {{c.sec, c.nsec}, {c.sec, c.nsec}};
    // Flag 0 follows links and sets access and modification times from the two entries; ASSERT
    // stops the loop if the system refuses a time.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    json r = h.value_of("plugin:fs|stat", json{{"path", path}});
    EXPECT_EQ(r["mtime"], c.millis) << c.sec << "s " << c.nsec << "ns";
    EXPECT_EQ(r["atime"], c.millis) << c.sec << "s " << c.nsec << "ns";
  }
}

TEST_F(FsTest, TraversalIsRefusedBeforeTheScopeCheck) {
  // Each case would also fail the scope check, such as /etc/passwd lying outside every allow
  // entry, yet the reply must be the traversal argument error, which shows ".." is refused first.
  const std::string reason = errors::traversal_reason();
  struct Case {
    const char* command;
    Payload payload;
    const char* key;
    const char* name;
  } cases[] = {
      {"plugin:fs|stat", json{{"path", app_data() + "/../x"}}, "path", "stat"},
      {"plugin:fs|stat", json{{"path", "/etc/../etc/passwd"}}, "path", "stat"},
      {"plugin:fs|exists", json{{"path", "storage/.."}, {"options", {{"baseDir", 14}}}}, "path", "exists"},
      {"plugin:fs|mkdir", json{{"path", "../x"}, {"options", {{"baseDir", 14}}}}, "path", "mkdir"},
      {"plugin:fs|read_file", json{{"path", "file://" + dir + "/%2E%2E/x"}}, "path", "read_file"},
      {"plugin:fs|copy_file", json{{"fromPath", dir}, {"toPath", dir + "/../y"}}, "toPath", "copy_file"},
      {"plugin:fs|write_file", raw("x", {{"path", "%2Fetc%2F..%2Fpasswd"}}), "path", "write_file"},
  };
  // The key named is the argument holding the bad path, so copy_file names toPath; "%2E%2E" inside
  // a file URL and "%2F..%2F" in a raw-body header are decoded before the check and are refused
  // too.
  for (auto& c : cases)
    EXPECT_EQ(h.error_of(c.command, c.payload), errors::invalid_args(c.key, c.name, reason)) << c.command;
  // "..." and "a..b" are names, not traversal.
  testing::write_text(dir + "/a..b", "");
  // Only a whole ".." segment is traversal; "a..b" is an ordinary name and the call must succeed.
  EXPECT_FALSE(h.call("plugin:fs|stat", json{{"path", dir + "/a..b"}}).is_error());
}

TEST_F(FsTest, PathsOutsideTheScopeAreForbidden) {
  const std::string outside = test_folders().outside + "/file.txt";
  // The file exists, so a forbidden reply cannot be put down to its absence.
  testing::write_text(outside, "x");
  struct Case {
    const char* command;
    json args;
    std::string shown;  // the path after the join
  } cases[] = {
      {"plugin:fs|stat", {{"path", outside}}, outside},
      {"plugin:fs|read_file", {{"path", "file://" + outside}}, outside},
      {"plugin:fs|exists", {{"path", "storage"}}, "storage"},  // relative and no base folder
      {"plugin:fs|exists", {{"path", "x"}, {"options", {{"baseDir", 12}}}}, std::string(g_get_tmp_dir()) + "/x"},
      {"plugin:fs|copy_file", {{"fromPath", dir}, {"toPath", outside}}, outside},
      {"plugin:fs|remove", {{"path", "/"}}, "/"},
  };
  // The forbidden text shows the path after any join or decoding: a relative path with no base
  // folder stays "storage", and baseDir 12 joins onto the system temporary folder, which no entry
  // allows.
  for (auto& c : cases) EXPECT_EQ(h.error_of(c.command, c.args), errors::forbidden_path(c.shown)) << c.args.dump();
  // Neither the copy onto it nor the removal of "/" touched the outside file.
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(FsTest, FileUrlsAndOtherSchemes) {
  testing::write_text(dir + "/a b.txt", "abc");
  // The file URL is percent-decoded, so "%20" finds "a b.txt" with its 3 bytes.
  json r = h.value_of("plugin:fs|stat", json{{"path", "file://" + dir + "/a%20b.txt"}});
  EXPECT_EQ(r["size"], 3);
  // Other URL schemes are argument errors, not scope errors.
  EXPECT_EQ(h.error_of("plugin:fs|stat", json{{"path", "https://example.com/x"}}),
            errors::invalid_args("path", "stat", "`https` URLs are not file paths"));
}

TEST_F(FsTest, DenyEntriesOfACommandScopeWin) {
  Capability cap = fs_capability();
  // Points stat's first grant at command scope 7, which only denies; public.txt still passes
  // through the global allow entries, while any name starting with "secret" below $HOME is
  // refused.
  cap.allowed["plugin:fs|stat"][0].scope_id = 7;
  cap.command_scopes[7] = testing::path_scope({}, {"$HOME/**/secret*"});
  Harness strict(fs_plugin(), std::move(cap));
  testing::write_text(dir + "/secret.txt", "");
  testing::write_text(dir + "/public.txt", "");
  EXPECT_EQ(strict.error_of("plugin:fs|stat", json{{"path", dir + "/secret.txt"}}),
            errors::forbidden_path(dir + "/secret.txt"));
  EXPECT_FALSE(strict.call("plugin:fs|stat", json{{"path", dir + "/public.txt"}}).is_error());
}

TEST_F(FsTest, WriteFileRawBodyRoundTrip) {
  const std::string path = dir + "/dé jà.bin";
  // The same path as the raw header carries it, with the accented letters and space
  // percent-encoded; the header is decoded before the file is opened.
  const std::string encoded = dir + "/d%C3%A9%20j%C3%A0.bin";
  // Six bytes including NUL, 0xff, CR LF and DEL, so any text conversion or cut at NUL would
  // change what is read back.
  std::string bytes("\x00\x01\xff\r\n\x7f", 6);
  EXPECT_EQ(h.value_of("plugin:fs|write_file", raw(bytes, {{"path", encoded}})), nullptr);

  Reply read = h.call("plugin:fs|read_file", json{{"path", path}});
  // read_file replies with raw bytes rather than JSON; the error text is printed if it did not.
  ASSERT_EQ(read.kind, Reply::Kind::Raw) << read.error;
  EXPECT_EQ(read.raw, Bytes(bytes.begin(), bytes.end()));

  // Replaced, not appended, unless the options say so; bad options count as none.
  h.value_of("plugin:fs|write_text_file", raw("one", {{"path", encoded}, {"options", "{not json"}}));
  // Unparsable options count as none, so the file is replaced, not appended to.
  EXPECT_EQ(read_text(path), "one");
  h.value_of("plugin:fs|write_text_file", raw("+two", {{"path", encoded}, {"options", R"({"append":true})"}}));
  // With append true the text goes to the end of the existing contents.
  EXPECT_EQ(read_text(path), "one+two");
  EXPECT_EQ(h.value_of("plugin:fs|read_text_file", json{{"path", path}}), "one+two");

  // The base folder comes from the options header.
  h.value_of("plugin:fs|write_file", raw("", {{"path", "storage-new.txt"}, {"options", R"({"baseDir":21})"}}));
  EXPECT_TRUE(fs::exists(test_folders().home + "/storage-new.txt"));
}

TEST_F(FsTest, WriteErrorTexts) {
  struct Case {
    Payload payload;
    std::string error;
  } cases[] = {
      {raw("x", {}), "missing file path"},
      {raw("x", {{"path", dir + "/%FF.txt"}}), "path is not a valid UTF-8"},
      {json{{"path", dir + "/x"}, {"data", "x"}}, "unexpected invoke body"},
      {json::array({1, 2, 300}), "unexpected invoke body"},
      {json::array({1, 2, 3}), "missing file path"},  // a list body carries no headers
      {raw("x", {{"path", dir + "/no/such/folder.txt"}}),
       "failed to open file at path: " + dir + "/no/such/folder.txt with error: " + errors::os_error(ENOENT)},
      {raw("x", {{"path", dir}}), "failed to open file at path: " + dir + " with error: " + errors::os_error(EISDIR)},
      {raw("x", {{"path", dir + "/%00.txt"}}), "path is not a valid UTF-8"},  // NUL would cut the path short
  };
  // No path header, %FF decoding to invalid UTF-8, a JSON object body and a list holding 300 (not
  // a byte) are refused before any open; a list of bytes is a valid body but brings no headers;
  // the open errors show that missing parents are not created and a folder cannot be written.
  for (auto& c : cases) EXPECT_EQ(h.error_of("plugin:fs|write_file", c.payload), c.error);

  testing::write_text(dir + "/exists.txt", "old");
  // createNew refuses an existing file with EEXIST and must leave its old text untouched.
  EXPECT_EQ(h.error_of("plugin:fs|write_file", raw("new", {{"path", dir + "/exists.txt"},
                                                           {"options", R"({"createNew":true})"}})),
            "failed to open file at path: " + dir + "/exists.txt with error: " + errors::os_error(EEXIST));
  EXPECT_EQ(read_text(dir + "/exists.txt"), "old");
}

TEST_F(FsTest, ReadErrorTexts) {
  EXPECT_EQ(h.error_of("plugin:fs|read_file", json{{"path", dir + "/none"}}),
            "failed to open file at path: " + dir + "/none with error: " + errors::os_error(ENOENT));
  // A folder opens but fails at the read with EISDIR, and the text says "as text" even for the
  // binary read_file.
  EXPECT_EQ(h.error_of("plugin:fs|read_file", json{{"path", dir}}),
            "failed to read file as text at path: " + dir + " with error: " + errors::os_error(EISDIR));
  testing::write_text(dir + "/latin1.txt", "caf\xe9");
  // The byte 0xe9 alone is not valid UTF-8, so read_text_file fails with that message.
  EXPECT_EQ(h.error_of("plugin:fs|read_text_file", json{{"path", dir + "/latin1.txt"}}),
            "failed to read file as text at path: " + dir + "/latin1.txt with error: stream did not contain valid UTF-8");
}

TEST_F(FsTest, CopyFileCreatesReplacesAndNeverEmptiesItsSource) {
  testing::write_text(dir + "/src.txt", "source");
  ::chmod((dir + "/src.txt").c_str(), 0640);
  json copy = {{"fromPath", dir + "/src.txt"}, {"toPath", dir + "/dst.txt"}};
  EXPECT_EQ(h.value_of("plugin:fs|copy_file", copy), nullptr);
  EXPECT_EQ(read_text(dir + "/dst.txt"), "source");
  // The copy carries over the source's mode 0640.
  EXPECT_EQ(fs::status(dir + "/dst.txt").permissions(), fs::perms(0640));

  testing::write_text(dir + "/dst.txt", "a much longer old destination");
  h.value_of("plugin:fs|copy_file", copy);
  // A longer old destination is replaced whole, with no leftover tail after "source".
  EXPECT_EQ(read_text(dir + "/dst.txt"), "source");

  // Onto itself, by the same path or a hard link: nothing changes.
  fs::create_hard_link(dir + "/src.txt", dir + "/hard.txt");
  // "./" is a plain segment, not traversal; copying a file onto itself by that path, or through a
  // hard link to the same file, must leave "source" intact.
  h.value_of("plugin:fs|copy_file", json{{"fromPath", dir + "/src.txt"}, {"toPath", dir + "/./src.txt"}});
  h.value_of("plugin:fs|copy_file", json{{"fromPath", dir + "/src.txt"}, {"toPath", dir + "/hard.txt"}});
  EXPECT_EQ(read_text(dir + "/src.txt"), "source");

  auto copy_error = [&](const std::string& from, const std::string& to, int code) {
    return "failed to copy file from path: " + from + ", to path: " + to + " with error: " + errors::os_error(code);
  };
  EXPECT_EQ(h.error_of("plugin:fs|copy_file", json{{"fromPath", dir + "/none"}, {"toPath", dir + "/x"}}),
            copy_error(dir + "/none", dir + "/x", ENOENT));
  EXPECT_EQ(h.error_of("plugin:fs|copy_file", json{{"fromPath", dir}, {"toPath", dir + "/x"}}),
            copy_error(dir, dir + "/x", EISDIR));
  // Neither failed copy created the destination.
  EXPECT_FALSE(fs::exists(dir + "/x"));
}

TEST_F(FsTest, FolderListingRemovalRenameAndTruncate) {
  fs::create_directories(dir + "/tree/sub");
  testing::write_text(dir + "/tree/b.txt", "bb");
  testing::write_text(dir + "/kept.txt", "kept");
  fs::create_symlink(dir + "/kept.txt", dir + "/tree/a-link");

  json listing = h.value_of("plugin:fs|read_dir", json{{"path", dir + "/tree"}});
  // Entries are expected in name order; the link takes isFile from its target while isSymlink
  // describes the entry itself.
  EXPECT_EQ(listing, json::parse(R"([
    {"name":"a-link","isDirectory":false,"isFile":true,"isSymlink":true},
    {"name":"b.txt","isDirectory":false,"isFile":true,"isSymlink":false},
    {"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false}])"));

  // Without recursive a non-empty folder fails with ENOTEMPTY.
  EXPECT_EQ(h.error_of("plugin:fs|remove", json{{"path", dir + "/tree"}}),
            "failed to remove path: " + dir + "/tree with error: " + errors::os_error(ENOTEMPTY));
  // Recursive removal deletes the link inside the tree but not its target outside it.
  h.value_of("plugin:fs|remove", json{{"path", dir + "/tree"}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(fs::exists(dir + "/tree"));
  EXPECT_EQ(read_text(dir + "/kept.txt"), "kept") << "a link's target is not removed";

  h.value_of("plugin:fs|rename", json{{"oldPath", dir + "/kept.txt"}, {"newPath", dir + "/moved.txt"}});
  EXPECT_EQ(read_text(dir + "/moved.txt"), "kept");
  h.value_of("plugin:fs|truncate", json{{"path", dir + "/moved.txt"}, {"len", 2}});
  // truncate to len 2 keeps only the first two bytes.
  EXPECT_EQ(read_text(dir + "/moved.txt"), "ke");
}

TEST(FsWithTheProgramsCapability, StorageStartWorksAndOutsideIsForbidden) {
  // Uses the capability from build_context() instead of fs_capability, so the storage start must
  // work with the scopes the program itself carries.
  Harness h(fs_plugin(), halvorn::build_context().capability);
  json make = {{"path", "storage/files"}, {"options", {{"baseDir", 14}, {"recursive", true}}}};
  EXPECT_EQ(h.value_of("plugin:fs|mkdir", make), nullptr);
  EXPECT_EQ(h.value_of("plugin:fs|exists", json{{"path", "storage/files"}, {"options", {{"baseDir", 14}}}}), true);
  const std::string db_folder = h.app().paths().app_config();
  // exists must answer false for the app config folder, not a forbidden error.
  EXPECT_EQ(h.value_of("plugin:fs|exists", json{{"path", db_folder}}), false);
  const std::string outside = test_folders().outside + "/x";
  EXPECT_EQ(h.error_of("plugin:fs|stat", json{{"path", outside}}), errors::forbidden_path(outside));
}

TEST_F(FsTest, HandleAndWatchCommandsAreUnavailable) {
  for (const char* name : {"open", "read", "watch", "read_text_file_lines"}) {
    std::string command = std::string("plugin:fs|") + name;
    // All four commands are granted in fs_capability, so the unsupported error comes from the
    // plugin, not from the permission check.
    EXPECT_EQ(h.error_of(command, json{{"path", dir}}), errors::unsupported(command));
  }
}

TEST_F(FsTest, ArgumentErrorsUseTheBridgeTexts) {
  EXPECT_EQ(h.error_of("plugin:fs|stat", json::object()),
            errors::invalid_args("path", "stat", errors::missing_key("stat", "path")));
  EXPECT_EQ(h.error_of("plugin:fs|stat", json{{"path", 5}}),
            errors::invalid_args("path", "stat", type_message(json(5), "a string")));
  // The length 4 keeps the embedded NUL that a C string would drop, so the path cannot be cut
  // short silently.
  EXPECT_EQ(h.error_of("plugin:fs|stat", json{{"path", dir + std::string("/x\0/y", 4)}}),
            errors::invalid_args("path", "stat", "path contains a NUL byte"));
  // Thirteen bytes keep the NUL ahead of "/../../etc", and the NUL error wins over the traversal
  // one.
  EXPECT_EQ(h.error_of("plugin:fs|stat", json{{"path", "file://" + dir + std::string("/x\0/../../etc", 13)}}),
            errors::invalid_args("path", "stat", "path contains a NUL byte"));
  // Not a URL at all then (GLib refuses "%00"), so a relative path, outside every scope.
  EXPECT_EQ(h.error_of("plugin:fs|stat", json{{"path", "file://" + dir + "/x%00y"}}),
            errors::forbidden_path("file://" + dir + "/x%00y"));
  // An unknown baseDir number is reported against "options", not "path".
  EXPECT_EQ(h.error_of("plugin:fs|exists", json{{"path", "x"}, {"options", {{"baseDir", 99}}}}),
            errors::invalid_args("options", "exists", "unknown base directory 99"));
}

}  // namespace
}  // namespace cairn
