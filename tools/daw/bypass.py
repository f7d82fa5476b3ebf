"""The bypass in Ardour's mixer strip, switched while Velmora plays a held chord: Velmora's output recorded on an audio
track and read sample by sample. Per try, headless (ardour7-lua on the Dummy backend, in real time): a C major chord
struck on the track's MIDI input as live notes, the strip's bypass switched on and off five times, then six times in
0.6 s, then once more with the chord released while bypassed. Printed: the largest sample-to-sample step across each
toggle against the chord's own largest step, the chord's level before and after, and what sounds after the bypass
that held the release."""
import math
import os
import re
import struct

import dawlib
from dawlib import Daw, log

CHORD = (60, 64, 67)
RATE = 48000
SILENT_RUN = 240  # exact zeros this long (5 ms) are the bypass's silence, not a sound crossing zero


def lua_script(session_dir):
    notes_on = "\n".join(f"send(0x90, {k}, 100)" for k in CHORD)
    notes_off = "\n".join(f"send(0x80, {k}, 0)" for k in CHORD)
    return f"""
local function WRITE(s) io.stdout:write(s) io.stdout:flush() end
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("{session_dir}", "take")
assert(s, "no session")
local synth = s:route_by_name("Synth")
local insert = synth:nth_plugin(0)

-- An audio track that records the synth's output, and nothing else.
local tl = s:new_audio_track(2, 2, nil, 1, "Rec", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local rec = tl:front()
local rin = rec:input()
for i = 0, 1 do
  local port = rin:audio(i)
  port:disconnect_all()
  rin:connect(port, synth:output():audio(i):name(), nil)
end
rec:to_track():rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)

-- Live notes: the virtual keyboard's port, connected to the synth track's MIDI input.
local keys = nil
local _, t = s:engine():get_ports(ARDOUR.DataType("midi"), ARDOUR.PortList())
for p in t[2]:iter() do
  local amp = p:to_asyncmidiport()
  if not amp:isnil() and amp:sends_output() and string.find(amp:name(), "virtual") then keys = amp end
end
assert(keys, "no virtual keyboard port")
local min = synth:input():midi(0)
min:disconnect_all()
synth:input():connect(min, keys:name(), nil)
local parser = ARDOUR.RawMidiParser()
local function send(a, b, c)
  for _, byte in ipairs({{a, b, c}}) do
    if parser:process_byte(byte) then keys:write(parser:midi_buffer(), parser:buffer_size(), 0) end
  end
end

-- The strip's bypass, as its button switches it.
local pi = insert:to_insert()
local function bypass(on)
  pi:enable(not on)
  WRITE(string.format("bypass %s at %d\\n", on and "on" or "off", s:transport_sample()))
end

s:maybe_enable_record(false)
ARDOUR.LuaAPI.usleep(300000)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
{notes_on}
ARDOUR.LuaAPI.usleep(1500000)
for i = 1, 5 do
  bypass(true)
  ARDOUR.LuaAPI.usleep(400000 + 37000 * i)
  bypass(false)
  ARDOUR.LuaAPI.usleep(600000 + 23000 * i)
end
for i = 1, 6 do
  bypass(i % 2 == 1)
  ARDOUR.LuaAPI.usleep(100000)
end
ARDOUR.LuaAPI.usleep(900000)
bypass(true)
ARDOUR.LuaAPI.usleep(300000)
{notes_off}
ARDOUR.LuaAPI.usleep(1500000)
bypass(false)
ARDOUR.LuaAPI.usleep(1000000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
s:save_state("", false, false, false, false, false)
WRITE("recorded\\n")
close_session()
"""


def read_wav(path):
    """The first channel of a WAV file as floats (16, 24 or 32-bit integer, or 32-bit float)."""
    data = open(path, "rb").read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise RuntimeError(f"not a WAV file: {path}")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, _rate, _bps, _align, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, bits)
        elif cid == b"data":
            samples = body if size != 0xFFFFFFFF else data[pos + 8:]
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise RuntimeError(f"no audio in {path}")
    tag, channels, bits = fmt
    width = bits // 8
    frame = width * channels
    n = len(samples) // frame
    out = []
    for i in range(n):
        b = samples[i * frame:i * frame + width]
        if tag == 3 and bits == 32:
            out.append(struct.unpack("<f", b)[0])
        elif bits == 16:
            out.append(struct.unpack("<h", b)[0] / 32768.0)
        elif bits == 24:
            out.append(int.from_bytes(b, "little", signed=True) / 8388608.0)
        elif bits == 32:
            out.append(struct.unpack("<i", b)[0] / 2147483648.0)
        else:
            raise RuntimeError(f"a WAV format this check does not read: {fmt}")
    return out


def largest_step(x, a, b):
    a, b = max(a, 1), min(b, len(x))
    return max((abs(x[i] - x[i - 1]) for i in range(a, b)), default=0.0)


def db(v):
    return 20 * math.log10(v) if v > 0 else float("-inf")


def rms(x, a, b):
    seg = x[max(a, 0):min(b, len(x))]
    return math.sqrt(sum(v * v for v in seg) / len(seg)) if seg else 0.0


def analyse(x, release_off):
    """The bypass's silences (runs of exact zeros after the chord began), the steps into and out of each, and the
    chord's own largest step and level. release_off: where the bypass that held the release ended."""
    start = next((i for i, v in enumerate(x) if abs(v) > 1e-3), None)
    if start is None:
        raise RuntimeError("the recording is silent")
    runs, i = [], start
    while i < len(x):
        if x[i] == 0.0:
            j = i
            while j < len(x) and x[j] == 0.0:
                j += 1
            if j - i >= SILENT_RUN:
                runs.append((i, j))
            i = j
        else:
            i += 1
    if len(runs) != 9:
        raise RuntimeError(f"{len(runs)} silences found, 9 expected")
    settled = start + RATE // 2
    own = largest_step(x, settled, runs[0][0] - RATE // 10)
    before = rms(x, settled, runs[0][0] - RATE // 10)
    toggles, edges = [], []
    for k, (z0, z1) in enumerate(runs):
        lo = runs[k - 1][1] if k > 0 else settled
        hi = runs[k + 1][0] if k + 1 < len(runs) else len(x)
        into = largest_step(x, max(lo, z0 - RATE // 20), z0 + 1)
        # The release's silence may last to the end: the note stays released.
        out = largest_step(x, z1 - 1, min(hi, z1 + RATE // 20)) if z1 < len(x) else None
        toggles.append((into, out))
        # The samples on either side of the silence: a cut leaves the sound's level there.
        edges.append((abs(x[z0 - 1]), abs(x[z1]) if z1 < len(x) else None))
    # The chord after the last toggle that left it held (before the release), against before.
    after = rms(x, runs[-2][1] + RATE // 10, runs[-1][0] - RATE // 10)
    tail = max((abs(v) for v in x[release_off:release_off + RATE // 2]), default=0.0)
    return {"own": own, "toggles": toggles, "edges": edges, "before": before, "after": after, "tail": tail}


def one_try(bundle, limit):
    with Daw(bundle, name="bypass", lua_window=False) as d:
        d.scan()
        d.make_session(1)
        script = os.path.join(d.root, "lua", "bypass.lua")
        with open(script, "w") as f:
            f.write(lua_script(d.session_dir))
        env = dict(d.env)
        env["DISPLAY"] = ":1941"  # no X server there: nothing of this check may need one
        code, out = dawlib.run_limited(["ardour7-lua", script], env, limit)
        with open(os.path.join(d.root, "lua.log"), "a") as f:
            f.write(out)
        if "recorded" not in out:
            raise RuntimeError("ardour7-lua did not finish (exit %s): %s" % (code, out[-400:]))
        files = []
        for base, _dirs, names in os.walk(os.path.join(d.session_dir, "interchange")):
            files += [os.path.join(base, n) for n in names if "_Rec-" in n and n.endswith(".wav")]
        if not files:
            raise RuntimeError("no recording of the Rec track")
        offs = [int(m) for m in re.findall(r"^bypass off at (\d+)$", out, re.M)]
        left = [f for f in files if "%L" in f] or sorted(files)
        return analyse(read_wav(left[0]), offs[-1] if offs else len(out))


def main():
    args = dawlib.arguments(__doc__, tries=3, timeout=120)
    results = []
    for n in range(1, args.tries + 1):
        try:
            r = one_try(args.bundle, args.timeout)
        except Exception as e:  # a try that fails reports, and the next one runs
            log(f"try {n}: no result ({e})")
            continue
        results.append(r)
        steps = " ".join(f"{a:.3f}/{'-' if b is None else f'{b:.3f}'}" for a, b in r["toggles"])
        log(f"try {n}: chord's own largest step {r['own']:.3f}; across each bypass (on/off): {steps}; chord "
            f"{db(r['before']):.1f} dB RMS before, {db(r['after']):.1f} dB after; after the bypass that held the "
            f"release, peak {db(r['tail']):.1f} dBFS")
    if not results:
        log("bypass: no try gave a result")
        return 1
    ons = [a for r in results for a, _ in r["toggles"]]
    offs = [b for r in results for _, b in r["toggles"] if b is not None]
    over_on = sum(1 for r in results for a, _ in r["toggles"] if a > r["own"])
    over_off = sum(1 for r in results for _, b in r["toggles"] if b is not None and b > r["own"])
    own = [r["own"] for r in results]
    log(f"bypass: tries {len(results)}; chord's own largest step {min(own):.3f}..{max(own):.3f}")
    log(f"bypass: into the silence, largest step {min(ons):.3f}..{max(ons):.3f}, above the chord's own in "
        f"{over_on} of {len(ons)}")
    log(f"bypass: out of the silence, largest step {min(offs):.3f}..{max(offs):.3f}, above the chord's own in "
        f"{over_off} of {len(offs)}")
    last = [a for r in results for a, _ in r["edges"]]
    first = [b for r in results for _, b in r["edges"] if b is not None]
    log(f"bypass: the last sample before each silence {min(last):.2g}..{max(last):.2g}, the first after it "
        f"{min(first):.2g}..{max(first):.2g}")
    log("bypass: chord level before/after (dB RMS): "
        + ", ".join(f"{db(r['before']):.1f}/{db(r['after']):.1f}" for r in results))
    log("bypass: released while bypassed, peak afterwards (dBFS): " + ", ".join(f"{db(r['tail']):.1f}" for r in results))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
