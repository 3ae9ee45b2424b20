// The scope rule: paths resolved through their links before they are matched,
// and hostile paths through the file-system, opener and shell plugins, with
// the files outside the scope checked untouched afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cairn/core/errors.hpp"
#include "cairn/core/glob.hpp"
#include "cairn/core/scope.hpp"
#include "cairn/plugins/dialog.hpp"
#include "cairn/plugins/fs.hpp"
#include "cairn/plugins/opener.hpp"
#include "cairn/plugins/shell.hpp"
#include "plugins/harness.hpp"

namespace cairn {
namespace {

using testing::Harness;
using testing::test_folders;
namespace fs = std::filesystem;

// Everything below a folder, links as their text: what must stay as it was.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keys are full path strings, so comparing two maps catches any entry that was added, removed or
  // renamed below root, and not only changed content.
  std::map<std::string, std::string> out;
  // The default iterator options do not follow directory symlinks, so a link inside root is
  // recorded as a link and the folder it reaches is not walked through it.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string what;
    if (e.is_symlink()) {
      // A link is recorded by its target text, so pointing a link somewhere else shows as a change
      // even when no file content changed.
      what = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      // An istreambuf_iterator paired with the default end iterator reads the whole file as bytes,
      // up to EOF.
      what = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      what = "folder";
    }
    // symlink_status reads the entry itself without following it, so a link's mode is its own and
    // a mode change made on a target shows on that target's own entry.
    out[e.path().string()] = what + " mode " + std::to_string(static_cast<int>(fs::symlink_status(e.path()).permissions()));
  }
  return out;
}

// A home with links in and out, and a folder outside the scope holding what
// nothing may touch.
struct Fixture {
  // Each Fixture gets fresh folder names, so cases and tests do not see one another's files. home
  // lies below the scope's home folder and out below the outside folder.
  std::string home, out;
  Fixture() {
    home = test_folders().home + "/" + testing::fresh_name("hostile");
    out = test_folders().outside + "/" + testing::fresh_name("kept");
    // create_directories also makes home, out and any missing parents.
    for (const std::string& dir : {home + "/inside", home + "/tree/sub", out + "/dir"}) fs::create_directories(dir);
    testing::write_text(out + "/secret.txt", "secret");
    testing::write_text(out + "/dir/file.txt", "deep");
    testing::write_text(home + "/inside/file.txt", "mine");
    testing::write_text(home + "/tree/sub/own.txt", "own");
    testing::write_text(home + "/plain.txt", "plain");
    // link_out and tree/sub/link_out reach out. secret_link reaches one file there. link_in stays
    // inside home. dangling and dangling_in name missing files, one outside and one inside.
    // relative_out reaches out by a relative target. loop names itself.
    fs::create_directory_symlink(out, home + "/link_out");
    fs::create_directory_symlink(out, home + "/tree/sub/link_out");
    fs::create_symlink(out + "/secret.txt", home + "/tree/secret_link");
    fs::create_directory_symlink(home + "/inside", home + "/link_in");
    fs::create_symlink(out + "/planted.txt", home + "/dangling");
    fs::create_symlink(home + "/inside/new.txt", home + "/dangling_in");
    // The relative target is read from the link's own folder, home. It climbs two levels and then
    // goes down into outside/, and the relative_out cases expect it to land on out.
    fs::create_symlink("../../outside/" + fs::path(out).filename().string(), home + "/relative_out");
    // A link whose target is its own name never resolves, and resolve_path gives nullopt for it.
    fs::create_symlink("loop", home + "/loop");
  }
};

TEST(ResolvePath, LinksAreFollowedAndWhatIsMissingIsKeptAsWritten) {
  Fixture f;
  // The expectations use canonical forms because resolve_path returns fully resolved paths, and
  // the test folders may themselves sit below links.
  const std::string out = fs::canonical(f.out).string();
  const std::string home = fs::canonical(f.home).string();
  struct Case {
    std::string path;
    // Follow resolves a link in the final component, while Keep returns the path that names the
    // link.
    LastLink last;
    // nullopt means resolve_path refuses the path.
    std::optional<std::string> expected;
  };
  // Repeated slashes, "." and a trailing slash are dropped. A trailing slash makes link_out a
  // middle component, so it is followed even with Keep. Missing tails are appended as written: for
  // example, link_out/new/deeper.txt gives out/new/deeper.txt, and a file in the middle
  // (plain.txt/below) is not refused. ".." after a missing component gives nullopt. ".." after an
  // existing folder steps back before link_out is followed. An embedded NUL is refused.
  const Case cases[] = {
      {f.home + "/link_out/secret.txt", LastLink::Follow, out + "/secret.txt"},
      {f.home + "//link_out/./dir/", LastLink::Follow, out + "/dir"},
      {f.home + "/link_out", LastLink::Follow, out},
      {f.home + "/link_out", LastLink::Keep, home + "/link_out"},
      {f.home + "/link_out/", LastLink::Keep, out},
      {f.home + "/link_out/new/deeper.txt", LastLink::Follow, out + "/new/deeper.txt"},
      {f.home + "/dangling", LastLink::Follow, out + "/planted.txt"},
      {f.home + "/dangling", LastLink::Keep, home + "/dangling"},
      {f.home + "/relative_out/secret.txt", LastLink::Follow, out + "/secret.txt"},
      {f.home + "/link_in/file.txt", LastLink::Follow, home + "/inside/file.txt"},
      {f.home + "/plain.txt/below", LastLink::Follow, home + "/plain.txt/below"},
      {f.home + "/loop", LastLink::Follow, std::nullopt},
      {f.home + "/missing/../plain.txt", LastLink::Follow, std::nullopt},
      {f.home + "/inside/../link_out/secret.txt", LastLink::Follow, out + "/secret.txt"},
      {std::string("/a\0b", 4), LastLink::Follow, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_path(c.path, c.last), c.expected);
  }
  // Relative paths start at the working folder.
  const std::string cwd = fs::current_path().string();
  // A relative name is joined to the canonical working folder, and a name that does not exist
  // still yields a path.
  EXPECT_EQ(resolve_path("no-such-thing"), fs::canonical(cwd).string() + "/no-such-thing");
}

TEST(ResolvePattern, TheLiteralLeadIsResolvedAndEscaped) {
  Fixture f;
  const std::string out = fs::canonical(f.out).string();
  // Only the literal lead before the first wildcard component is resolved. "**" and "*.txt" are
  // appended unchanged to the canonical out.
  EXPECT_EQ(resolve_pattern(f.home + "/link_out/**"), out + "/**");
  EXPECT_EQ(resolve_pattern(f.home + "/link_out"), out);
  EXPECT_EQ(resolve_pattern(f.home + "/link_out/*.txt"), out + "/*.txt");
  // A pattern with no literal lead comes back as it was.
  EXPECT_EQ(resolve_pattern("**"), "**");
  // A folder name with glob characters stays literal after resolving.
  const std::string starry = f.home + "/st[*]r";
  fs::create_directory(f.home + "/st*r");
  fs::create_directory_symlink(f.home + "/st*r", f.home + "/to_star");
  // The resolved folder name holds '*', so it is passed through glob::escape to keep it literal in
  // the result.
  EXPECT_EQ(resolve_pattern(f.home + "/to_star/**"), glob::escape(fs::canonical(f.home + "/st*r").string()) + "/**");
  // The bracketed lead is read literally to find the folder on disk, and the result is escaped
  // again.
  EXPECT_EQ(resolve_pattern(starry + "/x"), glob::escape(fs::canonical(f.home + "/st*r").string()) + "/x");
}

TEST(ScopeFind, ADenyEntryOfAnyScopeWins) {
  Scope a, b;
  a.allow = {ProgramEntry{true, "rsync", "rsync", false}};
  b.deny = {ProgramEntry{true, "rsync", "rsync", false}};
  // The predicate matches ProgramEntry alternatives by name. Any other ScopeEntry alternative
  // makes get_if return null, so it does not match.
  auto named = [](const char* name) {
    return [name](const ScopeEntry& e) {
      const auto* p = std::get_if<ProgramEntry>(&e);
      return p && p->name == name;
    };
  };
  // Null scope pointers are skipped, and a match in an allow list returns a pointer to that very
  // entry.
  EXPECT_EQ(scope_find({&a, nullptr}, named("rsync")), &a.allow[0]);
  // A deny match in any listed scope gives nullptr, even though a allows the same entry.
  EXPECT_EQ(scope_find({&a, &b}, named("rsync")), nullptr);
  // No match in any scope also gives nullptr.
  EXPECT_EQ(scope_find({&a}, named("git")), nullptr);
}

// ---- hostile paths through the plugins ----------------------------------------

Capability hostile_capability() {
  Capability cap;
  testing::grant(cap, "fs",
                 {"copy_file", "exists", "lstat", "mkdir", "read_dir", "read_file", "read_text_file", "remove",
                  "rename", "stat", "truncate", "write_file", "write_text_file"});
  testing::grant(cap, "dialog", {"open"});
  // The three patterns admit home itself and what lies below it. Nothing outside is listed, so
  // only a dialog pick can add a path outside.
  cap.global_scopes["fs"] = testing::path_scope({"$HOME", "$HOME/*", "$HOME/**"});
  return cap;
}

// Builds the raw-body payload of a write command: the text's bytes, with path and options as
// string headers.
RawBody body(std::string text, std::string path, std::string options = "{}") {
  return RawBody{Bytes(text.begin(), text.end()), {{"path", std::move(path)}, {"options", std::move(options)}}};
}

// The dialog plugin sits beside fs so that a pick in one shows up in what the other allows.
std::vector<std::unique_ptr<Plugin>> fs_and_dialog() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(plugins::make_fs_plugin());
  v.push_back(plugins::make_dialog_plugin());
  return v;
}

TEST(HostilePaths, FileSystemCommandsNeverReachOutsideTheScope) {
  Fixture f;
  // The whole outside folder is captured before any call. Any write, rename, removal or mode
  // change there fails the test at the end, even when every reply looked right.
  const auto before = snapshot(test_folders().outside);
  Harness h(fs_and_dialog(), hostile_capability());
  const std::string& home = f.home;
  const std::string secret = home + "/link_out/secret.txt";
  // A Refused reply must contain this text.
  const std::string traversal = errors::traversal_reason();
  // Forbidden expects exactly forbidden_path(shown). Refused and Fails accept any error containing
  // shown. Works expects no error.
  enum Outcome { Forbidden, Refused, Works, Fails };
  struct Case {
    const char* command;
    Payload args;
    Outcome outcome;
    std::string shown;  // Forbidden: the path in the text; Refused: a part of the text
  };
  std::vector<Case> cases = {
      // Reading and listing through a link out, a relative link, a file URL.
      {"plugin:fs|read_file", json{{"path", secret}}, Forbidden, secret},
      {"plugin:fs|read_text_file", json{{"path", home + "/relative_out/secret.txt"}}, Forbidden,
       home + "/relative_out/secret.txt"},
      {"plugin:fs|read_file", json{{"path", "file://" + secret}}, Forbidden, secret},
      {"plugin:fs|read_dir", json{{"path", home + "/link_out"}}, Forbidden, home + "/link_out"},
      {"plugin:fs|stat", json{{"path", secret}}, Forbidden, secret},
      {"plugin:fs|exists", json{{"path", home + "/link_out/dir"}}, Forbidden, home + "/link_out/dir"},
      {"plugin:fs|read_file", json{{"path", home + "/tree/secret_link"}}, Forbidden, home + "/tree/secret_link"},
      // Writing, appending, truncating, creating through links, dangling ones too.
      {"plugin:fs|write_file", body("x", secret), Forbidden, secret},
      {"plugin:fs|write_text_file", body("x", secret, R"({"append":true})"), Forbidden, secret},
      {"plugin:fs|truncate", json{{"path", secret}}, Forbidden, secret},
      {"plugin:fs|write_file", body("x", home + "/dangling"), Forbidden, home + "/dangling"},
      {"plugin:fs|write_file", body("x", home + "/link_out/planted.txt"), Forbidden, home + "/link_out/planted.txt"},
      {"plugin:fs|mkdir", json{{"path", home + "/link_out/made"}, {"options", {{"recursive", true}}}}, Forbidden,
       home + "/link_out/made"},
      {"plugin:fs|mkdir", json{{"path", home + "/dangling"}}, Forbidden, home + "/dangling"},
      // Moving and copying in either direction.
      {"plugin:fs|rename", json{{"oldPath", secret}, {"newPath", home + "/stolen.txt"}}, Forbidden, secret},
      {"plugin:fs|rename", json{{"oldPath", home + "/plain.txt"}, {"newPath", home + "/link_out/plain.txt"}}, Forbidden,
       home + "/link_out/plain.txt"},
      {"plugin:fs|copy_file", json{{"fromPath", secret}, {"toPath", home + "/copy.txt"}}, Forbidden, secret},
      {"plugin:fs|copy_file", json{{"fromPath", home + "/plain.txt"}, {"toPath", home + "/link_out/secret.txt"}},
       Forbidden, home + "/link_out/secret.txt"},
      // Removing below a link.
      {"plugin:fs|remove", json{{"path", secret}}, Forbidden, secret},
      {"plugin:fs|remove", json{{"path", home + "/link_out/dir"}, {"options", {{"recursive", true}}}}, Forbidden,
       home + "/link_out/dir"},
      // Text tricks: "..", percent-encoding, NUL, a link loop.
      {"plugin:fs|read_file", json{{"path", home + "/../outside/secret.txt"}}, Refused, traversal},
      {"plugin:fs|read_file", json{{"path", "file://" + home + "/%2e%2e/outside/secret.txt"}}, Refused, traversal},
      {"plugin:fs|write_file", body("x", home + "/%2E%2E/x.txt"), Refused, traversal},
      {"plugin:fs|write_file", body("x", home + "/link_out%2Fsecret.txt"), Forbidden, home + "/link_out/secret.txt"},
      {"plugin:fs|read_file", json{{"path", home + "/link_out%2Fsecret.txt"}}, Fails, "failed to open file"},
      {"plugin:fs|read_file", json{{"path", home + std::string("/plain.txt\0/../../outside", 25)}}, Refused,
       "NUL byte"},
      {"plugin:fs|stat", json{{"path", home + "/loop"}}, Forbidden, home + "/loop"},
      // A link that stays inside keeps working; so does a dangling one.
      {"plugin:fs|read_text_file", json{{"path", home + "/link_in/file.txt"}}, Works, ""},
      {"plugin:fs|write_text_file", body("new", home + "/dangling_in"), Works, ""},
      {"plugin:fs|lstat", json{{"path", home + "/link_out"}}, Works, ""},
      // Removing a folder that holds links removes the links, not their targets;
      // and a link out is itself inside, so it can be moved and removed.
      {"plugin:fs|remove", json{{"path", home + "/tree"}, {"options", {{"recursive", true}}}}, Works, ""},
      {"plugin:fs|rename", json{{"oldPath", home + "/dangling"}, {"newPath", home + "/dangling2"}}, Works, ""},
      {"plugin:fs|remove", json{{"path", home + "/link_out"}, {"options", {{"recursive", true}}}}, Works, ""},
  };
  for (auto& c : cases) {
    // A raw body carries no JSON, so the trace shows its path header instead.
    SCOPED_TRACE(std::string(c.command) + " " + (std::holds_alternative<json>(c.args)
                                                     ? std::get<json>(c.args).dump()
                                                     : std::get<RawBody>(c.args).headers.at("path")));
    Reply r = h.call(c.command, c.args);
    switch (c.outcome) {
      // Exact equality checks that the message names the path as it was written, not its resolved
      // target outside.
      case Forbidden: EXPECT_EQ(r.error, errors::forbidden_path(c.shown)); break;
      case Refused:
      case Fails:
        EXPECT_TRUE(r.is_error());
        EXPECT_NE(r.error.find(c.shown), std::string::npos) << r.error;
        break;
      case Works: EXPECT_FALSE(r.is_error()) << r.error; break;
    }
  }
  // Together with the Works cases, this shows that removing a folder or link deletes the links and
  // never what they reach.
  EXPECT_EQ(snapshot(test_folders().outside), before);
  // symlink_status is used so that a link left behind would still count as existing, even if its
  // target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home + "/tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home + "/link_out")));
  // The write through dangling_in created the file it named, inside home.
  EXPECT_EQ(h.value_of("plugin:fs|read_text_file", json{{"path", home + "/inside/new.txt"}}), "new");
}

TEST(HostilePaths, PickedPathsAreKeptResolved) {
  Fixture f;
  Harness h(fs_and_dialog(), hostile_capability());
  // Picked through a link out: the item it reaches is allowed, under either name,
  // and nothing beside it.
  h.dialogs().script_pick(std::vector<std::string>{f.home + "/link_out/dir/file.txt"});
  // The reply is not needed; the call only records the pick.
  h.value_of("plugin:dialog|open", json{{"options", {{"multiple", true}}}});
  // The pick is kept resolved, so both the link path and the real path reach the picked file.
  EXPECT_EQ(h.value_of("plugin:fs|read_text_file", json{{"path", f.home + "/link_out/dir/file.txt"}}), "deep");
  EXPECT_EQ(h.value_of("plugin:fs|read_text_file", json{{"path", f.out + "/dir/file.txt"}}), "deep");
  // Only the picked item is allowed, so its sibling in out stays forbidden.
  EXPECT_EQ(h.error_of("plugin:fs|read_file", json{{"path", f.out + "/secret.txt"}}),
            errors::forbidden_path(f.out + "/secret.txt"));
  // A picked folder whose path is later turned into a link elsewhere allows
  // nothing new.
  const std::string moving = f.home + "/moving";
  fs::create_directory(moving);
  h.dialogs().script_pick(std::vector<std::string>{moving});
  h.value_of("plugin:dialog|open", json{{"options", {{"directory", true}}}});
  // The folder is replaced by a link to out after it was picked. The stored allowance is for the
  // old resolved folder, so paths through the new link resolve into out and are refused.
  fs::remove(moving);
  fs::create_directory_symlink(f.out, moving);
  EXPECT_EQ(h.error_of("plugin:fs|read_file", json{{"path", moving + "/secret.txt"}}),
            errors::forbidden_path(moving + "/secret.txt"));
}

TEST(HostilePaths, OpenerPathsAreCheckedWhereTheyLead) {
  Fixture f;
  const auto before = snapshot(test_folders().outside);
  std::vector<std::string> launched;
  std::mutex mutex;
  // Records every URI handed to the backend and returns nullopt. The lock guards the recording if
  // the plugin calls it from another thread.
  auto record = [&](const std::string& uri) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    launched.push_back(uri);
    return std::nullopt;
  };
  Capability cap;
  // The grant carries command-scope id 1, and the next line gives that id its path scope.
  testing::grant(cap, "opener", {"open_path", "reveal_item_in_dir"}, 1);
  cap.command_scopes[1] = testing::path_scope({"$HOME/**"});
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(plugins::make_opener_plugin(plugins::OpenerBackend{
      record, [&](const std::vector<std::string>& uris) { return record(uris.front()); }}));
  Harness h(std::move(plugins), std::move(cap));
  for (const char* command : {"open_path", "reveal_item_in_dir"}) {
    const std::string verb = std::string_view(command) == "open_path" ? "open" : "reveal";
    // Each path resolves outside home or never resolves (loop), so the error repeats the path as
    // written.
    for (const std::string& path : {f.home + "/link_out/secret.txt", f.home + "/relative_out", f.home + "/dangling",
                                    f.home + "/inside/../link_out/dir", f.home + "/loop"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(h.error_of(std::string("plugin:opener|") + command, json{{"path", path}}),
                "Not allowed to " + verb + " path " + path);
    }
    // link_in resolves inside home, so the command runs and replies null.
    EXPECT_EQ(h.value_of(std::string("plugin:opener|") + command, json{{"path", f.home + "/link_in/file.txt"}}),
              nullptr);
  }
  // Only the two link_in calls, one per command, reach the backend.
  EXPECT_EQ(launched.size(), 2u);
  EXPECT_EQ(snapshot(test_folders().outside), before);
}

TEST(HostilePaths, ShellProgramsAreNamesNotPaths) {
  Capability cap;
  testing::grant(cap, "shell", {"execute"}, 2);
  // git is both allowed and denied, and a deny in the scope wins.
  cap.command_scopes[2].allow = {ProgramEntry{true, "rsync", "rsync", false}, ProgramEntry{true, "git", "git", false}};
  cap.command_scopes[2].deny = {ProgramEntry{true, "git", "git", false}};
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(plugins::make_shell_plugin());
  Harness h(std::move(plugins), std::move(cap));
  // Only the exact name "rsync" would be allowed. Each text here is a path, an encoding, a case or
  // whitespace variant, or holds a NUL. Of the plain names, git is denied and sh is never allowed.
  for (const std::string& program :
       {std::string("/usr/bin/rsync"), std::string("./rsync"), std::string("rsync/../sh"), std::string("../rsync"),
        std::string("rsync\0sh", 8), std::string("%72sync"), std::string("RSYNC"), std::string("rsync "),
        std::string("git"), std::string("sh")}) {
    SCOPED_TRACE(program);
    // (A failure's text ends at a NUL byte.)
    EXPECT_EQ(h.error_of("plugin:shell|execute", json{{"program", program}, {"args", json::array()}}),
              ("program not allowed on the configured shell scope: " + program).c_str());
  }
}

}  // namespace
}  // namespace cairn
