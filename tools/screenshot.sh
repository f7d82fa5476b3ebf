#!/usr/bin/env bash
# Renews the README's pictures of the editor (docs/editor.png, docs/editor-advanced.png) from the real editor under
# Xvfb. Run from anywhere after a build:   tools/screenshot.sh        (BUILD_DIR=... for another build tree)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target velmora_screenshot
xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD_DIR/tools/velmora_screenshot" docs
