#include "cairn/plugins/sql_query.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <nlohmann/detail/conversions/to_chars.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "cairn/core/text.hpp"

namespace cairn::plugins::sql {

namespace {

constexpr std::string_view kInvalidData = "encountered unexpected or invalid data: ";

SqlError invalid_data(std::string_view detail) {
  return SqlError(std::string(kInvalidData) + std::string(detail));
}

// Where the text past blanks, semicolons and comments begins.
std::size_t past_trivia(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::string_view(" \t\n\r\f\v;").find(s[i]) != std::string_view::npos) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      auto end = s.find('\n', i);
      if (end == std::string_view::npos) return s.size();
      i = end + 1;
    } else if (s.compare(i, 2, "/*") == 0) {
      auto end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return s.size();  // SQLite ends it at the text's end too
      i = end + 2;
    } else {
      return i;
    }
  }
  return i;
}

// True when nothing but blanks, semicolons and comments is left to run.
bool only_trivia(std::string_view s) { return past_trivia(s) == s.size(); }

// Which value each parameter of a statement takes (an index into the list,
// or none: left NULL), and how many values the statement uses up.
struct Binding {
  std::vector<std::optional<std::size_t>> source;  // by parameter index - 1
  std::size_t consumed = 0;
};

// Positional "?" and "?NNN" take the value at their index; "$N" is numbered
// explicitly, whatever order SQLite gave it. Every other name is refused
// before anything is bound.
Binding plan(sqlite3_stmt* statement, std::size_t offset) {
  const int count = sqlite3_bind_parameter_count(statement);
  Binding b;
  b.source.resize(static_cast<std::size_t>(count));
  b.consumed = static_cast<std::size_t>(count);
  for (int i = 1; i <= count; ++i) {
    const char* raw = sqlite3_bind_parameter_name(statement, i);
    if (raw == nullptr || raw[0] == '?') {
      b.source[i - 1] = offset + static_cast<std::size_t>(i) - 1;
      continue;
    }
    std::string_view name(raw);
    if (name[0] != '$') throw invalid_data("unsupported SQL parameter format: " + std::string(name));
    std::string_view digits = name.substr(1);
    bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) {
      return ch >= '0' && ch <= '9';
    });
    if (!numeric) {
      throw invalid_data("parameters with non-integer names are not currently supported: " + std::string(name));
    }
    std::size_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec == std::errc() && number >= 1) {  // "$0" and huge numbers name no value
      b.source[i - 1] = offset + number - 1;
      b.consumed = std::max(b.consumed, number);
    }
  }
  return b;
}

int bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bind(sqlite3_stmt* statement, int index, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return sqlite3_bind_null(statement, index);
    case json::value_t::string:
      return bind_text(statement, index, value.get_ref<const std::string&>());
    case json::value_t::boolean:
      return sqlite3_bind_text(statement, index, value.get<bool>() ? "true" : "false", -1, SQLITE_STATIC);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Every page number is a 64-bit float; SQLite's affinity turns whole
      // ones back into integers in INTEGER columns.
      return sqlite3_bind_double(statement, index, value.get<double>());
    case json::value_t::array:
    case json::value_t::object:
      return bind_text(statement, index, value.dump());
    case json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
  }
  return sqlite3_bind_null(statement, index);
}

// A JSON string as the tree encoder writes it (UTF-8 kept, the short
// escapes, \u00XX for the other control characters). `text` is valid UTF-8.
void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[ch >> 4];
        out += kHex[ch & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// One value by the storage class of the value itself; what cannot be
// represented becomes null, so decoding never fails a select.
void append_value(std::string& out, sqlite3_stmt* statement, int column) {
  char number[64];
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
      auto end = std::to_chars(number, number + sizeof number, sqlite3_column_int64(statement, column)).ptr;
      out.append(number, end);
      return;
    }
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(statement, column);
      if (!std::isfinite(d)) break;
      // The tree encoder's own shortest form ("1.0", "1e+100"), so both agree.
      out.append(number, nlohmann::detail::to_chars(number, number + sizeof number, d));
      return;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      if (text == nullptr || !text::is_utf8(std::string_view(text, size))) break;
      append_string(out, std::string_view(text, size));
      return;
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      out += '[';
      for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) out += ',';
        out.append(number, std::to_chars(number, number + sizeof number, bytes[i]).ptr);
      }
      out += ']';
      return;
    }
    default:
      break;
  }
  out += "null";
}

// Writes the row objects of one statement straight into the reply text.
// Two columns of one name give one key, in the first one's place, holding
// the last one's value.
class RowWriter {
 public:
  RowWriter(sqlite3_stmt* statement, std::string& out) : statement_(statement), out_(out) {
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
      const char* raw = sqlite3_column_name(statement, c);
      std::string name = text::lossy_utf8(raw ? raw : "");
      auto same = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.name == name; });
      if (same != keys_.end()) {
        same->column = c;
        continue;
      }
      Key key{std::move(name), c, {}};
      append_string(key.prefix, key.name);
      key.prefix += ':';
      keys_.push_back(std::move(key));
    }
  }

  void row() {
    if (out_.size() > 1) out_ += ',';  // past the list's "["
    out_ += '{';
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (k > 0) out_ += ',';
      out_ += keys_[k].prefix;
      append_value(out_, statement_, keys_[k].column);
    }
    out_ += '}';
  }

 private:
  struct Key {
    std::string name;
    int column;          // the last column of this name
    std::string prefix;  // "name":
  };
  sqlite3_stmt* statement_;
  std::string& out_;
  std::vector<Key> keys_;
};

// Leaves a statement ready for its next use, and finalizes one that the
// cache does not own.
class StatementUse {
 public:
  StatementUse(sqlite3_stmt* statement, bool owned) : statement_(statement), owned_(owned) {}
  ~StatementUse() {
    if (owned_) {
      sqlite3_finalize(statement_);
    } else {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
  bool owned_;
};

// This process's writers of one file take turns; held from the first
// statement that writes to the end of the call, so a script that writes
// keeps its turn throughout. The wait counts against the busy timeout: what
// is left of it goes to SQLite's busy handler (for other programs' locks),
// so a writer still fails with "database is locked" after the busy timeout.
class WriteTurn {
 public:
  explicit WriteTurn(Connection& c) : c_(c) {}
  ~WriteTurn() {
    if (held_) c_.writer().release();
    if (shortened_) c_.restore_busy_timeout();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

  void before(sqlite3_stmt* statement) {
    if (!sqlite3_stmt_readonly(statement)) take();
  }

  // The caller holds the turn already.
  void held_elsewhere() { tried_ = true; }

  void take() {
    if (tried_) return;
    tried_ = true;
    const auto patience = c_.busy_timeout();
    const auto start = Clock::now();
    if (c_.writer().try_acquire()) {
      held_ = true;
      return;
    }
    held_ = c_.writer().acquire(patience);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    shortened_ = true;
    c_.wait_for_locks(std::max(patience - waited, patience.zero()));
  }

 private:
  Connection& c_;
  bool held_ = false;
  bool tried_ = false;
  bool shortened_ = false;
};

struct Outcome {
  explicit Outcome(Connection& c, bool turn_held = false) : turn(c) {
    if (turn_held) turn.held_elsewhere();
  }
  WriteTurn turn;
  std::string* rows = nullptr;  // the reply text, when rows are wanted
  std::uint64_t changes = 0;
  std::size_t offset = 0;  // values used up by the statements so far
};

// What "execute" answers: [rows changed, last inserted row id].
json execute_result(Connection& c, const Outcome& out) {
  return json::array({out.changes, static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.handle()))});
}

void run_statement(sqlite3* db, sqlite3_stmt* statement, const json& values, bool last, Outcome& out) {
  Binding b = plan(statement, out.offset);
  if (last && out.offset + b.consumed < values.size()) {
    throw invalid_data("too many values: " + std::to_string(values.size()) + " given for " +
                       std::to_string(out.offset + b.consumed) + " parameters");
  }
  for (std::size_t i = 0; i < b.source.size(); ++i) {
    if (!b.source[i] || *b.source[i] >= values.size()) continue;  // unbound: NULL
    if (bind(statement, static_cast<int>(i) + 1, values[*b.source[i]]) != SQLITE_OK) {
      throw SqlError(database_error(db));
    }
  }

  out.turn.before(statement);
  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE,
  // so a statement that changed nothing must not report it again.
  const auto total_before = sqlite3_total_changes64(db);
  int rc;
  if (out.rows) {
    // Named after the first step: a cached statement that SQLite prepares
    // again for a changed schema may come back with other columns.
    std::optional<RowWriter> writer;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (!writer) writer.emplace(statement, *out.rows);
      writer->row();
    }
  } else {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
  }
  if (rc != SQLITE_DONE) throw SqlError(database_error(db));
  if (sqlite3_total_changes64(db) != total_before) out.changes += static_cast<std::uint64_t>(sqlite3_changes64(db));
  out.offset += b.consumed;
}

}  // namespace

namespace {

void run_all(Connection& c, const std::string& query, const json& values, Outcome& out) {
  sqlite3* db = c.handle();

  if (sqlite3_stmt* statement = c.cached(query)) {
    StatementUse use(statement, false);
    run_statement(db, statement, values, true, out);
  } else {
    const char* at = query.data();
    const char* const end = at + query.size();
    bool first = true;
    while (at < end) {
      sqlite3_stmt* statement = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &statement, &tail) != SQLITE_OK) {
        throw SqlError(database_error(db));
      }
      if (tail == nullptr || tail <= at) tail = end;
      if (statement == nullptr) {  // an empty statement or a comment
        at = tail;
        continue;
      }
      const bool last = only_trivia(std::string_view(tail, static_cast<std::size_t>(end - tail)));
      // Only one-statement texts are cached: the next statement of a script
      // may depend on what the one before it did.
      const bool cached = first && last && c.cache(query, statement);
      StatementUse use(statement, !cached);
      run_statement(db, statement, values, last, out);
      at = tail;
      first = false;
    }
    if (first && !values.empty()) {
      throw invalid_data("too many values: " + std::to_string(values.size()) + " given for 0 parameters");
    }
  }

}

// A time limit and no waiting for locks, for as long as it lives.
class HereLimits {
 public:
  HereLimits(Connection& c, std::chrono::microseconds budget) : c_(c), due_(Clock::now() + budget) {
    sqlite3_progress_handler(
        c_.handle(), 200, [](void* due) { return Clock::now() > *static_cast<Clock::time_point*>(due) ? 1 : 0; },
        &due_);
    c_.wait_for_locks(std::chrono::milliseconds(0));
  }
  ~HereLimits() {
    sqlite3_progress_handler(c_.handle(), 0, nullptr, nullptr);
    c_.restore_busy_timeout();
  }
  HereLimits(const HereLimits&) = delete;
  HereLimits& operator=(const HereLimits&) = delete;

 private:
  Connection& c_;
  Clock::time_point due_;
};

// Runs a cached read-only query within `budget`; false when it is no such
// query or had to stop (out of time, or the database was locked).
bool run_here(Connection& c, const std::string& query, const json& values, std::chrono::microseconds budget,
              Outcome& out) {
  sqlite3* db = c.handle();
  sqlite3_stmt* statement = c.cached(query);
  // Queries only: transaction control counts as read-only too, but changes
  // what the connection does next.
  if (statement == nullptr || !sqlite3_stmt_readonly(statement) || sqlite3_column_count(statement) == 0 ||
      !sqlite3_get_autocommit(db)) {
    return false;
  }
  HereLimits limits(c, budget);
  StatementUse use(statement, false);
  try {
    run_statement(db, statement, values, true, out);
  } catch (const SqlError&) {
    const int code = sqlite3_errcode(db) & 0xff;
    if (code != SQLITE_INTERRUPT && code != SQLITE_BUSY && code != SQLITE_LOCKED) throw;
    return false;
  }
  return true;
}

}  // namespace

std::optional<json> execute_here(Connection& c, const std::string& query, const json& values,
                                 std::chrono::microseconds budget) {
  Outcome out(c);
  if (!run_here(c, query, values, budget, out)) return std::nullopt;
  return execute_result(c, out);
}

std::optional<std::string> select_here(Connection& c, const std::string& query, const json& values,
                                       std::chrono::microseconds budget) {
  std::string text = "[";
  Outcome out(c);
  out.rows = &text;
  if (!run_here(c, query, values, budget, out)) return std::nullopt;
  text += ']';
  return text;
}

namespace {

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Statements that change rows and nothing else: they mean the same inside a
// transaction as on their own (VACUUM, PRAGMA, ATTACH and DDL may not).
bool changes_rows_only(sqlite3_stmt* statement) {
  const char* raw = sqlite3_sql(statement);
  std::string_view text = raw ? raw : "";
  text.remove_prefix(past_trivia(text));
  std::string word;
  for (char ch : text) {
    if (!g_ascii_isalpha(ch)) break;
    word += g_ascii_toupper(ch);
  }
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE" || word == "WITH";
}

// One statement this connection has prepared before, that writes rows, and
// no transaction of the page's own open on the connection.
bool shares_commits(Connection& c, const std::string& query) {
  sqlite3_stmt* statement = c.cached(query);
  return statement != nullptr && !sqlite3_stmt_readonly(statement) && sqlite3_get_autocommit(c.handle()) &&
         changes_rows_only(statement);
}

// One write in autocommit (or in the group's transaction), its reply kept.
void run_write(Connection& c, WriterLock::Write& w) {
  try {
    Outcome out(c, true);
    run_all(c, *w.query, *w.values, out);
    w.result = execute_result(c, out);
  } catch (const std::exception& e) {
    w.result.reset();
    w.error = e.what();
  }
}

// A group's writes in one transaction. A write that fails keeps inside it
// what it keeps on its own: SQLite undoes the failed statement (ABORT) or
// keeps the rows before the failing one (FAIL). When the transaction cannot
// be kept (a statement ended it, or the commit failed), it is rolled back
// and every write runs on its own after all: nothing is answered before it
// is committed.
void run_group(Connection& c, const std::vector<WriterLock::Write*>& group) {
  sqlite3* db = c.handle();
  WriteTurn turn(c);
  turn.take();
  if (group.size() == 1) return run_write(c, *group.front());
  if (!exec(db, "BEGIN IMMEDIATE")) {
    // Locked by another program for the whole busy timeout: so would each be.
    if ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) {
      const std::string error = database_error(db);
      for (auto* w : group) w->error = error;
      return;
    }
    for (auto* w : group) run_write(c, *w);
    return;
  }
  bool kept = true;
  for (auto* w : group) {
    run_write(c, *w);
    if (sqlite3_get_autocommit(db)) {
      kept = false;
      break;
    }
  }
  if (kept && exec(db, "COMMIT")) return;
  if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
  for (auto* w : group) run_write(c, *w);
}

}  // namespace

json run_execute(Connection& c, const std::string& query, const json& values) {
  if (shares_commits(c, query)) {
    WriterLock::Write w(query, values);
    auto group = c.writer().join(w);
    if (!group.empty()) {
      // Whatever happens, the writes waiting in the group are let go.
      struct Finish {
        WriterLock& lock;
        const std::vector<WriterLock::Write*>& group;
        ~Finish() { lock.finish(group); }
      } finish{c.writer(), group};
      run_group(c, group);
    }
    if (!w.result) throw SqlError(w.error);
    return std::move(*w.result);
  }
  Outcome out(c);
  run_all(c, query, values, out);
  return execute_result(c, out);
}

std::string run_select(Connection& c, const std::string& query, const json& values) {
  std::string text = "[";
  Outcome out(c);
  out.rows = &text;
  run_all(c, query, values, out);
  text += ']';
  return text;
}

}  // namespace cairn::plugins::sql
