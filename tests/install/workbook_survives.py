#!/usr/bin/python3
"""The installed bench, started by an operator who cannot write where it
lies: "2. File Open" takes their own copy of Test.xls, an edit survives
"3. Dll Terminate" and a new start, and the installed workbook is left as it
is. Runs under xvfb-run, as that operator.

usage: workbook_survives.py BENCH READ_XLS
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdriver import (bench_window, check, click, close_politely, field_text, keys, on_page,
                     read_xls, run_command, summary, typed)

BENCH, READ_XLS = sys.argv[1:3]
installed = os.path.join(os.path.dirname(os.path.realpath(BENCH)), "Test.xls")
own = os.path.join(os.environ["HOME"], ".local", "share", "cellbench", "Test.xls")
before = read_xls(READ_XLS, installed, "text 0 A1")


def session(work):
    """Starts the bench, opens its workbook, runs `work`, ends the library
    and closes the window."""
    bench = subprocess.Popen([BENCH], env=dict(os.environ, SHEETLINK_HEADLESS="1"))
    try:
        window = bench_window(bench)
        check(run_command(window, 68, 20), "1. Dll Init ran")
        check(run_command(window, 68, 51), "2. File Open ran")
        click(window, *on_page(100, 60))  # the message log, then its neighbours by Ctrl+Tab
        work(window)
        check(run_command(window, 68, 82), "3. Dll Terminate ran")
        close_politely(window)
        check(bench.wait(30) == 0, "exit code 0")
    finally:
        if bench.poll() is None:
            bench.kill()
            bench.wait()


def fill(window):
    keys("ctrl+Tab")  # DataEdit
    click(window, *on_page(90, 109))
    keys("ctrl+a")
    typed("survives")
    check(run_command(window, *on_page(184, 59)), "Set ran")


def get(window):
    keys("ctrl+Tab", "ctrl+Tab")  # GetData
    check(run_command(window, *on_page(115, 112)), "Get ran")
    check(field_text(window, *on_page(120, 77)) == "survives", "the edit after a new start")


check(not os.path.exists(own), "no copy of the operator's own before the first start")
session(fill)
check(read_xls(READ_XLS, own, "text 0 A1") == "text survives",
      "the edit is saved in the operator's own copy %s" % own)
session(get)
check(read_xls(READ_XLS, own, "text 0 A1") == "text survives", "the copy is never replaced")
check(read_xls(READ_XLS, installed, "text 0 A1") == before, "the installed workbook unchanged")
sys.exit(summary())
