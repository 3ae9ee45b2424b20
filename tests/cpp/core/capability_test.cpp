#include "cairn/core/capability.hpp"

#include <gtest/gtest.h>

namespace {

using cairn::CallOrigin;
using cairn::Capability;
using cairn::Grant;

Grant local_grant(std::optional<std::uint64_t> scope = std::nullopt) {
  Grant g;
  g.windows = {"main"};
  g.scope_id = scope;
  return g;
}

// A few commands in the shape of the real capability: local pages of "main",
// one command with two grants of which one names a scope.
Capability small_capability() {
  Capability cap;
  cap.allowed["plugin:sql|execute"] = {local_grant()};
  cap.allowed["plugin:shell|execute"] = {local_grant(), local_grant(2)};
  cap.allowed["plugin:opener|open_path"] = {local_grant(1)};
  Grant remote;
  remote.local = false;
  remote.remote_pattern = "https://trusted.example/*";
  remote.windows = {"main"};
  cap.allowed["plugin:os|platform"] = {remote};
  Grant by_webview;
  by_webview.webviews = {"side-*"};
  cap.allowed["plugin:os|arch"] = {by_webview};
  cap.allowed["plugin:fs|remove"] = {local_grant()};
  cap.denied["plugin:fs|remove"] = {local_grant()};
  cap.command_scopes[1].allow.push_back(cairn::PathEntry{"**"});
  cap.command_scopes[2].allow.push_back(cairn::ProgramEntry{true, "rsync", "rsync", false});
  cap.global_scopes["opener"].allow.push_back(cairn::UrlEntry{"https://*"});
  return cap;
}

const CallOrigin kMain{"main", "main", true, "http://cairn.localhost/"};

TEST(CapabilityTest, WhoIsAllowed) {
  const Capability cap = small_capability();
  struct Case {
    const char* command;
    CallOrigin from;
    bool allowed;
  } cases[] = {
      {"plugin:sql|execute", kMain, true},
      {"plugin:SQL|execute", kMain, false},   // exact, case-sensitive
      {"plugin:sql|execute ", kMain, false},
      {"plugin:sql|select", kMain, false},    // not granted
      {"greet", kMain, false},                // bare names are never in the capability
      {"plugin:sql|execute", {"other", "other", true, ""}, false},
      {"plugin:sql|execute", {"main", "main", false, "https://evil.example/"}, false},  // remote page
      {"plugin:os|platform", kMain, false},   // remote grant, local page
      {"plugin:os|platform", {"main", "main", false, "https://trusted.example/p"}, true},
      {"plugin:os|platform", {"main", "main", false, "https://other.example/p"}, false},
      {"plugin:os|arch", {"w", "side-1", true, ""}, true},  // by web-view label
      {"plugin:os|arch", kMain, false},
      {"plugin:fs|remove", kMain, false},     // denied wins
  };
  for (const auto& c : cases)
    EXPECT_EQ(cap.check(c.command, c.from).has_value(), c.allowed) << c.command << " from " << c.from.window_label;
}

TEST(CapabilityTest, ScopesOfTheKeptGrants) {
  const Capability cap = small_capability();
  auto shell = cap.check("plugin:shell|execute", kMain);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->size(), 2u);
  auto scopes = cap.scopes_of(*shell);
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0], &cap.command_scopes.at(2));
  EXPECT_EQ(cap.global_scope("shell"), nullptr);

  auto sql = cap.check("plugin:sql|execute", kMain);
  ASSERT_TRUE(sql);
  EXPECT_TRUE(cap.scopes_of(*sql).empty());
  EXPECT_EQ(cap.global_scope("opener"), &cap.global_scopes.at("opener"));
  EXPECT_EQ(cap.grant_count(), 7u);
}

}  // namespace
