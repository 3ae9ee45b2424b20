#include "cairn/plugins/sql.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "cairn/core/app.hpp"
#include "cairn/core/errors.hpp"
#include "cairn/plugins/sql_pool.hpp"
#include "cairn/plugins/sql_query.hpp"

namespace cairn::plugins {

namespace {

using sql::Pool;
using sql::SqlError;

// How long a read may hold the caller's thread (the UI thread, in the
// window) before it goes to a worker instead.
constexpr std::chrono::microseconds kHereBudget{500};

std::string not_loaded(const std::string& key) { return "database " + key + " not loaded"; }

// A new database starts in write-ahead-log mode; SQLite keeps the mode in
// the file, so every later connection uses it too.
void create_database(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    std::string text = sql::database_error(db);
    sqlite3_close_v2(db);
    throw SqlError(text);
  }
  sqlite3_close_v2(db);
}

class SqlPlugin final : public Plugin {
 public:
  explicit SqlPlugin(const SqlPoolOptions& options) : Plugin("sql"), options_(options) {
    add_async("load", Mode::Task, [this](CommandContext& ctx, Responder done) {
      Reply reply;
      try {
        reply = Reply::ok(load(ctx.args.string("db"), ctx.app->paths().app_config()));
      } catch (const std::exception& e) {
        reply = Reply::fail(e.what());
      }
      done(std::move(reply));
    });
    // Taken at once: these only look the pool up and queue the statement on
    // a connection's worker, which replies; a runtime task in between would
    // be one more thread hand-off per call.
    add_async("execute", Mode::AtOnce, [this](CommandContext& ctx, Responder done) {
      statement(ctx, std::move(done), false);
    });
    add_async("select", Mode::AtOnce, [this](CommandContext& ctx, Responder done) {
      statement(ctx, std::move(done), true);
    });
    add_async("close", Mode::Task, [this](CommandContext& ctx, Responder done) {
      Reply reply;
      try {
        close(ctx.args.opt_string("db"));
        reply = Reply::ok(true);
      } catch (const std::exception& e) {
        reply = Reply::fail(e.what());
      }
      done(std::move(reply));
    });
  }

 private:
  // A key that is loaded already keeps its pool: the page gets the same
  // database back, with the statements in flight undisturbed.
  std::string load(const std::string& db, const std::string& config_dir) {
    const auto colon = db.find(':');
    if (colon == std::string::npos || db.compare(0, colon, "sqlite") != 0) {
      throw SqlError("invalid connection url: " + db);
    }
    {
      std::shared_lock lock(table_mutex_);
      if (pools_.count(db) != 0) return db;
    }

    if (g_mkdir_with_parents(config_dir.c_str(), 0700) != 0) {
      const int code = errno;
      throw SqlError("failed to create the application configuration directory " + config_dir + ": " +
                     errors::os_error(code));
    }
    const std::string rest = db.substr(colon + 1);
    const std::string path = g_path_is_absolute(rest.c_str()) ? rest : config_dir + "/" + rest;
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) create_database(path);

    auto pool = std::make_shared<Pool>(path, options_);
    pool->open_first();
    {
      std::unique_lock lock(table_mutex_);
      pools_.emplace(db, pool);  // a load that raced us may have won; its pool stays
    }
    return db;  // a losing pool closes here, outside the lock
  }

  std::shared_ptr<Pool> find(const std::string& db) {
    std::shared_lock lock(table_mutex_);
    auto it = pools_.find(db);
    if (it == pools_.end()) throw SqlError(not_loaded(db));
    return it->second;
  }

  // A short read that a free connection has run before is answered here, on
  // the caller's thread: two thread hand-offs cost more than the query. It
  // never waits for a lock and stops within the budget; otherwise, and for
  // everything else, the reply comes from a connection's worker thread (or
  // from the pool, when no connection could be had).
  void statement(CommandContext& ctx, Responder done, bool want_rows) {
    std::shared_ptr<Pool> pool;
    std::string query;
    json values;
    try {
      const std::string db = ctx.args.string("db");
      query = ctx.args.string("query");
      values = ctx.args.value("values");
      if (!values.is_array()) throw ctx.args.error("values", type_message(values, "a sequence"));
      pool = find(db);
    } catch (const std::exception& e) {
      done(Reply::fail(e.what()));
      return;
    }

    if (sql::Connection* c = pool->try_borrow()) {
      std::optional<Reply> here;
      try {
        if (want_rows) {
          if (auto rows = sql::select_here(*c, query, values, kHereBudget)) here = Reply::json_text(std::move(*rows));
        } else if (auto result = sql::execute_here(*c, query, values, kHereBudget)) {
          here = Reply::ok(std::move(*result));
        }
      } catch (const std::exception& e) {
        here = Reply::fail(e.what());
      }
      pool->give_back(c);
      if (here) return done(std::move(*here));
    }

    auto reply = std::make_shared<Responder>(std::move(done));
    pool->run(
        [reply, want_rows, query = std::move(query), values = std::move(values)](sql::Connection& c) {
          auto r = std::make_shared<Reply>();
          try {
            *r = want_rows ? Reply::json_text(sql::run_select(c, query, values))
                           : Reply::ok(sql::run_execute(c, query, values));
          } catch (const std::exception& e) {
            *r = Reply::fail(e.what());
          }
          return std::function<void()>([reply, r] { (*reply)(std::move(*r)); });
        },
        [reply](const std::string& failure) { (*reply)(Reply::fail(failure)); });
  }

  // Closing removes the key: a later load opens the database afresh, and
  // other commands on the key are refused as not loaded.
  void close(const std::optional<std::string>& db) {
    std::vector<std::string> keys;
    {
      std::shared_lock lock(table_mutex_);
      if (db) {
        keys.push_back(*db);
      } else {
        for (const auto& [key, pool] : pools_) keys.push_back(key);
      }
    }
    for (const auto& key : keys) {
      std::shared_ptr<Pool> pool;
      {
        std::unique_lock lock(table_mutex_);
        auto it = pools_.find(key);
        if (it == pools_.end()) {
          if (db) throw SqlError(not_loaded(key));
          continue;  // closed meanwhile by another call
        }
        pool = std::move(it->second);
        pools_.erase(it);
      }
      pool->close();  // waits for statements in flight
    }
  }

  const SqlPoolOptions options_;
  std::shared_mutex table_mutex_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
};

}  // namespace

std::unique_ptr<Plugin> make_sql_plugin() { return make_sql_plugin(SqlPoolOptions{}); }

std::unique_ptr<Plugin> make_sql_plugin(const SqlPoolOptions& options) {
  return std::make_unique<SqlPlugin>(options);
}

}  // namespace cairn::plugins
