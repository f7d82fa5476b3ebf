#!/usr/bin/env bash
# Installs what the project needs (Debian 12, as root; idempotent) and builds Velmora.vst3 and its tests.
#   ./build.sh            Release build in build/
#   BUILD_DIR=... BUILD_TYPE=... ./build.sh
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    juce-modules-source g++ cmake ninja-build pkg-config git patch
    libgtest-dev libgmock-dev libbenchmark-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxtst-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev fonts-dejavu-core
    ccache xvfb xauth imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${BUILD_DIR:-build}"
BUILD_TYPE="${BUILD_TYPE:-Release}"
export CCACHE_SLOPPINESS=time_macros
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${VELMORA_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)"

# A DAW on Linux finds per-user VST3 plug-ins in ~/.vst3.
bundle="$BUILD_DIR/plugin/Velmora_artefacts/$BUILD_TYPE/VST3/Velmora.vst3"
if [ -d "$bundle" ] && [ "${VELMORA_NO_INSTALL:-0}" != "1" ]; then
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Velmora.vst3"
    cp -r "$bundle" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/Velmora.vst3"
fi
