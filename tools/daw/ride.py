"""REVERB ridden by hand from Velmora's editor over automation that already plays: its lane (reverbMix) holds a ramp
from 0 to 1 over 20 s, the transport rolls from the start, and at about 4 s the hand presses REVERB in four ways (dragged
up 100 px over 3 s; up 100 px in 0.5 s; one move of 30 px, then held still 2 s; pressed and held still 2 s), in Touch
and in Latch; then Touch on an empty lane, and the lane in Play. Per try: whether Ardour recorded the hand (events on
the lane while it was held, and whether they leave the ramp), the delay from the press to the first of them, and what
the knob, the DAW's control, the plug-in's parameter as Ardour reads it and the lane show while held and after the
release. Beside the hand, Ardour's own touch from Lua, held still, on the same lanes: it shows what Ardour itself records
for a touch, and how far the wall clock's mapping (by which the hand's presses are placed on the timeline) lies from
Ardour's own clock. The hand's presses are placed on the timeline between two readings of Ardour's clock, one
just before the press and one after the release, since under a heavy DSP load the timeline runs slower than the wall
clock. Last, Play over a lane that holds still (a flat line at 0.2): one move, then held still 2 s; Ardour's control
(which shows the plug-in's parameter as Ardour reads it) is read over Ardour's OSC surface about every tenth of a
second while the hand holds still, and the readings off the lane are counted (the lane plays in Play: the hand's value
may show with its move, not again and again). The Dummy backend's block is --buffer samples."""
import re
import sys
import time

import dawlib
from dawlib import Daw, log
from touch import f2, knob_travel, lane_events, stop_and_save

RAMP_S = 20.0
MARGIN_S = 0.25  # the wall clock maps to the timeline within this
RAMP_AWAY = 0.02  # a recorded value this far from the ramp is the hand's, not the lane's
FLAT = 0.2  # the flat lane's value
TICK_S = 0.1  # how often Ardour's control is read while the hand holds still over the flat lane


def ramp(t):
    return max(0.0, min(1.0, t / RAMP_S))


def lane_at(events, t):
    """The saved lane at a time: straight lines between its events, as Ardour plays it."""
    if not events:
        return None
    if t <= events[0][0]:
        return events[0][1]
    for (t0, v0), (t1, v1) in zip(events, events[1:]):
        if t0 <= t <= t1:
            return v0 if t1 == t0 else v0 + (v1 - v0) * (t - t0) / (t1 - t0)
    return events[-1][1]


def hand_moves(d, x, y, hand):
    """The hand after the press, until just before the release: one xdotool for a whole drag keeps its pace."""
    def up(total_px, steps, seconds):
        chain = ["xdotool"]
        for i in range(1, steps + 1):
            chain += ["mousemove", str(int(x)), str(int(y - total_px * i / steps)), "sleep", f"{seconds / steps:.3f}"]
        d.x(*chain, timeout=seconds + 20)
    if hand == "slow":
        up(100, 60, 3.0)
    elif hand == "fast":
        up(100, 25, 0.5)
    elif hand == "one move":
        time.sleep(0.1)
        d.x("xdotool", "mousemove", str(int(x)), str(int(y - 30)))
        time.sleep(2.0)
    else:
        time.sleep(2.0)


def set_lane(d, c, lane, mode):
    lua = f"local c = {c}\nc:set_automation_state(ARDOUR.AutoState.Off)\nlocal al = c:alist()\nal:clear_list()\n"
    if lane == "ramp":
        lua += (f"al:add(Temporal.timepos_t(0), 0.0, false, false)\n"
                f"al:add(Temporal.timepos_t({int(RAMP_S * 48000)}), 1.0, false, false)\n")
    elif lane == "flat":
        lua += (f"al:add(Temporal.timepos_t(0), {FLAT}, false, false)\n"
                f"al:add(Temporal.timepos_t({int(RAMP_S * 48000)}), {FLAT}, false, false)\n")
    else:
        # The hand starts from the middle of the knob's travel, with room to move up.
        lua += "c:set_value(0.3, PBD.GroupControlDisposition.NoGroup)\n"
    lua += f"c:set_automation_state(ARDOUR.AutoState.{mode})\nOUT:write(tostring(al:size()))"
    d.gui_lua(lua)


def start_roll(d):
    """Rolls from the start in one step of Lua, so that the hand can press early on the timeline; answers the wall
    time at which the roll was asked for (read_sides maps the wall clock to the timeline exactly afterwards)."""
    d.gui_lua("Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, "
              "ARDOUR.TransportRequestSource.TRS_UI)\n"
              "Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)")
    return time.monotonic()


def read_clock(d):
    """Ardour's timeline (s) and the wall clock at one moment, read through the Lua window."""
    t = float(d.gui_lua("OUT:write(tostring(Session:transport_sample()))").strip()) / 48000.0
    return t, time.monotonic() - 0.03


def timeline(before, after, wall):
    """A wall-clock moment on Ardour's timeline, between two readings of both: under a heavy DSP load the timeline
    runs slower than the wall clock, so a single reading would place the hand's press wrongly."""
    (t0, w0), (t1, w1) = before, after
    return t0 + (wall - w0) * (t1 - t0) / (w1 - w0) if w1 > w0 else t0 + wall - w0


def read_sides(d, c, p, idx):
    """The DAW's control, the plug-in's parameter as Ardour reads it, the lane where the playhead is, DSP load, and
    the wall time at which the timeline stood at 0."""
    out = d.gui_lua(f"local c = {c}\nlocal t = Temporal.timepos_t(Session:transport_sample())\n"
                    "local ok, load = pcall(function() return Session:engine():get_dsp_load() end)\n"
                    "if not ok then ok, load = pcall(function() return ARDOUR.AudioEngine.instance():get_dsp_load() end) end\n"
                    "if not ok then load = -1 end\n"
                    f"OUT:write(string.format('%.3f %.3f %.3f %.0f %d', c:get_value(), "
                    f"ARDOUR.LuaAPI.get_processor_param({p}, {idx}, true), c:alist():eval(t), "
                    f"load, Session:transport_sample()))").split()
    now = time.monotonic() - 0.03
    if len(out) != 5:
        return None, None
    return [float(v) for v in out[:4]], (float(out[4]) / 48000.0, now)


def daw_touch(d, c, p, idx, mode, lane):
    """Ardour's own touch, for comparison: from Lua, its control touched at about 3 s and held at the value it has
    then for about 2 s (the Lua runs at the pace the Scripting window allows)."""
    start_roll(d)
    before = read_clock(d)
    pressed_sample = float(d.gui_lua(
        f"local c = {c}\nlocal s = Session:transport_sample()\n"
        "c:start_touch(Temporal.timepos_t(s))\nc:set_value(c:get_value(), PBD.GroupControlDisposition.NoGroup)\n"
        "OUT:write(tostring(s))"))
    pressed_wall = time.monotonic() - 0.03
    time.sleep(0.5)
    released_sample = float(d.gui_lua(
        f"local c = {c}\nlocal s = Session:transport_sample()\nc:stop_touch(Temporal.timepos_t(s))\n"
        "OUT:write(tostring(s))"))
    time.sleep(1.0)
    sides, after = read_sides(d, c, p, idx)
    stop_and_save(d)
    r = judge(d, idx, mode, lane, pressed_sample / 48000.0, released_sample / 48000.0, None, None, sides)
    # How far the mapping by which the hand's presses are placed lies from Ardour's own time.
    r["mapping_offset"] = timeline(before, after, pressed_wall) - pressed_sample / 48000.0 if after else None
    return r


def one_try(d, view, editor, idx, mode, hand, lane):
    c = d.control_lua(idx)
    p = f'Session:route_by_name("{d.route_name()}"):nth_plugin(0)'
    set_lane(d, c, lane, mode)
    if hand == "DAW's own":
        return daw_touch(d, c, p, idx, mode, lane)
    start_roll(d)
    before = read_clock(d)
    d.raise_window(editor)
    x, y = d.editor_point(view, "reverb")
    d.x("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
    time.sleep(0.3)
    d.x("xdotool", "mousedown", "1")
    pressed = time.monotonic()
    reader = None
    if lane == "flat":
        reader = dawlib.OscReader(d, 1, 1, "reverbMix", TICK_S)
        reader.start()
    hand_moves(d, x, y, hand)
    # From just after the move (0.1 s after the press) on, while the hand holds still.
    readings = [(t, v) for t, v in reader.stop() if t >= pressed + 0.3] if reader is not None else None
    knob_held = knob_travel(d, view, "reverb")
    d.x("xdotool", "mouseup", "1")
    released = time.monotonic()
    time.sleep(1.0)
    knob_after = knob_travel(d, view, "reverb")
    sides, after = read_sides(d, c, p, idx)
    stop_and_save(d)
    if after is None:
        raise RuntimeError("no reading of the timeline")
    r = judge(d, idx, mode, lane, timeline(before, after, pressed), timeline(before, after, released),
              knob_held, knob_after, sides)
    if readings is not None:
        r["ticks"] = len(readings)
        off = [t - pressed for t, v in readings if abs(v - FLAT) > RAMP_AWAY]
        r["control_off"], r["off_at"] = len(off), off
    return r


def judge(d, idx, mode, kind, pressed, released, knob_held, knob_after, sides):
    with_ramp = kind == "ramp"
    lane = sorted(lane_events(d.session_file, idx))
    events = [(t, v) for t, v in lane if pressed - MARGIN_S <= t <= released + MARGIN_S]
    # The lane as saved, every 50 ms from the press to just before the release: where it leaves the ramp (or, on an
    # empty lane, where it has any value), it holds the hand.
    times = [pressed + 0.05 * i for i in range(int((released - 0.05 - pressed) / 0.05) + 1)]
    held = [(t, lane_at(lane, t)) for t in times]
    if kind == "flat":
        away = [(t, v) for t, v in held if v is not None and abs(v - FLAT) > RAMP_AWAY]
    else:
        away = [(t, v) for t, v in held if v is not None and (not with_ramp or abs(v - ramp(t)) > RAMP_AWAY)]
    late = [v for t, v in held if t >= pressed + 0.3 and v is not None]
    recorded = (bool(away) if kind != "empty" else bool(events)) and mode != "Play"
    return {"events": len(events), "recorded": recorded,
            "delay": (events[0][0] - pressed) if events else None,
            "delay_away": (away[0][0] - pressed) if away else None,
            "lane_held": (min(late), max(late)) if late else None,
            "knob_held": knob_held, "knob_after": knob_after, "sides_after": sides,
            "ramp_at_release": ramp(released), "pressed_at": pressed, "released_at": released,
            "around": [(t - pressed, v) for t, v in lane_events(d.session_file, idx)
                       if pressed - 1.0 <= t <= released + 1.0]}


def describe(r):
    s = r["sides_after"]
    lane = "none" if r["lane_held"] is None else f"{r['lane_held'][0]:.2f}..{r['lane_held'][1]:.2f}"
    after = ("DAW control, plug-in parameter, lane at the playhead: " + ", ".join(f"{v:.3f}" for v in s[:3])
             if s else "no reading")
    ticks = ""
    if "ticks" in r:
        ticks = (f"readings of the DAW's control while held still off the lane: {r['control_off']} of {r['ticks']} "
                 f"(at {', '.join(f'{t:.2f}' for t in r['off_at']) or '-'} s after the press); ")
    return ticks + (f"pressed at {r['pressed_at']:.2f} s; {r['events']} events while held, {'recorded' if r['recorded'] else 'NOT recorded'}; first event "
            f"{'none' if r['delay'] is None else format(r['delay'], '.2f') + ' s'} after the press, first away from "
            f"the ramp {'none' if r['delay_away'] is None else format(r['delay_away'], '.2f') + ' s'}; lane while "
            f"held (saved, from 0.3 s after the press) {lane}; knob held {f2(r['knob_held'])}, 1 s after release {f2(r['knob_after'])}; after release: "
            f"{after} (ramp {r['ramp_at_release']:.2f})")


CELLS = [(mode, hand, "ramp") for mode in ("Touch", "Latch") for hand in ("slow", "fast", "one move", "still")] + \
        [("Touch", hand, "empty") for hand in ("fast", "still")] + [("Play", hand, "ramp") for hand in ("slow", "still")] + \
        [(mode, "DAW's own", "ramp") for mode in ("Touch", "Latch")] + [("Touch", "DAW's own", "empty")] + \
        [("Play", "one move", "flat")]


def main():
    import argparse
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("bundle", help="a Velmora.vst3 folder")
    ap.add_argument("--buffer", type=int, default=1024, help="the Dummy backend's block, in samples")
    ap.add_argument("--tries", type=int, default=2, help="tries per cell (Play over the ramp: one)")
    ap.add_argument("--timeout", type=int, default=120, help="seconds a try may take")
    ap.add_argument("--events", action="store_true", help="print the lane's events around each hold")
    ap.add_argument("--only", nargs="*", default=None, help="cells to run, as MODE:HAND (e.g. Touch:still)")
    a = ap.parse_args()
    results = {}
    loads = []
    with Daw(a.bundle, 1920, 1200, 96, name="ride", buffer_size=a.buffer, osc=True) as d:
        with dawlib.try_limit(300):
            d.start_x()
            d.scan()
            d.make_session(1)
            idx = d.param_indices(["reverbMix"])["reverbMix"]
            d.start_ardour()
            d.show_mixer()
            editor = d.open_editor(0)
            d.move_to_bottom_left(editor)
            view = d.plugin_view(editor)
        for mode, hand, lane in CELLS:
            key = (mode, hand, lane)
            if a.only is not None and f"{mode}:{hand}" not in a.only:
                continue
            for n in range(1, (1 if mode == "Play" and lane != "flat" else a.tries) + 1):
                if not d.ardour_alive():
                    raise RuntimeError("Ardour ended")
                try:
                    with dawlib.try_limit(a.timeout):
                        res = one_try(d, view, editor, idx, mode, hand, lane)
                except Exception as e:  # a failed step costs this try only
                    d.x("xdotool", "mouseup", "1")
                    log(f"  {mode} {hand} {key[2]} try {n}: no result ({type(e).__name__}: {e})")
                    continue
                results.setdefault(key, []).append(res)
                if res["sides_after"]:
                    loads.append(res["sides_after"][3])
                log(f"  {mode:5s} {key[2]:5s} {hand:8s} try {n}: {describe(res)}")
                if res.get("mapping_offset") is not None:
                    log(f"      the wall clock's mapping places this press {res['mapping_offset']:+.2f} s from where "
                        f"Ardour's own clock has it")
                if a.events:
                    log(f"      the lane from 1 s before the press to 1 s after the release "
                        f"({res['released_at'] - res['pressed_at']:.2f} s), seconds from the press: "
                        + " ".join(f"{t:.2f}:{v:.3f}" for t, v in res["around"]))
    log("")
    log(f"ride: blocks of {a.buffer} samples; Ardour's DSP load after the releases: "
        f"{', '.join(f'{v:.0f} %' for v in loads) or 'none read'}")
    offsets = [r["mapping_offset"] for rs in results.values() for r in rs if r.get("mapping_offset") is not None]
    offset = sum(offsets) / len(offsets) if offsets else 0.0
    log(f"ride: the mapping of the wall clock places Ardour's own presses {offset:+.2f} s from Ardour's clock "
        f"({', '.join(f'{o:+.2f}' for o in offsets) or 'not measured'}): the hand's delays below hold within that")
    for key, rs in results.items():
        mode, hand, lane = key
        rec = sum(1 for r in rs if r["recorded"])
        delays = [f"{r['delay']:.2f}" for r in rs if r["recorded"] and r["delay"] is not None]
        if lane == "flat":
            ticks = sum(r.get("ticks", 0) for r in rs)
            log(f"ride: {mode:5s} {lane:5s} {hand:9s}: readings of the DAW's control off the lane while held still, "
                f"over {len(rs)} tries: {sum(r.get('control_off', 0) for r in rs)} of {ticks}")
            continue
        log(f"ride: {mode:5s} {lane:5s} {hand:9s}: recorded {rec} of {len(rs)}; delay from the press to the first "
            f"recorded event (s): {', '.join(delays) or '-'}")
    return 0 if results else 1


if __name__ == "__main__":
    sys.exit(main())
