# Shared by tools/run and tools/test: install what is missing, then build.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALVORN_BUILD_DIR:-$repo/build}"

# Debian packages: building, running, and (for tools/test) the test layers.
build_packages=(cmake g++ make pkg-config git libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libsqlite3-dev libbrotli-dev libgtest-dev googletest
  binutils-mingw-w64-x86-64 rsync fonts-dejavu-core libsecret-1-dev glib-networking)
# dbus and gnome-keyring give the tests a private session bus with a secret service.
test_packages=(xvfb xauth webkit2gtk-driver xdotool x11-utils sqlite3 fonts-noto-color-emoji
  dbus gnome-keyring libsecret-tools)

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
