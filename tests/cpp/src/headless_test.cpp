// halvorn-headless as the front end's integration tests drive it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "cairn/core/json.hpp"
#include "src/process.hpp"

namespace {

using cairn::json;
using halvorn::testing::Headless;
using halvorn::testing::TempHome;

// All steps go through one process in order, so the pick queued below is still there when the
// dialog is opened.
TEST(HeadlessTest, CommandsAndControls) {
  TempHome home;
  Headless h(home);
  EXPECT_EQ(h.request({{"id", 1}, {"cmd", "greet"}, {"args", {{"name", "Ann"}}}}),
            (json{{"id", 1}, {"ok", true}, {"value", "Hello, Ann! You've been greeted from C++!"}}));
  // A raw body in the line protocol gets the same bytes-payload refusal as in the in-process test.
  EXPECT_EQ(h.request({{"id", 2}, {"cmd", "greet"}, {"raw", "QW5u"}, {"headers", json::object()}}),
            (json{{"id", 2}, {"ok", false},
                  {"error", "invalid args `name` for command `greet`: command greet expected a value for key name "
                            "but the IPC call used a bytes payload"}}));
  // The id may be a string and is echoed back unchanged; a command outside the grants is refused
  // by the ACL.
  EXPECT_EQ(h.request({{"id", "x"}, {"cmd", "plugin:shell|open"}, {"args", {{"path", "https://example.com"}}}}),
            (json{{"id", "x"}, {"ok", false}, {"error", "Command plugin:shell|open not allowed by ACL"}}));

  json os = h.request({{"id", 3}, {"control", "os"}});
  EXPECT_EQ(os["ok"], true);
  EXPECT_EQ(os["value"]["platform"], "linux");

  // A file outside the home folder becomes reachable once it is picked.
  std::string outside = home.root() + "-picked.txt";
  std::ofstream(outside) << "x";
  // Before it is picked, a path outside the home folder is refused by stat; queue_pick makes the
  // next open dialog return it, and after that stat succeeds.
  EXPECT_EQ(h.request({{"id", 4}, {"cmd", "plugin:fs|stat"}, {"args", {{"path", outside}}}})["error"],
            "forbidden path: " + outside);
  EXPECT_EQ(h.request({{"id", 5}, {"control", "queue_pick"}, {"paths", {outside}}})["ok"], true);
  EXPECT_EQ(h.request({{"id", 6}, {"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"multiple", true}}}}}}),
            (json{{"id", 6}, {"ok", true}, {"value", {outside}}}));
  EXPECT_EQ(h.request({{"id", 7}, {"cmd", "plugin:fs|stat"}, {"args", {{"path", outside}}}})["value"]["isFile"],
            true);
  EXPECT_EQ(h.request({{"id", 8}, {"cmd", "plugin:dialog|open"}, {"args", {{"options", json::object()}}}})["value"],
            nullptr);  // nothing queued: cancelled
  std::remove(outside.c_str());

  // The reply is not checked; the messages control then lists each message shown, with the
  // program's title.
  h.request({{"id", 9}, {"cmd", "plugin:dialog|message"}, {"args", {{"message", "End time must be after start time"}}}});
  EXPECT_EQ(h.request({{"id", 10}, {"control", "messages"}})["value"],
            (json::array({{{"title", "Halvorn Calendar"}, {"text", "End time must be after start time"}}})));

  EXPECT_EQ(h.request({{"id", 11}, {"control", "nonsense"}})["ok"], false);
  // finish closes standard input and the program must end with status 0.
  EXPECT_EQ(h.finish(), 0);
}

TEST(HeadlessTest, PendingRepliesAreWrittenBeforeItStops) {
  TempHome home;
  Headless h(home);
  // All three requests are sent before any reply is read, so they are still pending when the input
  // is closed.
  for (int id = 1; id <= 3; ++id)
    h.send({{"id", id}, {"cmd", "plugin:dialog|message"}, {"args", {{"message", "m" + std::to_string(id)}}}});
  EXPECT_EQ(h.finish(), 0);
  std::set<int> ids;
  // next returns null at the end of the output; a set is used because the replies may arrive in
  // any order.
  for (json reply = h.next(); !reply.is_null(); reply = h.next()) ids.insert(reply["id"].get<int>());
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3}));
}

}  // namespace
