// Baseline for the calendar's database mirror: the same upserts of N session
// rows that the page sends, through the SQLite C API in one transaction, on a
// database opened as the SQL plugin opens it (WAL, foreign keys on).
//
//   sessions_upsert_bench DB_FILE [ROWS=500] [RUNS=30]
//
// The rows exist before the timed runs, as they do when the calendar mirrors
// again after a change. Prints one JSON line: the median and each run in ms.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Succeeds on OK, DONE and ROW, so one helper covers exec, prepare and step alike; any other code
// prints the connection's message and ends the process with status 1.
void check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

// On an id already present every column except created_at is overwritten, so created_at keeps the
// value from the first insert.
const char* const kUpsert =
    "INSERT INTO sessions (id, title, start_time, end_time, labels, notes, column_index, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
    "start_time = excluded.start_time, end_time = excluded.end_time, labels = excluded.labels, "
    "notes = excluded.notes, column_index = excluded.column_index, updated_at = excluded.updated_at";

// Only the values that differ per row; labels, notes and both timestamps are bound as constants in
// upsert_all.
struct Row {
  std::string id, title, start, end;
  int column;
};

// Wraps all rows in one explicit transaction so a run pays a single commit rather than one per
// row, and reuses the one prepared statement for every row.
void upsert_all(sqlite3* db, sqlite3_stmt* st, const std::vector<Row>& rows, const std::string& now) {
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  for (const auto& r : rows) {
    // SQLITE_STATIC is enough here because each bound string outlives the step that reads it.
    sqlite3_bind_text(st, 1, r.id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, r.title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r.start.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, r.end.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, "[\"Work\"]", -1, SQLITE_STATIC);
    sqlite3_bind_null(st, 6);
    sqlite3_bind_int(st, 7, r.column);
    sqlite3_bind_text(st, 8, now.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 9, now.c_str(), -1, SQLITE_STATIC);
    check(sqlite3_step(st), db, "step");
    // Reset before the next row's bindings; the old bindings stay until overwritten, and all nine
    // are rebound each time.
    sqlite3_reset(st);
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DB_FILE [ROWS] [RUNS]\n", argv[0]);
    return 2;
  }
  // atoi yields 0 for text that is not a number, so a bad ROWS gives an empty batch.
  const int count = argc > 2 ? std::atoi(argv[2]) : 500;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 30;

  sqlite3* db = nullptr;
  check(sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr), db,
        "open");
  // WAL and foreign keys copy the SQL plugin's setup, so the commits cost what they cost there.
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
  check(sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db, "foreign keys");
  // Creates the table only when missing, so an empty file works and an existing table is used as
  // it stands.
  check(sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
                     "start_time TEXT NOT NULL, end_time TEXT NOT NULL, labels TEXT, notes TEXT, "
                     "column_index INTEGER DEFAULT 0, created_at TEXT, updated_at TEXT)",
                     nullptr, nullptr, nullptr),
        db, "schema");

  std::vector<Row> rows;
  // For i = 30: hour 30 % 24 = 6, day 14 + 30 % 7 = 16, column 30 % 2 = 0, title "Session 30".
  for (int i = 0; i < count; i++) {
    char id[64], start[32], end[32];
    std::snprintf(id, sizeof id, "%08x-20251215-%d0-%d30", 0x1000 + i, i % 24, i % 24);
    std::snprintf(start, sizeof start, "2025-12-%02dT%02d:00:00.000Z", 14 + i % 7, i % 24);
    std::snprintf(end, sizeof end, "2025-12-%02dT%02d:30:00.000Z", 14 + i % 7, i % 24);
    rows.push_back({id, "Session " + std::to_string(i), start, end, i % 2});
  }
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, kUpsert, -1, &st, nullptr), db, "prepare");
  // Untimed pass that inserts every row, so each timed run takes the ON CONFLICT update path.
  upsert_all(db, st, rows, "2025-12-16T10:00:00.000Z");

  std::vector<double> times;
  for (int run = 0; run < runs; run++) {
    auto t0 = std::chrono::steady_clock::now();
    // A different updated_at from the first pass, so each timed upsert writes a changed value.
    upsert_all(db, st, rows, "2025-12-16T10:00:01.000Z");
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  sqlite3_finalize(st);
  sqlite3_close(db);

  // Sorts a copy so runs_ms keeps run order; with 30 runs the median is sorted[15], the upper
  // middle.
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("{\"rows\":%d,\"median_ms\":%.3f,\"runs_ms\":[", count, sorted[sorted.size() / 2]);
  for (size_t i = 0; i < times.size(); i++) std::printf("%s%.3f", i ? "," : "", times[i]);
  std::printf("]}\n");
  return 0;
}
