#!/usr/bin/env bash
# Runs CI the way its time is measured: tests/run_all.sh (what .ci/run runs
# after its apt-get install, which this script does not do: the system
# packages must already be there) on a fresh clone of one revision, with an
# empty compiler cache of its own, pinned to a few cores (two by default) with
# as many jobs as cores. Prints the machine's load at the start and the end,
# then each step's time and the total.
#
# Usage: tools/ci_cold.sh [--example] [REVISION]
#   REVISION   default HEAD; a commit of this repository (uncommitted changes are not run)
#   --example  runs `bash examples/run.sh` (a new user's build and demo) instead, timed the same way
# Environment: ZV_CI_CORES (the cores, as taskset takes them; default 0,1),
# ZV_CI_DIR (where the clone, its cache and its logs go; default a new
# directory under ${TMPDIR:-/tmp}, removed after a passing run unless
# ZV_CI_KEEP=1), ZV_FUZZ_SECONDS and ZV_PROGRESS_SECONDS (passed on to
# tests/run_all.sh). Python packages come from pip's own cache when it has
# them, as on a CI machine that keeps one.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SCRIPT=tests/run_all.sh
if [ "${1:-}" = --example ]; then
  SCRIPT=examples/run.sh
  shift
fi
REV=$(git -C "$ROOT" rev-parse --verify "${1:-HEAD}^{commit}")
CORES=${ZV_CI_CORES:-0,1}
# The number of cores in the list (ranges such as 2-5 included).
jobs=$(taskset -c "$CORES" nproc)
if [ -n "${ZV_CI_DIR:-}" ]; then
  DIR=$ZV_CI_DIR
  mkdir -p "$DIR"
else
  DIR=$(mktemp -d "${TMPDIR:-/tmp}/zv-ci-cold.XXXXXX")
fi
DIR=$(cd "$DIR" && pwd)
SRC=$DIR/src
LOG=$DIR/$(basename "$SCRIPT" .sh).log
rm -rf "$SRC" "$DIR/ccache"

git clone -q --no-checkout "$ROOT" "$SRC"
git -C "$SRC" checkout -q --detach "$REV"

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "revision $(git -C "$SRC" log -1 --format='%h %s' | cut -c1-100)"
echo "clone $SRC, cores $CORES ($jobs jobs), load at start $(load) ($(nproc --all) cores on the machine)"

started=$SECONDS
rc=0
# A compiler cache of its own, empty; nothing else of the caller's build
# settings passes through.
env -u CCACHE_DISABLE -u CCACHE_BASEDIR -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER \
  -u CMAKE_BUILD_PARALLEL_LEVEL -u ZV_WORK_DIR -u PYTHONPATH -u VIRTUAL_ENV -u VENV -u ZV_EXTRAS \
  CCACHE_DIR="$DIR/ccache" ZV_JOBS="$jobs" \
  taskset -c "$CORES" bash "$SRC/$SCRIPT" >"$LOG" 2>&1 || rc=$?
total=$((SECONDS - started))
echo "load at end $(load)"

# Each step's time: the next step's start less its own ("===== NAME (Ns elapsed) =====").
sed -nE 's/^===== (.*) \(([0-9]+)s elapsed\) =====$/\2\t\1/p' "$LOG" | awk -F'\t' -v total="$total" '
  { start[NR] = $1; name[NR] = $2 }
  END {
    if (NR == 0) exit
    printf "%8s %8s  %s\n", "start", "time", "step (tests/run_all.sh)"
    for (i = 1; i <= NR; i++) {
      end = i < NR ? start[i + 1] : total
      printf "%7ds %7ds  %s\n", start[i], end - start[i], substr(name[i], 1, 100)
    }
  }'
grep -E '^[0-9]+ passed|tests passed out of' "$LOG" | sed 's/^/  /' || true
printf 'total %ds (%d min %02d s): bash %s on cores %s, from an empty compiler cache\n' "$total" \
  $((total / 60)) $((total % 60)) "$SCRIPT" "$CORES"
if [ "$rc" -ne 0 ]; then
  tail -n 40 "$LOG"
  echo "FAILED (exit $rc): the log and the clone are in $DIR" >&2
  exit "$rc"
fi
if [ -z "${ZV_CI_DIR:-}" ] && [ "${ZV_CI_KEEP:-0}" != 1 ]; then
  rm -rf "$DIR"
else
  echo "the log and the clone are in $DIR"
fi
