"""Automation recorded by hand from Velmora's own editor in Ardour: lanes in Touch, then in Write, the transport rolling,
REVERB, the vector pad's dot and CUTOFF dragged with the mouse; the saved session's lanes tell what was kept.
Then, in Touch while a lane plays: what the knob, the plug-in and the DAW hold after the hand lets go."""
import math
import re
import sys
import time

import dawlib
from dawlib import Daw, log

LANES = {"reverb": "reverbMix", "pad": "vectorX", "cutoff": "filterCut"}
TICKS_PER_S = 1920 * 2  # Ardour's beat time: 1920 ticks a beat, 120 beats a minute in a new session
MARGIN_S = 0.25          # the wall clock maps to the timeline within this


def lane_events(session_file, index):
    text = open(session_file).read()
    proc = re.search(r'<Processor [^>]*name="Velmora".*?</Processor>', text, re.S).group(0)
    m = re.search(r'<AutomationList automation-id="parameter-%d"[^>]*>(.*?)</AutomationList>' % index, proc, re.S)
    if not m:
        return []
    ev = re.search(r"<events>(.*?)</events>", m.group(1), re.S)
    out = []
    for line in (ev.group(1).split("\n") if ev else []):
        p = line.split()
        if len(p) == 2 and p[0][0] in "ab":
            t = int(p[0][1:])
            secs = t / TICKS_PER_S if p[0][0] == "b" else t / 282240000.0  # audio time is in superclock units
            out.append((secs, float(p[1])))
    return out


def knob_travel(d, view, spot):
    """Where a rotary knob's white thumb sits, as a fraction of its travel (7:30 o'clock = 0, 4:30 = 1)."""
    cx, cy = d.editor_point(view, spot)
    r = int(34 * view[3] / dawlib.SURFACE_W)
    img = d.shot(int(cx) - r, int(cy) - r, 2 * r, 2 * r)
    pts = [(xx, yy) for yy in range(img.h) for xx in range(img.w)
           if min(img.px(img.x0 + xx, img.y0 + yy)) > 235]
    if not pts:
        return None
    mx = sum(p[0] for p in pts) / len(pts) + img.x0 - cx
    my = sum(p[1] for p in pts) / len(pts) + img.y0 - cy
    theta = math.atan2(mx, -my)  # clockwise from 12 o'clock
    return max(0.0, min(1.0, (theta + 0.75 * math.pi) / (1.5 * math.pi)))


def f2(v):
    return "none" if v is None else f"{v:.2f}"


def drags(d, view):
    """The three gestures as paths on the screen."""
    s = view[3] / dawlib.SURFACE_W
    paths = {}
    for knob in ("reverb", "cutoff"):
        x, y = d.editor_point(view, knob)
        up = [(x, y - i * 3 * s) for i in range(30)]
        paths[knob] = up + [(x, y - 87 * s + i * 2 * s) for i in range(30)]
    l, t, r, b = dawlib.SPOTS["pad_box"]
    cy = (t + b) / 2
    xs = [0.5 - 0.3 * i / 20 for i in range(21)] + [0.2 + 0.6 * i / 40 for i in range(41)]
    paths["pad"] = [d.editor_point(view, (l + (r - l) * fx, cy)) for fx in xs]
    return paths


def roll_from_start(d):
    d.gui_lua("Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, "
              "ARDOUR.TransportRequestSource.TRS_UI)\n"
              "Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)")
    time.sleep(0.6)
    # The timeline's position at a known moment of the wall clock.
    sample = float(d.gui_lua("OUT:write(tostring(Session:transport_sample()))").strip())
    return time.monotonic() - 0.03 - sample / 48000.0  # the wall time at which the timeline stood at 0


def stop_and_save(d):
    d.gui_lua("Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)")
    time.sleep(1.0)
    d.save_session()


def record_pass(d, view, editor, idx, mode):
    lines = "\n".join(f"{d.control_lua(idx[n])}:set_automation_state(ARDOUR.AutoState.{mode})" for n in LANES.values())
    d.gui_lua(lines)
    zero = roll_from_start(d)
    time.sleep(1.0)
    d.raise_window(editor)
    windows = {}
    for name, path in drags(d, view).items():
        a = time.monotonic() - zero
        d.drag(path)
        windows[name] = (a, time.monotonic() - zero)
        time.sleep(1.0)
    time.sleep(0.5)
    stop_and_save(d)
    counts = {}
    for name, param in LANES.items():
        a, b = windows[name]
        ev = lane_events(d.session_file, idx[param])
        counts[name] = sum(1 for t, _ in ev if a - MARGIN_S <= t <= b + MARGIN_S)
    return counts


def hold_and_release(d, view, editor, idx):
    """Touch on REVERB's lane, which now holds the Write pass (low values); the hand holds REVERB at the top, lets go,
    and the three sides are read while the lane plays on."""
    c = d.control_lua(idx["reverbMix"])
    d.gui_lua(f"{c}:set_automation_state(ARDOUR.AutoState.Touch)")
    roll_from_start(d)
    time.sleep(0.5)
    d.raise_window(editor)
    x, y = d.editor_point(view, "reverb")
    s = view[3] / dawlib.SURFACE_W
    d.x("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
    d.x("xdotool", "mousedown", "1")
    for i in range(1, 51):
        d.x("xdotool", "mousemove", str(int(x)), str(int(y - 3 * s * i)))  # up: to the top, away from the lane
        time.sleep(0.02)
    time.sleep(0.3)
    held_knob = knob_travel(d, view, "reverb")
    time.sleep(1.2)
    held_knob_late = knob_travel(d, view, "reverb")  # the lane plays on under the hand
    d.x("xdotool", "mouseup", "1")
    time.sleep(1.0)
    after_knob = knob_travel(d, view, "reverb")
    p = f'Session:route_by_name("{d.route_name()}"):nth_plugin(0)'
    after = d.gui_lua(f"local c = {c}\nOUT:write(tostring(c:get_value()), ' ', "
                      f"tostring(ARDOUR.LuaAPI.get_processor_param({p}, {idx['reverbMix']}, true)))").split()
    stop_and_save(d)
    text = open(d.session_file).read()
    store = re.search(r'<Controllable name="reverbMix"[^>]*value="([^"]+)"', text)
    own = re.search(r'\breverbMix="([^"]+)"', d.saved_state())
    return {"knob_while_held": held_knob, "knob_held_later": held_knob_late, "knob_after": after_knob,
            "daw_control_after": after[0] if after else None, "plugin_param_after": after[1] if len(after) > 1 else None,
            "saved_after_stop": store.group(1) if store else None, "store_saved": own.group(1) if own else None}


def one_try(bundle, n):
    with Daw(bundle, 1920, 1200, 96, name="touch") as d:
        d.start_x()
        d.scan()
        d.make_session(1)
        idx = d.param_indices(LANES.values())
        d.start_ardour()
        d.show_mixer()
        editor = d.open_editor(0)
        d.move_to_bottom_left(editor)
        view = d.plugin_view(editor)
        result = {}
        for mode in ("Touch", "Write"):
            result[mode] = record_pass(d, view, editor, idx, mode)
            log(f"  try {n}: {mode:5s} events inside the drags: " +
                ", ".join(f"{k} {v}" for k, v in result[mode].items()))
        if not d.ardour_alive():
            raise RuntimeError("Ardour ended")
        try:
            result["hold"] = hold_and_release(d, view, editor, idx)
        except Exception as e:
            log(f"  try {n}: the hold-and-release step gave no result ({type(e).__name__}: {e})")
            return result
        h = result["hold"]
        log(f"  try {n}: Touch, lane playing, REVERB held at the top then let go: knob while held "
            f"{f2(h['knob_while_held'])}, 1.2 s later {f2(h['knob_held_later'])}; after release: knob "
            f"{f2(h['knob_after'])} of its travel, DAW control {h['daw_control_after']}, plug-in parameter as the "
            f"host reads it {h['plugin_param_after']}, saved after stop: DAW {h['saved_after_stop']}, Velmora's own state "
            f"{h['store_saved']}")
        return result


def main():
    a = dawlib.arguments(__doc__, 3, 300)
    results = []
    for n in range(1, a.tries + 1):
        try:
            with dawlib.try_limit(a.timeout):
                results.append(one_try(a.bundle, n))
        except Exception as e:  # a hang or a failed step costs this try only
            log(f"  try {n}: no result ({type(e).__name__}: {e})")
    log("")
    log(f"touch: {len(results)} of {a.tries} tries ran")
    for mode in ("Touch", "Write"):
        for k in LANES:
            vals = [r[mode][k] for r in results]
            log(f"touch: {mode:5s} {k:6s} ({LANES[k]}): events inside the drag per try: {vals}")
    for r in results:
        if "hold" not in r:
            continue
        h = r["hold"]
        log(f"touch: after release in Touch: knob {f2(h['knob_after'])}, DAW {h['daw_control_after']}, "
            f"plug-in {h['plugin_param_after']}, saved: DAW {h['saved_after_stop']}, Velmora's state {h['store_saved']}")
    return 0 if results else 1


if __name__ == "__main__":
    sys.exit(main())
