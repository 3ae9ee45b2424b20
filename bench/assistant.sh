#!/bin/sh
# bench/assistant.sh BUILD_DIR: the chat turn's own overhead in the real web
# view (prompt + ten tool calls through the bridge) against the 20 ms goal and
# the raw statements, and one whole turn against a loopback stand-in. Starts
# its own Xvfb, bus and keyring; ROUNDS=N changes the number of rounds.
set -eu
build="$(cd "${1:?usage: bench/assistant.sh BUILD_DIR}" && pwd)"
cd "$(dirname "$0")/.."
export HALVORN_EXE="$build/src/halvorn-calendar" HALVORN_BUILD_DIR="$build"
exec npx vitest run -c bench/assistant.config.ts --silent=false
