# Shared by tools/run and tools/test: install what is missing, then build.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALVORN_BUILD_DIR:-$repo/build}"

# Debian packages: building, running, and (for tools/test) the test layers.
build_packages=(cmake g++ make pkg-config git libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libsqlite3-dev libbrotli-dev libgtest-dev googletest
  binutils-mingw-w64-x86-64 rsync fonts-dejavu-core libsecret-1-dev glib-networking)
# dbus and gnome-keyring give the tests a private session bus with a secret service;
# openbox and wmctrl close a window as a desktop does.
test_packages=(xvfb xauth webkit2gtk-driver xdotool x11-utils sqlite3 fonts-noto-color-emoji openbox wmctrl
  dbus gnome-keyring libsecret-tools clang libclang-rt-14-dev)

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "Installing packages needs root: run this command as root (or with sudo)." >&2
    exit 1
  fi
}

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ ${#missing[@]} -gt 0 ]; then
    need_root
    echo "==> apt-get install ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  fi
}

npm_install() {
  cd "$repo"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "==> npm ci"
    npm ci --no-audit --no-fund
  fi
}

build_all() {
  echo "==> cmake build ($build)"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)"
}

# The libFuzzer targets, in a clang build of their own with every library
# instrumented; each runs for `seconds` from its seed corpus and fails on the
# first crash, leaving the input in `artifacts`.
fuzz_all() {  # fuzz_all <seconds per target> <artifacts folder>
  local seconds="$1" artifacts="$2" fuzz="$build/fuzz"
  echo "==> clang fuzz build ($fuzz)"
  CC=clang CXX=clang++ cmake -S "$repo" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_FUZZ=ON \
    -DHALVORN_BUILD_TESTS=OFF -DHALVORN_BUILD_WEB=OFF >/dev/null
  cmake --build "$fuzz" -j"$(nproc)" --target fuzz_bridge fuzz_headless >/dev/null
  mkdir -p "$artifacts"
  local target scratch
  for target in bridge headless; do
    scratch="$(mktemp -d)"  # new inputs go here, not into the seed corpus
    echo "==> fuzz_$target for ${seconds}s"
    "$fuzz/fuzz/fuzz_$target" "$scratch" "$repo/fuzz/corpus/$target" -max_total_time="$seconds" \
      -timeout=10 -detect_leaks=0 -artifact_prefix="$artifacts/$target-" 2>&1 | grep -vE '^(#[0-9]|"|#{6}|\s+NEW_FUNC)' || {
      rm -rf "$scratch"; return 1; }
    rm -rf "$scratch"
  done
}
