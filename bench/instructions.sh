#!/usr/bin/env bash
# Instructions per update of a list of indicator types, counted by callgrind,
# next to the stored baseline (bench/instructions_baseline.txt) and the change
# in percent. Deterministic: the figures do not depend on the machine's load.
#
# For each type, bench/step_instructions.cpp (compiled -O3 -DNDEBUG
# -ffp-contract=off against the Release zorvik library of the measured tree)
# steps it STEPS times; the same driver building no indicator is subtracted
# and the difference divided by STEPS.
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
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) types+=("$1"); shift ;;
    esac
done
if ((${#types[@]} == 0)); then
    types=(Sma:20 Trima:20 Vwma:20 StdDev:20 BollingerBands:20,2 ZScore:20 Kurtosis:20
           LinearRegression:20 SharpeRatio:20,252 Beta:20 PearsonCorrelation:20
           MacdIndicator:12,26,9 Apo:12,26 Cci:20 Ema:20 Rsi:14 Atr:14)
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

# Instructions of one run of the driver.
count() {
    local f
    f=$(mktemp "$out/callgrind.XXXXXX")
    valgrind --tool=callgrind --callgrind-out-file="$f" "$driver" "$@" --steps "$steps" 2>/dev/null
    awk '/^summary:/ {print $2}' "$f"
    rm -f "$f"
}

baseline=$here/bench/instructions_baseline.txt
declare -A base=()
if [[ -f $baseline ]]; then
    while IFS=$'\t' read -r name value; do
        [[ $name == \#* || -z $name ]] && continue
        base[$name]=$value
    done <"$baseline"
fi

empty=$(count -)
printf '%-28s %10s %10s %8s\n' type "baseline" "now" change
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
    total=$(count "$name" "${params[@]}")
    per=$(awk -v a="$total" -v b="$empty" -v n="$steps" 'BEGIN {printf "%.1f", (a - b) / n}')
    was=${base[$label]:-}
    if [[ -n $was ]]; then
        change=$(awk -v a="$per" -v b="$was" 'BEGIN {printf "%+.1f %%", (a / b - 1) * 100}')
    else
        was=-; change=-
    fi
    printf '%-28s %10s %10s %8s\n' "$label" "$was" "$per" "$change"
    lines+=("$label"$'\t'"$per")
done

if ((write)); then
    {
        echo "# Instructions per update (bench/instructions.sh, $steps steps) at $(git -C "$src" rev-parse --short HEAD)"
        printf '%s\n' "${lines[@]}"
    } >"$baseline"
    echo "wrote $baseline"
fi
