#!/usr/bin/python3
"""The built programs in a real X window, driven from outside as an operator
would: real clicks and key presses (xdotool), texts read back through the
clipboard (xclip), a screenshot of each page kept (xwd). Runs under xvfb-run.

usage: desktop_test.py BIN_DIR OFFICE_HELPER READ_XLS ARTEFACT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdriver import (alive, bench_window, busy_while, check, click, clipboard, close_politely,
                     field_text, keys, office_children, on_page, summary, typed, xdotool)
import xdriver

BIN, HELPER, READ_XLS, ARTEFACTS = sys.argv[1:5]
os.makedirs(ARTEFACTS, exist_ok=True)


def screenshot(window, name):
    return xdriver.screenshot(window, os.path.join(ARTEFACTS, name + ".png"))


def read_xls(path, query):
    return xdriver.read_xls(READ_XLS, path, query)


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

        # 1. Dll Init waits for the office, under a busy cursor.
        check(busy_while(window, 68, 20), "a busy cursor while the office starts")
        offices = office_children(bench.pid)
        click(window, 68, 51)   # 2. File Open
        click(window, *on_page(100, 60))
        keys("ctrl+Tab")        # DataEdit; its start cell gets the focus, all selected
        typed("A1")
        start_cell = field_text(window, *on_page(96, 48))
        check(start_cell == "A1",
              "typing after Ctrl+Tab replaces the start cell's text, got %r" % start_cell)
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
        box = xdotool("search", "--sync", "--onlyvisible", "--name", "^cellbench$")
        check(xdotool("getwindowname", box) == "cellbench",
              "the error box's caption, got %r" % xdotool("getwindowname", box))
        screenshot(box, "error-box")
        click(box, 120, 20)  # on its text, which can be selected and copied
        keys("ctrl+a", "ctrl+c")
        time.sleep(0.2)
        copied = clipboard()
        # Its text has the full stop.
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
        check(offices and not any(map(alive, offices)), "no office left of %s" % offices)
        check(read_xls(workbook, "text 0 A1") == "text typed by the operator",
              "the saved workbook holds the fill")
    finally:
        if bench.poll() is None:
            bench.kill()
            bench.wait()


def start_parameters_ignored(work):
    """Qt's own options on the command line change nothing: not the caption,
    not the layout, not the style."""
    sheet = os.path.join(work, "red.qss")
    with open(sheet, "w") as out:
        out.write("* { background: red; }\n")
    pictures = []
    for args in ([], ["-qwindowtitle", "Renamed", "-reverse", "-style", "windows",
                      "-stylesheet", sheet]):
        bench = subprocess.Popen([os.path.join(BIN, "cellbench"), *args])
        try:
            window = bench_window(bench)
            time.sleep(0.5)
            check(xdotool("getwindowname", window) == "Excel Control Test",
                  "caption with %s" % (args or "no arguments"))
            icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True,
                                  text=True).stdout
            check("=" in icon, "the window carries its icon")
            pictures.append(screenshot(window, "start%s" % ("-with-qt-options" if args else "")))
            close_politely(window)
            check(bench.wait(30) == 0, "exit code 0 with %s" % (args or "no arguments"))
        finally:
            if bench.poll() is None:
                bench.kill()
                bench.wait()
    check(pictures[0] == pictures[1], "the same window with Qt's options as without")


def close_while_a_command_runs():
    """Closed while "1. Dll Init" still waits for the office: the command
    ends first, then the close ends the office and the program."""
    bench = subprocess.Popen([os.path.join(BIN, "cellbench")],
                             env=dict(os.environ, SHEETLINK_HEADLESS="1"))
    try:
        window = bench_window(bench)
        click(window, 68, 20)
        close_politely(window)
        offices = []
        while not offices and bench.poll() is None:
            offices = office_children(bench.pid)
            time.sleep(0.05)
        check(bench.wait(60) == 0, "a close during a command ends the program")
        check(offices and not any(map(alive, offices)), "the close ended the office %s" % offices)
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
    start_parameters_ignored(work)
    bench_as_operator(work)
    close_while_a_command_runs()
    visible_office(work)
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(summary())
