"""Does the DAW keep its keys after a click in Velmora's editor? Click a knob, the vector pad or a button, press space
with the focus where the click left it, and read from the primary clock's pixels whether the transport started;
Ctrl+S after a knob click, read from the session file's time. Then check that typing arrives where the musician
types (SAVE...'s name field, a value box), and, as tries: a value box after the on-screen keyboard, space after a
value box that was the first click into the plug-in's window, Escape in a box, the menus' keys (Down, Return,
Escape) and a click outside them (the DAW's mixer, the plug-in window's toolbar), and a name typed straight into
SAVE...'s dialog. The closing part opens the preset menu and has the window manager ask Ardour to close the plug-in
window (as a desktop's shortcut or a script does, without a click), and times how soon another X client can take the
pointer and the keyboard. --parts chooses among space, typing, focus and closing (all by default)."""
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
    d.move_to_bottom_left(editor)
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


# ---- Where the musician types: value boxes, menus and SAVE...'s dialog, as tries.

LOGO = (49, 29)  # a click there closes whatever the try left open in the editor (a menu, a value box)


def param_values(d, idx):
    code = "".join(f'OUT:write(tostring({d.control_lua(i)}:get_value()) .. " ")\n' for i in idx.values())
    return [round(float(v), 4) for v in d.gui_lua(code).split()]


def neutral(d, editor, view):
    d.raise_window(editor)
    d.click(*d.editor_point(view, LOGO))
    time.sleep(0.3)


def new_windows(d, before, min_h=60):
    out = []
    for w in d.top_windows():
        if w in before:
            continue
        g = d.geometry(w)
        if g and g[3] >= min_h and d.is_viewable(w):
            out.append(w)
    return out


def from_daw(d, editor):
    """The musician was last in the DAW's mixer; the plug-in window is raised, but not focused."""
    d.raise_window(d.main)
    eg = d.geometry(editor)
    d.click(eg[0] + eg[2] + 120, d.height // 3)
    d.x("xdotool", "windowraise", str(editor))
    time.sleep(0.4)


def space_starts(d, clock):
    d.key("space")
    rolled = d.clock_moves(clock, 2.5)
    if rolled:
        stop_transport(d)
    return rolled


TYPED = ["-12"]  # what the last box that kept its typing holds: the next try types another value


def box_try(d, editor, view, clock, idx, n, how):
    """Types a value into VOLUME's box; answers whether it arrived and whether space then reached the DAW."""
    before = param_values(d, idx)[0]
    if how == "after the on-screen keyboard":
        d.raise_window(editor)
        d.click(*d.editor_point(view, "keyboard_bottom"))
        time.sleep(0.4)
    elif how == "first click into the plug-in window":
        from_daw(d, editor)
    else:  # Escape
        d.raise_window(editor)
    d.click(*d.editor_point(view, "volume_box"))
    time.sleep(0.6)
    text = "-20" if TYPED[0] == "-12" else "-12"
    d.type_text(text)
    if how != "escape":
        TYPED[0] = text
    d.evidence("box-" + how.replace(" ", "-"))
    d.key("Escape" if how == "escape" else "Return")
    time.sleep(0.6)
    space = space_starts(d, clock)
    after = param_values(d, idx)[0]
    neutral(d, editor, view)
    return abs(after - before) > 1e-4, space


def menu_try(d, editor, view, clock, idx, spot, action):
    """Opens a menu; answers whether it opened, whether it closed, whether an entry was chosen, whether space then
    reached the DAW."""
    values = param_values(d, idx)
    d.raise_window(editor)
    before = set(d.top_windows())
    d.click(*d.editor_point(view, spot))
    try:
        dawlib.poll(lambda: new_windows(d, before), 5, what="the menu")
        opened = True
    except dawlib.Timeout:
        opened = False
    time.sleep(0.4)
    if action == "down down return":
        d.key("Down", "Down", "Return")
    elif action == "down return":
        d.key("Down", "Return")
    elif action == "escape":
        d.key("Escape")
    elif action == "click on the mixer":
        eg = d.geometry(editor)
        d.click(eg[0] + eg[2] + 120, d.height // 3)
    elif action == "click on the plug-in window's toolbar":
        eg = d.geometry(editor)  # its empty stretch, left of the preset selector (its right end holds toggles)
        _, vx, vy, vw, vh = view
        d.click(vx + int(vw * 0.35), (eg[1] + vy) // 2)
    time.sleep(1.0)
    d.evidence("menu-" + action.replace(" ", "-").replace("'", ""))
    closed = not new_windows(d, before)
    space = space_starts(d, clock) if closed else None
    chosen = param_values(d, idx) != values
    neutral(d, editor, view)
    if new_windows(d, before):  # still open: the musician clicks beside it in the editor again
        neutral(d, editor, view)
    return opened, closed, chosen, space


def save_try(d, editor, view, n):
    """SAVE..., then a name typed at once and Return: answers whether the preset file appeared."""
    name = f"Straight{n}{int(time.time()) % 10000}"
    d.raise_window(editor)
    before = set(d.top_windows())
    d.click(*d.editor_point(view, "save"))
    dawlib.poll(lambda: [w for w in new_windows(d, before) if d.geometry(w)[2] > 200], 10, what="SAVE...'s dialog")
    time.sleep(0.3)
    d.type_text(name)
    d.key("Return")
    time.sleep(1.5)
    found = any(name in f for _base, _dirs, files in os.walk(d.root) for f in files)
    for _ in range(3):  # whatever is still open (the dialog, its "needs a name" box) goes with Escape
        left = new_windows(d, before)
        if not left:
            break
        d.raise_window(left[-1])
        d.key("Escape")
        time.sleep(0.8)
    neutral(d, editor, view)
    return found


def ctrl_s_try(d, editor, view):
    """A click on a knob coming from the DAW, then Ctrl+S: answers whether the session file was written."""
    d.raise_window(d.main)
    d.raise_window(editor)
    d.click(*d.editor_point(view, "cutoff"))
    time.sleep(0.5)
    before = os.path.getmtime(d.session_file)
    d.key("ctrl+s")
    try:
        dawlib.poll(lambda: os.path.getmtime(d.session_file) > before, 4, what="the session saved")
        return True
    except dawlib.Timeout:
        return False


# The on-screen keyboard's case after the others: before the change, once it had gone wrong every later box did.
FOCUS_CASES = [
    ("box as the first click, then space", "box", "first click into the plug-in window"),
    ("Escape in a box, then space", "box", "escape"),
    ("box after the on-screen keyboard", "box", "after the on-screen keyboard"),
    ("preset menu: Down Down Return", "menu", ("preset", "down down return")),
    ("wave list: Down Return", "menu", ("osc1_wave", "down return")),
    ("preset menu: Escape", "menu", ("preset", "escape")),
    ("preset menu: a click on the DAW's mixer", "menu", ("preset", "click on the mixer")),
    ("preset menu: a click on the plug-in window's toolbar", "menu", ("preset", "click on the plug-in window's toolbar")),
    ("SAVE...: a name typed at once", "save", None),
]


def focus_checks(d, editor, view, clock, tries, timeout):
    idx = d.param_indices(["volumeGeneral", "osc1Wave", "filterCut", "reverbMix"])
    vol = {"volumeGeneral": idx["volumeGeneral"]}
    res = {name: [] for name, _, _ in FOCUS_CASES}
    for name, kind, arg in FOCUS_CASES:
        for n in range(1, tries + 1):
            try:
                with dawlib.try_limit(timeout):
                    if kind == "box":
                        r = box_try(d, editor, view, clock, vol, n, arg)
                        log(f"  {name} try {n}: the value {'changed' if r[0] else 'stayed'}; "
                            f"space {'started' if r[1] else 'did not start'} the transport")
                    elif kind == "menu":
                        r = menu_try(d, editor, view, clock, idx, *arg)
                        log(f"  {name} try {n}: menu {'opened' if r[0] else 'did not open'}, "
                            f"{'closed' if r[1] else 'stayed open'}, {'an entry chosen' if r[2] else 'nothing chosen'}"
                            + ("" if r[3] is None else f"; space {'started' if r[3] else 'did not start'} the transport"))
                    else:
                        r = save_try(d, editor, view, n)
                        log(f"  {name} try {n}: the preset {'was saved' if r else 'was not saved'}")
                res[name].append(r)
            except Exception as e:
                log(f"  {name} try {n}: no result ({type(e).__name__}: {e})")
                try:
                    neutral(d, editor, view)
                except Exception:
                    pass
    return res


# ---- The plug-in window closed under an open menu.

XCLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xclient.py")


def can_grab(d):
    return d.x("python3", XCLIENT, "can-grab").strip() == "1"


def reopen(d, editor):
    """The musician opens the plug-in window again from the mixer strip (Ardour shows the window it kept)."""
    if d.is_viewable(editor):
        return
    x, y = d.plugin_entries()[0][:2]
    d.click(x, y, count=2)
    dawlib.poll(lambda: d.is_viewable(editor), 15, step=0.3, what="the plug-in window again")
    time.sleep(1.0)


def closing_try(d, editor):
    """Opens the preset menu, then the window manager asks Ardour to close the plug-in window. Answers whether the
    menu opened holding the grab, whether Ardour closed the window, and after how many seconds another client could
    take the pointer and the keyboard (None: not within 10 s)."""
    reopen(d, editor)
    view = d.plugin_view(editor)
    d.raise_window(editor)
    before = set(d.top_windows())
    d.click(*d.editor_point(view, "preset"))
    dawlib.poll(lambda: new_windows(d, before), 5, what="the menu")
    time.sleep(0.4)
    held = not can_grab(d)
    d.x("python3", XCLIENT, "close-request", str(editor))
    start = time.monotonic()
    released = None
    while time.monotonic() - start < 10:
        if can_grab(d):
            released = time.monotonic() - start
            break
        time.sleep(0.05)
    closed = not d.is_viewable(editor)
    d.evidence("closing")
    if released is None:  # the menu still holds the screen: the musician clicks somewhere to get it back
        d.click(d.width // 2, 20)
        time.sleep(0.5)
    return held, closed, released


def closing_checks(d, editor, tries, timeout):
    res = []
    for n in range(1, tries + 1):
        try:
            with dawlib.try_limit(timeout):
                r = closing_try(d, editor)
            log(f"  closing try {n}: the menu {'held' if r[0] else 'did not hold'} the grab; Ardour "
                f"{'closed' if r[1] else 'did not close'} the window; another client's grab succeeded "
                + ("after %.2f s" % r[2] if r[2] is not None else "not within 10 s"))
            res.append(r)
        except Exception as e:
            log(f"  closing try {n}: no result ({type(e).__name__}: {e})")
    return res


def focus_summary(res):
    for name, kind, arg in FOCUS_CASES:
        r = res.get(name, [])
        if kind == "box":
            log(f"keys: {name}: the value changed {sum(x[0] for x in r)} of {len(r)} (the aim: "
                f"{'never' if arg == 'escape' else 'every time'}), "
                f"space started the transport {sum(x[1] for x in r)} of {len(r)}")
        elif kind == "menu":
            spaces = [x[3] for x in r if x[3] is not None]
            log(f"keys: {name}: opened {sum(x[0] for x in r)} of {len(r)}, closed {sum(x[1] for x in r)}, "
                f"an entry chosen {sum(x[2] for x in r)}, space after it started {sum(spaces)} of {len(spaces)}")
        else:
            log(f"keys: {name}: saved {sum(r)} of {len(r)}")


def main():
    a = dawlib.arguments(__doc__, 5, 60, more=lambda ap: ap.add_argument(
        "--parts", default="space,typing,focus,closing", help="comma-separated: space, typing, focus, closing"))
    parts = set(a.parts.split(","))
    started = {k: [] for k in TARGETS}
    saved = []
    typing = None
    focus = None
    closing = None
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
        for name, spot in TARGETS.items() if "space" in parts else []:
            for n in range(1, a.tries + 1):
                try:
                    with dawlib.try_limit(a.timeout):
                        r = space_try(d, editor, view, clock, spot)
                    started[name].append(r)
                    log(f"  {name} try {n}: space {'started' if r else 'did not start'} the transport")
                except Exception as e:
                    log(f"  {name} try {n}: no result ({type(e).__name__}: {e})")
        for n in range(1, a.tries + 1 if "space" in parts else 1):
            try:
                with dawlib.try_limit(a.timeout):
                    r = ctrl_s_try(d, editor, view)
                saved.append(r)
                log(f"  Ctrl+S try {n}: the session {'was saved' if r else 'was not saved'}")
            except Exception as e:
                log(f"  Ctrl+S try {n}: no result ({type(e).__name__}: {e})")
        if "typing" in parts:
            try:
                with dawlib.try_limit(120):
                    typing = typing_checks(d, editor, view)
            except Exception as e:
                log(f"  typing: no result ({type(e).__name__}: {e})")
        if "focus" in parts:
            focus = focus_checks(d, editor, view, clock, a.tries, a.timeout)
        if "closing" in parts:
            closing = closing_checks(d, editor, a.tries, a.timeout)
    except Exception as e:
        log(f"  setup failed: {type(e).__name__}: {e}")
    finally:
        if d is not None:
            d.close()
    log("")
    for name in TARGETS if "space" in parts else []:
        r = started[name]
        log(f"keys: space after a click on the {name}: transport started in {sum(r)} of {len(r)} tries")
    if "space" in parts:
        log(f"keys: Ctrl+S after a click on the knob: the session saved in {sum(saved)} of {len(saved)} tries")
    if typing is not None:
        log(f"keys: typing a preset name into SAVE...'s dialog arrived: {typing['preset name']}")
        log(f"keys: REVERB MIX after typing 37 into its box: host parameter {typing['value box']} (0.37 = arrived)")
    if focus is not None:
        focus_summary(focus)
    if closing is not None:
        within = [r for r in closing if r[2] is not None and r[2] <= 1.0]
        log(f"keys: the plug-in window closed under an open preset menu: the menu held the grab in "
            f"{sum(r[0] for r in closing)} of {len(closing)}, Ardour closed the window in {sum(r[1] for r in closing)}, "
            f"another client's grab succeeded within 1 s in {len(within)} of {len(closing)} (after "
            + ", ".join("%.2f s" % r[2] if r[2] is not None else "never" for r in closing) + ")")
    return 0


if __name__ == "__main__":
    sys.exit(main())
