#!/usr/bin/env bash
# The mixer strip's bypass on a held chord, recorded on an audio track; see README.md.
# Usage: tools/daw/bypass.sh BUNDLE [--tries N] [--timeout SECONDS]
exec python3 "$(dirname "$0")/bypass.py" "$@"
