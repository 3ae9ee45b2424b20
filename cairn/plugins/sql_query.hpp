#pragma once
// Running the page's statements on a connection: binding its JSON values to
// the parameters and turning the result columns back into JSON.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cairn/core/json.hpp"
#include "cairn/plugins/sql_pool.hpp"

namespace cairn::plugins::sql {

// Both run every statement of `query` in order, binding `values` (a JSON
// list) to their parameters, and throw SqlError. Only the thread that holds
// `c` (its worker, or a caller that borrowed it) may run them.

// [rows changed, last inserted row id]. A one-statement write may share a
// commit with the writes of other calls; it returns once that is committed.
json run_execute(Connection& c, const std::string& query, const json& values);

// The JSON text of the list of row objects of every statement, written
// straight from the columns.
std::string run_select(Connection& c, const std::string& query, const json& values);

// The same for a read that `c` has prepared before, run on the caller's
// thread (which holds `c`) when it finishes within `budget` without waiting
// for a lock. Nothing when it does not: it then changed nothing and is left
// for the worker to run from the start. Throws SqlError as the others.
std::optional<json> execute_here(Connection& c, const std::string& query, const json& values,
                                 std::chrono::microseconds budget);
std::optional<std::string> select_here(Connection& c, const std::string& query, const json& values,
                                       std::chrono::microseconds budget);

}  // namespace cairn::plugins::sql
