#!/usr/bin/env bash
# Sets up and builds like ./build.sh, then runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR="${BUILD_DIR:-build}"
./build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
