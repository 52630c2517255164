#!/usr/bin/python3
"""The built programs in a real X window, driven from outside as an operator
would: real clicks and key presses (xdotool), texts read back through the
clipboard (xclip), a screenshot of each page kept (xwd). Runs under xvfb-run.

usage: desktop_test.py BIN_DIR OFFICE_HELPER READ_XLS ARTEFACT_DIR
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN, HELPER, READ_XLS, ARTEFACTS = sys.argv[1:5]
os.makedirs(ARTEFACTS, exist_ok=True)
passed = failed = 0


def check(condition, what):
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


def screenshot(window, name):
    png = os.path.join(ARTEFACTS, name + ".png")
    with open(png, "wb") as out:
        xwd = subprocess.run(["xwd", "-id", str(window), "-silent"], capture_output=True,
                             check=True).stdout
        pnm = subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, check=True).stdout
        out.write(subprocess.run(["pnmtopng"], input=pnm, capture_output=True, check=True).stdout)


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


def read_xls(path, query):
    return subprocess.run(["/usr/bin/python3", READ_XLS, path, query], capture_output=True,
                          text=True).stdout.strip()


# Where the controls are, in the window (the page control's pages start at
# 139, 24 while the window has its stored width of 393).
def on_page(x, y, width=393):
    return width - 258 + 4 + x, 24 + y


def bench_as_operator(work):
    # A private copy of the program, so that its Test.xls is this test's own.
    os.makedirs(os.path.join(work, "bin"))
    shutil.copy(os.path.join(BIN, "cellbench"), os.path.join(work, "bin"))
    shutil.copy(os.path.join(BIN, "Test.xls"), os.path.join(work, "bin"))
    os.symlink(os.path.join(os.path.dirname(BIN), "lib"), os.path.join(work, "lib"))
    workbook = os.path.join(work, "bin", "Test.xls")

    bench = subprocess.Popen([os.path.join(work, "bin", "cellbench")],
                             env=dict(os.environ, SHEETLINK_HEADLESS="1"))
    try:
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "^Excel Control Test$")
        geometry = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", window).split())
        check((geometry["WIDTH"], geometry["HEIGHT"]) == ("393", "186"),
              "client size 393 x 186, got %sx%s" % (geometry["WIDTH"], geometry["HEIGHT"]))

        # Every page, through the page control's own keys.
        click(window, *on_page(100, 60))  # the message log, which shows first
        for page in range(8):
            time.sleep(0.2)
            screenshot(window, "page-%d" % (page + 1))
            keys("ctrl+Tab")

        click(window, 68, 20)   # 1. Dll Init: waits for the office
        click(window, 68, 51)   # 2. File Open
        click(window, *on_page(100, 60))
        keys("ctrl+Tab")        # DataEdit
        click(window, *on_page(90, 109))
        keys("ctrl+a")
        typed("typed by the operator")
        click(window, *on_page(184, 59))   # Set
        keys("ctrl+Tab")        # GetData
        click(window, *on_page(115, 112))  # Get
        check(field_text(window, *on_page(120, 77)) == "typed by the operator",
              "Get shows the text that Set filled in")

        keys("ctrl+Tab")        # SetWidth,Height
        click(window, *on_page(96, 109))
        keys("ctrl+a")
        typed("5O")
        click(window, *on_page(184, 59))
        box = xdotool("search", "--sync", "--onlyvisible", "--name", "^Cellbench$")
        screenshot(box, "error-box")
        click(box, 120, 20)  # on its text, which can be selected and copied
        keys("ctrl+a", "ctrl+c")
        time.sleep(0.2)
        copied = clipboard()
        # Found by its caption "Cellbench"; its text has the full stop.
        check(copied == "'5O' is not a valid integer value.",
              "the error box's text, got %r" % copied)
        keys("Return")
        time.sleep(0.3)

        # The page control follows the right edge: the start cell field of
        # this page is found where the wider window puts it.
        xdotool("windowsize", window, 600, 300)
        time.sleep(0.5)
        screenshot(window, "resized")
        x, y = on_page(96, 48, width=600)
        click(window, x, y)
        keys("ctrl+a")
        typed("Q9")
        check(field_text(window, x, y) == "Q9", "page control at the right edge after a resize")

        click(window, 68, 82)   # 3. Dll Terminate
        close_politely(window)
        check(bench.wait(30) == 0, "exit code 0")
        check(office_children(bench.pid) == [], "no office left")
        check(read_xls(workbook, "text 0 A1") == "text typed by the operator",
              "the saved workbook holds the fill")
    finally:
        if bench.poll() is None:
            bench.kill()
            bench.wait()


def visible_office(work):
    workbook = os.path.join(work, "visible.xls")
    shutil.copy(os.path.join(BIN, "Test.xls"), workbook)
    env = dict(os.environ)
    env.pop("SHEETLINK_HEADLESS", None)
    helper = subprocess.Popen([HELPER, "visible", workbook], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        lines = [helper.stdout.readline().strip() for _ in range(4)]
        check(lines[3] == "filled", "the visible office took the fill")
        office = xdotool("search", "--sync", "--onlyvisible", "--name", "visible.xls")
        check(bool(office), "the office shows the workbook in a window")
        time.sleep(1)
        screenshot(office.split()[0], "visible-office")
        helper.stdin.write("done\n")
        helper.stdin.flush()
        check(helper.wait(60) == 0, "the visible office ends cleanly")
    finally:
        if helper.poll() is None:
            helper.kill()
            helper.wait()


work = tempfile.mkdtemp(prefix="cellbench-desktop-")
try:
    bench_as_operator(work)
    visible_office(work)
finally:
    shutil.rmtree(work, ignore_errors=True)
print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
