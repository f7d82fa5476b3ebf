"""Does the DAW keep its keys after a click in Velmora's editor? Click a knob, the vector pad or a button, press space
with the focus where the click left it, and read from the primary clock's pixels whether the transport started.
Then check that typing still arrives where the musician types: SAVE...'s name field and a value box."""
import os
import sys
import time

import dawlib
from dawlib import Daw, log

TARGETS = {"knob": "cutoff", "pad": "pad", "button": "advanced"}


def stop_transport(d):
    d.gui_lua("Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)\n"
              "Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, "
              "ARDOUR.TransportRequestSource.TRS_UI)")
    time.sleep(1.0)


def setup(bundle):
    d = Daw(bundle, 1920, 1200, 96, name="keys")
    d.start_x()
    d.scan()
    d.make_session(1)
    d.start_ardour()
    d.show_mixer()
    editor = d.open_editor(0)
    g = d.geometry(editor)
    l, r, t, b = d.frame_extents(editor)
    d.move_window(editor, 0, d.height - g[3] - t - b)  # the toolbar's clock stays in sight
    return d, editor, d.plugin_view(editor), d.clock_box()


def space_try(d, editor, view, clock, spot):
    # The musician was last in the DAW (the mixer), then clicks once in the editor and presses space.
    d.raise_window(d.main)
    d.raise_window(editor)
    d.click(*d.editor_point(view, spot))
    time.sleep(0.5)
    if d.clock_moves(clock, 1.0):
        raise RuntimeError("the clock moved before space")
    d.key("space")
    rolled = d.clock_moves(clock, 2.5)
    if rolled:
        stop_transport(d)
    if spot == "advanced":  # back to the simple page for the next try
        d.raise_window(editor)
        d.click(*d.editor_point(view, spot))
    return rolled


def typing_checks(d, editor, view):
    res = {}
    # A preset name into SAVE...'s dialog.
    d.raise_window(editor)
    before = set(d.top_windows())
    d.click(*d.editor_point(view, "save"))
    new = dawlib.poll(lambda: [w for w in d.top_windows() if w not in before and d.geometry(w)[2] > 200], 10,
                      what="SAVE...'s dialog")
    g = d.geometry(new[0])
    d.click(g[0] + g[2] // 2, g[1] + int(g[3] * 0.51))  # the name field, as the musician clicks into it
    d.evidence("save-dialog")
    d.key("ctrl+a")
    d.type_text("DawTyped")
    d.key("Return")
    time.sleep(1.5)
    found = []
    for base, _dirs, files in os.walk(d.root):
        found += [os.path.join(base, f) for f in files if "DawTyped" in f]
    res["preset name"] = bool(found)
    # A value into REVERB MIX's box on the advanced page.
    idx = d.param_indices(["reverbMix"])["reverbMix"]
    d.raise_window(editor)
    d.click(*d.editor_point(view, "advanced"))
    time.sleep(1.0)
    d.click(*d.editor_point(view, "adv_reverb_box"))
    time.sleep(0.5)
    d.key("ctrl+a")
    d.type_text("37")
    d.evidence("value-box")
    d.key("Return")
    time.sleep(1.0)
    v = d.gui_lua(f"OUT:write(tostring({d.control_lua(idx)}:get_value()))").strip()
    res["value box"] = v
    d.raise_window(editor)
    d.click(*d.editor_point(view, "advanced"))
    return res


def main():
    a = dawlib.arguments(__doc__, 5, 60)
    started = {k: [] for k in TARGETS}
    typing = None
    d = None
    try:
        with dawlib.try_limit(180):
            d, editor, view, clock = setup(a.bundle)
        # Sanity: space from the DAW's own window starts the transport.
        d.raise_window(d.main)
        eg = d.geometry(editor)
        d.click(eg[0] + eg[2] + 120, d.height // 3)  # the mixer's empty area, beside the editor
        d.key("space")
        ok = d.clock_moves(clock, 2.5)
        log(f"  control: space after a click in the DAW's mixer started the transport: {ok}")
        if ok:
            stop_transport(d)
        for name, spot in TARGETS.items():
            for n in range(1, a.tries + 1):
                try:
                    with dawlib.try_limit(a.timeout):
                        r = space_try(d, editor, view, clock, spot)
                    started[name].append(r)
                    log(f"  {name} try {n}: space {'started' if r else 'did not start'} the transport")
                except Exception as e:
                    log(f"  {name} try {n}: no result ({type(e).__name__}: {e})")
        try:
            with dawlib.try_limit(120):
                typing = typing_checks(d, editor, view)
        except Exception as e:
            log(f"  typing: no result ({type(e).__name__}: {e})")
    except Exception as e:
        log(f"  setup failed: {type(e).__name__}: {e}")
    finally:
        if d is not None:
            d.close()
    log("")
    for name in TARGETS:
        r = started[name]
        log(f"keys: space after a click on the {name}: transport started in {sum(r)} of {len(r)} tries")
    if typing is not None:
        log(f"keys: typing a preset name into SAVE...'s dialog arrived: {typing['preset name']}")
        log(f"keys: REVERB MIX after typing 37 into its box: host parameter {typing['value box']} (0.37 = arrived)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
