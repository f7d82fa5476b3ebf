"""Notes that end as they start: one key's note-on and note-off sent together (a zero-length note), and one key struck
fast, through Ardour's own MIDI path, headless. Each run ends with the key (or the sustain pedal) released; 2 s later
the synth's level tells whether a note still sounds.

A MIDI track without an instrument ("Keys") feeds the synth's track; Lua writes the events into it with
write_immediate_event, so events written within one cycle reach the synth together, at one sample position, where
Ardour puts note-offs before note-ons. A Lua processor right after the synth keeps the peak since its last read.
Each run is preceded by all-notes-off and a wait for silence; a held note first shows whether the synth sustains (so
a note that still sounds 2 s after its release means a hanging note, not a long one). Ardour's own synth (ACE
Reasonable Synth, LV2) runs the same script as a control; its notes fade while held, which the summary says."""
import os
import sys

import dawlib
from dawlib import Daw, log

KEY = 60
# (case, what Lua does for one run): strikes are (count, gap in ms, pedal held through them).
CASES = [
    ("together", (20, None, False)),
    ("strikes 5 ms, pedal up", (40, 5, False)),
    ("strikes 5 ms, pedal down", (40, 5, True)),
    ("strikes 10 ms, pedal up", (40, 10, False)),
    ("strikes 10 ms, pedal down", (40, 10, True)),
]
SOUNDING_DB = -60.0  # a hanging note of the default sound sits near -9 dB; a finished one below -90 dB

METER = """
ardour { ["type"] = "dsp", name = "Velmora Check Level", category = "Utility", license = "MIT", author = "Velmora",
         description = [[The audio's peak since the last read, for the DAW checks.]] }
function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end
function dsp_init (rate) self:shmem():allocate(1) self:shmem():clear() end
function dsp_run (ins, outs, n_samples)
  local peak = self:shmem():to_float(0):array()
  local p = peak[1]
  for c = 1, #ins do
    if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector(outs[c], ins[c], n_samples) end
    p = ARDOUR.DSP.compute_peak(ins[c], n_samples, p)
  end
  peak[1] = p
end
"""


def lua_script(session_dir, control, runs):
    synth_setup = ("""
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
    false, ARDOUR.PluginInfo(), nil, nil, 1, "Control", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local synth = tl:front()
local p = ARDOUR.LuaAPI.new_plugin(s, "ACE Reasonable Synth", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "no ACE Reasonable Synth")
synth:add_processor_by_index(p, 0, nil, true)
""" if control else """
local synth = s:route_by_name("Synth")
""")
    cases = ",\n".join(f'  {{ "{name}", {n}, {gap if gap is not None else -1}, {"true" if pedal else "false"} }}'
                       for name, (n, gap, pedal) in CASES)
    return f"""
local function WRITE(s) io.stdout:write(s) io.stdout:flush() end
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("{session_dir}", "take")
assert(s, "no session")
{synth_setup}
local meter = ARDOUR.LuaAPI.new_luaproc(s, "Velmora Check Level")
assert(not meter:isnil(), "no level processor")
synth:add_processor_by_index(meter, 1, nil, true)
local peak = meter:to_insert():plugin(0):to_luaproc():shmem():to_float(0):array()

local kl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    false, ARDOUR.PluginInfo(), nil, nil, 1, "Keys", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local keys = kl:front()
keys:output():disconnect_all(nil)
synth:input():disconnect_all(nil)
keys:output():connect(keys:output():midi(0), synth:input():midi(0):name(), nil)
local track = keys:to_track():to_midi_track()
local parser = ARDOUR.RawMidiParser()
local function send(a, b, c)
  parser:reset()
  for _, x in ipairs({{a, b, c}}) do
    if parser:process_byte(x) then
      track:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end
local function sleep_ms(ms) ARDOUR.LuaAPI.usleep(math.floor(ms * 1000)) end
-- The peak in dB over the next ms milliseconds.
local function level(ms)
  peak[1] = 0
  sleep_ms(ms)
  local p = peak[1]
  if p <= 0 then return -200 end
  return 20 * math.log(p, 10)
end
local function quiet()
  send(0xB0, 64, 0) send(0xB0, 123, 0)
  for i = 1, 40 do if level(100) < -90 then return end end
end

sleep_ms(500)
quiet()
send(0x90, {KEY}, 100)
local struck = level(300)
sleep_ms(1700)
WRITE(string.format("held %.1f %.1f\\n", struck, level(200)))
send(0x80, {KEY}, 0)
quiet()

local cases = {{
{cases}
}}
for _, c in ipairs(cases) do
  local name, count, gap, pedal = c[1], c[2], c[3], c[4]
  for run = 1, {runs} do
    quiet()
    if pedal then send(0xB0, 64, 127) sleep_ms(50) end
    for i = 1, count do
      if gap < 0 then
        send(0x90, {KEY}, 100) send(0x80, {KEY}, 0)
        sleep_ms(100)
      else
        send(0x90, {KEY}, 100) sleep_ms(gap / 2) send(0x80, {KEY}, 0) sleep_ms(gap / 2)
      end
    end
    if pedal then sleep_ms(100) send(0xB0, 64, 0) end
    sleep_ms(2000)
    WRITE(string.format("run %s|%d|%.1f\\n", name, run, level(200)))
  end
end
quiet()
close_session()
"""


def run_synth(bundle, control, runs, limit):
    with Daw(bundle, name="notes", lua_window=False) as d:
        d.scan()
        d.make_session(1)
        scripts = os.path.join(d.root, "config", "ardour7", "scripts")
        os.makedirs(scripts, exist_ok=True)
        with open(os.path.join(scripts, "velmora_check_level.lua"), "w") as f:
            f.write(METER)
        script = os.path.join(d.root, "lua", "notes.lua")
        with open(script, "w") as f:
            f.write(lua_script(d.session_dir, control, runs))
        env = dict(d.env, DISPLAY=":1997")  # no X server: the plug-in must not find one
        code, out = dawlib.run_limited(["ardour7-lua", script], env, limit)
        with open(os.path.join(d.root, "lua.log"), "a") as f:
            f.write(out)
        held = None
        levels = {name: [] for name, _ in CASES}
        for line in out.splitlines():
            if line.startswith("held "):
                held = tuple(float(x) for x in line.split()[1:3])
            elif line.startswith("run "):
                name, _, db = line[4:].split("|")
                levels[name].append(float(db))
        if held is None:
            raise RuntimeError("ardour7-lua played nothing (exit %s): %s" % (code, out.strip()[-300:]))
        return held, levels


def main():
    a = dawlib.arguments(__doc__, 4, 600, tries_help="runs of each case, per synth",
                         more=lambda ap: ap.add_argument("--no-control", action="store_true",
                                                         help="skip Ardour's own synth"))
    synths = [("Velmora", False)] + ([] if a.no_control else [("ACE Reasonable Synth", True)])
    for label, control in synths:
        try:
            with dawlib.try_limit(a.timeout):
                held, levels = run_synth(a.bundle, control, a.tries, a.timeout - 30)
        except Exception as e:
            log(f"  {label}: no result ({type(e).__name__}: {e})")
            continue
        log(f"  {label}: a held note: {held[0]:.1f} dB in its first 0.3 s, {held[1]:.1f} dB 2 s after its note-on")
        for name, _ in CASES:
            got = levels[name]
            log(f"  {label}, {name}: level 2 s after the last release, per run: "
                + ", ".join(f"{db:.1f} dB" for db in got))
        for name, _ in CASES:
            got = levels[name]
            hung = sum(1 for db in got if db > SOUNDING_DB)
            log(f"notes: {label}: {name}: a note still sounding 2 s after the last release in {hung} of {len(got)} runs")
        if held[1] <= SOUNDING_DB:
            log(f"notes: {label}: its held note has faded by itself 2 s after its note-on: its runs cannot show a "
                f"hanging note")
    return 0


if __name__ == "__main__":
    sys.exit(main())
