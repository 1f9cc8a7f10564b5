# Sourced by the build and test scripts.
#
# logged LOG TAIL CMD...
#   Runs CMD with its output in LOG. While it runs, prints a line every
#   ZV_PROGRESS_SECONDS (default 30; 0 turns it off) with the time spent and
#   the latest ninja status ("[57/163]") found in the log. On success prints
#   the log's last TAIL lines (the runners' summaries are there); on failure
#   its last 400 lines, then exits with CMD's status.
logged() {
  local log=$1 tail=$2
  shift 2
  local every=${ZV_PROGRESS_SECONDS:-30} began=$SECONDS rc=0 ticker=
  : >"$log"
  if [ "$every" -gt 0 ]; then
    (
      set +e +o pipefail # a log without a status line yet is no error
      while sleep "$every" >/dev/null 2>&1 </dev/null; do
        status=$(grep -aoE '^ *\[[0-9]+/[0-9]+\]' "$log" | tail -n 1 | tr -d ' ')
        printf '  ... %ss%s\n' "$((SECONDS - began))" "${status:+, ninja $status}"
      done
    ) &
    ticker=$!
  fi
  "$@" >"$log" 2>&1 || rc=$?
  if [ -n "$ticker" ]; then
    kill "$ticker" 2>/dev/null || true
    wait "$ticker" 2>/dev/null || true
  fi
  if [ "$rc" -eq 0 ]; then
    if [ "$tail" -gt 0 ]; then tail -n "$tail" "$log"; fi
  else
    tail -n 400 "$log"
    echo "FAILED (exit $rc, full log: $log): $*" >&2
    exit "$rc"
  fi
}
