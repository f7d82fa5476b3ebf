"""Does Velmora's editor fit the musician's screen in Ardour? (a) a 4K screen at 192 dpi with Ardour's interface at
200 %, fresh instance; (b) a session saved on 1920 x 1080 opened on a 1366 x 768 laptop; (c) a fresh instance on
1920 x 1080, the control. Then, on the laptop: the size the editor reopens at after a resize with its corner."""
import os
import sys
import time

import dawlib
from dawlib import Daw, log

KEYBOARD_BOTTOM = dawlib.SPOTS["keyboard_bottom"][1]


def measure(d, editor):
    g = d.geometry(editor)
    left, right, top, bottom = d.frame_extents(editor)
    view = d.plugin_view(editor)
    fits = (g[2] + left + right <= d.width and g[3] + top + bottom <= d.height
            and g[0] - left >= 0 and g[1] - top >= 0 and g[0] + g[2] + right <= d.width
            and g[1] + g[3] + bottom <= d.height)
    kb = view[2] + KEYBOARD_BOTTOM * view[4] / dawlib.SURFACE_H if view else None
    return {"window": (g[2], g[3]), "view": (view[3], view[4]) if view else None, "at": (g[0], g[1]),
            "screen": (d.width, d.height), "fits": fits, "keyboard_on_screen": kb is not None and kb <= d.height,
            "keyboard_bottom_y": int(kb) if kb is not None else None, "min_size": d.min_size(editor)}


def show(label, m):
    log(f"  {label}: window {m['window'][0]}x{m['window'][1]} (editor {m['view'][0]}x{m['view'][1]}) at "
        f"{m['at'][0]},{m['at'][1]} on {m['screen'][0]}x{m['screen'][1]}: fits {m['fits']}, keyboard's bottom "
        f"(y {m['keyboard_bottom_y']}) on the screen {m['keyboard_on_screen']}; Ardour's minimum size {m['min_size']}")


def open_fresh(d):
    """Starts Ardour; an editor that was open when the session was saved comes back by itself, else it is opened
    from the mixer strip."""
    d.start_ardour()
    try:
        ed = dawlib.poll(lambda: [w for w in d.editor_windows() if d.plugin_view(w)], 6, step=0.5,
                         what="an editor Ardour reopens")[0]
        time.sleep(1.5)
        return ed
    except dawlib.Timeout:
        d.show_mixer()
        return d.open_editor(0, deadline=60)


def save_with_keys(d):
    before = os.path.getmtime(d.session_file)
    d.raise_window(d.main)
    d.key("ctrl+s")
    dawlib.poll(lambda: os.path.getmtime(d.session_file) > before, 15, what="the session to be saved")


def case_4k(bundle):
    with Daw(bundle, 3840, 2160, 192, font_scale=204800, name="screen-4k", lua_window=False) as d:
        d.start_x()
        d.scan()
        d.make_session(1)
        return measure(d, open_fresh(d))


def case_laptop(bundle):
    """Answers the control (fresh on 1920 x 1080), the laptop's first open, and the laptop's reopen sizes."""
    out = {}
    with Daw(bundle, 1920, 1080, 96, name="screen-laptop", lua_window=False) as d:
        d.start_x()
        d.scan()
        d.make_session(1)
        ed = open_fresh(d)
        out["control"] = measure(d, ed)
        save_with_keys(d)
        d.stop_ardour()
        d._end("openbox")
        d._end("xvfb")
        d.width, d.height = 1366, 768
        d.start_x()
        ed = open_fresh(d)
        out["laptop"] = measure(d, ed)
        # The resize corner: drag it up and left by 150 px, when it is on the screen at all.
        view = d.plugin_view(ed)
        cx, cy = view[1] + view[3] - 4, view[2] + view[4] - 4
        if cx < d.width and cy < d.height:
            d.raise_window(ed)
            d.drag([(cx - 3 * i, cy - 3 * i) for i in range(51)])
            time.sleep(1.0)
            out["corner"] = "dragged 150 px up and left"
        else:
            out["corner"] = f"off the screen at {cx},{cy}: not reachable"
        out["after_resize"] = measure(d, ed)
        d.close_window(ed)
        dawlib.poll(lambda: not d.is_viewable(ed), 10, what="the editor to close")
        time.sleep(0.5)
        d.show_mixer()
        ed = d.open_editor(0, deadline=60)
        out["reopened"] = measure(d, ed)
        save_with_keys(d)
        d.stop_ardour()
        ed = open_fresh(d)
        out["session_reopened"] = measure(d, ed)
    return out


def main():
    a = dawlib.arguments(__doc__, 1, 400, tries_help="each case runs this often")
    rows = []
    for n in range(1, a.tries + 1):
        for name, fn in (("4k", case_4k), ("laptop", case_laptop)):
            try:
                with dawlib.try_limit(a.timeout):
                    r = fn(a.bundle)
            except Exception as e:
                log(f"  try {n}, {name}: no result ({type(e).__name__}: {e})")
                continue
            if name == "4k":
                show(f"try {n}, (a) 3840x2160 at 192 dpi, Ardour at 200 %, fresh", r)
                rows.append(("(a) 4K, Ardour at 200 %", r))
            else:
                show(f"try {n}, (c) 1920x1080, fresh (control)", r["control"])
                show(f"try {n}, (b) saved on 1920x1080, opened on 1366x768", r["laptop"])
                log(f"  try {n}, laptop: resize corner {r['corner']}")
                show(f"try {n}, laptop after the corner", r["after_resize"])
                show(f"try {n}, laptop, editor closed and opened again", r["reopened"])
                show(f"try {n}, laptop, session saved, Ardour restarted, editor opened", r["session_reopened"])
                rows += [("(b) 1920x1080 project on 1366x768", r["laptop"]), ("(c) 1920x1080 fresh", r["control"]),
                         ("laptop reopen after resize", r["reopened"]),
                         ("laptop after session reopen", r["session_reopened"])]
    log("")
    for label, m in rows:
        log(f"screen: {label}: window {m['window'][0]}x{m['window'][1]} on {m['screen'][0]}x{m['screen'][1]}, "
            f"fits {m['fits']}, keyboard's bottom on the screen {m['keyboard_on_screen']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
