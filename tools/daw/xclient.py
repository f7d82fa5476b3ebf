"""Another X client beside the DAW, as a desktop's or a second program's own connection (libX11 through ctypes, so
that the checks stay within the standard library):

    python3 xclient.py close-request WINDOW   # asks the window manager to close WINDOW (_NET_CLOSE_WINDOW), as a
                                              # click on its close button or a desktop's shortcut would
    python3 xclient.py can-grab                # prints 1 when this client can take the pointer and the keyboard now
                                              # (a grab made and let go at once), else 0
"""
import ctypes
import sys

X = ctypes.cdll.LoadLibrary("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
X.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                           ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
X.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
X.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
BUTTON_PRESS_MASK = 1 << 2
GRAB_MODE_ASYNC = 1
GRAB_SUCCESS = 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def main():
    display = X.XOpenDisplay(None)
    if not display:
        print("no display")
        return 2
    root = X.XDefaultRootWindow(display)
    try:
        if sys.argv[1] == "close-request":
            e = XEvent()
            e.xclient.type = CLIENT_MESSAGE
            e.xclient.window = int(sys.argv[2], 0)
            e.xclient.message_type = X.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
            e.xclient.format = 32
            e.xclient.data[0] = 0  # CurrentTime
            e.xclient.data[1] = 2  # from a pager or a desktop's shortcut
            X.XSendEvent(display, root, 0, SUBSTRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_REDIRECT_MASK, ctypes.byref(e))
            X.XSync(display, 0)
        elif sys.argv[1] == "can-grab":
            pointer = X.XGrabPointer(display, root, 0, BUTTON_PRESS_MASK, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC, 0, 0, 0)
            keyboard = X.XGrabKeyboard(display, root, 0, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC, 0)
            if pointer == GRAB_SUCCESS:
                X.XUngrabPointer(display, 0)
            if keyboard == GRAB_SUCCESS:
                X.XUngrabKeyboard(display, 0)
            X.XSync(display, 0)
            print(1 if pointer == GRAB_SUCCESS and keyboard == GRAB_SUCCESS else 0)
        else:
            print(__doc__)
            return 2
    finally:
        X.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
