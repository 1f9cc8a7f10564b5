#!/usr/bin/env bash
# Compares every value of every indicator type, as exact bits, between two
# builds of the indicator library (tools/value_dump.cpp).
#
#   tools/compare_values.sh REV_A REV_B [--canon-nan]
#
# REV_A and REV_B are git revisions of this repository (be1bde0, main, a
# branch) or source directories (`.` or /path/to/another/worktree: the files
# as they are there, uncommitted changes included). Each is built under
# build/values/ of this checkout, or $ZV_VALUES_DIR (Release, ccache, -j4 or
# $JOBS, only the `zorvik` library), the dump tool of this checkout is
# compiled against its headers, and both dumps run on the contract rows of
# REV_B. Prints the differing type/series lines, the
# first differing step of the first few of them, and "N lines, M differ";
# exits 1 when any line differs. Every step of one type:
#   build/values/<name>/value_dump ROWS_DIR --type Sma [--series ticks0.01]
set -euo pipefail

usage() { echo "usage: $0 REV_A REV_B [--canon-nan]" >&2; exit 2; }
[[ $# -ge 2 && $# -le 3 ]] || usage
extra=()
if [[ $# -eq 3 ]]; then [[ $3 == --canon-nan ]] || usage; extra=(--canon-nan); fi

here=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
tool_src=$here/tools/value_dump.cpp
out=${ZV_VALUES_DIR:-$here/build/values}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-4}
# Every tree is built at $out/NAME/build from $out/NAME/src: with paths taken
# relative to $out, the files two revisions share are compiled once.
export CCACHE_BASEDIR=$out

# Sets src and name for a revision or a directory.
source_of() {
    local rev=$1
    if [[ -d $rev && -f $rev/CMakeLists.txt ]]; then
        # A copy of its files (tracked and untracked, not ignored), so that
        # every build's paths look alike to ccache.
        local dir
        dir=$(cd "$rev" && pwd)
        name=tree-$(echo "$dir" | tr '/' '_' | sed 's/^_//')
        src=$out/$name/src
        rm -rf "$src" && mkdir -p "$src"
        (cd "$dir" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -x -C "$src"
        return
    fi
    local sha
    sha=$(git -C "$here" rev-parse --verify --quiet "$rev^{commit}") || { echo "not a revision or source tree: $rev" >&2; exit 2; }
    name=rev-${sha:0:12}
    src=$out/$name/src
    if [[ ! -f $src/CMakeLists.txt ]]; then
        rm -rf "$src" && mkdir -p "$src"
        git -C "$here" archive "$sha" | tar -x -C "$src"
    fi
}

# Builds the library of a source tree and the dump tool against it; sets dump.
build_one() {
    local src=$1 dir=$out/$2
    cmake -S "$src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_PYTHON=OFF \
        -DZV_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$dir.cmake.log" 2>&1 ||
        { cat "$dir.cmake.log" >&2; exit 1; }
    cmake --build "$dir/build" --target zorvik -j "$jobs" >"$dir.build.log" 2>&1 ||
        { tail -50 "$dir.build.log" >&2; exit 1; }
    ccache c++ -std=c++20 -O2 -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math \
        -I"$src/src" -I"$dir/build/generated" "$tool_src" "$dir/build/libzorvik.a" -o "$dir/value_dump"
    dump=$dir/value_dump
}

source_of "$1"; src_a=$src; name_a=$name
source_of "$2"; src_b=$src; name_b=$name
rows=$src_b/tests/contract
start=$SECONDS
echo "building $1 ($name_a) and $2 ($name_b) under $out" >&2
mkdir -p "$out/$name_a" "$out/$name_b"
build_one "$src_a" "$name_a"; dump_a=$dump
build_one "$src_b" "$name_b"; dump_b=$dump
echo "built in $((SECONDS - start)) s; dumping" >&2
"$dump_a" "$rows" "${extra[@]}" >"$out/$name_a.dump"
"$dump_b" "$rows" "${extra[@]}" >"$out/$name_b.dump"

# Lines are "row | series | hash | counts"; compare them by row and series.
diffs=$out/$name_a-vs-$name_b.diff
n=$(wc -l <"$out/$name_a.dump")
if [[ $n -ne $(wc -l <"$out/$name_b.dump") ]]; then
    echo "the dumps have different line counts: $n and $(wc -l <"$out/$name_b.dump")"
fi
diff <(sort "$out/$name_a.dump") <(sort "$out/$name_b.dump") | grep '^[<>]' >"$diffs" || true
m=$(cut -c3- "$diffs" | awk -F' [|] ' '{print $1 " | " $2}' | sort -u | wc -l)
if [[ $m -gt 0 ]]; then
    echo "differing lines (< $1, > $2):"
    sort -t'|' -k1,2 -s "$diffs"
    echo
    echo "differing rows:"
    cut -c3- "$diffs" | awk -F' [|] ' '{print $1}' | sort -u | tr '\n' ',' | sed 's/,$/\n/;s/,/, /g'
    echo
    # The first differing step of the first few differing lines.
    cut -c3- "$diffs" | awk -F' [|] ' '$1 != "@inputs" {print $1 "|" $2}' | sort -u | head -5 |
        while IFS='|' read -r row series; do
            type=${row%% *}
            first=$(diff <("$dump_a" "$rows" --type "$type" --series "$series" "${extra[@]}") \
                         <("$dump_b" "$rows" --type "$type" --series "$series" "${extra[@]}") | head -4 || true)
            echo "first difference of $type on $series:"
            echo "$first"
        done
fi
echo "$n lines, $m differ ($((SECONDS - start)) s)"
[[ $m -eq 0 ]]
