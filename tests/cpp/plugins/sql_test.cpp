// The SQL plugin through the real command road, on real database files in a
// temporary configuration folder.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cairn/core/text.hpp"
#include "cairn/plugins/sql.hpp"
#include "cairn/plugins/sql_pool.hpp"
#include "plugins/harness.hpp"

namespace {

using cairn::json;
using cairn::Reply;
using cairn::testing::test_folders;
using namespace std::chrono_literals;

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// Each test gets a fresh harness holding only the SQL plugin, with a capability naming the four
// commands it is sent; the helpers below wrap the command road so tests read as plain SQL against
// the key in db_.
class SqlTest : public ::testing::Test {
 protected:
  // Starts with default pool options; a test that needs others calls start again with them, which
  // replaces the whole harness.
  void SetUp() override { start(); }

  // A fresh App, and with it a configuration folder that does not exist yet.
  void start(const cairn::plugins::SqlPoolOptions& options = {}) {
    cairn::Capability capability;
    cairn::testing::grant(capability, "sql", {"load", "execute", "select", "close"});
    std::vector<std::unique_ptr<cairn::Plugin>> plugins;
    plugins.push_back(cairn::plugins::make_sql_plugin(options));
    // The old harness is destroyed before the new one is built, so two Apps, and their open
    // database files, never live at the same time.
    harness_.reset();
    harness_ = std::make_unique<cairn::testing::Harness>(std::move(plugins), std::move(capability));
  }

  // Forms the full command name by prefixing "plugin:sql|" and returns the whole Reply, whether it
  // carries a value or an error.
  Reply call(const std::string& command, json args) { return harness_->call("plugin:sql|" + command, std::move(args)); }
  // A call left in flight while the test goes on.
  std::future<Reply> send(const std::string& command, json args) {
    // Command and args are captured by value so the thread owns its copies; this is captured too,
    // so the fixture must outlive the call. A std::async future that is dropped blocks in its
    // destructor until the call returns.
    return std::async(std::launch::async, [this, command, args] { return call(command, args); });
  }
  // ok gives a reply's value and error gives its error text, as the harness reads them from the
  // same command road as call.
  json ok(const std::string& command, json args) { return harness_->value_of("plugin:sql|" + command, std::move(args)); }
  std::string error(const std::string& command, json args) {
    return harness_->error_of("plugin:sql|" + command, std::move(args));
  }

  // Builds the argument object every SQL command takes. It reads db_ at the moment of the call, so
  // a test that changes db_ before load points every later helper at the new key.
  json statement(const std::string& query, json values) const {
    return {{"db", db_}, {"query", query}, {"values", std::move(values)}};
  }
  // The default is an empty array rather than no key, because "values" is a required argument.
  json exec(const std::string& query, json values = json::array()) { return ok("execute", statement(query, values)); }
  json select(const std::string& query, json values = json::array()) { return ok("select", statement(query, values)); }
  std::string exec_error(const std::string& query, json values = json::array()) {
    return error("execute", statement(query, values));
  }
  std::string select_error(const std::string& query, json values = json::array()) {
    return error("select", statement(query, values));
  }
  // An insert into "w" left waiting on a write lock the test holds.
  std::future<Reply> send_held_insert() {
    // The insert must still be pending after 200ms, which shows it is blocked and not finished.
    // The caller must already hold the write lock, and table w must exist.
    auto insert = send("execute", statement("INSERT INTO w VALUES (?)", {"page"}));
    EXPECT_EQ(insert.wait_for(200ms), std::future_status::timeout) << "the insert did not wait for the lock";
    return insert;
  }
  // A successful load replies with the very key it was given.
  void load() { ASSERT_EQ(ok("load", {{"db", db_}}), json(db_)); }
  // Executes sent while another program holds the write lock: the first
  // waits alone, the rest arrive while it waits, and all go on once the lock
  // is let go. With a connection for each, they wait on one each.
  std::vector<Reply> execute_held(const std::vector<json>& statements);

  // The relative key "sqlite:metadata.db" resolves inside this folder, so db_path is where the
  // default database file lands.
  std::string config_dir() const { return harness_->app().paths().app_config(); }
  std::string db_path() const { return config_dir() + "/metadata.db"; }

  std::unique_ptr<cairn::testing::Harness> harness_;
  std::string db_ = "sqlite:metadata.db";
};

// What the reply text must equal: the rows decoded into a tree of JSON
// values and serialised, as the road did before it wrote the text directly.
std::string tree_encoded_rows(sqlite3* db, const std::string& query) {
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  json rows = json::array();
  while (sqlite3_step(s) == SQLITE_ROW) {
    json row = json::object();
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      json& v = row[sqlite3_column_name(s, c)];
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: v = static_cast<std::int64_t>(sqlite3_column_int64(s, c)); break;
        // A value such as 9e999 reads back as infinity, which JSON cannot hold, so it becomes
        // null.
        case SQLITE_FLOAT: v = std::isfinite(sqlite3_column_double(s, c)) ? json(sqlite3_column_double(s, c)) : json(); break;
        case SQLITE_TEXT: {
          // Built from the byte count and not from the terminator, so embedded NUL bytes survive;
          // "a\0b" stays three bytes long.
          std::string t(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c));
          v = cairn::text::is_utf8(t) ? json(t) : json();
          break;
        }
        case SQLITE_BLOB: {
          const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
          // A zero-length blob gives an empty range, so it encodes as [].
          v = json(std::vector<int>(b, b + sqlite3_column_bytes(s, c)));
          break;
        }
        // Reached for NULL, the only storage class left.
        default: v = nullptr;
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  // Compact output with an indent of -1, non-ASCII written as is rather than escaped, and invalid
  // UTF-8 replaced instead of throwing.
  return rows.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A second connection of the test's own, as another program would hold one.
class OutsideConnection {
 public:
  // sqlite3_open creates the file when it is missing, which is how tests make a database outside
  // the plugin; this handle's locks and transactions contend with the plugin's own connections.
  explicit OutsideConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~OutsideConnection() { sqlite3_close(db_); }
  // sqlite3_exec runs every statement in the text, so one call can hold a whole script. A failed
  // ASSERT here returns only from run, not from the test.
  void run(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::string tree_encoded(const std::string& query) { return tree_encoded_rows(db_, query); }

 private:
  sqlite3* db_ = nullptr;
};

// Holds the write lock from another connection, sends the first statement alone and sees it wait,
// then sends the rest while that one is already waiting. It releases the lock and collects the
// replies in send order, so reply i answers statements[i].
std::vector<Reply> SqlTest::execute_held(const std::vector<json>& statements) {
  OutsideConnection outside(db_path());
  // BEGIN IMMEDIATE takes the write lock at once, so every execute sent after it blocks until the
  // COMMIT.
  outside.run("BEGIN IMMEDIATE");
  std::vector<std::future<Reply>> sent;
  sent.push_back(send("execute", statements.front()));
  EXPECT_EQ(sent.front().wait_for(200ms), std::future_status::timeout) << "the first did not wait for the lock";
  for (std::size_t i = 1; i < statements.size(); ++i) sent.push_back(send("execute", statements[i]));
  // Only the last send is checked; if it is still pending, the ones between were sent while the
  // first was waiting.
  EXPECT_EQ(sent.back().wait_for(200ms), std::future_status::timeout) << "the last did not wait for the lock";
  outside.run("COMMIT");
  std::vector<Reply> replies;
  for (auto& f : sent) {
    // The 20s bound keeps a reply that never comes from hanging the test; get then still returns
    // whatever arrived.
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    replies.push_back(f.get());
  }
  return replies;
}

// ------------------------------------------------------------------- load

TEST_F(SqlTest, FirstLoadCreatesTheFolderAndAWriteAheadLogDatabase) {
  // start gave a folder that does not exist yet, so this load is the one that creates it.
  ASSERT_FALSE(exists(config_dir()));
  load();
  EXPECT_TRUE(exists(db_path()));
  // The -wal and -shm files exist only while the file is open in write-ahead log mode, so their
  // presence shows the new database took that mode.
  EXPECT_TRUE(exists(db_path() + "-wal"));
  EXPECT_TRUE(exists(db_path() + "-shm"));
  EXPECT_EQ(select("PRAGMA journal_mode"), json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(select("PRAGMA foreign_keys"), json::parse(R"([{"foreign_keys":1}])"));

  // close without a db key closes every loaded database and replies true; the database file itself
  // stays.
  EXPECT_EQ(ok("close", json::object()), json(true));
  EXPECT_TRUE(exists(db_path()));
}

// The file is made by a plain connection, so it has the default rollback journal ("delete").
// Loading it by absolute path keeps that mode and creates nothing under its name in the
// configuration folder.
TEST_F(SqlTest, AnExistingFileKeepsItsJournalModeAndAnAbsolutePathReplacesTheFolder) {
  const std::string name = cairn::testing::fresh_name("elsewhere") + ".db";
  const std::string path = test_folders().outside + "/" + name;
  {
    OutsideConnection outside(path);
    // The block closes the creating connection before the plugin opens the file.
    outside.run("CREATE TABLE kept (x TEXT); INSERT INTO kept VALUES ('old')");
  }
  db_ = "sqlite:" + path;
  load();
  EXPECT_EQ(select("PRAGMA journal_mode"), json::parse(R"([{"journal_mode":"delete"}])"));
  EXPECT_EQ(select("SELECT x FROM kept"), json::parse(R"([{"x":"old"}])"));
  EXPECT_FALSE(exists(config_dir() + "/" + name));
  ok("close", json::object());
}

TEST_F(SqlTest, InvalidConnectionUrlsAreRefused) {
  // The scheme must be exactly "sqlite:", so an empty text, a missing scheme, a different case and
  // a longer scheme are all refused; the error repeats the url as given.
  for (std::string url : {"metadata.db", "", "postgres:metadata.db", "SQLite:metadata.db", "sqlite3:x.db"}) {
    EXPECT_EQ(error("load", {{"db", url}}), "invalid connection url: " + url);
  }
  // A refused url does not create the configuration folder.
  EXPECT_FALSE(exists(config_dir()));
}

TEST_F(SqlTest, AFileThatIsNoDatabaseFailsLoadAndIsNotEntered) {
  g_mkdir_with_parents(config_dir().c_str(), 0700);
  // 4096 bytes of one letter, enough that SQLite reads the header and rejects it.
  const std::string junk(4096, 'j');
  ASSERT_TRUE(g_file_set_contents((config_dir() + "/junk.db").c_str(), junk.data(),
                                  static_cast<gssize>(junk.size()), nullptr));
  db_ = "sqlite:junk.db";
  EXPECT_EQ(error("load", {{"db", db_}}), "error returned from database: (code: 26) file is not a database");
  // A failed load leaves no key behind, so later commands on it say it is not loaded.
  EXPECT_EQ(select_error("SELECT 1"), "database sqlite:junk.db not loaded");
}

TEST_F(SqlTest, AConfigurationFolderThatCannotBeCreatedIsNamed) {
  const std::string dir = config_dir();
  // A plain file at the folder's path makes creating the folder fail. The error starts with the
  // folder's path and carries the OS error number.
  ASSERT_TRUE(g_file_set_contents(dir.c_str(), "a file where the folder should be", -1, nullptr));
  std::string text = error("load", {{"db", db_}});
  EXPECT_EQ(text.rfind("failed to create the application configuration directory " + dir + ": ", 0), 0u) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  // Removes the file so the test folder is left as it was.
  g_remove(dir.c_str());
}

// ------------------------------------------------------- keys and closing

TEST_F(SqlTest, CommandsOnAKeyThatWasNeverLoaded) {
  // Each command naming an unknown key fails the same way, but close with no key still succeeds,
  // having nothing to close.
  EXPECT_EQ(exec_error("SELECT 1"), "database sqlite:metadata.db not loaded");
  EXPECT_EQ(select_error("SELECT 1"), "database sqlite:metadata.db not loaded");
  EXPECT_EQ(error("close", {{"db", db_}}), "database sqlite:metadata.db not loaded");
  EXPECT_EQ(ok("close", json::object()), json(true));
}

TEST_F(SqlTest, CloseRemovesTheKeyAndALaterLoadGivesTheDatabaseBack) {
  load();
  exec("CREATE TABLE t (x TEXT)");
  exec("INSERT INTO t VALUES (?)", {"kept"});
  // Loading a key that is already loaded replies with the key again.
  EXPECT_EQ(ok("load", {{"db", db_}}), json(db_));  // loaded already: same pool

  EXPECT_EQ(ok("close", {{"db", db_}}), json(true));
  EXPECT_EQ(select_error("SELECT x FROM t"), "database sqlite:metadata.db not loaded");
  EXPECT_FALSE(exists(db_path() + "-wal"));  // every connection really closed

  // The row inserted before the close is read back, so the data outlived the closed pool.
  load();
  EXPECT_EQ(select("SELECT x FROM t"), json::parse(R"([{"x":"kept"}])"));
  EXPECT_EQ(ok("close", json::object()), json(true));
  EXPECT_EQ(exec_error("SELECT 1"), "database sqlite:metadata.db not loaded");
}

TEST_F(SqlTest, ArgumentsAreDecodedByName) {
  load();
  // A missing or mistyped argument is named, along with its command, before any SQL runs.
  EXPECT_EQ(error("execute", {{"db", db_}, {"query", "SELECT 1"}}),
            "invalid args `values` for command `execute`: command execute missing required key values");
  EXPECT_EQ(error("select", {{"db", db_}, {"query", "SELECT 1"}, {"values", "x"}}),
            "invalid args `values` for command `select`: invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(error("load", json::object()),
            "invalid args `db` for command `load`: command load missing required key db");
}

// ------------------------------------------------------ the page's schema

class SchemaTest : public SqlTest {
 protected:
  // Loads the default database and creates the four tables; IF NOT EXISTS lets the same statements
  // run on a database that already has them.
  void SetUp() override {
    SqlTest::SetUp();
    load();
    for (const char* statement : {
             "CREATE TABLE IF NOT EXISTS file_metadata (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
             "file_path TEXT NOT NULL, file_name TEXT NOT NULL, file_hash TEXT, file_size INTEGER, "
             "file_type TEXT, modified_at TIMESTAMP, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
             "shadow_repo_path TEXT, git_commit_hash TEXT, parent_metadata_id TEXT)",
             "CREATE TABLE IF NOT EXISTS timeline_projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
             "description TEXT, color TEXT DEFAULT '#3B82F6', created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
             "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
             "CREATE TABLE IF NOT EXISTS timeline_milestones (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, "
             "title TEXT NOT NULL, description TEXT, date TEXT NOT NULL, status TEXT DEFAULT 'pending', "
             "agent_task TEXT, agent_delivery TEXT, agent_todo TEXT, position INTEGER DEFAULT 0, "
             "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
             "FOREIGN KEY (project_id) REFERENCES timeline_projects(id) ON DELETE CASCADE)",
             "CREATE TABLE IF NOT EXISTS timeline_chat_history (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, "
             "role TEXT NOT NULL, content TEXT NOT NULL, tool_calls TEXT, "
             "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
             "FOREIGN KEY (project_id) REFERENCES timeline_projects(id) ON DELETE CASCADE)",
         }) {
      exec(statement);
    }
  }

  // Binds all twelve columns and leaves the optional ones null. position is passed as a double, so
  // 0 and 1 travel as REALs.
  void add_milestone(const std::string& id, const std::string& project, double position) {
    exec("INSERT INTO timeline_milestones (id, project_id, title, description, date, status, agent_task, "
         "agent_delivery, agent_todo, position, created_at, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {id, project, "Ship", nullptr, "2025-03-01", "pending", nullptr, nullptr, nullptr, position,
          "2025-01-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z"});
  }
};

TEST_F(SchemaTest, ForeignKeysAreEnforcedAndCascade) {
  // The orphan milestone is refused because foreign keys are on for the plugin's connections, as
  // the first test shows.
  EXPECT_EQ(exec_error("INSERT INTO timeline_milestones (id, project_id, title, date) VALUES (?, ?, ?, ?)",
                       {"m0", "no-such-project", "Orphan", "2025-03-01"}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");

  exec("INSERT INTO timeline_projects (id, name) VALUES (?, ?)", {"p1", "Thesis"});
  add_milestone("m1", "p1", 0);
  add_milestone("m2", "p1", 1);
  exec("INSERT INTO timeline_chat_history (id, project_id, role, content) VALUES (?, ?, ?, ?)",
       {"c1", "p1", "user", "hello"});
  // The reply counts only the one project row deleted directly; the two milestones and the chat
  // row removed by the cascade are not counted in changes.
  EXPECT_EQ(exec("DELETE FROM timeline_projects WHERE id = ?", {"p1"})[0], 1);
  EXPECT_EQ(select("SELECT id FROM timeline_milestones"), json::array());
  EXPECT_EQ(select("SELECT id FROM timeline_chat_history"), json::array());
}

TEST_F(SchemaTest, AddingAColumnTwiceIsSQLitesError) {
  exec("ALTER TABLE file_metadata ADD COLUMN backup_name TEXT");
  // The error code is the same whether the column was added here or was part of the original
  // schema.
  EXPECT_EQ(exec_error("ALTER TABLE file_metadata ADD COLUMN backup_name TEXT"),
            "error returned from database: (code: 1) duplicate column name: backup_name");
  EXPECT_EQ(exec_error("ALTER TABLE file_metadata ADD COLUMN parent_metadata_id TEXT"),
            "error returned from database: (code: 1) duplicate column name: parent_metadata_id");
}

TEST_F(SchemaTest, TheNextMilestonePositionAndEmptyResults) {
  exec("INSERT INTO timeline_projects (id, name) VALUES (?, ?)", {"p1", "Thesis"});
  const std::string next = "SELECT COALESCE(MAX(position), -1) as max_pos FROM timeline_milestones WHERE project_id = ?";
  // COALESCE turns the MAX of no rows into -1. Compared through dump, so an integer and a real
  // with equal value differ.
  EXPECT_EQ(select(next, {"p1"}).dump(), R"([{"max_pos":-1}])");
  add_milestone("m1", "p1", 0);
  add_milestone("m2", "p1", 1);
  // The positions 0.0 and 1.0 went into an INTEGER column, whose affinity stores them as integers,
  // so MAX gives 1 and not 1.0.
  EXPECT_EQ(select(next, {"p1"}).dump(), R"([{"max_pos":1}])");  // whole REALs stored as INTEGER

  EXPECT_EQ(select("SELECT * FROM timeline_milestones WHERE project_id = ?", {"none"}), json::array());
  // LIMIT takes a bound value like any other placeholder.
  EXPECT_EQ(select("SELECT id FROM timeline_milestones WHERE project_id = ? ORDER BY position DESC LIMIT ?",
                   {"p1", 1}),
            json::parse(R"([{"id":"m2"}])"));
}

TEST_F(SchemaTest, ExecuteRepliesChangesAndTheLastRowId) {
  exec("INSERT INTO timeline_projects (id, name) VALUES (?, ?)", {"p1", "A"});
  exec("INSERT INTO timeline_projects (id, name) VALUES (?, ?)", {"p2", "B"});
  // The reply is [changes, last row id]: the update changed both rows. An UPDATE does not set the
  // last row id, so it stays at 2 from the second insert.
  json reply = exec("UPDATE timeline_projects SET color = ?", {"#10B981"});
  EXPECT_EQ(reply[0], 2);
  EXPECT_EQ(reply[1], 2);  // rowid of the second insert
  // A statement that changes no rows says so, not the count of the one before.
  EXPECT_EQ(exec("CREATE INDEX IF NOT EXISTS idx_milestones_project ON timeline_milestones(project_id)")[0], 0);
  EXPECT_EQ(exec("DELETE FROM timeline_projects WHERE id = ?", {"none"})[0], 0);
}

// ------------------------------------------------- binding and decoding

TEST_F(SqlTest, ValuesAreBoundAndDecodedByStorageClass) {
  load();
  exec("CREATE TABLE v (i INTEGER, t TEXT, n NUMERIC, plain)");
  // column is where the value goes, sent is what the page binds, back is what select returns and
  // storage is SQLite's typeof of the stored value.
  struct Case {
    const char* column;
    json sent;
    json back;
    const char* storage;
  };
  // The cases show JSON numbers bound as REALs, which column affinity may then turn into integers
  // or text; booleans stored as "true" or "false"; and arrays and objects stored as their JSON
  // text.
  const Case cases[] = {
      {"i", 1, 1, "integer"},
      {"i", 1.5, 1.5, "real"},
      {"i", -7, -7, "integer"},
      {"n", 42, 42, "integer"},
      {"plain", 1, 1.0, "real"},  // no affinity: the REAL stays
      {"t", 1, "1.0", "text"},    // TEXT affinity stores the REAL as text
      {"t", true, "true", "text"},
      {"t", false, "false", "text"},
      {"t", nullptr, nullptr, "null"},
      {"t", "héllo", "héllo", "text"},
      {"t", "", "", "text"},
      {"t", std::string("a\0b", 3), std::string("a\0b", 3), "text"},
      {"t", json::array({1, "two", nullptr}), R"([1,"two",null])", "text"},
      {"t", json{{"k", true}, {"n", 2}}, R"({"k":true,"n":2})", "text"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM v");
    // Wrapping the value in an array keeps an array value as one parameter rather than a list of
    // several.
    exec(std::string("INSERT INTO v (") + c.column + ") VALUES (?)", json::array({c.sent}));
    json rows = select(std::string("SELECT ") + c.column + " AS value, typeof(" + c.column + ") AS storage FROM v");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["value"], c.back) << c.column << " <- " << c.sent.dump();
    // Checked apart from equality, so an integer 1 does not pass for a real 1.0.
    EXPECT_EQ(rows[0]["value"].type(), c.back.type()) << c.column << " <- " << c.sent.dump();
    EXPECT_EQ(rows[0]["storage"], c.storage) << c.column << " <- " << c.sent.dump();
  }
}

TEST_F(SqlTest, ValuesThatJsonCannotCarryBecomeNullOrBytes) {
  load();
  // The values are written in SQL, not bound, since the page cannot send blobs, broken text or
  // infinities.
  json row = select(
      "SELECT x'00ff10' AS blob, x'' AS empty_blob, CAST(x'c328' AS TEXT) AS bad_text, "
      "9e999 AS infinite, -9e999 AS minus_infinite, 9223372036854775807 AS biggest, NULL AS no_value")[0];
  // The largest int64 comes back exactly, not rounded through a double.
  EXPECT_EQ(row.dump(),
            R"({"blob":[0,255,16],"empty_blob":[],"bad_text":null,"infinite":null,)"
            R"("minus_infinite":null,"biggest":9223372036854775807,"no_value":null})");
}

// The plugin writes a select's reply text directly; each query's text must match, byte for byte,
// what tree_encoded_rows makes from a separate connection.
TEST_F(SqlTest, TheReplyTextIsWhatTheTreeEncoderWrites) {
  load();
  exec("CREATE TABLE t (k INTEGER, v)");
  const json sent[] = {
      "héllo wörld", "日本語", "emoji 😀 and U+2028 \u2028", std::string("nul\0inside\0", 11), "",
      "quote \" backslash \\ slash /", "tab\tnew\nline\rreturn\bback\fform", "\x01\x1f\x7f controls",
      "</script>", 0, -1, 1.5, -0.0, 0.1, 1e16, 1e21, 1.7976931348623157e308, 5e-324, 9007199254740993.0,
      123456789.125, nullptr, true, json::array({1, "x"})};
  // Each value gets k equal to its index, so ORDER BY k reads them back in this order.
  for (std::size_t i = 0; i < std::size(sent); ++i) exec("INSERT INTO t VALUES (?, ?)", {i, sent[i]});
  // Values the page cannot send: SQLite's own integers, blobs, broken text.
  exec("INSERT INTO t VALUES (100, 9223372036854775807), (101, -9223372036854775808), (102, x'00ff7f'), "
       "(103, x''), (104, CAST(x'c328' AS TEXT)), (105, CAST(x'e282' AS TEXT)), (106, 9e999)");

  // Opened after the inserts have been committed, so this reader sees every row.
  OutsideConnection reference(db_path());
  // The queries cover every row and value, repeated and quoted column names, repeated names with
  // values of different types, and an empty result.
  const std::string queries[] = {
      "SELECT * FROM t ORDER BY k",
      "SELECT k AS a, v AS b, k AS a, v AS \"q\"\"uote\", 'x' AS \"ünï\tcode\" FROM t ORDER BY k",
      "SELECT v, typeof(v) AS v FROM t ORDER BY k",  // duplicate names: the first place, the last value
      "SELECT 1 AS one WHERE 0",
  };
  for (const std::string& q : queries) {
    Reply r = call("select", statement(q, json::array()));
    // r.text is the raw reply text, compared before any parsing.
    ASSERT_FALSE(r.is_error()) << r.error;
    EXPECT_EQ(r.text, reference.tree_encoded(q)) << q;
  }
}

TEST_F(SqlTest, ColumnsOfOneNameGiveOneKeyInTheFirstPlaceWithTheLastValue) {
  load();
  // The repeated name a keeps its first place, before b, and holds 3, the later value.
  EXPECT_EQ(select("SELECT 1 AS a, 2 AS b, 3 AS a").dump(), R"([{"a":3,"b":2}])");
  exec("CREATE TABLE l (id TEXT, name TEXT)");
  exec("CREATE TABLE r (id TEXT, label TEXT)");
  exec("INSERT INTO l VALUES ('L', 'left')");
  exec("INSERT INTO r VALUES ('R', 'right')");
  // In the join both tables have id; the key stays first in the row and holds r's value "R".
  EXPECT_EQ(select("SELECT * FROM l, r").dump(), R"([{"id":"R","name":"left","label":"right"}])");
}

TEST_F(SqlTest, Placeholders) {
  load();
  struct Case {
    const char* query;
    json values;
    // refusal is the text after the fixed prefix when rows is null.
    const char* rows;  // or nullptr when refused
    const char* refusal;
  };
  const Case cases[] = {
      {"SELECT ? AS a, ? AS b", {"x", "y"}, R"([{"a":"x","b":"y"}])", nullptr},
      {"SELECT ?2 AS a, ?1 AS b", {"x", "y"}, R"([{"a":"y","b":"x"}])", nullptr},
      // SQLite numbers "$N" by first appearance; the page means N.
      {"SELECT $2 AS a, $1 AS b, $2 AS c", {"x", "y"}, R"([{"a":"y","b":"x","c":"y"}])", nullptr},
      {"SELECT ? AS a, ? AS b", {"x"}, R"([{"a":"x","b":null}])", nullptr},
      {"SELECT :name AS a", {"x"}, nullptr, "unsupported SQL parameter format: :name"},
      {"SELECT @name AS a", {"x"}, nullptr, "unsupported SQL parameter format: @name"},
      {"SELECT ? AS a, $name AS b", {"x", "y"}, nullptr,
       "parameters with non-integer names are not currently supported: $name"},
      {"SELECT ? AS a", {"x", "y"}, nullptr, "too many values: 2 given for 1 parameters"},
      {"SELECT 1 AS a", {"x"}, nullptr, "too many values: 1 given for 0 parameters"},
  };
  for (const Case& c : cases) {
    if (c.rows) {
      EXPECT_EQ(select(c.query, c.values).dump(), c.rows) << c.query;
    } else {
      // Every refusal carries this fixed prefix before its own detail.
      EXPECT_EQ(select_error(c.query, c.values), std::string("encountered unexpected or invalid data: ") + c.refusal)
          << c.query;
    }
  }
  // A refused statement does not run.
  exec("CREATE TABLE p (x TEXT)");
  // The error texts are not checked here; only the count below matters, and it stays 0 after both
  // refused inserts.
  exec_error("INSERT INTO p VALUES (:x)", {"x"});
  exec_error("INSERT INTO p VALUES (?)", {"x", "surplus"});
  EXPECT_EQ(select("SELECT count(*) AS n FROM p").dump(), R"([{"n":0}])");
}

TEST_F(SqlTest, AScriptRunsEveryStatementInOrder) {
  load();
  // Values are used in order across the statements of the script: the first insert takes "a" and
  // the second takes "b" and "c".
  json reply = exec(
      "CREATE TABLE s (x TEXT);\n"
      "INSERT INTO s VALUES (?); -- first\n"
      "INSERT INTO s VALUES (?), (?);\n"
      "/* done */",
      {"a", "b", "c"});
  // 3 is the changes summed over the script (1 + 2), and 3 is the last row id.
  EXPECT_EQ(reply.dump(), "[3,3]");
  // A select script gives the rows of each statement one after another in a single array.
  EXPECT_EQ(select("SELECT x FROM s ORDER BY x; SELECT count(*) AS n FROM s").dump(),
            R"([{"x":"a"},{"x":"b"},{"x":"c"},{"n":3}])");
  // Empty text changes nothing and the reply still gives the last row id, 3.
  EXPECT_EQ(exec("").dump(), "[0,3]");
}

TEST_F(SqlTest, CachedStatementsFollowSchemaChanges) {
  // One connection with room for only two prepared statements, so every call uses the same
  // connection and the three texts below keep pushing one another out of the cache.
  start({.max_connections = 1, .statement_cache = 2});
  load();
  exec("CREATE TABLE c (a TEXT)");
  exec("INSERT INTO c VALUES (?)", {"one"});
  EXPECT_EQ(select("SELECT * FROM c").dump(), R"([{"a":"one"}])");
  exec("ALTER TABLE c ADD COLUMN b TEXT");
  // After the ALTER, SELECT * returns the new column b.
  EXPECT_EQ(select("SELECT * FROM c").dump(), R"([{"a":"one","b":null}])");
  // More texts than the cache holds, used again and again.
  for (int round = 0; round < 3; ++round) {
    for (const char* q : {"SELECT count(*) AS n FROM c", "SELECT a FROM c", "SELECT b FROM c"}) {
      EXPECT_EQ(select(q).size(), 1u) << q;
    }
  }
  // A text that fails to prepare gives SQLite's own error, and the next select still works.
  EXPECT_EQ(select_error("SELEC nonsense"), R"(error returned from database: (code: 1) near "SELEC": syntax error)");
  EXPECT_EQ(select("SELECT a FROM c").dump(), R"([{"a":"one"}])");
}

// -------------------------------------------------- connections and locks

TEST_F(SqlTest, AWriterWaitsForAnotherUpToTheBusyTimeout) {
  load();
  exec("CREATE TABLE w (x TEXT)");
  // The outside connection holds the write lock together with its own uncommitted row.
  OutsideConnection outside(db_path());
  outside.run("BEGIN IMMEDIATE");
  outside.run("INSERT INTO w VALUES ('outside')");
  auto insert = send_held_insert();
  // Readers are not held up by the writer.
  EXPECT_EQ(select("SELECT count(*) AS n FROM w").dump(), R"([{"n":0}])");
  outside.run("COMMIT");
  ASSERT_EQ(insert.wait_for(10s), std::future_status::ready);
  Reply r = insert.get();
  EXPECT_FALSE(r.is_error()) << r.error;
  // Both the outside row and the page's row are there once the lock is released.
  EXPECT_EQ(select("SELECT count(*) AS n FROM w").dump(), R"([{"n":2}])");
}

TEST_F(SqlTest, AWriterGivesUpAfterTheBusyTimeout) {
  // A busy timeout of 200ms, so the blocked insert fails quickly rather than waiting.
  start({.busy_timeout = 200ms});
  load();
  exec("CREATE TABLE w (x TEXT)");
  OutsideConnection outside(db_path());
  outside.run("BEGIN IMMEDIATE");
  // After the busy timeout the insert fails with SQLite's locked error.
  EXPECT_EQ(exec_error("INSERT INTO w VALUES (?)", {"page"}), "error returned from database: (code: 5) database is locked");
  outside.run("ROLLBACK");
  // Once the outside transaction rolls back, the same insert succeeds.
  exec("INSERT INTO w VALUES (?)", {"page"});
}

TEST_F(SqlTest, ManyCallsInFlightShareThePool) {
  load();
  exec("CREATE TABLE many (n INTEGER)");
  std::vector<std::future<Reply>> replies;
  // 120 calls in flight at once: inserts of 0 to 59, each paired with a count.
  for (int i = 0; i < 60; ++i) {
    replies.push_back(send("execute", statement("INSERT INTO many VALUES (?)", {i})));
    replies.push_back(send("select", statement("SELECT count(*) AS n FROM many", json::array())));
  }
  for (auto& f : replies) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    Reply r = f.get();
    EXPECT_FALSE(r.is_error()) << r.error;
  }
  // 60 rows whose values sum to 0 + 1 + ... + 59 = 1770.
  EXPECT_EQ(select("SELECT count(*) AS n, sum(n) AS s FROM many").dump(), R"([{"n":60,"s":1770}])");
}

TEST_F(SqlTest, WritersOfThisProcessTakeTurnsAndReadersDoNot) {
  // A busy timeout of 300ms bounds how long the insert at the end waits for its turn.
  start({.busy_timeout = 300ms});
  load();
  exec("CREATE TABLE w (x TEXT)");
  // The lock of the file, whatever text named it.
  auto turn = cairn::plugins::sql::WriterLock::of(db_path());
  ASSERT_TRUE(turn->try_acquire());
  // The bridge's handler hands the statement on and returns: the window is
  // never held by a statement, however long it waits.
  auto replied = std::make_shared<std::promise<Reply>>();
  auto insert = replied->get_future();
  // The call goes through app().handle with a callback, so the reply arrives through the callback
  // and not when handle returns.
  cairn::CommandCall c;
  c.command = "plugin:sql|execute";
  c.payload = statement("INSERT INTO w VALUES (?)", {"page"});
  c.invoke_key = harness_->app().invoke_key();
  harness_->app().handle(std::move(c), [replied](Reply r) { replied->set_value(std::move(r)); });
  EXPECT_EQ(insert.wait_for(100ms), std::future_status::timeout) << "the insert did not wait for its turn";
  // Holding the writers' turn does not block a read.
  EXPECT_EQ(select("SELECT count(*) AS n FROM w").dump(), R"([{"n":0}])");
  turn->release();
  ASSERT_EQ(insert.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(insert.get().is_error());

  // A turn that does not come within the busy timeout is not a failure of
  // its own: the statement goes ahead and SQLite's lock decides.
  ASSERT_TRUE(turn->try_acquire());
  // One change, and row id 2 because it is the second row in w.
  EXPECT_EQ(exec("INSERT INTO w VALUES (?)", {"late"}).dump(), "[1,2]");
  turn->release();
}

TEST_F(SqlTest, ManyThreadsWritingAndReadingLoseNothing) {
  // A busy timeout of 5000ms lets the lanes wait on one another instead of failing.
  start({.busy_timeout = 5000ms});
  load();
  exec("CREATE TABLE many (lane INTEGER, n INTEGER, PRIMARY KEY (lane, n))");
  // 16 lanes of 25 writes each, 400 rows in all.
  constexpr int kLanes = 16, kEach = 25;
  std::vector<std::thread> lanes;
  std::atomic<int> failures{0};
  for (int lane = 0; lane < kLanes; ++lane) {
    // Each lane writes its own (lane, n) rows, so after write n its count must be exactly n + 1.
    lanes.emplace_back([&, lane] {
      for (int n = 0; n < kEach; ++n) {
        // Writes of one statement and of a script, and a read between them.
        Reply w = n % 5 == 0 ? call("execute", statement("INSERT INTO many VALUES (?, ?); UPDATE many SET n = n "
                                                         "WHERE lane = ?1 AND n = ?2", {lane, n}))
                             : call("execute", statement("INSERT OR REPLACE INTO many VALUES (?, ?)", {lane, n}));
        Reply r = call("select", statement("SELECT count(*) AS c FROM many WHERE lane = ?", {lane}));
        // Errors and wrong counts are tallied rather than asserted inside the threads.
        if (w.is_error() || r.is_error() || r.value[0]["c"] != n + 1) ++failures;
      }
    });
  }
  for (auto& t : lanes) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(select("SELECT count(*) AS c FROM many").dump(), R"([{"c":400}])");
}

TEST_F(SqlTest, WaitingForAConnectionEndsWithThePoolTimeout) {
  // One connection and a 200ms wait for it, while the busy timeout of 5000ms keeps that connection
  // held far longer.
  start({.max_connections = 1, .acquire_timeout = 200ms, .busy_timeout = 5000ms});
  load();
  exec("CREATE TABLE w (x TEXT)");
  OutsideConnection outside(db_path());
  outside.run("BEGIN IMMEDIATE");
  // The pool's one connection waits on the outside lock...
  auto held = send_held_insert();
  // ...so the next call finds none free.
  auto started = std::chrono::steady_clock::now();
  // The select fails when the pool times out, well within 3 seconds and not after the busy
  // timeout.
  EXPECT_EQ(select_error("SELECT 1"), "pool timed out while waiting for an open connection");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  outside.run("COMMIT");
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(held.get().is_error());
  // The held insert completes after the commit, so exactly one row is there.
  EXPECT_EQ(select("SELECT count(*) AS n FROM w").dump(), R"([{"n":1}])");
}

TEST_F(SqlTest, CloseWaitsForAStatementInFlight) {
  load();
  exec("CREATE TABLE w (x TEXT)");
  OutsideConnection outside(db_path());
  outside.run("BEGIN IMMEDIATE");
  auto insert = send_held_insert();
  // A close with no key, sent while the insert is still waiting on the lock.
  auto closing = send("close", json::object());
  // The close does not finish while that insert is still running.
  EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout);
  outside.run("COMMIT");
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  // Once the lock is released the close replies true and the insert has also succeeded.
  EXPECT_EQ(closing.get().value, json(true));
  ASSERT_EQ(insert.wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(insert.get().is_error());
}

// ------------------------------------------------- writes sharing a commit

TEST_F(SqlTest, WritesArrivingTogetherShareACommitAndEachGetsItsOwnReply) {
  constexpr int kWrites = 60;
  // As many connections as writes, so each write in a burst can wait on a connection of its own.
  start({.max_connections = kWrites});
  load();
  exec("CREATE TABLE b (tag TEXT UNIQUE, n INTEGER CHECK (n >= 0))");
  exec("INSERT INTO b VALUES ('taken', 0)");
  const std::string insert = "INSERT INTO b (tag, n) VALUES (?, ?)";
  const std::string unique = "error returned from database: (code: 2067) UNIQUE constraint failed: b.tag";
  const std::string check = "error returned from database: (code: 275) CHECK constraint failed: n >= 0";
  // Only a connection that has prepared a write shares commits with it:
  // prepare it on every connection, refused by the check so nothing is kept.
  for (const Reply& r : execute_held(std::vector<json>(kWrites, statement(insert, {"warm", -1})))) {
    EXPECT_EQ(r.error, check);
  }

  OutsideConnection log(db_path());
  // The TRUNCATE checkpoint empties the log, so the frame count read at the end counts only the
  // burst; busy 0 means nothing stopped it.
  ASSERT_EQ(json::parse(log.tree_encoded("PRAGMA wal_checkpoint(TRUNCATE)"))[0]["busy"], 0);
  enum class Kind { kept, taken, negative };
  // i % 7 == 3 reuses the tag "taken" (UNIQUE error) and i % 7 == 5 sends a negative n (CHECK
  // error). Of the 60 writes, 9 are taken, 8 are negative and 43 are kept.
  auto kind = [](int i) { return i % 7 == 3 ? Kind::taken : i % 7 == 5 ? Kind::negative : Kind::kept; };
  std::vector<json> burst;
  for (int i = 0; i < kWrites; ++i) {
    const std::string tag = kind(i) == Kind::taken ? "taken" : "tag-" + std::to_string(i);
    burst.push_back(statement(insert, {tag, kind(i) == Kind::negative ? -i : i}));
  }
  const std::vector<Reply> replies = execute_held(burst);

  // Starts with the row inserted before the burst.
  std::vector<std::string> kept{"taken"};
  for (int i = 0; i < kWrites; ++i) {
    const Reply& r = replies[i];
    if (kind(i) != Kind::kept) {
      EXPECT_EQ(r.error, kind(i) == Kind::taken ? unique : check) << i;
      continue;
    }
    ASSERT_FALSE(r.is_error()) << i << ": " << r.error;
    EXPECT_EQ(r.value[0], 1) << i;
    const std::string tag = burst[i]["values"][0];
    // The row id in each reply points at exactly that write's own row.
    EXPECT_EQ(select("SELECT tag, n FROM b WHERE rowid = ?", {r.value[1]}),
              json::array({{{"tag", tag}, {"n", i}}}))
        << i << " replied row id " << r.value[1];
    kept.push_back(tag);
  }
  std::vector<std::string> rows;
  for (const json& row : select("SELECT tag FROM b")) rows.push_back(row["tag"]);
  std::sort(rows.begin(), rows.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(rows, kept);
  // Each commit of a row writes at least its page to the log; the writes
  // that waited together wrote theirs once.
  const int frames = json::parse(log.tree_encoded("PRAGMA wal_checkpoint(PASSIVE)"))[0]["log"];
  // kept holds 44 tags, so the log must hold fewer than 22 frames for the 43 writes that each
  // committed a row.
  EXPECT_LT(frames, static_cast<int>(kept.size()) / 2) << "pages logged for " << kept.size() - 1 << " writes";
}

TEST_F(SqlTest, AWriteThatEndsTheSharedTransactionLeavesEachWriteItsOwnResult) {
  constexpr int kWrites = 12;
  start({.max_connections = kWrites});
  load();
  struct Case {
    const char* what;
    const char* schema;
    const char* insert;
    json bad;
  };
  // Three ways a write ends the shared transaction: a trigger raising ROLLBACK, an OR ROLLBACK
  // conflict, and a deferred foreign key found broken at commit.
  const Case cases[] = {
      {"a trigger rolls back",
       "CREATE TABLE t (tag TEXT, p INTEGER);"
       "CREATE TRIGGER no BEFORE INSERT ON t WHEN NEW.p = 0 BEGIN SELECT RAISE(ROLLBACK, 'no'); END",
       "INSERT INTO t (tag, p) VALUES (?, ?)", {"bad", 0}},
      {"a conflict rolls back", "CREATE TABLE t (tag TEXT UNIQUE, p INTEGER); INSERT INTO t VALUES ('bad', 1)",
       "INSERT OR ROLLBACK INTO t (tag, p) VALUES (?, ?)", {"bad", 1}},
      {"the commit finds a deferred key broken",
       "CREATE TABLE parent (id INTEGER PRIMARY KEY); INSERT INTO parent VALUES (1);"
       "CREATE TABLE t (tag TEXT, p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)",
       "INSERT INTO t (tag, p) VALUES (?, ?)", {"bad", 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case begins from a clean schema, dropping the tables of the one before it.
    exec("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS parent");
    exec(c.schema);
    // The error the bad write gives when run alone, which it must give again inside a burst.
    const std::string alone = exec_error(c.insert, c.bad);
    EXPECT_EQ(alone.rfind("error returned from database: (code: ", 0), 0u) << alone;
    // Warms every connection with the bad write; each one gets the lone error.
    for (const Reply& r : execute_held(std::vector<json>(kWrites, statement(c.insert, c.bad)))) {
      EXPECT_EQ(r.error, alone);
    }

    std::vector<json> burst;
    for (int i = 0; i < kWrites; ++i) {
      // Only the middle write (index 6 of 12) is bad; each of the other 11 must succeed with its
      // own row.
      burst.push_back(statement(c.insert, i == kWrites / 2 ? c.bad : json{"good-" + std::to_string(i), 1}));
    }
    const std::vector<Reply> replies = execute_held(burst);
    for (int i = 0; i < kWrites; ++i) {
      const Reply& r = replies[i];
      if (i == kWrites / 2) {
        EXPECT_EQ(r.error, alone);
        continue;
      }
      ASSERT_FALSE(r.is_error()) << i << ": " << r.error;
      EXPECT_EQ(r.value[0], 1) << i;
      EXPECT_EQ(select("SELECT tag FROM t WHERE rowid = ?", {r.value[1]}),
                json::array({{{"tag", "good-" + std::to_string(i)}}}))
          << i;
    }
    // Exactly 11 good rows, all with distinct tags, so none was lost or written twice.
    EXPECT_EQ(select("SELECT count(*) AS n, count(DISTINCT tag) AS tags FROM t WHERE tag != 'bad'").dump(),
              "[{\"n\":" + std::to_string(kWrites - 1) + ",\"tags\":" + std::to_string(kWrites - 1) + "}]");
  }
}

TEST_F(SqlTest, AFailingWriteInASharedCommitKeepsWhatItKeepsAlone) {
  constexpr int kWrites = 8;
  start({.max_connections = kWrites});
  load();
  exec("CREATE TABLE f (tag TEXT UNIQUE)");
  exec("INSERT INTO f VALUES ('taken')");
  // OR FAIL keeps the rows a statement inserted before the one that failed.
  const std::string insert = "INSERT OR FAIL INTO f (tag) VALUES (?), (?)";
  // Run alone, "before-alone" is inserted and then "taken" fails, and OR FAIL keeps the first row.
  const std::string alone = exec_error(insert, {"before-alone", "taken"});
  EXPECT_EQ(alone, "error returned from database: (code: 2067) UNIQUE constraint failed: f.tag");
  EXPECT_EQ(select("SELECT count(*) AS n FROM f WHERE tag = 'before-alone'").dump(), R"([{"n":1}])");
  // The warm-up fails on its first row, so it keeps nothing.
  for (const Reply& r : execute_held(std::vector<json>(kWrites, statement(insert, {"taken", "taken"})))) {
    EXPECT_EQ(r.error, alone);
  }

  std::vector<json> burst;
  for (int i = 0; i < kWrites; ++i) {
    const std::string tag = "tag-" + std::to_string(i);
    // The middle write (index 4) keeps "before-tag-4" and then fails; each of the other 7 inserts
    // two rows.
    burst.push_back(statement(insert, i == kWrites / 2 ? json{"before-" + tag, "taken"} : json{tag, tag + "-b"}));
  }
  const std::vector<Reply> replies = execute_held(burst);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(replies[i].error, i == kWrites / 2 ? alone : "") << i;
  }
  EXPECT_EQ(select("SELECT count(*) AS n FROM f WHERE tag = ?", {"before-tag-" + std::to_string(kWrites / 2)}).dump(),
            R"([{"n":1}])")
      << "the rows a failing write keeps alone";
  // 7 writes of 2 rows each give 14; LIKE 'tag-%' does not match "before-tag-4".
  EXPECT_EQ(select("SELECT count(*) AS n FROM f WHERE tag LIKE 'tag-%'").dump(),
            "[{\"n\":" + std::to_string(2 * (kWrites - 1)) + "}]");
}

TEST_F(SqlTest, WritesLockedOutTogetherEachGetTheErrorOfALoneWrite) {
  constexpr int kWrites = 12;
  // A busy timeout of 300ms, so every locked write fails fast.
  start({.max_connections = kWrites, .busy_timeout = 300ms});
  load();
  exec("CREATE TABLE w (x TEXT)");
  const std::string insert = "INSERT INTO w VALUES (?)";
  OutsideConnection outside(db_path());
  outside.run("BEGIN IMMEDIATE");
  // With the outside connection holding the lock, a lone write gives SQLite's locked error.
  const std::string alone = exec_error(insert, {"alone"});
  EXPECT_EQ(alone, "error returned from database: (code: 5) database is locked");
  // The first round prepares the insert on every connection; in the second
  // the writes that queue behind the first share one try at the lock.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<Reply>> sent;
    for (int i = 0; i < kWrites; ++i) sent.push_back(send("execute", statement(insert, {"page"})));
    for (auto& f : sent) {
      ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(f.get().error, alone) << "round " << round;
    }
  }
  outside.run("ROLLBACK");
  // After the rollback no row is there, so no write in either round got through.
  EXPECT_EQ(select("SELECT count(*) AS n FROM w").dump(), R"([{"n":0}])");
}

// ------------------------------------------------- reads run a second time

TEST_F(SqlTest, ARepeatedReadWaitsForAnotherProgramsLock) {
  // Another connection cannot stop a reader of a write-ahead log while the
  // pool has the file open (exclusive locking mode is refused then); under a
  // rollback journal an exclusive lock does.
  const std::string path = test_folders().outside + "/" + cairn::testing::fresh_name("journal") + ".db";
  // A new file in the rollback journal mode, in which an exclusive lock does stop readers.
  OutsideConnection outside(path);
  outside.run("CREATE TABLE r (x TEXT); INSERT INTO r VALUES ('before')");
  db_ = "sqlite:" + path;
  load();
  const std::string read = "SELECT x FROM r ORDER BY rowid";
  EXPECT_EQ(select(read).dump(), R"([{"x":"before"}])");
  // The exclusive lock is held together with a row that is not yet committed.
  outside.run("BEGIN EXCLUSIVE; INSERT INTO r VALUES ('outside')");
  auto waiting = send("select", statement(read, json::array()));
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "the read did not wait for the lock";
  outside.run("COMMIT");
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  Reply r = waiting.get();
  ASSERT_FALSE(r.is_error()) << r.error;
  // The read that waited returns both rows, including the one committed while it waited.
  EXPECT_EQ(r.text, R"([{"x":"before"},{"x":"outside"}])");
  ok("close", json::object());
}

TEST_F(SqlTest, ALongReadGivesItsWholeResultEveryTime) {
  load();
  // A recursive CTE counting from 1 up to the bound value.
  const std::string numbers = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < ?) ";
  std::string listed = "[";
  // The expected text for 30000 rows, built in the same compact form as the reply.
  for (int n = 1; n <= 30000; ++n) listed += (n > 1 ? ",{\"n\":" : "{\"n\":") + std::to_string(n) + "}";
  listed += "]";
  struct Case {
    const char* command;
    std::string query;
    json values;
    std::string reply;  // the text of a select, the value of an execute
  };
  const Case cases[] = {
      {"select", numbers + "SELECT count(*) AS n, sum(n) AS s FROM c", {200000},
       R"([{"n":200000,"s":20000100000}])"},
      {"select", numbers + "SELECT n FROM c", {30000}, listed},
      {"execute", numbers + "SELECT max(n) AS n FROM c", {200000}, "[0,0]"},
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 2; ++run) {  // the second from the prepared statement
      Reply r = call(c.command, statement(c.query, c.values));
      ASSERT_FALSE(r.is_error()) << r.error;
      // A select replies with text and an execute with a value, so whichever form the reply has is
      // compared.
      EXPECT_EQ(r.kind == Reply::Kind::JsonText ? r.text : r.value.dump(), c.reply)
          << c.command << " run " << run << ": " << c.query;
    }
  }
}

TEST_F(SqlTest, ARepeatedReadAnswersAsItsFirstRunDid) {
  load();
  exec("CREATE TABLE t (x TEXT)");
  exec("INSERT INTO t VALUES ('a'), ('b')");
  struct Case {
    const char* command;
    const char* query;
    json values;
  };
  const Case cases[] = {
      {"select", "SELECT x FROM t ORDER BY x", json::array()},
      {"select", "SELECT $2 AS a, $1 AS b", {"x", "y"}},
      {"select", "SELECT ? AS a, ? AS b", {"x", "y"}},
      {"select", "SELECT ? AS a", {"x", "y"}},                      // too many values
      {"select", "SELECT x FROM t", {"x"}},                         // and for none
      {"select", "SELECT abs(?) AS a", {INT64_MIN}},                // integer overflow
      {"select", "SELECT column1 AS n, json(CASE column1 WHEN 3 THEN '{' ELSE '1' END) AS j "
                 "FROM (VALUES (1), (2), (3))", json::array()},    // fails after two rows
      {"select", "SELECT CAST(x'c328' AS TEXT) AS bad, x'00ff' AS bytes, 9e999 AS big", json::array()},
      {"select", "PRAGMA table_info(t)", json::array()},
      {"execute", "SELECT count(*) FROM t", json::array()},
      {"execute", "SELECT abs(?)", {INT64_MIN}},
  };
  for (const Case& c : cases) {
    // Every field of a later run must equal the first, errors included; the cases cover too many
    // values, integer overflow, a failure after two rows, and values JSON cannot carry.
    const Reply first = call(c.command, statement(c.query, c.values));
    for (int run = 1; run < 3; ++run) {
      const Reply again = call(c.command, statement(c.query, c.values));
      EXPECT_EQ(again.kind, first.kind) << c.query;
      EXPECT_EQ(again.error, first.error) << c.query;
      EXPECT_EQ(again.text, first.text) << c.query;
      EXPECT_EQ(again.value, first.value) << c.query;
    }
  }
  // Values of an earlier run do not stay bound.
  EXPECT_EQ(select("SELECT ? AS a, ? AS b", {"x"}).dump(), R"([{"a":"x","b":null}])");
}

// ---------------------------------------------------- the pool on its own

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh file per test, put in write-ahead log mode by a plain connection that closes when
    // SetUp ends.
    path_ = test_folders().root + "/" + cairn::testing::fresh_name("pool") + ".db";
    OutsideConnection create(path_);
    create.run("PRAGMA journal_mode=WAL");
  }

  // Runs one job and waits for it; true when it ran.
  static bool run_one(cairn::plugins::sql::Pool& pool) {
    // The promise is shared so that whichever of the two callbacks the pool calls can set it after
    // run_one's frame would be gone.
    auto ran = std::make_shared<std::promise<bool>>();
    auto future = ran->get_future();
    pool.run(
        [ran](cairn::plugins::sql::Connection&) {
          ran->set_value(true);
          // The job returns an empty std::function.
          return std::function<void()>();
        },
             [ran](const std::string&) { ran->set_value(false); });
    return future.get();
  }

  std::string path_;
};

TEST_F(PoolTest, IdleAndOldConnectionsAreClosedAndReplaced) {
  // A 50ms idle timeout; the polls below wait up to 100 × 10ms = 1s for the connection to close.
  cairn::plugins::sql::Pool idle(path_, {.idle_timeout = 50ms});
  idle.open_first();
  ASSERT_TRUE(run_one(idle));
  EXPECT_EQ(idle.open_connections(), 1u);
  for (int i = 0; i < 100 && idle.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(idle.open_connections(), 0u);
  // After the idle connection has closed, the pool can still run a job.
  EXPECT_TRUE(run_one(idle));

  // A lifetime of 0ms makes every connection too old at once; after five jobs none stays open.
  cairn::plugins::sql::Pool aged(path_, {.max_lifetime = 0ms});
  aged.open_first();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(run_one(aged));
  for (int i = 0; i < 100 && aged.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(aged.open_connections(), 0u);
}

TEST_F(PoolTest, ACloseRefusesLaterWorkAndWaitsForRunningJobs) {
  cairn::plugins::sql::Pool pool(path_, {});
  pool.open_first();
  std::atomic<bool> finished{false};
  std::promise<void> started;
  // The job signals its start, then sleeps 200ms, so close is called while it runs.
  pool.run(
      [&](cairn::plugins::sql::Connection&) {
        started.set_value();
        std::this_thread::sleep_for(200ms);
        finished = true;
        return std::function<void()>();
      },
      [](const std::string&) {});
  started.get_future().wait();
  // close returns only after the running job has finished and every connection is closed.
  pool.close();
  EXPECT_TRUE(finished);
  EXPECT_EQ(pool.open_connections(), 0u);

  std::string refusal;
  // Work given after the close is not run; the refusal callback gets kPoolClosed.
  pool.run([](cairn::plugins::sql::Connection&) { return std::function<void()>(); },
           [&](const std::string& text) { refusal = text; });
  EXPECT_EQ(refusal, cairn::plugins::sql::kPoolClosed);
}

}  // namespace
