"""Ardour's own presets of Velmora (its plug-in window's preset selector): save one with non-default values, turn the
knobs on, load it. Ardour 7.3 loads it under a lock that its restartComponent takes as well, so a restart from inside
the load hangs Ardour for good. Nothing is touched after the load, so Ardour must not take the preset for changed:
its selector shows a "*" beside the name of a preset changed since it was loaded, and the saved session says so
(parameter-changed-since-last-preset), as it does when the plug-in tells Ardour of the loaded values as edits.

Two ways per try: headless, ardour7-lua under a time limit (plug:load_preset, the call the selector makes); and in
the GUI with Velmora's editor open, the plug-in window's preset selector itself (values set, preset saved and values
read through Ardour's own Lua window, in its GUI thread). Each try reports
whether Ardour lived through the load, and whether Ardour's controls, Velmora's own saved state and (in the GUI) the
editor's knobs are back at the preset's values."""
import os
import re
import sys
import time

import dawlib
from dawlib import Daw, log

PRESET = "velmora-check"
# Velmora's parameter: (the preset's value, the value turned to afterwards), normalised.
VALUES = {"reverbMix": (0.8, 0.1), "filterCut": (0.3, 0.7), "vectorX": (0.9, 0.2)}
TOLERANCE = 1e-3
# Ardour's preset selector in its plug-in window: from the window's right edge, and from its top.
SELECTOR_FROM_RIGHT, SELECTOR_Y = 250, 16


def lua_set(indices, which):
    return "\n".join(f"ARDOUR.LuaAPI.set_processor_param(insert, {indices[n]}, {v[which]})" for n, v in VALUES.items())


def lua_read(indices, label):
    """Lua that prints Ardour's control values as one line: LABEL name=value ..."""
    parts = " .. ".join(f'" {n}=" .. string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(insert, {indices[n]}, true))'
                        for n in VALUES)
    return f'WRITE("{label}" .. {parts} .. "\\n")'


def parse_values(text, label):
    m = re.search(r"^" + re.escape(label) + r"((?: \w+=[-\d.]+)+)$", text, re.M)
    return {k: float(v) for k, v in re.findall(r"(\w+)=([-\d.]+)", m.group(1))} if m else None


def at_preset(values):
    return values is not None and all(abs(values[n] - v[0]) <= TOLERANCE for n, v in VALUES.items())


def state_values(d):
    """Velmora's own parameters as the session saved them."""
    state = d.saved_state()
    found = {}
    for n in VALUES:
        m = re.search(r'\s' + n + r'="([-\d.eE]+)"', state)
        if m:
            found[n] = float(m.group(1))
    return found if len(found) == len(VALUES) else None


def preset_changed(d):
    """Ardour's mark of the loaded preset as changed since, as the session saved it: True, False, or None when the
    session holds no such mark."""
    m = re.search(r'parameter-changed-since-last-preset="(\d)"', open(d.session_file).read())
    return None if m is None else m.group(1) != "0"


def visibly_differing(a, b, threshold=24):
    """Pixels of two shots of one region that differ by more than a shade (repaints of a region may shade an edge a
    few levels differently)."""
    x, y = a.data, b.data
    return sum(1 for i in range(0, len(x), 3)
               if max(abs(x[i] - y[i]), abs(x[i + 1] - y[i + 1]), abs(x[i + 2] - y[i + 2])) > threshold)


def fmt(values):
    return "none" if values is None else " ".join(f"{n} {values[n]:.3f}" for n in VALUES)


def headless_try(bundle, limit):
    with Daw(bundle, name="presets", lua_window=False) as d:
        d.scan()
        d.make_session(1)
        indices = d.param_indices(list(VALUES))
        script = os.path.join(d.root, "lua", "presets.lua")
        with open(script, "w") as f:
            f.write(f"""
local function WRITE(s) io.stdout:write(s) io.stdout:flush() end
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("{d.session_dir}", "take")
assert(s, "no session")
local insert = s:route_by_name("Synth"):nth_plugin(0)
local plug = insert:to_insert():plugin(0)
{lua_set(indices, 0)}
ARDOUR.LuaAPI.usleep(500000)
local rec = plug:save_preset("{PRESET}")
WRITE("saved " .. rec.uri .. "\\n")
{lua_set(indices, 1)}
ARDOUR.LuaAPI.usleep(500000)
{lua_read(indices, "turned")}
WRITE("loading\\n")
local ok = plug:load_preset(plug:preset_by_label("{PRESET}"))
WRITE("loaded " .. tostring(ok) .. "\\n")
{lua_read(indices, "at-once")}
ARDOUR.LuaAPI.usleep(1000000)
{lua_read(indices, "after")}
s:save_state("", false, false, false, false, false)
WRITE("session saved\\n")
close_session()
""")
        env = dict(d.env)
        env.pop("DISPLAY", None)
        started = time.monotonic()
        code, out = dawlib.run_limited(["ardour7-lua", script], env, limit)
        with open(os.path.join(d.root, "lua.log"), "a") as f:
            f.write(out)
        if "loading" not in out:
            raise RuntimeError("ardour7-lua did not reach the load (exit %s)" % code)
        if "loaded" not in out:
            return {"alive": False, "seconds": time.monotonic() - started}
        return {"alive": True, "turned": parse_values(out, "turned"), "at_once": parse_values(out, "at-once"),
                "controls": parse_values(out, "after"),
                "state": state_values(d) if "session saved" in out else None,
                "changed": preset_changed(d) if "session saved" in out else None}


def gui_try(bundle, limit):
    with Daw(bundle, 2600, 1500, 96, name="presets-gui", lua_corner="left") as d:
        d.start_x()
        d.scan()
        d.make_session(1)
        indices = d.param_indices(list(VALUES))
        d.start_ardour()
        d.show_mixer()
        w = d.open_editor(0)
        d.move_window(w, 1250, 0)
        view = d.plugin_view(w)
        region = view[1:]
        head = ('local insert = Session:route_by_name("Synth"):nth_plugin(0)\n'
                'local plug = insert:to_insert():plugin(0)\n'
                'local function WRITE(s) OUT:write(s) end\n')

        d.gui_lua(head + lua_set(indices, 0))
        time.sleep(1.5)  # the editor reads the values back ten times a second
        shown_preset = d.shot(*region)
        d.gui_lua(head + f'WRITE(plug:save_preset("{PRESET}").uri)')
        d.gui_lua(head + lua_set(indices, 1))
        time.sleep(1.5)
        shown_turned = d.shot(*region)

        # The preset selector in the plug-in window's toolbar (right-aligned, "(none)" until a preset is chosen); its
        # menu holds the one preset, and takes the keys while it is open.
        g = d.geometry(w)
        d.raise_window(w)
        d.click(g[0] + g[2] - SELECTOR_FROM_RIGHT, g[1] + SELECTOR_Y)
        time.sleep(0.8)
        d.key("Down", "Return")
        d.x("xdotool", "mousemove", "600", "300")  # no tooltip of the toolbar's over the editor
        # A GUI thread that hangs in the load answers no Lua any more.
        try:
            after = d.gui_lua(head + lua_read(indices, "after"), deadline=limit)
        except dawlib.Timeout:
            return {"alive": False, "process": d.ardour_alive()}
        controls = parse_values(after, "after")
        time.sleep(1.5)
        shown_loaded = d.shot(*region)
        where = os.environ.get("VELMORA_DAW_SHOTS")
        if where:  # the editor as the preset showed it and after the load, for a look at what differs
            os.makedirs(where, exist_ok=True)
            shown_preset.save(os.path.join(where, "presets-saved.ppm"))
            shown_loaded.save(os.path.join(where, "presets-loaded.ppm"))
        d.save_session()
        # Ardour's mark behind the "*" its selector shows beside a preset changed since the load.
        return {"alive": d.ardour_alive(), "controls": controls, "state": state_values(d), "changed": preset_changed(d),
                "knobs_turned": visibly_differing(shown_turned, shown_preset),
                "knobs_loaded": visibly_differing(shown_loaded, shown_preset)}


def main():
    a = dawlib.arguments(__doc__, 3, 240, more=lambda ap: ap.add_argument(
        "--ways", default="headless,gui", help="which ways to try, of headless,gui (default both)"))
    limit = 45
    ways = [w.strip() for w in a.ways.split(",") if w.strip()]
    rows = {w: [] for w in ways}
    for way, fn in (("headless", headless_try), ("gui", gui_try)):
        if way not in ways:
            continue
        for n in range(1, a.tries + 1):
            try:
                with dawlib.try_limit(a.timeout):
                    r = fn(a.bundle, limit)
            except Exception as e:
                log(f"  {way}, try {n}: no result ({type(e).__name__}: {e})")
                continue
            rows[way].append(r)
            if not r["alive"]:
                log(f"  {way}, try {n}: Ardour HUNG in the load (no answer within {limit} s"
                    + ("" if way == "headless" else f"; its process {'still there' if r['process'] else 'gone'}")
                    + ")")
                continue
            mark = {True: "CHANGED", False: "not changed", None: "no mark"}
            line = (f"  {way}, try {n}: Ardour alive; preset after the load (as the session saved it): "
                    f"{mark[r['changed']]}; controls "
                    f"{'1 s after the load' if way == 'headless' else 'read after the load'}: {fmt(r['controls'])}"
                    f"; Velmora's saved state: {fmt(r['state'])}")
            if way == "headless":
                line += f"; controls right after the load: {fmt(r['at_once'])}"
            else:
                line += (f"; editor pixels visibly differing from the preset's look: {r['knobs_turned']} turned, "
                         f"{r['knobs_loaded']} after the load")
            log(line)
    log("")
    for way, r in rows.items():
        alive = [x for x in r if x["alive"]]
        back = [x for x in alive if at_preset(x["controls"]) and at_preset(x["state"])
                and (way == "headless" or x["knobs_loaded"] == 0)]
        unchanged = [x for x in alive if x["changed"] is False]
        log(f"presets: {way}: Ardour alive after the load in {len(alive)} of {len(r)} tries; controls, saved state"
            f"{'' if way == 'headless' else ' and knobs'} back at the preset's values in {len(back)} of {len(r)}; "
            f"the preset not marked changed after the load in {len(unchanged)} of {len(r)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
