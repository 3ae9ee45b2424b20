// A write the program has acknowledged survives the program being killed:
// halvorn-headless takes 1,000 inserts, 50 in flight at a time, and gets
// SIGKILL part-way; the database must then pass SQLite's integrity check and
// hold every row whose insert was answered.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "src/process.hpp"

namespace {

using cairn::json;
using halvorn::testing::Headless;
using halvorn::testing::TempHome;

// Each request's id equals the row key n it inserts, so the id in a reply names the acknowledged
// row. The note is "write " plus the decimal id plus 200 'x' characters; for example, id 7 gives
// "write 7xxx…".
json insert(int id) {
  return {{"id", id},
          {"cmd", "plugin:sql|execute"},
          {"args",
           {{"db", "sqlite:metadata.db"},
            {"query", "INSERT INTO acknowledged (n, note) VALUES (?, ?)"},
            {"values", {id, "write " + std::to_string(id) + std::string(200, 'x')}}}}};
}

// Returns the first column of the first row as text. It returns an empty string if preparing fails
// or no row comes back.
std::string single_text(sqlite3* db, const char* query) {
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, query, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return out;
}

TEST(SqlDurabilityTest, AcknowledgedWritesSurviveAKill) {
  // Writes go out in windows of 50 ids (1–50, 51–100, …). The kill fires when 400 distinct ids
  // have been acknowledged.
  constexpr int kWrites = 1000, kWindow = 50, kKillAfter = 400;
  TempHome home;
  std::set<int> acknowledged;
  {
    // Leaving this block destroys the Headless object after the kill, before the database file is
    // opened below.
    Headless h(home);
    // load must come before execute; the file it opens is found at the config path built below.
    ASSERT_EQ(h.request({{"id", 0}, {"cmd", "plugin:sql|load"}, {"args", {{"db", "sqlite:metadata.db"}}}})["ok"], true);
    json made = h.request({{"id", 0},
                           {"cmd", "plugin:sql|execute"},
                           {"args",
                            {{"db", "sqlite:metadata.db"},
                             {"query", "CREATE TABLE acknowledged (n INTEGER PRIMARY KEY, note TEXT NOT NULL)"},
                             {"values", json::array()}}}});
    ASSERT_EQ(made["ok"], true) << made.dump();

    bool killed = false;
    // next steps 1, 51, 101 and so on. The inner send loop also stops at kWrites, so no id above
    // 1000 is sent.
    for (int next = 1; next <= kWrites && !killed; next += kWindow) {
      for (int id = next; id < next + kWindow && id <= kWrites; ++id) h.send(insert(id));
      for (int answered = 0; answered < kWindow && !killed; ++answered) {
        json reply = h.next();
        // A null reply means the program's output ended without the kill.
        ASSERT_FALSE(reply.is_null()) << "the program ended by itself";
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        acknowledged.insert(reply["id"].get<int>());
        if (acknowledged.size() == kKillAfter) {
          h.kill();  // with the rest of this window in flight
          killed = true;
        }
      }
    }
    ASSERT_TRUE(killed);
    // Answers already on their way count as acknowledged too.
    for (json reply = h.next(); !reply.is_null(); reply = h.next()) {
      if (reply["ok"] == true) acknowledged.insert(reply["id"].get<int>());
    }
  }

  const std::string path = home.root() + "/.config/com.vantreel.halvorn-calendar/metadata.db";
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a missing file makes the open fail instead of producing an empty
  // database.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // SQLite's integrity check returns the single row "ok" when it finds no problems.
  EXPECT_EQ(single_text(db, "PRAGMA integrity_check"), "ok");
  std::set<int> stored;
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT n FROM acknowledged", -1, &s, nullptr), SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW) stored.insert(sqlite3_column_int(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);

  std::set<int> missing;
  for (int id : acknowledged)
    if (!stored.count(id)) missing.insert(id);
  // GoogleTest evaluates the streamed message only on failure, so *missing.begin() is read only
  // when missing is not empty.
  EXPECT_TRUE(missing.empty()) << missing.size() << " acknowledged writes are missing, the first " << *missing.begin();
  EXPECT_GE(acknowledged.size(), static_cast<std::size_t>(kKillAfter));
  // Fewer than 1000 stored rows shows the kill cut the run short.
  EXPECT_LT(stored.size(), static_cast<std::size_t>(kWrites)) << "the kill came after the last write";
}

}  // namespace
