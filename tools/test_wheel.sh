#!/usr/bin/env bash
# Installs a wheel into a fresh venv, checks the oldest Linux it claims to run
# on and what its extension exports, and runs the example and the Python tests
# against it, from outside the checkout. The floor: the platform tags
# auditwheel gave the wheel are manylinux_2_28 or older, the extension asks
# for no glibc symbol version above 2.28, and for no libstdc++ symbol version
# (GLIBCXX_, CXXABI_) unless the wheel carries that runtime itself (objdump,
# from binutils, reads them). auditwheel has already bundled any library
# beyond the system's C and C++ runtimes. The exports: each extension's dynamic
# symbol table defines its entry point (PyInit_<module name>) and nothing else
# (nm, from binutils); so do those of the MODULEs, when given: the extensions
# as a build from source makes them (`pip install .`: no glibc floor, the C++
# runtime shared). The wheel holds one extension, _zorvik_revevo (the array
# face's native part is inside it), and no other; the venv gets numpy, pandas
# and pyarrow so that the array face's tests run, and the wheel's dask and ray
# extras so that the Dask face's and the sharded stream's do.
#
# Usage: tools/test_wheel.sh WHEEL [MODULE...]
# Environment: PYTHON (interpreter the venv is made from; default python3),
# ZV_WHEEL_VENV (the venv, made anew; default build/wheel-test-venv),
# ZV_GLIBC_FLOOR (the glibc the wheel must run on; default 2.28),
# ZV_PYTEST_WORKERS (pytest's processes, pytest-xdist's when above 1; default 1).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WHEEL=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
VENV=${ZV_WHEEL_VENV:-$ROOT/build/wheel-test-venv}
FLOOR=${ZV_GLIBC_FLOOR:-2.28}

# newer A B: whether version A is above version B.
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }

# check_exports MODULE: the dynamic symbols MODULE defines are its entry point
# (PyInit_ and the module name: the file name up to its first dot) and nothing else. Hidden visibility keeps the
# project's own names inside; what the C++ headers declare visible (the
# instantiations of std templates over plain types, their inline statics,
# GNU_UNIQUE objects among them) the version script cmake/extension.map makes
# local, as --exclude-libs does the wheel's static C++ runtime. The shared
# runtime the source build uses forces nothing out past the script: its
# symbols are the runtime library's own, which the module only imports. So
# no other name is allowed.
check_exports() {
  local defined others entry
  entry=PyInit_$(basename "$1" | cut -d. -f1)
  defined=$(nm -D --defined-only "$1" | awk '{print $NF}')
  others=$(grep -vx "$entry" <<<"$defined" || true)
  if [ -n "$others" ] || ! grep -qx "$entry" <<<"$defined"; then
    echo "$1 should export $entry and nothing else; it exports $(grep -c . <<<"$defined")" \
      "symbols, among them:" >&2
    head -n 20 <<<"$others" | c++filt >&2
    exit 1
  fi
  echo "$1 exports $entry alone"
}

# The tags are the last part of the file name: PLATFORM[.PLATFORM...].whl.
platforms=$(basename "$WHEEL" .whl | awk -F- '{print $NF}' | tr . ' ')
for tag in $platforms; do
  if [[ "$tag" =~ ^manylinux_([0-9]+)_([0-9]+)_ ]]; then
    if newer "${BASH_REMATCH[1]}.${BASH_REMATCH[2]}" "$FLOOR"; then
      echo "the wheel is tagged $tag: above the glibc $FLOOR floor" >&2
      exit 1
    fi
  elif [[ ! "$tag" =~ ^manylinux(1|2010|2014)_ ]]; then
    echo "the wheel is tagged $tag, not manylinux" >&2
    exit 1
  fi
done

rm -rf "$VENV"
"${PYTHON:-python3}" -m venv "$VENV"
# The wheel with its dask and ray extras (the Dask face's and the sharded stream's tests start
# local clusters), and polars (the array face reads its frames).
"$VENV/bin/python" -m pip --disable-pip-version-check install -q "$WHEEL[dask,ray]" pytest pytest-xdist numpy pandas \
  pyarrow polars

site=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
exts=("$site"/zorvik_revevo/*.so)
if [ "${exts[*]}" != "$(echo "$site"/zorvik_revevo/_zorvik_revevo*.so)" ] || [ ! -f "${exts[0]}" ]; then
  echo "the wheel should hold one extension, _zorvik_revevo; it holds: ${exts[*]##*/}" >&2
  exit 1
fi
# VERSION SYMBOL for every symbol the extensions take from another library.
refs=$(for ext in "${exts[@]}"; do objdump -T "$ext"; done | awk '/\*UND\*/ {v = $(NF - 1); gsub(/[()]/, "", v); print v, $NF}')
too_new=$(while read -r version symbol; do
  case "$version" in
    GLIBC_[0-9]*) if newer "${version#GLIBC_}" "$FLOOR"; then echo "$symbol@$version"; fi ;;
    GLIBCXX_* | CXXABI_*) if ! compgen -G "$site/zorvik_revevo.libs/libstdc++*" >/dev/null; then
                            echo "$symbol@$version"
                          fi ;;
  esac
done <<<"$refs")
if [ -n "$too_new" ]; then
  echo "the extensions ask for more than glibc $FLOOR, or for a libstdc++ the wheel does not carry:" $too_new >&2
  exit 1
fi
echo "platform tags: $platforms; the extensions' symbol versions:" \
  $(awk '$1 != "Base" {print $1}' <<<"$refs" | sort -u -V)

for module in "${exts[@]}" "${@:2}"; do check_exports "$module"; done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$VENV/bin/python" "$ROOT/examples/demo.py"
# In parallel, the tests of one kind of local cluster (Ray, Dask) stay on one
# worker (tests/python/conftest.py).
workers=${ZV_PYTEST_WORKERS:-1}
parallel=()
if [ "$workers" -gt 1 ]; then parallel=(-n "$workers" --dist loadgroup); fi
"$VENV/bin/python" -m pytest -q -p no:cacheprovider "${parallel[@]}" "$ROOT/tests/python"
