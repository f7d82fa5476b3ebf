#!/bin/sh
# The plug-in in a host without a screen, beside an X server it could reach, as a render script on a desktop
# machine (or a render server with a test display) holds it:
#   headless_display_test.sh <velmora_embedding_host> <Velmora.vst3> unset|named
# unset: DISPLAY is unset; named: DISPLAY names the server. The server runs as :0, the display a guess would reach,
# inside a private user, network and mount namespace of its own, so that it meets no other server on the machine
# and no other test's. While the host waits between its two rounds of playing (no editor open), the process must
# hold no connection to the server; then the server ends, and the host must carry on and finish. Nothing may be
# written into the host's HOME. Exits 77 (skipped) where no private namespace can be made.
set -u
host=$1
bundle=$2
mode=$3

if ! unshare -rnm true 2>/dev/null; then
    echo "no private user, network and mount namespace here: skipped"
    exit 77
fi

exec unshare -rnm sh -s "$host" "$bundle" "$mode" <<'INSIDE'
set -u
trap '' PIPE  # a host that already ended leaves the pipe to it without a reader
host=$1
bundle=$2
mode=$3
# The host and the bundle stay reachable wherever they were built (under /tmp too), through a private /mnt.
mount -t tmpfs none /mnt && mkdir /mnt/host /mnt/bundle || exit 1
mount --bind "$(dirname "$host")" /mnt/host && mount --bind "$bundle" /mnt/bundle || exit 1
host=/mnt/host/$(basename "$host")
bundle=/mnt/bundle
mount -t tmpfs none /tmp || exit 1
home=/tmp/home
mkdir -p "$home"

Xvfb :0 -nolisten tcp -screen 0 640x480x24 >/tmp/xvfb.log 2>&1 &
server=$!
waited=0
until [ -e /tmp/.X11-unix/X0 ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge 300 ]; then echo "the X server did not start"; exit 1; fi
done

connections() { ss -x | grep -c 'X11-unix/X0'; }

mkfifo /tmp/go
if [ "$mode" = named ]; then
    HOME=$home DISPLAY=:0 "$host" "$bundle" --headless </tmp/go >/tmp/host.out 2>&1 &
else
    HOME=$home env -u DISPLAY "$host" "$bundle" --headless </tmp/go >/tmp/host.out 2>&1 &
fi
hostpid=$!
exec 3>/tmp/go

waited=0
until grep -q '^ready$' /tmp/host.out 2>/dev/null; do
    if ! kill -0 $hostpid 2>/dev/null; then cat /tmp/host.out; echo "the host ended before it was ready"; exit 1; fi
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge 1200 ]; then cat /tmp/host.out; echo "the host was not ready in 120 s"; exit 1; fi
done

held=$(connections)
echo "DISPLAY $mode, no editor open: the host holds $held connection(s) to the X server on :0"

kill $server
wait $server 2>/dev/null
echo go >&3
exec 3>&-
wait $hostpid
status=$?
cat /tmp/host.out

written=$(find "$home" -type f | wc -l)
find "$home" -type f
echo "after the server ended the host exited with $status; $written file(s) written into its HOME"
[ "$held" -eq 0 ] && [ "$status" -eq 0 ] && grep -q '^carried on$' /tmp/host.out && [ "$written" -eq 0 ]
INSIDE
