#include "cairn/plugins/sql_query.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace cairn::plugins::sql {

namespace {

constexpr std::string_view kInvalidData = "encountered unexpected or invalid data: ";

SqlError invalid_data(std::string_view detail) {
  return SqlError(std::string(kInvalidData) + std::string(detail));
}

// True when nothing but blanks, semicolons and comments is left to run.
bool only_trivia(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::string_view(" \t\n\r\f\v;").find(s[i]) != std::string_view::npos) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      auto end = s.find('\n', i);
      if (end == std::string_view::npos) return true;
      i = end + 1;
    } else if (s.compare(i, 2, "/*") == 0) {
      auto end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return true;  // SQLite ends it at the text's end too
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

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

// UTF-8 check that, unlike g_utf8_validate_len, accepts U+0000: a string
// the page stored with "\u0000" in it must come back.
bool valid_utf8(const char* text, std::size_t size) {
  while (size > 0) {
    const void* nul = std::memchr(text, '\0', size);
    std::size_t run = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
    if (run > 0 && !g_utf8_validate_len(text, run, nullptr)) return false;
    if (nul == nullptr) return true;
    text += run + 1;
    size -= run + 1;
  }
  return true;
}

// By the storage class of the value itself; what cannot be represented
// becomes null, so decoding never fails a select.
json decode(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(statement, column);
      return std::isfinite(d) ? json(d) : json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      if (text == nullptr || !valid_utf8(text, size)) return nullptr;
      return std::string(text, size);
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      json list = json::array();
      for (std::size_t i = 0; i < size; ++i) list.push_back(bytes[i]);
      return list;
    }
    default:
      return nullptr;
  }
}

// Two columns of one name give one key, in the first one's place, holding
// the last one's value.
json row_object(sqlite3_stmt* statement) {
  json row = json::object();
  const int columns = sqlite3_column_count(statement);
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(statement, c);
    row[name ? name : ""] = decode(statement, c);
  }
  return row;
}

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

struct Outcome {
  json rows = json::array();
  std::uint64_t changes = 0;
  std::size_t offset = 0;  // values used up by the statements so far
};

void run_statement(sqlite3* db, sqlite3_stmt* statement, const json& values, bool last, bool want_rows,
                   Outcome& out) {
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

  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE,
  // so a statement that changed nothing must not report it again.
  const auto total_before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (want_rows) out.rows.push_back(row_object(statement));
  }
  if (rc != SQLITE_DONE) throw SqlError(database_error(db));
  if (sqlite3_total_changes64(db) != total_before) out.changes += static_cast<std::uint64_t>(sqlite3_changes64(db));
  out.offset += b.consumed;
}

}  // namespace

json run_query(Connection& c, const std::string& query, const json& values, bool want_rows) {
  sqlite3* db = c.handle();
  Outcome out;

  if (sqlite3_stmt* statement = c.cached(query)) {
    StatementUse use(statement, false);
    run_statement(db, statement, values, true, want_rows, out);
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
      run_statement(db, statement, values, last, want_rows, out);
      at = tail;
      first = false;
    }
    if (first && !values.empty()) {
      throw invalid_data("too many values: " + std::to_string(values.size()) + " given for 0 parameters");
    }
  }

  if (want_rows) return std::move(out.rows);
  return json::array({out.changes, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))});
}

}  // namespace cairn::plugins::sql
