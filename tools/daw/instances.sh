#!/usr/bin/env bash
# Two instances: does removing one freeze the other's editor; see README.md.
# Usage: tools/daw/instances.sh BUNDLE [--tries N] [--timeout SECONDS]
exec python3 "$(dirname "$0")/instances.py" "$@"
