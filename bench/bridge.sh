#!/bin/sh
# bench/bridge.sh BUILD_DIR: round trip of `greet` through the real shell
# against the bare transport, one run each, and the ratios. Needs DISPLAY
# (e.g. `Xvfb :99 &` and DISPLAY=:99).
set -eu
build="${1:?usage: bench/bridge.sh BUILD_DIR}"
bench="$build/bench/bridge_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The shell keeps its web-view profile under the XDG folders: use fresh ones.
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"

"$bench" --raw | tee "$work/raw"
"$bench" | tee "$work/shell"
awk '
  /sequential/ { for (i = 1; i <= NF; i++) if ($i == "median") med[FILENAME] = $(i + 1); }
  /in flight/  { for (i = 1; i <= NF; i++) if ($i == "calls/s") rate[FILENAME] = $(i - 1); }
  END {
    printf "shell/raw: median round trip %.2fx, calls/s with 100 in flight %.2fx\n",
      med[ARGV[2]] / med[ARGV[1]], rate[ARGV[2]] / rate[ARGV[1]];
  }' "$work/raw" "$work/shell"
