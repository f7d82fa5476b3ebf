#!/usr/bin/env bash
# Installs what the DAW checks need: Ardour 7 (GUI, Lua shell, VST3 scanner), a virtual X server, a small window
# manager (without one, plug-in windows get no frame and focus behaves unlike a desktop), and the X tools the checks
# drive and read the screen with. Safe to run again: it installs only what is missing.
set -euo pipefail
need=()
for p in ardour openbox xdotool x11-utils x11-xserver-utils xvfb imagemagick python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
else
    echo "everything needed is installed"
fi
for t in ardour ardour7-lua Xvfb openbox xdotool xwininfo xprop xrdb import convert python3; do
    command -v "$t" >/dev/null || { echo "missing after install: $t" >&2; exit 1; }
done
test -x /usr/lib/ardour7/ardour-vst3-scanner || { echo "missing: /usr/lib/ardour7/ardour-vst3-scanner" >&2; exit 1; }
