#!/usr/bin/env bash
# Sets up a virtual environment with the package built from this checkout and
# runs the demo. Needs a C++20 compiler, CMake >= 3.26 (installed into the venv
# when missing) and oneTBB headers (Debian: libtbb-dev, installed when run as root).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VENV=${VENV:-$ROOT/build/examples-venv}

if ! [ -e /usr/include/oneapi/tbb.h ] && ! [ -e /usr/local/include/oneapi/tbb.h ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q libtbb-dev
  else
    echo "oneTBB headers not found: install libtbb-dev (Debian/Ubuntu) first" >&2
    exit 1
  fi
fi

[ -x "$VENV/bin/python" ] || python3 -m venv "$VENV"
"$VENV/bin/python" -m pip install -q --upgrade pip
"$VENV/bin/python" -m pip install "$ROOT"
"$VENV/bin/python" "$ROOT/examples/demo.py"
