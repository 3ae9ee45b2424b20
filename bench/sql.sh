#!/bin/sh
# bench/sql.sh BUILD_DIR: the SQL road from the page against the SQLite C API
# with the plugin's settings, interleaved in one run. Needs DISPLAY (e.g.
# `Xvfb :99 &` and DISPLAY=:99).
set -eu
build="${1:?usage: bench/sql.sh BUILD_DIR}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The shell keeps its web-view profile under the XDG folders: use fresh ones.
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
"$build/bench/sql_bench" "$work/bench.db"
