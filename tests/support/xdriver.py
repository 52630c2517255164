"""Drives the bench in a real X window from outside, as an operator would:
clicks and keys through xdotool, texts back through the clipboard (xclip),
pictures through xwd. Shared by the desktop and the package tests."""
import ctypes
import os
import subprocess
import time

passed = failed = 0


def check(condition, what):
    """Counts a check; a failed one is printed."""
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print("FAILED: " + what, flush=True)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True, timeout=60).stdout.strip()


def click(window, x, y):
    xdotool("mousemove", "--window", window, x, y)
    xdotool("click", "1")
    time.sleep(0.15)


def keys(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.05)


def typed(text):
    xdotool("type", "--delay", "20", text)


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          text=True, timeout=10).stdout


def field_text(window, x, y):
    """A field's text: click it, select all, copy."""
    click(window, x, y)
    keys("ctrl+a", "ctrl+c")
    time.sleep(0.2)
    return clipboard()


def screenshot(window, png):
    """Keeps a picture of the window in the file png; returns its pixels."""
    with open(png, "wb") as out:
        xwd = subprocess.run(["xwd", "-id", str(window), "-silent"], capture_output=True,
                             check=True).stdout
        pnm = subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, check=True).stdout
        out.write(subprocess.run(["pnmtopng"], input=pnm, capture_output=True, check=True).stdout)
    return pnm


def close_politely(window):
    """What a window manager's close button sends: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window)
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def cursor_serial():
    """Which cursor the pointer shows now (XFixes numbers each cursor image)."""
    x11 = ctypes.CDLL("libX11.so.6")
    fixes = ctypes.CDLL("libXfixes.so.3")

    class CursorImage(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                    ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort),
                    ("yhot", ctypes.c_ushort), ("cursor_serial", ctypes.c_ulong),
                    ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                    ("name", ctypes.c_char_p)]

    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    fixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    image = fixes.XFixesGetCursorImage(display)
    serial = image.contents.cursor_serial
    x11.XFree(image)
    x11.XCloseDisplay(display)
    return serial


def bench_window(bench):
    """The bench's main window, once it shows."""
    return xdotool("search", "--sync", "--onlyvisible", "--pid", bench.pid, "--name", ".").split()[0]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]


def settle(window, timeout=120):
    """Waits until the bench has handled every event sent to it so far. It
    answers a _NET_WM_PING from its event loop; twice, since the first answer
    may come before the events read together with the ping are handled."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ping = x11.XInternAtom(display, b"_NET_WM_PING", 0)
    x11.XSelectInput(display, x11.XDefaultRootWindow(display), 1 << 17)  # StructureNotify
    deadline = time.monotonic() + timeout
    answered = 0
    for mark in (1, 2):
        event = ClientMessage(type=33, window=int(window), message_type=protocols, format=32)
        event.data[0], event.data[1], event.data[2] = ping, mark, int(window)
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        reply = ClientMessage()
        while time.monotonic() < deadline:
            if not x11.XPending(display):
                time.sleep(0.02)
                continue
            x11.XNextEvent(display, ctypes.byref(reply))
            if reply.type == 33 and reply.data[0] == ping and reply.data[1] == mark:
                answered += 1
                break
    x11.XCloseDisplay(display)
    return answered == 2


def run_command(window, x, y):
    """Clicks the button at x, y and waits until its command has run."""
    click(window, x, y)
    return settle(window)


def busy_while(window, x, y):
    """Clicks the button at x, y and waits until its command has run; true
    when a busy cursor showed meanwhile."""
    xdotool("mousemove", "--window", window, x, y)
    time.sleep(0.2)
    idle = cursor_serial()
    xdotool("click", "1")
    started = time.monotonic()
    busy = False
    while time.monotonic() - started < 20 and not busy:
        busy = cursor_serial() != idle
    settle(window)
    return busy


def summary():
    """The closing line, and the exit code."""
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def office_children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)
                if "(soffice.bin" in fields[0] and fields[1].split()[1] == str(pid):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def read_xls(reader, path, query):
    """A saved workbook's content, through the read_xls.py script `reader`."""
    return subprocess.run(["/usr/bin/python3", reader, path, query], capture_output=True,
                          text=True).stdout.strip()


# Where the controls are, in the window (the page control's pages start at
# 139, 24 while the window has its stored width of 393).
def on_page(x, y, width=393):
    return width - 258 + 4 + x, 24 + y
