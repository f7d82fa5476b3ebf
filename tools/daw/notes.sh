#!/usr/bin/env bash
# Notes that end as they start: zero-length notes and fast strikes through Ardour's MIDI path; see README.md.
# Usage: tools/daw/notes.sh BUNDLE [--tries N] [--timeout SECONDS] [--no-control]
exec python3 "$(dirname "$0")/notes.py" "$@"
