#!/usr/bin/env bash
# Sets up a virtual environment with the package built from this checkout and
# runs the demo. Needs a C++20 compiler and Python 3.10+ with its headers
# (Debian: g++ python3-dev python3-venv); CMake and ninja come from PyPI when
# missing. With ccache installed, a second run (from this or another clone)
# takes its objects from the cache: the build directory lies inside the
# checkout (build/examples) for that.
# Environment: VENV (default build/examples-venv), ZV_PROGRESS_SECONDS (default
# 30: how often the build prints a progress line; 0 for never), ZV_EXTRAS (the
# extras to install with the package, e.g. ZV_EXTRAS=arrays,polars; default
# arrays: numpy, which the README's examples of the array face, the live stream
# and the one-call functions need; ZV_EXTRAS= for none: the demo needs none).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VENV=${VENV:-$ROOT/build/examples-venv}
# shellcheck source=tools/logged.sh
. "$ROOT/tools/logged.sh"

if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
fi

[ -x "$VENV/bin/python" ] || python3 -m venv "$VENV"
"$VENV/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
mkdir -p "$ROOT/build"
echo "building the package and installing it into $VENV (log: build/examples-install.log)"
EXTRAS=${ZV_EXTRAS-arrays}
target=$ROOT
[ -z "$EXTRAS" ] || target="$ROOT[$EXTRAS]"
logged "$ROOT/build/examples-install.log" 1 "$VENV/bin/python" -m pip install -v \
  -C build-dir="$ROOT/build/examples" "$target"
"$VENV/bin/python" "$ROOT/examples/demo.py"
echo "the package is installed in $VENV${EXTRAS:+ with its extras $EXTRAS}; more of them:" \
  "ZV_EXTRAS=arrays,polars,dask,ray bash examples/run.sh (or $VENV/bin/pip install \"$ROOT[polars]\")"
