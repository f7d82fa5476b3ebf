#!/usr/bin/env bash
# Ardour's own preset of Velmora saved and loaded, headless and in the GUI; see README.md.
# Usage: tools/daw/presets.sh BUNDLE [--tries N] [--timeout SECONDS]
exec python3 "$(dirname "$0")/presets.py" "$@"
