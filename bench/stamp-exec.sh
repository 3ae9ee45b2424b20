#!/bin/sh
# stamp-exec.sh STAMPFILE PROGRAM [ARGS...]: writes "<pid> <epoch ns>" and then
# becomes PROGRAM (same pid), so start-up is timed from the process start.
stamp="$1"
shift
echo "$$ $(date +%s%N)" > "$stamp"
exec "$@"
