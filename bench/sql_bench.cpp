// The SQL road from the page against its floor, in one run.
//
// The real shell (cairn::gtk::build() with the host's plugins, command handler
// and context; only the page differs) runs sql_page.html, which calls the SQL
// plugin in blocks bracketed by "bench_mark" calls. Between the blocks the page
// asks for the floor, measured here in the same process on the same file: the
// SQLite C API with the plugin's settings (write-ahead log, foreign keys, busy
// timeout, a prepared statement reused), one commit per statement. Rounds
// interleave bridge and floor; the figures are medians over the rounds.
//
//   awaited      2,000 INSERT OR REPLACE, each awaited   vs greet + floor
//   in flight    the same with 100 in flight              vs floor
//   by id        one-row SELECT by id                     vs greet + floor
//   big          SELECT of 5,000 rows                     vs floor + the same
//                                                          reply text, bare
//
// Beside the goals it shows where an awaited call's time goes: the same call
// (command aside) answered at once by a bare command with the same reply,
// and the floor's insert with a pause after each one as long as a round trip
// (a disk sync after the CPU went idle costs more than one in a tight loop).
#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cairn/core/app.hpp"
#include "bench/bench_shell.hpp"
#include "cairn/gtk/shell.hpp"
#include "context/build_context.hpp"
#include "src/command_handler.hpp"
#include "src/plugins.hpp"

namespace cairn::embedded {
extern const char* const bench_sql_page_html;
}

namespace {

using Clock = std::chrono::steady_clock;
using cairn::json;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string g_path;                              // the bench database
std::string g_text;                              // the big select's reply text
std::string g_row;                               // the by-id select's reply text
bool g_counting = false;                         // past the warm-up round
Clock::time_point g_begin;                       // of the block under way
std::map<std::string, std::vector<double>> g_ms;  // per call, one figure per round

void keep(const std::string& label, double per_call) {
  if (g_counting) g_ms[label].push_back(per_call);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// --- the floor ----------------------------------------------------------------

[[noreturn]] void die(sqlite3* db, const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no database");
  std::exit(1);
}

struct Floor {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* by_id = nullptr;
  sqlite3_stmt* big = nullptr;

  void open() {
    // The plugin's settings: no creation, foreign keys, 5 s busy timeout.
    if (sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
      die(db, "open");
    sqlite3_extended_result_codes(db, 1);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS floor_sessions AS SELECT * FROM sessions WHERE 0", nullptr,
                     nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE UNIQUE INDEX IF NOT EXISTS floor_id ON floor_sessions (id)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      die(db, "floor table");
    prepare("INSERT OR REPLACE INTO floor_sessions (id, title, start_time, end_time, labels, notes, column_index, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            &insert);
    prepare("SELECT * FROM sessions WHERE id = ?", &by_id);
    prepare("SELECT * FROM big", &big);
  }

  void prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(db, sql, -1, statement, nullptr) != SQLITE_OK) die(db, sql);
  }

  static std::string id(int i) {
    char day[8];
    std::snprintf(day, sizeof day, "%02d", 1 + i % 28);
    return "2026-03-" + std::string(day) + "-09:00-10:30-session-" + std::to_string(i);
  }

  static void text(sqlite3_stmt* s, int index, const std::string& value) {
    sqlite3_bind_text64(s, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  // Every column read as its storage class says, as a decoder must.
  static std::size_t read_row(sqlite3_stmt* s) {
    std::size_t bytes = 0;
    for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: bytes += static_cast<std::size_t>(sqlite3_column_int64(s, c) & 1); break;
        case SQLITE_FLOAT: bytes += sqlite3_column_double(s, c) > 0; break;
        case SQLITE_TEXT:
          bytes += sqlite3_column_text(s, c)[0] != 0;
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
          break;
        default: break;
      }
      bytes += std::char_traits<char>::length(sqlite3_column_name(s, c));
    }
    return bytes;
  }

  double run(const std::string& what, int count) {
    static int next = 0;
    std::size_t sink = 0;
    const bool spaced = what == "insert_spaced";
    Clock::duration paused{};
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (spaced && i > 0) {
        const auto pause = Clock::now();
        g_usleep(300);
        paused += Clock::now() - pause;
      }
      if (what == "insert" || spaced) {
        const int n = next++ % 8000;
        char day[8];
        std::snprintf(day, sizeof day, "%02d", 1 + n % 28);
        const std::string d(day);
        text(insert, 1, id(n));
        text(insert, 2, "Session " + std::to_string(n));
        text(insert, 3, "2026-03-" + d + "T09:00:00.000Z");
        text(insert, 4, "2026-03-" + d + "T10:30:00.000Z");
        text(insert, 5, R"(["Work","Meeting"])");
        text(insert, 6, "Notes for session " + std::to_string(n) + ": agenda, \xc3\x9c" "berpr\xc3\xbc" "fung \xe2\x9c\x93");
        sqlite3_bind_double(insert, 7, n % 3);
        text(insert, 8, "2026-03-01T08:00:00.000Z");
        text(insert, 9, "2026-03-01T08:00:00.000Z");
        if (sqlite3_step(insert) != SQLITE_DONE) die(db, "insert");
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
      } else {
        sqlite3_stmt* s = what == "by_id" ? by_id : big;
        if (s == by_id) text(s, 1, id(i));
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) sink += read_row(s);
        if (rc != SQLITE_DONE) die(db, "select");
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    }
    const double per_call = ms(Clock::now() - start - paused) / count;
    if (sink == 1) std::puts("");  // keeps the reads
    return per_call;
  }
};

Floor g_floor;

// --- the report -----------------------------------------------------------------

void print_report() {
  auto m = [](const char* label) { return median(g_ms[label]); };
  const double greet = m("greet");
  const double floor_insert = m("floor_insert");
  struct Line {
    const char* what;
    double bridge;
    double base;
    const char* base_is;
    double goal;
  };
  const Line lines[] = {
      {"2,000 INSERT OR REPLACE, awaited", m("awaited"), greet + floor_insert, "greet + floor", 1.2},
      {"the same, 100 in flight", m("in_flight"), floor_insert, "floor", 1.5},
      {"one-row SELECT by id", m("by_id"), greet + m("floor_by_id"), "greet + floor", 1.2},
      {"SELECT of 5,000 rows", m("big"), m("floor_big") + m("bare_text"), "floor + bare text", 2.0},
  };
  std::printf("\nrounds: %zu; ms per call, medians over the rounds\n", g_ms["awaited"].size());
  std::printf("greet round trip %.3f; floor: insert %.3f, by id %.4f, 5,000 rows %.3f; bare reply text %.3f (%zu bytes)\n",
              greet, floor_insert, m("floor_by_id"), m("floor_big"), m("bare_text"), g_text.size());
  std::printf("%-34s %9s %9s  %-18s %7s %6s  %s\n", "measure", "bridge", "base", "base is", "ratio", "goal", "vs floor");
  bool all = true;
  for (const Line& l : lines) {
    const double ratio = l.bridge / l.base;
    const bool met = ratio <= l.goal;
    all = all && met;
    const double floor = l.goal == 1.5 ? floor_insert
                         : l.goal == 2.0 ? m("floor_big")
                         : l.base - greet;
    std::printf("%-34s %9.3f %9.3f  %-18s %6.2fx %5.1fx  %6.1fx %s\n", l.what, l.bridge, l.base, l.base_is, ratio,
                l.goal, l.bridge / floor, met ? "" : " (goal missed)");
  }
  std::printf("%s\n", all ? "every goal met" : "some goals missed");
  std::printf("\nwhere an awaited call's time goes (ms per call)\n");
  std::printf("%-34s %9s %9s %9s %9s\n", "", "bridge", "same call", "host", "floor");
  std::printf("%-34s %9s %9s %9s %9s\n", "", "", "bare", "beside it", "");
  std::printf("%-34s %9.3f %9.3f %9.3f %9.3f  (%.3f with pauses)\n", "INSERT OR REPLACE, awaited", m("awaited"),
              m("echo_write"), m("awaited") - m("echo_write"), floor_insert, m("floor_insert_spaced"));
  std::printf("%-34s %9.3f %9.3f %9.3f %9.4f\n", "one-row SELECT by id", m("by_id"), m("echo_read"),
              m("by_id") - m("echo_read"), m("floor_by_id"));
  std::printf("the same call bare is %.2fx and %.2fx of greet\n", m("echo_write") / greet, m("echo_read") / greet);
  std::fflush(stdout);
}

// --- the real shell --------------------------------------------------------------

bool bench_command(cairn::Invocation& call) {
  if (call.command == "greet") return halvorn::command_handler(call);
  if (!call.command.starts_with("bench_")) return false;
  const auto& args = std::get<json>(call.payload);
  if (call.command == "bench_setup") {
    call.respond(cairn::Reply::ok(g_path));
  } else if (call.command == "bench_set_text") {
    g_text = args.at("text").get<std::string>();
    g_row = args.at("row").get<std::string>();
    g_floor.open();
    call.respond(cairn::Reply::ok(nullptr));
  } else if (call.command == "bench_echo") {
    // Answers a call shaped like the SQL one at once, with the same reply.
    if (args.at("values").size() > 1) {
      call.respond(cairn::Reply::ok(json::array({1, 1})));
    } else {
      call.respond(cairn::Reply::json_text(g_row));
    }
  } else if (call.command == "bench_text") {
    call.respond(cairn::Reply::json_text(g_text));
  } else if (call.command == "bench_floor") {
    const std::string what = args.at("what").get<std::string>();
    keep("floor_" + what, g_floor.run(what, args.at("count").get<int>()));
    call.respond(cairn::Reply::ok(nullptr));
  } else if (call.command == "bench_mark") {
    const auto now = Clock::now();
    const std::string phase = args.value("phase", "");
    const std::string label = args.value("label", "");
    call.respond(cairn::Reply::ok(nullptr));
    if (phase == "begin") g_begin = now;
    if (phase == "end") keep(label, ms(now - g_begin) / args.value("count", 1));
    if (phase == "counting") g_counting = true;
    if (phase == "failed") {
      std::fprintf(stderr, "page failed: %s\n", label.c_str());
      std::exit(1);
    }
    if (phase == "done") {
      print_report();
      std::exit(0);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sql_bench DATABASE_PATH\n");
    return 2;
  }
  g_path = argv[1];
  bench::run_page(cairn::embedded::bench_sql_page_html, bench_command);
}
