#!/usr/bin/env bash
# Automation recorded by hand from Velmora's editor in Ardour (Touch, then Write); see README.md.
# Usage: tools/daw/touch.sh BUNDLE [--tries N] [--timeout SECONDS]
exec python3 "$(dirname "$0")/touch.py" "$@"
