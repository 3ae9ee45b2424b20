#pragma once
// One JSON type for the whole shell. Ordered, because row objects and records
// must keep the key order in which they were built.
#include <nlohmann/json.hpp>

namespace cairn {
using json = nlohmann::ordered_json;
}
