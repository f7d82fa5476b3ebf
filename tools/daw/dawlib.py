"""Drives Ardour 7's GUI under a private Xvfb, with Velmora in its tracks, as a musician's hands would.

Standard library only; the X work goes through xdotool, xwininfo, xprop, xrdb and ImageMagick's import. Every process it
starts runs in a process group of its own and is ended by that group's id when the Daw goes (also on Ctrl+C or a
timeout), so nothing outlives a check.

Positions inside Velmora's editor are given on its fixed 1180 x 1250 surface and scaled by the editor's window size.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _terminated(_sig, _frame):
    raise SystemExit(143)  # unwinds through every Daw's cleanup


signal.signal(signal.SIGTERM, _terminated)
SURFACE_W, SURFACE_H = 1180, 1250

# Points on the editor's 1180 x 1250 surface (simple page unless named otherwise).
SPOTS = {
    "cutoff": (82, 479),          # FILTER's CUTOFF knob
    "reverb": (573, 1009),        # EFFECTS' REVERB knob
    "pad": (131, 175),            # the vector pad's dot at X 0.5, Y 0.5
    "pad_box": (64, 109, 200, 242),  # the vector pad's square: left, top, right, bottom
    "advanced": (821, 29),        # ADVANCED (page switch)
    "theme": (140, 29),           # the second theme dot beside the logo
    "save": (409, 29),            # SAVE...
    "adv_reverb_box": (163, 999),  # advanced page: REVERB MIX's value box
    "keyboard_bottom": (590, 1236),
    "volume_box": (348, 1132),    # VOLUME's value box
    "preset": (278, 29),          # the preset menu's box
    "osc1_wave": (366, 92),       # OSC 1's wave list
}


class Timeout(Exception):
    pass


def log(*a):
    print(*a, flush=True)


def run(cmd, env=None, timeout=20, check=False):
    """Runs a short command; answers its stdout (text). Never hangs longer than the timeout."""
    try:
        p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        if check:
            raise
        return ""
    if check and p.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({p.returncode}): {p.stderr.strip()[:400]}")
    return p.stdout


def poll(fn, deadline_s, step=0.25, what="condition"):
    """Calls fn until it answers something true; raises Timeout after deadline_s."""
    end = time.monotonic() + deadline_s
    while True:
        v = fn()
        if v:
            return v
        if time.monotonic() > end:
            raise Timeout(f"waited {deadline_s:.0f} s for {what}")
        time.sleep(step)


def run_limited(cmd, env, limit):
    """Runs cmd in a process group of its own; answers (exit code or None when it outlived the limit, output)."""
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         start_new_session=True, text=True)
    try:
        out, _ = p.communicate(timeout=limit)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)  # the group this process leads, started here
        out, _ = p.communicate()
        return None, out


class try_limit:
    """A hard limit on one try: SIGALRM raises Timeout inside the try, whatever it waits on."""

    def __init__(self, seconds):
        self.seconds = seconds

    def __enter__(self):
        def fire(_s, _f):
            raise Timeout(f"try took longer than {self.seconds} s")
        self.old = signal.signal(signal.SIGALRM, fire)
        signal.alarm(self.seconds)

    def __exit__(self, *exc):
        signal.alarm(0)
        signal.signal(signal.SIGALRM, self.old)
        return False


class Image:
    """A screenshot as raw RGB bytes (PPM), with the screen position of its top-left corner."""

    def __init__(self, data, w, h, x0=0, y0=0):
        self.data, self.w, self.h, self.x0, self.y0 = data, w, h, x0, y0

    def px(self, x, y):
        i = 3 * ((y - self.y0) * self.w + (x - self.x0))
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def differing(self, other):
        """How many pixels differ between two shots of one region."""
        if (self.w, self.h) != (other.w, other.h):
            return self.w * self.h
        a, b = self.data, other.data
        n = 0
        for i in range(0, len(a), 3):
            if a[i] != b[i] or a[i + 1] != b[i + 1] or a[i + 2] != b[i + 2]:
                n += 1
        return n

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.w, self.h) + self.data)


def parse_ppm(raw):
    # P6 header: magic, width, height, maxval, then exactly one whitespace byte before the pixels.
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", raw)
    if not m:
        raise RuntimeError("not a PPM picture")
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, raw[m.end(): m.end() + 3 * w * h]


class Daw:
    """One private X display with openbox, a scratch HOME, Velmora scanned, and at most one Ardour on one session."""

    def __init__(self, bundle, width=1920, height=1200, dpi=96, font_scale=None, name="daw", lua_window=True,
                 lua_corner="right", buffer_size=1024, osc=False):
        self.bundle = os.path.abspath(bundle)
        if not os.path.isfile(os.path.join(self.bundle, "Contents", "x86_64-linux", "Velmora.so")):
            raise SystemExit(f"not a Velmora bundle: {bundle}")
        self.width, self.height, self.dpi = width, height, dpi
        self.font_scale = font_scale
        self.lua_window = lua_window
        self.lua_corner = lua_corner  # where the Lua window sits: the bottom "right" or "left" corner
        self.buffer_size = buffer_size  # the Dummy backend's block, in samples
        # Ardour's OSC surface on a port of this machine's loopback that nobody else uses (see OscReader).
        self.osc_port = free_udp_port() if osc else None
        self.root = tempfile.mkdtemp(prefix=f"velmora-{name}-")
        self.procs = {}
        self.display = None
        self.ardour = None
        self.session_dir = None
        self.session_file = None
        home = os.path.join(self.root, "home")
        for d in ("home", "config/ardour7", "cache", "data", "vst3", "lua"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        os.symlink(self.bundle, os.path.join(self.root, "vst3", "Velmora.vst3"))
        self.env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(k, None)
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"), XDG_DATA_HOME=os.path.join(self.root, "data"),
                        VST3_PATH=os.path.join(self.root, "vst3"), NO_AT_BRIDGE="1")

    # ----- processes -----
    def _spawn(self, key, cmd, log_name):
        out = open(os.path.join(self.root, log_name), "ab")
        p = subprocess.Popen(cmd, env=self.env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True, cwd=self.root)
        self.procs[key] = p
        return p

    def _end(self, key, grace=5.0):
        p = self.procs.pop(key, None)
        if p is None:
            return
        if p.poll() is None:
            for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
                try:
                    os.killpg(p.pid, sig)  # the group this process leads, started by us
                except ProcessLookupError:
                    break
                try:
                    p.wait(wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
        else:
            try:
                os.killpg(p.pid, signal.SIGKILL)  # children it may have left in its group
            except ProcessLookupError:
                pass

    def close(self, keep=False):
        self.stop_ardour()
        self._end("openbox")
        self._end("xvfb")
        if not keep and os.environ.get("VELMORA_DAW_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # ----- X display -----
    def start_x(self):
        r, w = os.pipe()
        cmd = ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.width}x{self.height}x24", "-dpi", str(self.dpi),
               "-noreset", "-nolisten", "tcp"]
        out = open(os.path.join(self.root, "xvfb.log"), "ab")
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, pass_fds=(w,),
                             start_new_session=True)
        os.close(w)
        self.procs["xvfb"] = p
        num = b""
        end = time.monotonic() + 20
        while not num.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(r, 16)
            if not chunk:
                break
            num += chunk
        os.close(r)
        if not num.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + num.decode().strip()
        self.env["DISPLAY"] = self.display
        subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {self.dpi}\n", text=True, env=self.env, timeout=10)
        self._spawn("openbox", ["openbox"], "openbox.log")
        poll(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(["xprop", "-root"], env=self.env), 15, what="openbox")
        return self.display

    def x(self, *cmd, timeout=20):
        return run(list(cmd), env=self.env, timeout=timeout)

    # ----- Ardour's own files -----
    def _write_ardour_config(self):
        cfg = os.path.join(self.root, "config", "ardour7")
        # The marker of a first run done: no welcome wizard.
        open(os.path.join(cfg, ".a7"), "w").close()
        with open(os.path.join(cfg, "config"), "w") as f:
            scale = (self.font_scale or 102400) / 102400
            lw, lh = int(560 * scale), int(320 * scale)
            lx, ly = self.width - lw - 20, self.height - lh - 60
            lua = (f'      <Window name="luawindow" visible="1" x-off="{lx}" y-off="{ly}" x-size="{lw}" y-size="{lh}"/>\n'
                   if self.lua_window else "")
            f.write("""<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="periodic-safety-backups" value="0"/>
""" + (f'    <Option name="osc-port" value="{self.osc_port}"/>\n' if self.osc_port else "") + """  </Config>
""" + ('  <ControlProtocols>\n    <Protocol name="Open Sound Control (OSC)" active="1"/>\n  </ControlProtocols>\n'
       if self.osc_port else "") + """  <Extra>
    <UI>
""" + lua + """    </UI>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="BUFFER_SIZE" n-periods="0" input-latency="0" output-latency="0" lm-input=""
               lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
""".replace("BUFFER_SIZE", str(self.buffer_size)))
        if self.font_scale is not None:
            with open(os.path.join(cfg, "ui_config"), "w") as f:
                f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <UI>
    <Option name="font-scale" value="{self.font_scale}"/>
  </UI>
  <Canvas>
  </Canvas>
</Ardour>
""")

    def scan(self):
        out = run(["/usr/lib/ardour7/ardour-vst3-scanner", "-q", os.path.join(self.root, "vst3", "Velmora.vst3")],
                  env=dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7"), timeout=60)
        cache = os.path.join(self.root, "cache", "ardour7", "vst")
        ok = os.path.isdir(cache) and any("Velmora" in open(os.path.join(cache, f)).read() for f in os.listdir(cache))
        if not ok:
            raise RuntimeError("the VST3 scan did not find Velmora: " + out[:300])

    def make_session(self, ntracks=1, tries=5, name="take"):
        """A session with ntracks MIDI tracks ("Synth 1".."Synth N"), each holding Velmora, made with ardour7-lua.
        ardour7-lua 7.3 crashes now and then, sometimes after writing: the files it wrote decide."""
        parent = os.path.join(self.root, "sessions")
        os.makedirs(parent, exist_ok=True)
        sdir = os.path.join(parent, name)
        sfile = os.path.join(sdir, name + ".ardour")
        script = os.path.join(self.root, "lua", "make_session.lua")
        with open(script, "w") as f:
            f.write(f"""
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{sdir}", "{name}", 48000)
assert(s, "no session")
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
    true, ARDOUR.PluginInfo(), nil, nil, {ntracks}, "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
for t in tl:iter() do
  local p = ARDOUR.LuaAPI.new_plugin(s, "Velmora", ARDOUR.PluginType.VST3, "")
  assert(not p:isnil(), "no Velmora")
  t:add_processor_by_index(p, 0, nil, true)
end
s:save_state("", false, false, false, false, false)
close_session()
""")
        for attempt in range(1, tries + 1):
            shutil.rmtree(sdir, ignore_errors=True)
            env = dict(self.env)
            env.pop("DISPLAY", None)
            out = run(["ardour7-lua", script], env=env, timeout=120)
            with open(os.path.join(self.root, "lua.log"), "a") as f:
                f.write(out)
            if os.path.isfile(sfile):
                text = open(sfile).read()
                if text.count('name="Velmora"') == ntracks and text.rstrip().endswith("</Session>"):
                    # The GUI asks about a changed device unless the hints name the one it will start.
                    text = re.sub(r"<EngineHints [^>]*/>",
                                  '<EngineHints backend="Dummy" input-device="Silence" output-device="Silence"/>', text)
                    open(sfile, "w").write(text)
                    self.session_dir, self.session_file = sdir, sfile
                    if self.osc_port:
                        # The session's own list of surfaces would switch the OSC surface off again.
                        text = open(sfile).read()
                        text = re.sub(r'(<Protocol name="Open Sound Control \(OSC\)"[^>]*?)active="0"', r'\1active="1"', text)
                        open(sfile, "w").write(text)
                    self.ntracks = ntracks
                    return sfile
            log(f"  (session step: attempt {attempt} wrote no usable session; retrying)")
        raise RuntimeError("ardour7-lua made no session")

    def saved_state(self, n=0):
        """Velmora's own state as the session saved it (the VST3 chunk holds the plug-in's XML), instance n."""
        import base64
        text = open(self.session_file).read()
        chunks = re.findall(r"<chunk>\s*([A-Za-z0-9+/=\s]+?)\s*</chunk>", text)
        if len(chunks) <= n:
            return ""
        raw = base64.b64decode("".join(chunks[n].split()))
        return raw.decode("utf-8", "replace")

    def param_indices(self, names):
        """Ardour's parameter index for each Velmora parameter id, read from the saved session."""
        text = open(self.session_file).read()
        proc = re.search(r'<Processor [^>]*name="Velmora".*?</Processor>', text, re.S).group(0)
        found = {m.group(1): int(m.group(2))
                 for m in re.finditer(r'<Controllable name="([^"]+)"[^>]*parameter="(\d+)"', proc)}
        return {n: found[n] for n in names}

    # ----- Ardour -----
    def start_ardour(self, deadline=90):
        self.stop_ardour()
        self._write_ardour_config()
        self.ardour = self._spawn("ardour", ["ardour", "--no-announcements", "--no-splash", self.session_file],
                                  "ardour.log")
        title = os.path.basename(self.session_file)[: -len(".ardour")] + " - Ardour"

        def ready():
            if self.ardour.poll() is not None:
                raise RuntimeError(f"Ardour ended at start (exit {self.ardour.returncode})")
            self.dismiss_dialogs()
            return self.find_windows("^" + re.escape(title) + "$")
        self.main = poll(ready, deadline, step=0.5, what="Ardour's main window")[0]
        left, right, top, bottom = self.frame_extents(self.main)
        self.x("xdotool", "windowmove", str(self.main), "0", "0")
        self.x("xdotool", "windowsize", str(self.main), str(self.width - left - right),
               str(self.height - top - bottom))
        if self.lua_window:
            lua = poll(lambda: self.find_windows(r" - Lua - Ardour$"), 20, what="Ardour's Lua window")[0]
            g = self.geometry(lua)
            left, right, top, bottom = self.frame_extents(lua)
            x = self.width - g[2] - left - right if self.lua_corner == "right" else 0
            self.move_window(lua, x, self.height - g[3] - top - bottom)
        time.sleep(1.5)
        return self.main

    def route_name(self, i=0):
        """Ardour names one track "Synth", several "Synth 1", "Synth 2", ..."""
        return "Synth" if self.ntracks == 1 else f"Synth {i + 1}"

    def ardour_alive(self):
        return self.ardour is not None and self.ardour.poll() is None

    def stop_ardour(self):
        if "ardour" in self.procs:
            self._end("ardour", grace=3.0)
        self.ardour = None

    def dismiss_dialogs(self):
        """Answers Ardour's startup questions (a changed device, a newer session, ...) with their default."""
        for wid in self.top_windows():
            name = self.window_name(wid)
            if name.strip() == "" and self.is_viewable(wid):
                cls = self.x("xprop", "-id", str(wid), "WM_WINDOW_ROLE", "_NET_WM_WINDOW_TYPE")
                if "DIALOG" in cls or "NORMAL" in cls:
                    self.x("xdotool", "windowactivate", "--sync", str(wid), timeout=5)
                    self.x("xdotool", "key", "--window", str(wid), "Return")

    # ----- windows -----
    def top_windows(self):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", "")
        return [int(w) for w in out.split()]

    def find_windows(self, pattern):
        rx = re.compile(pattern)
        return [w for w in self.top_windows() if rx.search(self.window_name(w))]

    def window_name(self, wid):
        return self.x("xdotool", "getwindowname", str(wid)).rstrip("\n")

    def is_viewable(self, wid):
        return "IsViewable" in self.x("xwininfo", "-id", str(wid))

    def geometry(self, wid):
        """(x, y, w, h) of a window's inside on the screen (xwininfo's absolute position; no frame)."""
        out = self.x("xwininfo", "-id", str(wid))
        def num(label):
            m = re.search(label + r":\s+(-?\d+)", out)
            return int(m.group(1)) if m else None
        if num("Width") is None:
            return None
        return num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height")

    def frame_extents(self, wid):
        out = self.x("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS")
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)

    def children(self, wid):
        """Direct children of a window: (id, x, y, w, h) relative to it."""
        out = self.x("xwininfo", "-children", "-id", str(wid))
        kids = []
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", out, re.M):
            kids.append((int(m.group(1), 16), int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))))
        return kids

    def min_size(self, wid):
        out = self.x("xprop", "-id", str(wid), "WM_NORMAL_HINTS")
        m = re.search(r"program specified minimum size: (\d+) by (\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def shot(self, x=0, y=0, w=None, h=None):
        w = w or self.width
        h = h or self.height
        x2, y2 = max(0, x), max(0, y)
        w = min(w - (x2 - x), self.width - x2)
        h = min(h - (y2 - y), self.height - y2)
        raw = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x2}+{y2}", "+repage", "-depth", "8", "ppm:-"],
                             env=self.env, capture_output=True, timeout=30).stdout
        pw, ph, data = parse_ppm(raw)
        return Image(data, pw, ph, x2, y2)

    def save_png(self, path, geom=None):
        args = ["import", "-window", "root"]
        if geom:
            args += ["-crop", "%dx%d+%d+%d" % (geom[2], geom[3], geom[0], geom[1]), "+repage"]
        self.x(*args, path, timeout=30)

    # ----- the mouse and the keys -----
    def click(self, x, y, button=1, count=1):
        self.x("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
        time.sleep(0.15)
        self.x("xdotool", "click", "--repeat", str(count), "--delay", "80", str(button))
        time.sleep(0.2)

    def drag(self, path, step_s=0.03, hold_s=0.2):
        """Presses at path[0], moves through every point, releases at the last; a hand's pace."""
        x, y = path[0]
        self.x("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
        time.sleep(0.2)
        self.x("xdotool", "mousedown", "1")
        time.sleep(hold_s)
        for x, y in path[1:]:
            self.x("xdotool", "mousemove", str(int(x)), str(int(y)))
            time.sleep(step_s)
        time.sleep(hold_s)
        self.x("xdotool", "mouseup", "1")
        time.sleep(0.2)

    def key(self, *keys):
        """Keys to whatever has the X input focus now (no window given: focus stays as it is)."""
        self.x("xdotool", "key", "--delay", "60", *keys)

    def type_text(self, text):
        # "--": a text that starts with a minus ("-12") is not an option of xdotool's.
        self.x("xdotool", "type", "--delay", "40", "--", text, timeout=60)

    def focus(self):
        out = self.x("xdotool", "getwindowfocus", "-f")
        return int(out.strip()) if out.strip().isdigit() else None

    # ----- Ardour's GUI: the mixer and plug-in windows -----
    def show_mixer(self):
        """Alt+M on Ardour's main window until the mixer strips show Velmora (a key can go astray at start)."""
        for _ in range(4):
            self.x("xdotool", "windowactivate", "--sync", str(self.main), timeout=5)
            self.click(self.width // 2, self.height // 2)
            self.key("alt+m")
            time.sleep(1.5)
            if self.plugin_entries():
                return
        self.evidence("no-mixer")
        raise RuntimeError("Ardour's mixer did not show")

    def show_editor_window(self):
        self.x("xdotool", "windowactivate", "--sync", str(self.main), timeout=5)
        self.key("alt+e")
        time.sleep(1.5)

    def plugin_entries(self):
        """Screen centres of the mixer strips' processor entries drawn in the instrument's red, left to right."""
        g = self.geometry(self.main)
        img = self.shot(*g)
        step = 2
        hits = set()
        for yy in range(0, img.h, step):
            row = 3 * yy * img.w
            d = img.data
            for xx in range(0, img.w, step):
                i = row + 3 * xx
                r, gg, b = d[i], d[i + 1], d[i + 2]
                if r > 85 and r > 1.4 * gg and abs(gg - b) < 14:
                    hits.add((xx // 8, yy // 8))
        # Group the coarse cells into blobs; an entry is a wide, low bar.
        blobs, seen = [], set()
        for cell in hits:
            if cell in seen:
                continue
            stack, blob = [cell], []
            seen.add(cell)
            while stack:
                c = stack.pop()
                blob.append(c)
                for n in ((c[0] + 1, c[1]), (c[0] - 1, c[1]), (c[0], c[1] + 1), (c[0], c[1] - 1)):
                    if n in hits and n not in seen:
                        seen.add(n)
                        stack.append(n)
            xs = [c[0] for c in blob]
            ys = [c[1] for c in blob]
            bw, bh = (max(xs) - min(xs) + 1) * 8, (max(ys) - min(ys) + 1) * 8
            x1, y1 = min(xs) * 8, min(ys) * 8
            text = sum(1 for yy in range(y1, min(img.h, y1 + bh)) for xx in range(x1, min(img.w, x1 + bw), 2)
                       if min(img.data[3 * (yy * img.w + xx): 3 * (yy * img.w + xx) + 3]) > 170)
            if bw >= 40 and bh <= 64 and len(blob) >= 6 and text >= 8:
                blobs.append((g[0] + (min(xs) * 8 + max(xs) * 8 + 8) // 2, g[1] + (min(ys) * 8 + max(ys) * 8 + 8) // 2,
                              bw, bh))
        blobs.sort()
        return blobs

    def editor_windows(self):
        return self.find_windows(r": Velmora")

    def open_editor(self, strip=0, deadline=30):
        """Double-clicks Velmora's entry in mixer strip number `strip` (0 = leftmost) and waits for its window."""
        before = set(self.editor_windows())
        try:
            entries = poll(lambda: self.plugin_entries() if len(self.plugin_entries()) > strip else None, 20,
                           what="Velmora's entries in the mixer strips", step=1.0)
        except Timeout:
            self.evidence("no-entries")
            raise
        x, y = entries[strip][0], entries[strip][1]
        self.click(x, y, count=2)
        self.x("xdotool", "mousemove", str(x), str(y + 200))  # no hover or tooltip left on the entry

        def new_window():
            now = [w for w in self.editor_windows() if w not in before]
            if now and self.plugin_view(now[0]):
                return now[0]
            return None
        wid = poll(new_window, deadline, step=0.5, what="Velmora's editor window")
        time.sleep(1.5)  # its first paints
        return wid

    def plugin_view(self, wid):
        """The plug-in's own X window inside Ardour's plug-in window: the largest descendant; (id, x, y, w, h) on
        the screen."""
        best = None
        stack = [wid]
        seen = 0
        while stack and seen < 200:
            w = stack.pop()
            seen += 1
            for kid in self.children(w):
                if kid[3] >= 200 and kid[4] >= 200:
                    stack.append(kid[0])
                    if "IsViewable" in self.x("xwininfo", "-id", str(kid[0])):
                        g = self.geometry(kid[0])
                        if g and (best is None or (g[2] * g[3] <= best[3] * best[4] and w != wid)):
                            best = (kid[0],) + g
        return best

    def editor_point(self, view, spot):
        """Screen point of a surface point in the editor whose view geometry is (id, x, y, w, h)."""
        sx, sy = SPOTS[spot] if isinstance(spot, str) else spot
        _, vx, vy, vw, vh = view
        return vx + sx * vw / SURFACE_W, vy + sy * vh / SURFACE_H

    def close_window(self, wid):
        """Clicks the close button at the right end of the window manager's title bar."""
        g = self.geometry(wid)
        left, right, top, bottom = self.frame_extents(wid)
        if not g or top == 0:
            self.x("xdotool", "windowclose", str(wid))
            return
        x = g[0] + g[2] + right - 8
        y = g[1] - top // 2
        self.click(x, y)

    # ----- Lua inside the running GUI (Window > Scripting, opened with Ardour) -----
    def gui_lua(self, code, deadline=20):
        """Runs Lua in Ardour's own scripting window, in its GUI thread. That window has no dofile, so it runs one
        short line that loads a file holding the code; what the code writes to OUT comes back as text."""
        n = getattr(self, "_lua_n", 0) + 1
        self._lua_n = n
        src = os.path.join(self.root, "lua", f"gui{n}.lua")
        out = os.path.join(self.root, "lua", f"gui{n}.out")
        with open(src, "w") as f:
            f.write(f'local OUT = io.open("{out}.part", "w")\n{code}\nOUT:close()\nos.rename("{out}.part", "{out}")\n')
        win = poll(lambda: self.find_windows(r" - Lua - Ardour$"), 10, what="Ardour's Lua window")[0]
        self.x("xdotool", "windowactivate", "--sync", str(win), timeout=5)
        g = self.geometry(win)
        self.click(g[0] + g[2] // 2, g[1] + min(40, g[3] // 6))
        self.key("ctrl+a", "Delete")
        self.type_text(f'local f=io.open("{src}") local s=f:read("a") f:close() load(s)()')
        self.click(*self._lua_run_button(win))
        try:
            poll(lambda: os.path.isfile(out), deadline, step=0.05, what="Lua in Ardour's GUI")
        except Timeout:
            self.evidence("lua-timeout")
            raise
        return open(out).read()

    def evidence(self, what):
        """A screenshot kept in $VELMORA_DAW_SHOTS (when set) for a step that went wrong."""
        where = os.environ.get("VELMORA_DAW_SHOTS")
        if where and self.display:
            os.makedirs(where, exist_ok=True)
            self.save_png(os.path.join(where, f"{what}-{time.strftime('%H%M%S')}.png"))

    def _lua_run_button(self, win):
        """The Run button: the white letters of its label, the only white in the lower part near the left edge
        (the code pane's text sits at the top, the output pane stays empty)."""
        g = self.geometry(win)
        scale = (self.font_scale or 102400) / 102400
        x0, y0 = g[0] + int(4 * scale), g[1] + int(g[3] * 0.4)
        img = self.shot(x0, y0, int(40 * scale), g[3] - int(g[3] * 0.4))
        pts = [(xx, yy) for yy in range(img.h) for xx in range(img.w) if min(img.px(x0 + xx, y0 + yy)) > 200]
        if not pts:
            raise RuntimeError("no Run button in the Lua window")
        # The topmost white is the label; the output pane's lines lie below it.
        top = min(p[1] for p in pts)
        pts = [p for p in pts if p[1] <= top + 12 * scale]
        ys = sorted(p[1] for p in pts)
        xs = sorted(p[0] for p in pts)
        return x0 + xs[len(xs) // 2], y0 + ys[len(ys) // 2]

    def control_lua(self, index, track=0):
        """Lua expression: Velmora's parameter `index` as the host's automation control."""
        return (f'Session:route_by_name("{self.route_name(track)}"):nth_plugin(0):to_automatable():automation_control('
                f'Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, {index}), false)')

    def save_session(self):
        self.gui_lua('Session:save_state("", false, false, false, false, false)\nOUT:write("saved")')

    def move_window(self, wid, x, y):
        self.x("xdotool", "windowmove", "--sync", str(wid), str(int(x)), str(int(y)), timeout=5)
        time.sleep(0.5)

    def move_to_bottom_left(self, wid):
        """Puts a framed window (frame included) in the screen's bottom left corner: clear of the Lua window at the
        bottom right, and below Ardour's toolbar, whose clock stays in sight."""
        g = self.geometry(wid)
        l, r, t, b = self.frame_extents(wid)
        self.move_window(wid, 0, self.height - g[3] - t - b)

    def raise_window(self, wid):
        self.x("xdotool", "windowactivate", "--sync", str(wid), timeout=5)
        time.sleep(0.3)

    # ----- the primary clock -----
    def clock_box(self):
        """The primary clock in Ardour's toolbar: the leftmost wide cluster of green digits near the top."""
        g = self.geometry(self.main)
        band = min(g[3], int(160 * (self.font_scale or 102400) / 102400))
        img = self.shot(g[0], g[1], g[2], band)
        cols = {}
        for yy in range(img.h):
            for xx in range(img.w):
                i = 3 * (yy * img.w + xx)
                r, gg, b = img.data[i], img.data[i + 1], img.data[i + 2]
                if gg > 140 and r < 140 and b < 140 and gg > r + 60:
                    cols.setdefault(xx, []).append(yy)
        xs = sorted(cols)
        clusters, cur = [], []
        for xx in xs:
            if cur and xx - cur[-1] > 12:
                clusters.append(cur)
                cur = []
            cur.append(xx)
        if cur:
            clusters.append(cur)
        for c in clusters:
            if c[-1] - c[0] >= 50:
                ys = [y for xx in c for y in cols[xx]]
                return (g[0] + c[0] - 2, g[1] + min(ys) - 2, c[-1] - c[0] + 5, max(ys) - min(ys) + 5)
        raise RuntimeError("no primary clock found")

    def clock_moves(self, box, watch_s=2.0):
        """True when the primary clock's pixels change within watch_s: the transport rolls."""
        first = self.shot(*box)
        end = time.monotonic() + watch_s
        while time.monotonic() < end:
            time.sleep(0.25)
            if self.shot(*box).differing(first) > 0:
                return True
        return False


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _osc_pad(b):
    b += b"\0"
    return b + b"\0" * (-len(b) % 4)


def osc_message(address, *ints):
    return _osc_pad(address.encode()) + _osc_pad(("," + "i" * len(ints)).encode()) + \
        b"".join(struct.pack(">i", v) for v in ints)


def osc_parse(data):
    """(address, [arguments]) of one OSC message; None where it cannot be read."""
    def string(at):
        end = data.index(b"\0", at)
        return data[at:end].decode("utf-8", "replace"), end + 1 + (-(end + 1 - at) % 4)
    try:
        address, at = string(0)
        tags, at = string(at)
        args = []
        for t in tags[1:]:
            if t in "if":
                args.append(struct.unpack(">" + t, data[at:at + 4])[0])
                at += 4
            elif t in "dh":
                args.append(struct.unpack(">" + ("d" if t == "d" else "q"), data[at:at + 8])[0])
                at += 8
            elif t == "s":
                v, at = string(at)
                args.append(v)
            elif t in "TF":
                args.append(t == "T")
            else:
                args.append(None)
        return address, args
    except (ValueError, struct.error):
        return None


class OscReader:
    """A plug-in parameter's value as Ardour's control holds it, read over Ardour's OSC surface (UDP on this
    machine's loopback; Daw(osc=True)) from a thread of its own, every period seconds, until stop(). The surface
    answers on its own thread, so the reading stops neither Ardour's GUI thread nor the plug-in's editor on it.
    readings: (wall time, value) pairs."""

    def __init__(self, daw, strip, plugin, label, period=0.1):
        self.port, self.strip, self.plugin, self.label, self.period = daw.osc_port, strip, plugin, label, period
        self.readings = []
        self._stop = threading.Event()
        self._thread = None

    def read_once(self, sock):
        sock.sendto(osc_message("/strip/plugin/descriptor", self.strip, self.plugin), ("127.0.0.1", self.port))
        asked = time.monotonic()
        found = None
        while time.monotonic() - asked < 1.0:
            try:
                data = sock.recv(65536)
            except socket.timeout:
                break
            m = osc_parse(data)
            if m is None:
                continue
            if m[0] == "/strip/plugin/descriptor_end":
                break
            if m[0] == "/strip/plugin/descriptor" and len(m[1]) > 4 and m[1][3] == self.label:
                found = m[1][-1]
        return asked, found

    def start(self):
        def run():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                sock.bind(("127.0.0.1", 0))
                sock.settimeout(0.3)
                # This sender's surface: every strip, no feedback, answers to the port the asking came from (the
                # surface's default port is another), then its strips.
                for message in (osc_message("/set_surface", 0, 159, 0, 0, 0, 0, 0), osc_message("/strip/list")):
                    sock.sendto(message, ("127.0.0.1", self.port))
                    try:
                        while True:
                            sock.recv(65536)
                    except socket.timeout:
                        pass
                while not self._stop.is_set():
                    asked, value = self.read_once(sock)
                    if value is not None:
                        self.readings.append((asked, float(value)))
                    self._stop.wait(max(0.0, self.period - (time.monotonic() - asked)))
        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(5)
        return self.readings


def arguments(doc, tries, timeout, tries_help=None, more=None):
    """Every check's command line: BUNDLE [--tries N] [--timeout SECONDS], and what more(parser) adds."""
    ap = argparse.ArgumentParser(description=doc)
    ap.add_argument("bundle", help="a Velmora.vst3 folder")
    ap.add_argument("--tries", type=int, default=tries, help=tries_help)
    ap.add_argument("--timeout", type=int, default=timeout, help="seconds a try may take")
    if more is not None:
        more(ap)
    return ap.parse_args()
