// The compiled-in capability: its data, and the check the command bridge
// asks of it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "context/build_context.hpp"

namespace {

// Checks the capability compiled into the context: which commands it allows, how many grants each
// one carries, which window and pages those grants apply to, the command and global scopes, and
// how Capability::check and scopes_of answer a call. Commands are keyed as
// "plugin:<module>|<command>". The helpers split out the module and pull the path strings out of
// scope entries. The capability comes from a context built once into a function-local static, so
// the grant and scope pointers that check and scopes_of return stay valid for the whole test run.
const cairn::Capability& capability() {
  static const cairn::Context context = halvorn::build_context();
  return context.capability;
}

// Skips the seven characters of "plugin:" and takes everything up to the bar. For example,
// "plugin:fs|stat" has its bar at 9, so substr(7, 2) gives "fs". Callers must pass a string that
// starts with that prefix.
std::string module_of(const std::string& command) {
  const auto bar = command.find('|');
  return command.substr(7, bar - 7);  // after "plugin:"
}

// std::get throws if an entry is not a PathEntry, so a scope that holds another kind of entry
// fails the test instead of being skipped.
std::vector<std::string> paths(const std::vector<cairn::ScopeEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(std::get<cairn::PathEntry>(e).path);
  return out;
}

TEST(Capability, Grants132CommandsWith172GrantsAndDeniesNothing) {
  const auto& cap = capability();
  EXPECT_EQ(cap.allowed.size(), 132u);
  // There are 172 grants over 132 commands. The 28 commands listed in the next test carry 68
  // grants between them, which is 40 more than one each, and 132 + 40 = 172.
  EXPECT_EQ(cap.grant_count(), 172u);
  EXPECT_TRUE(cap.denied.empty());

  // These counts add up to the 132 commands checked above.
  const std::map<std::string, std::size_t> per_module = {
      {"app", 7},   {"dialog", 4}, {"event", 4},     {"fs", 24},   {"image", 5},
      {"menu", 22}, {"opener", 3}, {"os", 7},        {"path", 8},  {"resources", 1},
      {"shell", 2}, {"sql", 4},    {"tray", 11},     {"webview", 4}, {"window", 26},
  };
  std::map<std::string, std::size_t> counted;
  for (const auto& [command, grants] : cap.allowed) {
    // rfind with position 0 is a prefix test. It is asserted before module_of runs so that the
    // fixed offset of 7 in module_of is valid.
    ASSERT_EQ(command.rfind("plugin:", 0), 0u) << command;
    ++counted[module_of(command)];
  }
  EXPECT_EQ(counted, per_module);
}

TEST(Capability, CommandsCarryTheirNumberOfGrants) {
  // Every command not listed has one grant.
  const std::map<std::string, std::size_t> several = {
      {"fs|copy_file", 3}, {"fs|create", 3}, {"fs|exists", 3}, {"fs|fstat", 2}, {"fs|ftruncate", 2},
      {"fs|lstat", 2}, {"fs|mkdir", 3}, {"fs|open", 3}, {"fs|read", 2}, {"fs|read_dir", 3},
      {"fs|read_file", 3}, {"fs|read_text_file", 3}, {"fs|read_text_file_lines", 2},
      {"fs|read_text_file_lines_next", 2}, {"fs|remove", 2}, {"fs|rename", 2}, {"fs|seek", 2},
      {"fs|stat", 3}, {"fs|truncate", 2}, {"fs|unwatch", 2}, {"fs|watch", 2}, {"fs|write", 3},
      {"fs|write_file", 3}, {"fs|write_text_file", 3}, {"shell|execute", 2}, {"sql|close", 2},
      {"sql|load", 2}, {"sql|select", 2},
  };
  for (const auto& [name, count] : several) {
    SCOPED_TRACE(name);
    const auto it = capability().allowed.find("plugin:" + name);
    ASSERT_NE(it, capability().allowed.end());
    EXPECT_EQ(it->second.size(), count);
  }
  for (const auto& [command, grants] : capability().allowed) {
    // substr(7) strips "plugin:" so that the command matches the keys of several.
    if (!several.count(command.substr(7))) EXPECT_EQ(grants.size(), 1u) << command;
  }
}

TEST(Capability, EveryGrantIsForLocalPagesOfTheWindowMain) {
  for (const auto& [command, grants] : capability().allowed) {
    for (std::size_t i = 0; i < grants.size(); ++i) {
      SCOPED_TRACE(command + " #" + std::to_string(i));
      const auto& g = grants[i];
      EXPECT_TRUE(g.local);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webviews.empty());
      // Only two grants name a scope: the single grant of opener|open_path names id 1, and the
      // second grant (index 1) of shell|execute names id 2. Every other grant must have no id, and
      // the order of grants matters.
      std::optional<std::uint64_t> scope;
      if (command == "plugin:opener|open_path") scope = 1;
      if (command == "plugin:shell|execute" && i == 1) scope = 2;
      EXPECT_EQ(g.scope_id, scope);
    }
  }
}

TEST(Capability, CommandScopesAllowAnyPathToOpenAndThreePrograms) {
  const auto& scopes = capability().command_scopes;
  ASSERT_EQ(scopes.size(), 2u);

  // at() throws if an id is absent. Ids 1 and 2 are the ones that the grants above refer to.
  const auto& open_path = scopes.at(1);
  EXPECT_EQ(paths(open_path.allow), std::vector<std::string>{"**"});
  EXPECT_TRUE(open_path.deny.empty());

  const auto& execute = scopes.at(2);
  ASSERT_EQ(execute.allow.size(), 3u);
  // The allow list is compared by position, so the programs must appear in this order.
  const char* names[] = {"rsync", "git", "robocopy"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = std::get<cairn::ProgramEntry>(execute.allow[i]);
    EXPECT_TRUE(p.args);
    EXPECT_EQ(p.cmd, names[i]);
    EXPECT_EQ(p.name, names[i]);
    EXPECT_FALSE(p.sidecar);
  }
  EXPECT_TRUE(execute.deny.empty());
}

TEST(Capability, GlobalScopesOfFsAndOpenerHoldTheirEntriesInOrder) {
  const auto& globals = capability().global_scopes;
  std::set<std::string> modules;
  for (const auto& [module, scope] : globals) modules.insert(module);
  EXPECT_EQ(modules, (std::set<std::string>{"fs", "opener"}));

  const std::vector<std::string> one_level = {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA",  "$APPDATA/*",
                                              "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE",
                                              "$APPCACHE/*", "$APPLOG", "$APPLOG/*"};
  const std::vector<std::string> any_depth = {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**",
                                              "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE",
                                              "$APPCACHE/**", "$APPLOG", "$APPLOG/**"};
  std::vector<std::string> fs;
  // The expected fs list is the one-level group twice, then the any-depth group twice, then three
  // $HOME entries: 10 + 10 + 10 + 10 + 3 = 43. Because it is compared as an ordered vector, both
  // the order and the repeated entries are checked.
  for (const auto* group : {&one_level, &one_level, &any_depth, &any_depth})
    fs.insert(fs.end(), group->begin(), group->end());
  fs.insert(fs.end(), {"$HOME/**", "$HOME", "$HOME/*"});
  ASSERT_EQ(fs.size(), 43u);
  EXPECT_EQ(paths(globals.at("fs").allow), fs);
  EXPECT_TRUE(globals.at("fs").deny.empty());

  std::vector<std::string> urls;
  for (const auto& e : globals.at("opener").allow) urls.push_back(std::get<cairn::UrlEntry>(e).url);
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(globals.at("opener").deny.empty());
}

TEST(Capability, GrantsTheCommandsTheFrontEndCalls) {
  // Only presence is checked here. The grant counts and scopes of these commands are covered by
  // the tests above.
  const char* used[] = {
      "plugin:sql|load",       "plugin:sql|execute",      "plugin:sql|select",
      "plugin:sql|close",      "plugin:fs|stat",          "plugin:fs|exists",
      "plugin:fs|mkdir",       "plugin:fs|copy_file",     "plugin:fs|read_file",
      "plugin:fs|write_file",  "plugin:fs|write_text_file", "plugin:dialog|open",
      "plugin:dialog|message", "plugin:dialog|confirm",   "plugin:path|resolve_directory",
      "plugin:shell|execute",  "plugin:opener|open_path", "plugin:opener|open_url",
      "plugin:app|bundle_type",
  };
  for (const char* command : used) EXPECT_TRUE(capability().allowed.count(command)) << command;
}

// One call to check. allowed says whether the call is answered at all, kept_scope_ids lists the
// scope ids of the grants it keeps, and global_scope says whether the command's module has a
// global scope.
struct CheckCase {
  const char* command;
  cairn::CallOrigin from;
  bool allowed;
  std::vector<std::optional<std::uint64_t>> kept_scope_ids;  // of the kept grants, in order
  bool global_scope;
};

TEST(Capability, CheckKeepsTheMatchingGrantsAndRefusesTheRest) {
  // remote_page keeps the main window but is not a local page, while other_window is local but in
  // another window. This lets the window rule and the local-page rule each refuse on their own.
  const cairn::CallOrigin main_window{"main", "main", true, "http://localhost/index.html"};
  const cairn::CallOrigin other_window{"settings", "settings", true, "http://localhost/index.html"};
  const cairn::CallOrigin remote_page{"main", "main", false, "https://example.com/"};
  const std::optional<std::uint64_t> none;

  // The refused cases include commands of granted modules that have no grant themselves (fs|size,
  // dialog|save, the other shell commands). They also include "plugin:SQL|execute", which shows
  // that names are matched case-sensitively.
  const CheckCase cases[] = {
      {"plugin:sql|execute", main_window, true, {none}, false},
      {"plugin:opener|open_path", main_window, true, {1}, true},
      {"plugin:shell|execute", main_window, true, {none, 2}, false},
      {"plugin:fs|stat", main_window, true, {none, none, none}, true},
      {"plugin:dialog|save", main_window, false, {}, false},
      {"plugin:shell|open", main_window, false, {}, false},
      {"plugin:shell|kill", main_window, false, {}, false},
      {"plugin:shell|stdin_write", main_window, false, {}, false},
      {"plugin:fs|size", main_window, false, {}, false},
      {"plugin:os|hostname", main_window, false, {}, false},
      {"plugin:SQL|execute", main_window, false, {}, false},
      {"plugin:sql|execute", other_window, false, {}, false},
      {"plugin:sql|execute", remote_page, false, {}, false},
      {"plugin:opener|open_path", remote_page, false, {}, false},
  };
  const auto& cap = capability();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.from.window_label + (c.from.local_page ? "" : " (remote)"));
    // check answers with an optional list of the kept grants, and an empty optional means the call
    // is refused. For example, fs|stat from the main window keeps all three of its grants, none of
    // which names a scope.
    const auto kept = cap.check(c.command, c.from);
    ASSERT_EQ(kept.has_value(), c.allowed);
    if (!kept) continue;
    std::vector<std::optional<std::uint64_t>> ids;
    for (const auto* grant : *kept) ids.push_back(grant->scope_id);
    EXPECT_EQ(ids, c.kept_scope_ids);
    const std::string command = c.command;
    // The global scope is looked up by module and only for allowed calls, because refused cases
    // continue before reaching this line.
    EXPECT_EQ(cap.global_scope(module_of(command)) != nullptr, c.global_scope);
  }
}

TEST(Capability, ScopesOfAnAllowedCallAreTheNamedCommandScopes) {
  const auto& cap = capability();
  const cairn::CallOrigin main_window{"main", "main", true, ""};

  const auto execute = cap.check("plugin:shell|execute", main_window);
  ASSERT_TRUE(execute);
  // scopes_of maps the kept grants' scope ids to command_scopes entries, and grants without an id
  // add nothing. That is why the two grants of shell|execute give one scope (id 2) and sql|execute
  // gives none.
  const auto execute_scopes = cap.scopes_of(*execute);
  ASSERT_EQ(execute_scopes.size(), 1u);
  EXPECT_EQ(execute_scopes[0], &cap.command_scopes.at(2));

  const auto open_path = cap.check("plugin:opener|open_path", main_window);
  ASSERT_TRUE(open_path);
  EXPECT_EQ(cap.scopes_of(*open_path), std::vector<const cairn::Scope*>{&cap.command_scopes.at(1)});

  const auto sql = cap.check("plugin:sql|execute", main_window);
  ASSERT_TRUE(sql);
  EXPECT_TRUE(cap.scopes_of(*sql).empty());
}

}  // namespace
