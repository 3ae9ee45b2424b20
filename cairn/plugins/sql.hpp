#pragma once
// SQLite databases for the page: load, execute, select and close. Statements
// run on the worker thread of a pooled connection, which replies; a short
// read that a free connection has run before is answered at once instead.
#include <chrono>
#include <cstddef>
#include <memory>

#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

// The pool's figures. Only tests choose other values.
struct SqlPoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  std::size_t statement_cache = 100;
  std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
};

std::unique_ptr<Plugin> make_sql_plugin();
std::unique_ptr<Plugin> make_sql_plugin(const SqlPoolOptions& options);

}  // namespace cairn::plugins
