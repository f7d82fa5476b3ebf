"""Two Velmora instances in Ardour, both editors open. Close editor A and remove plug-in A from its strip (or, as a
variant, remove A's track); does editor B still repaint and answer a click? B's pixels before and after a click on
ADVANCED tell."""
import sys
import time

import dawlib
from dawlib import Daw, log


def strip_entries(d):
    """Velmora's entries in the mixer strips, left of the editors (whose red buttons look alike)."""
    return [e for e in d.plugin_entries() if e[0] < 950]


def b_answers(d, b, view):
    """Clicks ADVANCED in B; True when B's pixels change within 2 s. Clicks back when they did."""
    d.raise_window(b)
    region = view[1:]
    before = d.shot(*region)
    d.click(*d.editor_point(view, "advanced"))
    end = time.monotonic() + 2.0
    changed = 0
    while time.monotonic() < end and not changed:
        time.sleep(0.25)
        changed = d.shot(*region).differing(before)
    if changed:
        d.click(*d.editor_point(view, "advanced"))
        time.sleep(0.8)
    return changed > 0


def one_try(bundle, variant):
    with Daw(bundle, 3200, 1300, 96, name="instances", lua_corner="left") as d:
        d.start_x()
        d.scan()
        d.make_session(2)
        d.start_ardour()
        d.show_mixer()
        a = d.open_editor(0)
        d.move_window(a, 1000, 0)
        b = d.open_editor(1)
        d.move_window(b, 2100, 0)
        view_b = d.plugin_view(b)
        if not b_answers(d, b, view_b):
            raise RuntimeError("editor B did not answer even before the removal")
        d.close_window(a)
        dawlib.poll(lambda: not d.is_viewable(a), 10, what="editor A to close")
        if variant == "nothing":
            time.sleep(1.0)  # the control: A's editor closed, A itself kept
        elif variant == "plugin":
            entry = strip_entries(d)[0]
            d.raise_window(d.main)
            d.click(entry[0], entry[1])
            d.key("Delete")
            dawlib.poll(lambda: len(strip_entries(d)) == 1, 10, step=0.5, what="plug-in A to go")
        else:
            # The strip's name button, its context menu's last item (Remove), and the confirmation.
            entry = strip_entries(d)[0]
            d.raise_window(d.main)
            d.click(entry[0], entry[1] - 48, button=3)
            time.sleep(0.8)
            d.key("Up", "Return")
            ask = dawlib.poll(lambda: d.find_windows("^Remove track"), 10, what="the question before removing")[0]
            g = d.geometry(ask)
            d.click(g[0] + g[2] - 55, g[1] + g[3] - 20)  # "Yes, remove it."
            dawlib.poll(lambda: len(strip_entries(d)) == 1, 10, step=0.5, what="track A to go")
        time.sleep(1.5)
        if not d.ardour_alive():
            raise RuntimeError("Ardour ended")
        view_b = d.plugin_view(b)
        return not b_answers(d, b, view_b)


def main():
    a = dawlib.arguments(__doc__, 5, 240)
    # "nothing" is the control: only A's editor closes, and B must go on answering.
    frozen = {"plugin": [], "track": [], "nothing": []}
    for variant in frozen:
        for n in range(1, a.tries + 1):
            try:
                with dawlib.try_limit(a.timeout):
                    f = one_try(a.bundle, variant)
                frozen[variant].append(f)
                log(f"  close A's editor, remove A's {variant}, try {n}: editor B {'FROZE' if f else 'kept answering'}")
            except Exception as e:
                log(f"  close A's editor, remove A's {variant}, try {n}: no result ({type(e).__name__}: {e})")
    log("")
    for variant, r in frozen.items():
        log(f"instances: A's editor closed, A's {variant} removed: editor B froze in {sum(r)} of {len(r)} tries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
