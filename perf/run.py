#!/usr/bin/python3
"""Benchmarks libsheetlink against the office's own fastest path.

Every figure is a ratio of two timings taken in the same run on the same
machine: the library (through build/*/bin/sheetlink_bench) against the same
work done directly through the office's UNO bridge by python3-uno, on an office
started the same way. Run it with perf/run.sh.
"""
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import uno  # Debian's python3-uno
from com.sun.star.beans import PropertyValue
from com.sun.star.table import BorderLine2, TableBorder2
from com.sun.star.table.CellHoriJustify import CENTER

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
BIN = os.path.join(BUILD, "bin")
BENCH = os.path.join(BIN, "sheetlink_bench")
OFFICE = "/usr/lib/libreoffice/program/soffice.bin"
N_OPS = int(os.environ.get("PERF_OPS", "1000"))
N_STARTS = int(os.environ.get("PERF_STARTS", "20"))
FILL_REPEATS = int(os.environ.get("PERF_FILLS", "5"))

work = tempfile.mkdtemp(prefix="sheetlink-perf-")
children = []


def line(label, value, unit, ratio=None, target=None):
    text = "%-44s %12.4f %s" % (label, value, unit)
    if ratio is not None:
        verdict = "" if target is None else ("  ok" if ratio <= target else "  OVER %.2f" % target)
        text += "   ratio %.3f%s" % (ratio, verdict)
    print(text, flush=True)


def workbook(name):
    path = os.path.join(work, name)
    shutil.copy(os.path.join(BIN, "Test.xls"), path)
    return path


def run_bench(*args, env=None):
    environment = dict(os.environ, SHEETLINK_HEADLESS="1")
    environment.update(env or {})
    out = subprocess.run([BENCH, *args], env=environment, check=True,
                         capture_output=True, text=True).stdout
    return [l.split() for l in out.splitlines()]


def pv(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def profile_template():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    folder = os.path.join(cache, "sheetlink")
    found = [os.path.join(folder, d) for d in os.listdir(folder)
             if d.startswith("profile-") and "." not in d] if os.path.isdir(folder) else []
    # The library's own: the newest, as settings change only with new builds.
    return max(found, key=os.path.getmtime) if found else None


class DirectOffice:
    """An office started the way the library starts one, driven by pyuno."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(dir=work)
        template = profile_template()
        if template:
            shutil.copytree(template, self.profile, dirs_exist_ok=True)
        self.pipe = "perf%d%d" % (os.getpid(), len(children))
        started = time.perf_counter()
        self.process = self._spawn()
        resolver = uno.getComponentContext().ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", uno.getComponentContext())
        while True:
            if self.process.poll() == 81:
                self.process = self._spawn()
            try:
                self.ctx = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe)
                break
            except Exception:
                time.sleep(0.01)
        self.start_seconds = time.perf_counter() - started
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", self.ctx)
        self.doc = None

    def _spawn(self):
        process = subprocess.Popen(
            [OFFICE, "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
             "--nolockcheck", "-env:UserInstallation=" + uno.systemPathToFileUrl(self.profile),
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        children.append(process)
        return process

    def open(self, path):
        if self.doc is not None:
            self.doc.close(True)
        self.doc = self.desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(path), "_blank", 0,
            (pv("Hidden", True), pv("MacroExecutionMode", 0), pv("UpdateDocMode", 0)))
        self.sheet = self.doc.Sheets.getByIndex(0)

    def end(self):
        try:
            if self.doc is not None:
                self.doc.close(True)
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def cell(i):
    return i % 26, i // 26


def direct_fill(office, columns, rows):
    data = (("fill",) * columns,) * rows
    started = time.perf_counter()
    office.doc.IsAdjustHeightEnabled = False
    office.sheet.getCellRangeByPosition(0, 0, columns - 1, rows - 1).setDataArray(data)
    office.doc.IsAdjustHeightEnabled = True
    return time.perf_counter() - started


def direct_ops(office, n):
    border = TableBorder2()
    line2 = BorderLine2()
    line2.OuterLineWidth = line2.LineWidth = 35
    for side in ("Top", "Bottom", "Left", "Right"):
        setattr(border, side + "Line", line2)
        setattr(border, "Is%sLineValid" % side, True)
    sheet = office.sheet

    def setdata(c, r, i): sheet.getCellRangeByPosition(c, r, c, r).setDataArray((("x",),))
    def getdata(c, r, i): sheet.getCellByPosition(c, r).getString()
    def size(c, r, i):
        cells = sheet.getCellRangeByPosition(c, r, c, r)
        cells.Columns.Width = 1958
        cells.Rows.Height = 706
    def setborder(c, r, i): sheet.getCellRangeByPosition(c, r, c, r).TableBorder2 = border
    def align(c, r, i): sheet.getCellRangeByPosition(c, r, c, r).HoriJustify = CENTER
    def color(c, r, i): sheet.getCellRangeByPosition(c, r, c, r).CellBackColor = 0x010203
    def merge(c, r, i): sheet.getCellRangeByPosition(c, r, c, r).merge(bool(i & 1))
    path = workbook("direct-open.xls")
    def openfile(c, r, i): office.open(path)

    result = {}
    for name, op in (("SetData", setdata), ("GetData", getdata), ("SetCellSize", size),
                     ("SetBorder", setborder), ("SetAlignment", align), ("SetColor", color),
                     ("MergeCells", merge), ("OpenFile", openfile)):
        calls = max(20, n // 20) if name == "OpenFile" else n
        times = []
        for i in range(calls):
            c, r = cell(i)
            started = time.perf_counter()
            op(c, r, i)
            times.append(time.perf_counter() - started)
        result[name] = statistics.median(times)
        if name == "OpenFile":
            sheet = office.sheet
    return result


def window_start(program, title, runs=5):
    """Seconds from the process start to its window shown, and its peak memory."""
    times, peaks = [], []
    for _ in range(runs):
        started = time.perf_counter()
        process = subprocess.Popen([program], env=dict(os.environ, SHEETLINK_HEADLESS="1"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title],
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        times.append(time.perf_counter() - started)
        time.sleep(0.3)
        with open("/proc/%d/status" % process.pid) as status:
            peaks.append(next(int(l.split()[1]) for l in status if l.startswith("VmHWM:")))
        process.terminate()
        process.wait(10)
    return statistics.median(times), statistics.median(peaks)


def main():
    print("libsheetlink against the office's own fastest path (python3-uno), same run\n")

    # 1. Fill
    ends = {"A1:A65536": ("A65536", 1, 65536), "A1:CV1000": ("CV1000", 100, 1000),
            "A1:IV4096": ("IV4096", 256, 4096)}
    library = {}
    for r in run_bench("fill", workbook("fill.xls"), str(FILL_REPEATS),
                       *[e[0] for e in ends.values()]):
        library.setdefault(r[1], []).append(float(r[2]))
    office = DirectOffice()
    office.open(workbook("fill-direct.xls"))
    direct = {}
    for _ in range(FILL_REPEATS):
        for label, (end, columns, rows) in ends.items():
            direct.setdefault(label, []).append(direct_fill(office, columns, rows))
    office.end()
    for label in ends:
        mine, theirs = statistics.median(library[label]), statistics.median(direct[label])
        line("fill " + label + " (median)", mine, "s", mine / theirs, 1.1)

    # 2. Single operations
    print()
    rows = {r[1]: (float(r[2]), float(r[3])) for r in
            run_bench("ops", workbook("ops.xls"), str(N_OPS))}
    office = DirectOffice()
    office.open(workbook("ops-direct.xls"))
    direct = direct_ops(office, N_OPS)
    office.end()
    for name, (seconds, trips) in rows.items():
        target = None if name == "OpenFile" else 0.5
        line("%s median, %.1f round trips" % (name, trips), seconds * 1000, "ms",
             seconds / direct[name], target)

    # 3. Start
    print()
    lifecycle = {r[0]: float(r[1]) for r in
                 run_bench("lifecycle", workbook("life.xls"), str(N_STARTS))}
    bare = []
    for _ in range(N_STARTS):
        office = DirectOffice()
        bare.append(office.start_seconds)
        office.end()
    line("ExcelInit, existing profile (median)", lifecycle["init"], "s",
         lifecycle["init"] / statistics.median(bare), 1.1)
    line("ExcelTerminate (median)", lifecycle["terminate"], "s")
    fresh_cache = tempfile.mkdtemp(dir=work)
    first = run_bench("lifecycle", workbook("first.xls"), "1", env={"XDG_CACHE_HOME": fresh_cache})
    line("ExcelInit, new profile (first start)", float(first[0][1]), "s")

    # 4. The bench's own start, under Xvfb
    print()
    if shutil.which("xdotool") and os.environ.get("DISPLAY"):
        bench_time, bench_peak = window_start(os.path.join(BIN, "cellbench"), "Excel Control Test")
        minimal_time, minimal_peak = window_start(os.path.join(BIN, "minimal_window"),
                                                  "Minimal Window")
        line("bench start to window shown", bench_time, "s", bench_time / minimal_time, 1.5)
        line("bench peak memory after start", bench_peak / 1024, "MiB",
             bench_peak / minimal_peak, 1.5)
    else:
        print("bench start: skipped (needs xdotool and a display; perf/run.sh uses xvfb-run)")

    # 5. Growth
    print()
    grown = run_bench("growth", workbook("growth.xls"), "10000")[0]
    line("library RSS growth over 10,000 operations", int(grown[1]), "KiB",
         int(grown[1]) / 1024, 1.0)
    line("office RSS growth over 10,000 operations", int(grown[2]), "KiB")

    # 6. Scaling
    print()
    times = {}
    for _, op, cells, seconds in run_bench("scaling", workbook("scale.xls")):
        times.setdefault(op, []).append((int(cells), float(seconds)))
    for op, points in times.items():
        for cells, seconds in points:
            line("%s over %d cells" % (op, cells), seconds * 1000, "ms")
        (c1, t1), (c2, t2) = points[-2], points[-1]
        slope = math.log(t2 / t1) / math.log(c2 / c1)
        line("%s slope from 10^4 to 10^6 cells" % op, slope, "", slope, 1.0)


try:
    main()
finally:
    for child in children:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    shutil.rmtree(work, ignore_errors=True)
