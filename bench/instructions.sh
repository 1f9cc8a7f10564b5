#!/usr/bin/env bash
# Instructions and mispredicted conditional branches per update of a list of
# indicator types, counted by callgrind (branch simulation on), on two
# series: a random walk whose values never repeat, and tick-like prices on a
# 0.01 grid where half the closes repeat the one before. Shown next to the
# stored baseline (bench/instructions_baseline.txt), with the change of the
# instructions in percent and, on the tick series, the mispredicts above the
# walk's; and on the walk again, a block at a time ("block": the bars as
# columns, run() over blocks of 512 steps writing every output into rows, as
# the array face and the one-call functions step a symbol). Deterministic:
# the figures do not depend on the machine's load.
#
# For each type and series, bench/step_instructions.cpp (compiled -O3
# -DNDEBUG -ffp-contract=off against the Release zorvik library of the
# measured tree) steps it STEPS times; the same driver building no indicator
# is subtracted and the difference divided by STEPS.
#
# Usage: bench/instructions.sh [--rev REV] [--write-baseline] [--steps N] [TYPE[:P,P...] ...]
#   --rev REV          measure revision REV (built in a temporary git worktree
#                      under build/), with this tree's driver
#   --write-baseline   store the figures as bench/instructions_baseline.txt
#   TYPE:P,P           the types to measure (default: the list below), e.g. Beta:20
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

rev=""
write=0
steps=200000
types=()
while (($#)); do
    case $1 in
        --rev) rev=$2; shift 2 ;;
        --write-baseline) write=1; shift ;;
        --steps) steps=$2; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) types+=("$1"); shift ;;
    esac
done
if ((${#types[@]} == 0)); then
    types=(Sma:20 Trima:20 Vwma:20 StdDev:20 BollingerBands:20,2 ZScore:20 Kurtosis:20
           LinearRegression:20 SharpeRatio:20,252 Beta:20 PearsonCorrelation:20
           MacdIndicator:12,26,9 Apo:12,26 Cci:20 Ema:20 Rsi:14 Atr:14
           Adx:14 Kama:10,2,30 MidPoint:10 T3:5,0.7 Obv Stochastic:14,3 WilliamsR:14 Donchian:20)
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

# The tree to measure: this one, or REV checked out in a worktree of its own.
src=$here
tag=head
if [[ -n $rev ]]; then
    tag=$(git rev-parse --short=12 "$rev^{commit}")
    src=$here/build/instr-src-$tag
    [[ -d $src ]] || git worktree add --detach "$src" "$tag" >/dev/null
fi
out=$here/build/instr-$tag
launcher=$(command -v ccache || true)
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_PYTHON=OFF -DZV_BUILD_TESTS=OFF \
      -DZV_SANITIZE=OFF -DZV_UNITY=OFF ${launcher:+"-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"} >/dev/null
cmake --build "$out" --target zorvik -j "${JOBS:-4}" >/dev/null
driver=$out/step_instructions
"${CXX:-c++}" -std=c++20 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -Wall -Wextra -Werror \
    -I"$src/src" -I"$out/generated" "$here/bench/step_instructions.cpp" "$out/libzorvik.a" -o "$driver"

series=(walk ticks block)

# The driver's arguments of a series.
series_args() {
    case $1 in
        block) echo "--series walk --path block" ;;
        *) echo "--series $1 --path step" ;;
    esac
}

# Instructions and mispredicted conditional branches of one run of the
# driver: "Ir Bcm".
count() {
    local f
    f=$(mktemp "$out/callgrind.XXXXXX")
    valgrind --tool=callgrind --branch-sim=yes --callgrind-out-file="$f" "$driver" "$@" --steps "$steps" 2>/dev/null
    awk '/^events:/ {for (i = 2; i <= NF; ++i) col[$i] = i}
         /^summary:/ {print $col["Ir"], $col["Bcm"]}' "$f"
    rm -f "$f"
}

# Baseline lines: label, series, instructions, mispredicts (tab-separated).
baseline=$here/bench/instructions_baseline.txt
declare -A base_ir=() base_bcm=()
if [[ -f $baseline ]]; then
    while IFS=$'\t' read -r name s ir bcm; do
        [[ $name == \#* || -z $name || -z ${bcm:-} ]] && continue
        base_ir[$name/$s]=$ir
        base_bcm[$name/$s]=$bcm
    done <"$baseline"
fi

declare -A empty=()
for s in "${series[@]}"; do
    read -ra args <<<"$(series_args "$s")"
    empty[$s]=$(count - "${args[@]}")
done

printf '%-24s %-6s %10s %10s %8s   %11s %8s %11s\n' type series "instr base" now change "mispr. base" now "over walk"
lines=()
for t in "${types[@]}"; do
    name=${t%%:*}
    params=()
    label=$name
    if [[ $t == *:* ]]; then
        IFS=, read -ra params <<<"${t#*:}"
        label="$name(${t#*:})"
        label=${label//,/, }
    fi
    walk_bcm=""
    first=$label
    for s in "${series[@]}"; do
        read -ra args <<<"$(series_args "$s")"
        read -r ir bcm <<<"$(count "$name" "${params[@]}" "${args[@]}")"
        read -r eir ebcm <<<"${empty[$s]}"
        per_ir=$(awk -v a="$ir" -v b="$eir" -v n="$steps" 'BEGIN {printf "%.1f", (a - b) / n}')
        per_bcm=$(awk -v a="$bcm" -v b="$ebcm" -v n="$steps" 'BEGIN {printf "%.2f", (a - b) / n}')
        was_ir=${base_ir[$label/$s]:-}
        was_bcm=${base_bcm[$label/$s]:--}
        if [[ -n $was_ir ]]; then
            change=$(awk -v a="$per_ir" -v b="$was_ir" 'BEGIN {printf "%+.1f %%", (a / b - 1) * 100}')
        else
            was_ir=-; change=-
        fi
        over=""
        if [[ -z $walk_bcm ]]; then
            walk_bcm=$per_bcm
        elif [[ $s == ticks ]]; then
            over=$(awk -v a="$per_bcm" -v b="$walk_bcm" 'BEGIN {printf "%+.2f", a - b}')
        fi
        printf '%-24s %-6s %10s %10s %8s   %11s %8s %11s\n' "$first" "$s" "$was_ir" "$per_ir" "$change" \
            "$was_bcm" "$per_bcm" "$over"
        first=""
        lines+=("$label"$'\t'"$s"$'\t'"$per_ir"$'\t'"$per_bcm")
    done
done

if ((write)); then
    {
        echo "# Per update (bench/instructions.sh, $steps steps) at $(git -C "$src" rev-parse --short HEAD):"
        echo "# type, series, instructions, mispredicted conditional branches"
        printf '%s\n' "${lines[@]}"
    } >"$baseline"
    echo "wrote $baseline"
fi
