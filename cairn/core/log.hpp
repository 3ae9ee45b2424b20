#pragma once
// A small logger with targets. Nothing is written unless a sink is installed
// and the target's level is enabled; tests install a recording sink.
#include <functional>
#include <string>
#include <string_view>

namespace cairn::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs the sink and the most verbose level it receives (nullptr: none).
void set_sink(Sink sink, Level max_level = Level::Info);
void write(Level level, std::string_view target, std::string_view message);
bool enabled(Level level);

}  // namespace cairn::log
