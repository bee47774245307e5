# Debian packages the project needs; sourced by the run and test scripts.
# ensure_packages PKG...: installs the missing ones with apt-get when root,
# otherwise prints the apt-get line and fails.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null || {
            echo "apt-get could not install: ${missing[*]}" >&2
            return 1
        }
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
}

BUILD_PACKAGES=(cmake make g++ pkg-config libenki-dev libboost-dev nlohmann-json3-dev libcli11-dev libzstd-dev libopencv-dev libopencv-contrib-dev libapriltag-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev chromium nodejs curl)
# The Windows program: Debian's MinGW-w64 cross compiler (POSIX threads),
# Wine to run it and its tests, GoogleTest's sources to build them for it.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 googletest)
# Debian packs npm apart from nodejs; other builds of nodejs bring their own.
command -v npm >/dev/null 2>&1 || TEST_PACKAGES+=(npm)

# ensure_node_package DIR PKG: installs an npm package into DIR/node_modules
# unless it is there already (the browser test's driver, playwright-core;
# the MCAP reader @mcap/core and the zstd decoder fzstd for the MCAP test).
ensure_node_package() {
    [ -d "$1/node_modules/$2" ] && return 0
    mkdir -p "$1"
    echo "Installing $2 with npm into $1"
    (cd "$1" && npm install --no-audit --no-fund --silent "$2" >/dev/null) || {
        echo "npm could not install $2" >&2
        return 1
    }
}
