#!/usr/bin/env bash
# Instructions per step of single indicator types on each path of
# bench/step_cost.cpp, counted by callgrind (deterministic: the figures do not
# depend on the machine's load), and their ratios to the plain C loop:
#   replay   the series "build" replays (revevo::step_series), a block at a time
#   update   the indicator's update() alone
#   history  revevo::history::compute from columns, a row per step
#   run      the kit's run over a block of ready-made steps (the closes and the
#            candles' columns as the history hands them over)
#   C loop   an array loop computing the same values
# and, for "Set", the ten features of bench/arrays.py together, each path
# less the same over the close alone: the history (every row and flag) and
# the history of the last row alone against the replay.
#
# Usage: bench/history_instructions.sh [--steps N] [--bin ZV_STEP_COST] [TYPE ... | Set]
#   --bin   a zv_step_cost already built (default: built under build/bench)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

steps=50000
bin=""
types=()
while (($#)); do
    case $1 in
        --steps) steps=$2; shift 2 ;;
        --bin) bin=$2; shift 2 ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) types+=("$1"); shift ;;
    esac
done
if ((${#types[@]} == 0)); then
    types=(Sma Ema Rsi Atr BollingerBands Adx MacdIndicator Kama MidPoint T3 Tema)
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

out=$here/build/bench
mkdir -p "$out"
if [[ -z $bin ]]; then
    launcher=$(command -v ccache || true)
    cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_PYTHON=OFF -DZV_BUILD_TESTS=OFF \
          -DZV_BUILD_BENCH=ON -DZV_UNITY=ON ${launcher:+"-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"} >/dev/null
    cmake --build "$out" --target zv_step_cost -j "${JOBS:-4}" >/dev/null
    bin=$out/zv_step_cost
fi

paths=(replay update history run loop)
printf '%-16s' type
for p in "${paths[@]}"; do printf ' %9s' "$p"; done
for p in "${paths[@]:0:4}"; do printf ' %9s' "$p/C"; done
printf '\n'
# Instructions per step inside measure_<path> of a callgrind output.
per_step() {
    local ir
    ir=$(callgrind_annotate --inclusive=yes "$1" 2>/dev/null | awk -v fn="measure_$2(" 'index($0, fn) && !done {gsub(",", "", $1); print $1; done = 1}')
    awk -v a="${ir:-0}" -v n="$steps" 'BEGIN {printf "%.1f", a / n}'
}
for t in "${types[@]}"; do
    f=$(mktemp "$out/callgrind.XXXXXX")
    if [[ $t == Set ]]; then
        valgrind --tool=callgrind --callgrind-out-file="$f" "$bin" "$steps" 1 Set >/dev/null 2>&1
        declare -A per=()
        for p in replay history last; do
            per[$p]=$(awk -v a="$(per_step "$f" "set_$p")" -v b="$(per_step "$f" "set_${p}_price")" 'BEGIN {printf "%.1f", a - b}')
        done
        rm -f "$f"
        awk -v r="${per[replay]}" -v h="${per[history]}" -v l="${per[last]}" 'BEGIN {
            printf "Set: replay %.1f, history %.1f (%.2fx), last row %.1f (%.2fx) instructions per step beyond the close alone\n",
                   r, h, h / r, l, l / r }'
        unset per
        continue
    fi
    valgrind --tool=callgrind --callgrind-out-file="$f" "$bin" "$steps" 1 "$t" >/dev/null 2>&1
    declare -A per=()
    for p in "${paths[@]}"; do per[$p]=$(per_step "$f" "$p"); done
    rm -f "$f"
    printf '%-16s' "$t"
    for p in "${paths[@]}"; do printf ' %9s' "${per[$p]}"; done
    for p in "${paths[@]:0:4}"; do
        printf ' %9s' "$(awk -v a="${per[$p]}" -v b="${per[loop]}" 'BEGIN {printf "%.2f", a / b}')"
    done
    printf '\n'
    unset per
done
