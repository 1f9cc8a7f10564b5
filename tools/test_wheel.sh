#!/usr/bin/env bash
# Installs a wheel into a fresh venv, checks the oldest Linux it claims to run
# on, and runs the example and the Python tests against it, from outside the
# checkout. The floor: the platform tags auditwheel gave the wheel are
# manylinux_2_28 or older, the extension asks for no glibc symbol version
# above 2.28, and for no libstdc++ symbol version (GLIBCXX_, CXXABI_) unless
# the wheel carries that runtime itself (objdump, from binutils, reads them). auditwheel has already bundled any
# library beyond the system's C and C++ runtimes; oneTBB, which the engine
# used to link, is hidden as a machine without it would be: in a private mount
# namespace an empty file is bind-mounted over every libtbb* the dynamic
# loader knows of.
#
# Usage: tools/test_wheel.sh WHEEL
# Environment: PYTHON (interpreter the venv is made from; default python3),
# ZV_WHEEL_VENV (the venv, made anew; default build/wheel-test-venv),
# ZV_GLIBC_FLOOR (the glibc the wheel must run on; default 2.28).
# The namespace needs root, or unprivileged user namespaces; where neither is
# available the tests still run, against the wheel with oneTBB visible, and a
# note says so (under CI=true that is an error instead).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WHEEL=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
VENV=${ZV_WHEEL_VENV:-$ROOT/build/wheel-test-venv}
FLOOR=${ZV_GLIBC_FLOOR:-2.28}

# newer A B: whether version A is above version B.
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }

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
"$VENV/bin/python" -m pip --disable-pip-version-check install -q "$WHEEL" pytest

site=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
ext=$(echo "$site"/zorvik_revevo/_zorvik_revevo*.so)
# VERSION SYMBOL for every symbol the extension takes from another library.
refs=$(objdump -T "$ext" | awk '/\*UND\*/ {v = $(NF - 1); gsub(/[()]/, "", v); print v, $NF}')
too_new=$(while read -r version symbol; do
  case "$version" in
    GLIBC_[0-9]*) if newer "${version#GLIBC_}" "$FLOOR"; then echo "$symbol@$version"; fi ;;
    GLIBCXX_* | CXXABI_*) if ! compgen -G "$site/zorvik_revevo.libs/libstdc++*" >/dev/null; then
                            echo "$symbol@$version"
                          fi ;;
  esac
done <<<"$refs")
if [ -n "$too_new" ]; then
  echo "the extension asks for more than glibc $FLOOR, or for a libstdc++ the wheel does not carry:" $too_new >&2
  exit 1
fi
echo "platform tags: $platforms; the extension's symbol versions:" \
  $(awk '$1 != "Base" {print $1}' <<<"$refs" | sort -u -V)

# The files to cover: what ldconfig lists and what the usual library
# directories hold, with symlinks resolved.
mapfile -t tbb_files < <(
  { PATH=$PATH:/usr/sbin:/sbin ldconfig -p 2>/dev/null | awk '/libtbb/ {print $NF}' || true
    ls -d /lib/*/libtbb* /lib/libtbb* /usr/lib/*/libtbb* /usr/lib/libtbb* \
          /usr/local/lib/libtbb* /usr/local/lib/*/libtbb* 2>/dev/null || true
  } | xargs -r realpath -e 2>/dev/null | sort -u
)

# Runs inside the namespace: covers the files, checks they are gone for the
# loader, then runs the example and pytest from a directory outside the checkout.
inner=$(cat <<'EOF'
set -euo pipefail
venv=$1 root=$2 empty=$3
shift 3
for f in "$@"; do mount --bind "$empty" "$f"; done
if "$venv/bin/python" -c 'import ctypes; ctypes.CDLL("libtbb.so.12")' 2>/dev/null; then
  echo "the system oneTBB is still loadable: not hidden" >&2
  exit 1
fi
echo "system oneTBB hidden (${#} files covered: $*)"
ext=$(echo "$venv"/lib/python3*/site-packages/zorvik_revevo/_zorvik_revevo*.so)
ldd "$ext" | grep -i tbb || true
cd "$(dirname "$empty")"
"$venv/bin/python" "$root/examples/demo.py"
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python"
EOF
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: >"$scratch/empty"

ns=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] || ns+=(--map-root-user)
if "${ns[@]}" true 2>/dev/null; then
  "${ns[@]}" bash -c "$inner" inner "$VENV" "$ROOT" "$scratch/empty" "${tbb_files[@]}"
elif [ "${CI:-}" = true ]; then
  echo "cannot make a private mount namespace to hide the system oneTBB" >&2
  exit 1
else
  echo "note: no private mount namespace here (needs root or unprivileged user namespaces):"
  echo "      testing the wheel with the system oneTBB visible"
  (cd "$scratch" && "$VENV/bin/python" "$ROOT/examples/demo.py" &&
    "$VENV/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/tests/python")
fi
