#!/usr/bin/env bash
# Does the editor fit the screen (4K with Ardour at 200 %, a laptop, a control); see README.md.
# Usage: tools/daw/screen.sh BUNDLE [--tries N] [--timeout SECONDS]
exec python3 "$(dirname "$0")/screen.py" "$@"
