#!/usr/bin/env bash
# REVERB ridden by hand from Velmora's editor over a lane that already plays (Touch, Latch, Play); see README.md.
# Usage: tools/daw/ride.sh BUNDLE [--buffer 64|1024] [--tries N] [--timeout SECONDS]
exec python3 "$(dirname "$0")/ride.py" "$@"
