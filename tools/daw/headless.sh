#!/bin/sh
# A headless Ardour (ardour7-lua, DISPLAY unset) playing a session with Velmora beside an X server that runs as :0,
# the display a guess would reach; the server ends while the script runs. Does the DAW hold a connection to that
# server, and does it carry on and save? The server and ardour7-lua run in a private user, network and mount
# namespace, so no other X server on the machine is met or disturbed. See README.md.
# Usage: tools/daw/headless.sh BUNDLE [--tries N]
bundle=$(cd "$1" && pwd)
tries=3
[ "${2:-}" = "--tries" ] && tries=$3
carried=0
for n in $(seq 1 "$tries"); do
    line=$(timeout 300 unshare -rnm sh -s "$bundle" <<'INSIDE'
bundle=$1
trap '' PIPE
# The bundle stays reachable wherever it lies (under /tmp too), through a private /mnt.
mount -t tmpfs none /mnt && mkdir /mnt/bundle && mount --bind "$bundle" /mnt/bundle || exit 1
bundle=/mnt/bundle
mount -t tmpfs none /tmp
r=/tmp/r; mkdir -p $r/home $r/config/ardour7 $r/cache $r/vst3 $r/lua
ln -s "$bundle" $r/vst3/Velmora.vst3
cat > $r/config/ardour7/config <<'X'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
X
export HOME=$r/home XDG_CONFIG_HOME=$r/config XDG_CACHE_HOME=$r/cache VST3_PATH=$r/vst3
unset DISPLAY
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q $r/vst3/Velmora.vst3 >/dev/null 2>&1
cat > $r/lua/s.lua <<'X'
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("/tmp/r/sess", "take", 48000)
assert(s, "no session")
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
    true, ARDOUR.PluginInfo(), nil, nil, 1, "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
for t in tl:iter() do
  local p = ARDOUR.LuaAPI.new_plugin(s, "Velmora", ARDOUR.PluginType.VST3, "")
  assert(not p:isnil(), "no Velmora")
  t:add_processor_by_index(p, 0, nil, true)
end
print("ready")
io.stdout:flush()
while true do local f = io.open("/tmp/go") if f then f:close() break end os.execute("sleep 0.2") end
s:save_state("", false, false, false, false, false)
close_session()
print("carried on")
X
Xvfb :0 -nolisten tcp >/tmp/xvfb.log 2>&1 &
server=$!
until [ -e /tmp/.X11-unix/X0 ]; do sleep 0.1; done
ardour7-lua $r/lua/s.lua > /tmp/lua.out 2>&1 &
lua=$!
n=0
until grep -q '^ready' /tmp/lua.out; do
    sleep 0.2
    n=$((n + 1))
    if [ $n -gt 300 ] || ! kill -0 $lua 2>/dev/null; then echo "no result: the session did not start"; exit 1; fi
done
sleep 1
echo "held $(ss -x | grep -c X11-unix/X0) connection(s) to :0 while the session played;"
kill $server; wait $server 2>/dev/null
sleep 1
touch /tmp/go
wait $lua; st=$?
echo "ardour7-lua exited with $st after the server ended;"
grep -E "carried on|X connection" /tmp/lua.out || echo "(no last line)"
INSIDE
)
    line=$(echo "$line" | tr '\n' ' ')
    echo "  headless try $n: $line"
    case "$line" in *"exited with 0"*"carried on"*) carried=$((carried + 1)) ;; esac
done
echo "headless: ardour7-lua with DISPLAY unset carried on and saved after the X server on :0 ended in $carried of $tries tries"
