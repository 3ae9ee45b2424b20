#pragma once
// Running the page's statements on a connection: binding its JSON values to
// the parameters and turning the result columns back into JSON.
#include <string>

#include "cairn/core/json.hpp"
#include "cairn/plugins/sql_pool.hpp"

namespace cairn::plugins::sql {

// Runs every statement of `query` in order, binding `values` (a JSON list)
// to their parameters. With `want_rows`, the list of row objects of all of
// them; otherwise [rows changed, last inserted row id]. Throws SqlError.
// Worker thread of `c` only.
json run_query(Connection& c, const std::string& query, const json& values, bool want_rows);

}  // namespace cairn::plugins::sql
