#!/usr/bin/env bash
# Whether the DAW keeps its keys after a click in Velmora's editor; see README.md.
# Usage: tools/daw/keys.sh BUNDLE [--tries N] [--timeout SECONDS]
exec python3 "$(dirname "$0")/keys.py" "$@"
