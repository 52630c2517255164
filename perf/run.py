#!/usr/bin/python3
"""Benchmarks libsheetlink against the office's own floor for the same work.

The library (driven from C by build/*/bin/sheetlink_bench, one call a line)
and python3-uno (on an office started the same way) take turns call by call
in one run, so that load on the machine hits both alike. Each figure gives
the library's wall time and the office's CPU time for it (from
/proc/<office>/stat), and its ratio to each baseline as min / median over the
pairs. Run it with perf/run.sh.
"""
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
from com.sun.star.sheet.ConditionOperator import FORMULA
from com.sun.star.sheet.FillDirection import TO_BOTTOM, TO_RIGHT
from com.sun.star.sheet.FillMode import SIMPLE
from com.sun.star.table import BorderLine2, CellAddress, TableBorder2
from com.sun.star.table.CellHoriJustify import CENTER, LEFT

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
BIN = os.path.join(BUILD, "bin")


def office_command(pid):
    """The command line the library started its office with, by /proc."""
    with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
        return [arg.decode() for arg in cmdline.read().split(b"\0") if arg]


# Set from the library's own office before the first direct one starts.
office_template = []
N_OPS = int(os.environ.get("PERF_OPS", "300"))
N_FILLS = int(os.environ.get("PERF_FILLS", "5"))
# PERF_ONLY=fills,layouts,...: only those parts (fills, layouts, filled, mixed, commands, cells,
# saves, save_after_fill, rest: memory, start and the window); all of them when unset.
ONLY = set(filter(None, os.environ.get("PERF_ONLY", "").split(",")))


def wanted(part):
    return not ONLY or part in ONLY
TICK = os.sysconf("SC_CLK_TCK")

work = tempfile.mkdtemp(prefix="sheetlink-perf-")
children = []
verdicts = []


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmRSS:")) / 1024


def workbook(name):
    path = os.path.join(work, name)
    shutil.copy(os.path.join(BIN, "Test.xls"), path)
    return path


def pv(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


class Library:
    """libsheetlink in sheetlink_bench, one call a line."""

    def __init__(self, headless=True):
        # What the library keeps of each workbook stays with the run's own.
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
        if headless:
            env["SHEETLINK_HEADLESS"] = "1"
        else:
            env.pop("SHEETLINK_HEADLESS", None)
        # The library takes texts in code page 949, as the bench gives them.
        self.process = subprocess.Popen([os.path.join(BIN, "sheetlink_bench")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        encoding="cp949")
        children.append((self.process, False))
        self.pid = 0

    def call(self, *words):
        """(seconds, round trips, office CPU seconds, result)"""
        cpu = cpu_seconds(self.pid) if self.alive() else 0
        self.process.stdin.write(" ".join(str(w) for w in words).replace("\n", "\\n") + "\n")
        self.process.stdin.flush()
        seconds, reads, result = self.process.stdout.readline().split()
        used = cpu_seconds(self.pid) - cpu if self.alive() else 0
        return float(seconds), int(reads) / 2, used, int(result)

    def start(self, path):
        assert self.call("init")[3] == 1 and self.call("open", path, 0)[3] == 1
        self.pid = self.call("pid")[3]

    def alive(self):
        return self.pid and os.path.exists("/proc/%d" % self.pid)

    def end(self):
        self.pid = 0  # the office goes
        self.call("terminate")
        self.process.stdin.close()
        self.process.wait(60)


def profile_template():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    folder = os.path.join(cache, "sheetlink")
    found = [os.path.join(folder, d) for d in os.listdir(folder)
             if d.startswith("profile-") and "." not in d] if os.path.isdir(folder) else []
    return max(found, key=os.path.getmtime) if found else None


class DirectOffice:
    """An office started the way the library starts one, driven by python3-uno."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(dir=work)
        template = profile_template()
        if template:
            shutil.copytree(template, self.profile, dirs_exist_ok=True)
        self.pipe = "perf%d%d" % (os.getpid(), len(children))
        started = time.perf_counter()
        self.process = self._spawn()
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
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
        self.pid = self.process.pid
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", self.ctx)
        self.doc = None

    def _spawn(self):
        # The library's own options; only the profile and the pipe are this one's.
        own = {"-env:UserInstallation=": uno.systemPathToFileUrl(self.profile),
               "--accept=": "pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe}
        command = [next((key + value for key, value in own.items() if arg.startswith(key)), arg)
                   for arg in office_template]
        process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        children.append((process, True))
        return process

    def open(self, path, undo=False):
        if self.doc is not None:
            self.doc.close(True)
        self.doc = self.desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(path), "_blank", 0,
            (pv("Hidden", True), pv("MacroExecutionMode", 0), pv("UpdateDocMode", 0)))
        self.doc.IsUndoEnabled = undo  # as the library loads an unseen workbook
        self.sheet = self.doc.Sheets.getByIndex(0)
        self.cursor = self.sheet.createCursor()
        self.cursor.collapseToSize(1, 1)
        self.at = (0, 0)

    def timed(self, work):
        """(seconds, office CPU seconds)"""
        cpu = cpu_seconds(self.pid)
        started = time.perf_counter()
        work()
        return time.perf_counter() - started, cpu_seconds(self.pid) - cpu

    def goto(self, column, row):
        self.cursor.gotoOffset(column - self.at[0], row - self.at[1])
        self.at = (column, row)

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


def ratios(mine, theirs):
    pairs = sorted(m / t for m, t in zip(mine, theirs))
    return pairs[0], statistics.median(pairs)


def report(label, seconds, cpu, baselines, goal=None, unit_ms=True):
    """Median wall time, mean office CPU time (the clock ticks in 10 ms);
    baselines: [(name, times)]; goal: (baseline name, most) checked on the median ratio."""
    scale, unit = (1000, "ms") if unit_ms else (1, "s")
    text = "%-46s %9.3f %s (office CPU %8.3f)" % (
        label, statistics.median(seconds) * scale, unit, statistics.mean(cpu) * scale)
    for name, times in baselines:
        low, middle = ratios(seconds, times)
        text += "  %s %.2f/%.2f" % (name, low, middle)
        if goal and goal[0] == name:
            verdicts.append((label, "%s <= %.2f" % (name, goal[1]), middle <= goal[1]))
            text += " ok" if middle <= goal[1] else " OVER %.2f" % goal[1]
    print(text, flush=True)


def column_name(column):
    name = ""
    column += 1
    while column:
        column, rest = divmod(column - 1, 26)
        name = chr(65 + rest) + name
    return name


def cell_name(column, row):
    return "%s%d" % (column_name(column), row + 1)


# The operator's texts: the office measures the first two cell by cell,
# the last quickly. The Latin one comes last, so that the sheet ends filled
# with it for what follows.
TEXTS = [("Korean with digits", "채움 %d"), ("two lines", "첫째 줄 %d\n둘째 줄"), ("Latin", "fill%d")]


def fills(lib, office):
    print("Fills of one text (library: median wall, mean office CPU; ratios to each baseline: min/median):")
    print("  floor: first cell, fillSeries with row-height upkeep off (heights left stale)")
    print("  office: the same with upkeep on (the heights the office itself gives)")
    print("  fastest: the office's own fill of a Latin text, which the office measures quickly")
    print("    and which leaves the heights of a single-line text of this format")
    print("  array: setDataArray with upkeep on")
    # (label, columns, rows, repeats, repeats of the office's own measuring of a slow text)
    sizes = [("A1:A65536", 1, 65536, N_FILLS, N_FILLS), ("A1:CV1000", 100, 1000, N_FILLS, N_FILLS),
             ("A1:IV4096", 256, 4096, 3, 1), ("A1:IV65536", 256, 65536, 2, 0)]
    for label, columns, rows, repeats, slow_repeats in sizes:
        cells = office.sheet.getCellRangeByPosition(0, 0, columns - 1, rows - 1)
        first = office.sheet.getCellRangeByPosition(0, 0, 0, 0)
        row = office.sheet.getCellRangeByPosition(0, 0, columns - 1, 0)
        whole = rows == 65536 and columns == 256

        def series(text, hold):
            if hold:
                office.doc.IsAdjustHeightEnabled = False
            first.setDataArray(((text,),))
            if columns > 1:
                row.fillSeries(TO_RIGHT, SIMPLE, 0, 0, 0)
            cells.fillSeries(TO_BOTTOM, SIMPLE, 0, 0, 0)
            if hold:
                office.doc.IsAdjustHeightEnabled = True

        for name, pattern in TEXTS:
            lines = "\n" in pattern
            latin = pattern.startswith("fill")
            if whole and lines:
                continue  # millions of texts of two lines: more memory than a shared machine has
            mine, cpu, floor, own, fastest, array = [], [], [], [], [], []
            for i in range(repeats):
                text = pattern % i
                seconds, _, used, result = lib.call("data", 0, "A1", label.split(":")[1], text)
                if result != 1:
                    print("fill %s, %s FAILED after %.1f s: the office was ended" % (label, name, seconds))
                    verdicts.append(("fill %s, %s" % (label, name), "completes", False))
                    lib.call("init")
                    lib.call("open", workbook("lib-again.xls"), 0)
                    lib.pid = lib.call("pid")[3]
                    break
                mine.append(seconds)
                cpu.append(used)
                floor.append(office.timed(lambda: series(text, True))[0])
                if latin or i < slow_repeats:
                    own.append(office.timed(lambda: series(text, False))[0])
                if not latin and not lines:
                    fastest.append(office.timed(lambda: series("fill%d" % i, False))[0])
                if latin and not whole and columns * rows <= 1 << 20:
                    data = ((text,) * columns,) * rows
                    array.append(office.timed(lambda: cells.setDataArray(data))[0])
            if not mine:
                continue
            baselines = [("floor", floor)]
            baselines += [("office", own)] if own else []
            baselines += [("fastest", fastest)] if fastest else []
            baselines += [("array", array)] if array else []
            title = "fill %s, %s" % (label, name)
            # No height changes after the first fill: the floor's own cost is the goal.
            report(title, mine, cpu, baselines, ("office", 1.0) if lines else ("floor", 1.5),
                   unit_ms=not whole and not (lines and columns * rows > 1 << 16))
            if fastest:
                low, middle = ratios(mine, fastest)
                verdicts.append((title, "fastest <= 1.50", middle <= 1.5))
            if whole and latin:
                best = statistics.median(mine)
                verdicts.append((title, "under 3 s", best < 3))
                print("%-46s %9.3f s  %s" % ("  whole sheet, median", best,
                                             "ok" if best < 3 else "OVER 3 s"))
    # What holding upkeep saves where nothing can change a row's height.
    for label, lib_args, prop, value in (("SetColor", ("color", 1, 2, 3), "CellBackColor", 0x010203),
                                         ("SetAlignment", ("align", 0, 1), "HoriJustify", CENTER)):
        mine, cpu, held, kept = [], [], [], []
        cells = office.sheet.getCellRangeByPosition(0, 0, 255, 65535)

        def direct(hold):
            if hold:
                office.doc.IsAdjustHeightEnabled = False
            cells.setPropertyValue(prop, value)
            if hold:
                office.doc.IsAdjustHeightEnabled = True

        for i in range(3):
            seconds, _, used, _ = lib.call(lib_args[0], 0, "A1", "IV65536", *lib_args[1:])
            mine.append(seconds)
            cpu.append(used)
            held.append(office.timed(lambda: direct(True))[0])
        kept.append(office.timed(lambda: direct(False))[0])
        report("%s on the filled sheet" % label, mine, cpu, [("held", held)])
        best = statistics.median(mine) * 1000
        verdicts.append(("%s on the filled sheet" % label, "under 10 ms", best < 10))
        print("%-46s %9.3f ms  %s   (the office with upkeep on: %.0f ms)" % (
            "  median", best, "ok" if best < 10 else "OVER 10 ms", kept[0] * 1000))


def document_of(pid, path):
    """The document at `path` in the office `pid`, through that office's own pipe."""
    pipe = next(arg.split("name=", 1)[1].split(";", 1)[0] for arg in office_command(pid)
                if arg.startswith("--accept="))
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    documents = desktop.getComponents().createEnumeration()
    while documents.hasMoreElements():
        document = documents.nextElement()
        if os.path.realpath(uno.fileUrlToSystemPath(document.URL)) == os.path.realpath(path):
            return document
    raise RuntimeError("not open: " + path)


def lay_out(document, layout, columns, rows):
    """What stands in and beside the range A1 to (columns, rows) on the first sheet:
    beside: a column of Korean with digits and one of numbers right of it;
    hidden: its third row hidden;
    conditional: a column right of it of "x", shown in a 36 pt style where the
    range's last column holds anything."""
    sheet = document.Sheets.getByIndex(0)
    if layout == "beside":
        sheet.getCellRangeByPosition(columns, 0, columns + 1, rows - 1).setDataArray(
            tuple(("옆에 %d" % (i % 10), float(i)) for i in range(rows)))
    elif layout == "hidden":
        sheet.Rows.getByIndex(2).IsVisible = False
    elif layout == "conditional":
        styles = document.StyleFamilies.getByName("CellStyles")
        if not styles.hasByName("Tall"):
            style = document.createInstance("com.sun.star.style.CellStyle")
            styles.insertByName("Tall", style)
            style.CharHeight = style.CharHeightAsian = style.CharHeightComplex = 36
        target = sheet.getCellRangeByPosition(columns, 0, columns, rows - 1)
        target.setDataArray((("x",),) * rows)
        entries = target.ConditionalFormat
        entries.addNew((pv("Operator", FORMULA), pv("StyleName", "Tall"),
                        pv("Formula1", "LEN($%s1)>0" % column_name(columns - 1)),
                        pv("SourcePosition", CellAddress(0, columns, 0))))
        target.ConditionalFormat = entries


def fills_on_layouts(lib, office):
    print("\nFills beside content, over a hidden row, beside a conditional format:")
    print("  floor: first cell, fillSeries with upkeep off; with a hidden row setDataArray")
    print("    with upkeep off (the series passes over hidden rows)")
    print("  office: the same with upkeep on")
    sizes = [("A1:A65536", 1, 65536), ("A1:CV1000", 100, 1000)]
    for layout in ("beside", "hidden", "conditional"):
        for label, columns, rows in sizes:
            mine_path = workbook("lib-%s-%d.xls" % (layout, columns))
            theirs_path = workbook("direct-%s-%d.xls" % (layout, columns))
            lib.call("open", mine_path, 0)
            lay_out(document_of(lib.pid, mine_path), layout, columns, rows)
            office.open(theirs_path)
            lay_out(office.doc, layout, columns, rows)
            cells = office.sheet.getCellRangeByPosition(0, 0, columns - 1, rows - 1)
            first = office.sheet.getCellRangeByPosition(0, 0, 0, 0)
            row = office.sheet.getCellRangeByPosition(0, 0, columns - 1, 0)

            def plain(text, hold):
                if hold:
                    office.doc.IsAdjustHeightEnabled = False
                if layout == "hidden":
                    cells.setDataArray(((text,) * columns,) * rows)
                else:
                    first.setDataArray(((text,),))
                    if columns > 1:
                        row.fillSeries(TO_RIGHT, SIMPLE, 0, 0, 0)
                    cells.fillSeries(TO_BOTTOM, SIMPLE, 0, 0, 0)
                if hold:
                    office.doc.IsAdjustHeightEnabled = True

            for name, pattern in TEXTS:
                repeats = 3 if "\n" in pattern or layout != "hidden" else N_FILLS
                mine, cpu, floor, own = [], [], [], []
                for i in range(repeats):
                    text = pattern % i
                    seconds, _, used, result = lib.call("data", 0, "A1", label.split(":")[1], text)
                    assert result == 1
                    mine.append(seconds)
                    cpu.append(used)
                    floor.append(office.timed(lambda: plain(text, True))[0])
                    own.append(office.timed(lambda: plain(text, False))[0])
                # the office measures as in its own fill: the pairs' spread alone
                goal = ("office", 1.1) if layout == "conditional" else ("floor", 2.0)
                if layout != "beside":
                    report("fill %s, %s, %s" % (label, layout, name), mine, cpu,
                           [("floor", floor), ("office", own)], goal)
                    continue
                # The first fill of a text and its refills apart: the office measures
                # the rows of the one, and a refill of the same scripts keeps them.
                for part, kept in (("first", slice(0, 1)), ("again", slice(1, None))):
                    report("fill %s, %s, %s, %s" % (label, layout, name, part), mine[kept],
                           cpu[kept], [("floor", floor[kept]), ("office", own[kept])], goal)


def commands_on_filled(lib, office):
    """The range commands on a filled sheet, against python-uno making the same change with
    the office's upkeep of row heights kept. Each call changes the cells: the values go in
    turns, for the library and python-uno alike (a property set to what it holds already
    costs the office nothing)."""
    print("\nRange commands on a filled sheet, against python-uno with upkeep kept (each call a"
          "\nchange):")

    def border_of(width):
        border, line = TableBorder2(), BorderLine2()
        line.OuterLineWidth = line.LineWidth = width
        for side in ("Top", "Bottom", "Left", "Right", "Horizontal", "Vertical"):
            setattr(border, side + "Line", line)
            setattr(border, "Is%sLineValid" % side, True)
        return border
    borders = (border_of(35), border_of(70))

    def size_on(cells, i):
        cells.Columns.Width = (2540, 2752)[i % 2]
        cells.Rows.Height = (706, 741)[i % 2]

    # (name, the library's words in turns, python-uno's change in turns)
    commands = [("SetAlignment", lambda i: ("align", 0, 1 + i % 2),
                 lambda c, i: setattr(c, "HoriJustify", (CENTER, LEFT)[i % 2])),
                ("SetColor", lambda i: ("color",) + ((1, 2, 3), (3, 2, 1))[i % 2],
                 lambda c, i: setattr(c, "CellBackColor", (0x010203, 0x030201)[i % 2])),
                ("SetBorder", lambda i: ("border", 2 + i % 2),
                 lambda c, i: setattr(c, "TableBorder2", borders[i % 2])),
                ("SetCellSize", lambda i: ("size", 12 + i % 2, 20 + i % 2), size_on)]
    for end, rows, labels in (("IV16384", 16384, (("A1:CV10000", 100, 10000),
                                                  ("A1:IV16384", 256, 16384))),
                              ("IV65536", 65536, (("A1:IV65536", 256, 65536),))):
        lib.call("open", workbook("commands-%s.xls" % end), 0)
        lib.call("data", 0, "A1", end, "fill0")
        office.open(workbook("commands-direct-%s.xls" % end))
        office.doc.IsAdjustHeightEnabled = False
        office.sheet.getCellRangeByPosition(0, 0, 0, 0).setDataArray((("fill0",),))
        office.sheet.getCellRangeByPosition(0, 0, 255, 0).fillSeries(TO_RIGHT, SIMPLE, 0, 0, 0)
        office.sheet.getCellRangeByPosition(0, 0, 255, rows - 1).fillSeries(
            TO_BOTTOM, SIMPLE, 0, 0, 0)
        office.doc.IsAdjustHeightEnabled = True
        for label, columns, rows in labels:
            cells = office.sheet.getCellRangeByPosition(0, 0, columns - 1, rows - 1)
            last = label.split(":")[1]
            for name, words, direct in commands:
                mine, cpu, theirs = [], [], []
                for i in range(3):
                    action, *args = words(i)
                    seconds, _, used, _ = lib.call(action, 0, "A1", last, *args)
                    mine.append(seconds)
                    cpu.append(used)
                    theirs.append(office.timed(lambda: direct(cells, i))[0])
                report("%s %s" % (name, label), mine, cpu, [("uno", theirs)], ("uno", 1.0))
            mine, cpu, theirs = [], [], []
            for i in range(2):
                lib.call("merge", 0, "A1", last, 1)
                seconds, _, used, _ = lib.call("merge", 0, "A1", last, 0)
                mine.append(seconds)
                cpu.append(used)
                cells.merge(True)
                theirs.append(office.timed(lambda: cells.merge(False))[0])
            report("unmerge %s" % label, mine, cpu, [("uno", theirs)], ("uno", 1.0))


def mixed_fills(lib, office):
    print("\nFills where copying the first cell is no fill (another format in the range):")
    for label, columns, rows, odd in (("A1:A65536", 1, 65536, (0, 99)),
                                      ("A1:CV1000", 100, 1000, (1, 9))):
        lib.call("color", 0, cell_name(*odd), cell_name(*odd), 200, 0, 0)
        office.sheet.getCellByPosition(*odd).CellBackColor = 0xc80000
        cells = office.sheet.getCellRangeByPosition(0, 0, columns - 1, rows - 1)
        # The office measures every cell of the Korean text: seconds each.
        for name, pattern, repeats in (("Latin", "mixed%d", N_FILLS),
                                       ("Korean with digits", "채움 %d", 2)):
            mine, cpu, array = [], [], []
            for i in range(repeats):
                seconds, _, used, _ = lib.call("data", 0, "A1", label.split(":")[1], pattern % i)
                mine.append(seconds)
                cpu.append(used)
                data = ((pattern % i,) * columns,) * rows
                array.append(office.timed(lambda: cells.setDataArray(data))[0])
            report("fill %s, two formats, %s" % (label, name), mine, cpu, [("array", array)],
                   ("array", 1.0), unit_ms=name == "Latin")


def operations_on_korean(lib, office):
    """The range commands after a fill of A1:B65536, Korean with digits against Latin in turns,
    and unmerging it against the office's own unmerge."""
    print("\nCommands on A1:B65536 filled with Korean with digits, against the same filled with Latin:")
    # Unmerging first, as after a fill; sizes last: rows sized by hand are measured no more.
    commands = [("MergeCells", ("merge", 1)), ("unmerge", ("merge", 0)),
                ("SetColor", ("color", 1, 2, 3)), ("SetAlignment", ("align", 0, 1)),
                ("SetBorder", ("border", 2)), ("SetCellSize", ("size", 12, 15))]
    texts = (("Latin", "fill%d"), ("Korean with digits", "채움 %d"))
    times = {}
    for i in range(3):
        for n, (name, pattern) in enumerate(texts):
            lib.call("open", workbook("ops-%d-%d.xls" % (n, i)), 0)
            lib.call("data", 0, "A1", "B65536", pattern % i)
            for command, args in commands:
                seconds = lib.call(args[0], 0, "A1", "B65536", *args[1:])[0]
                times.setdefault((name, command), []).append(seconds)
    own = []
    for i in range(2):
        office.open(workbook("unmerge-direct-%d.xls" % i))
        cells = office.sheet.getCellRangeByPosition(0, 0, 1, 65535)
        office.doc.IsAdjustHeightEnabled = False
        office.sheet.getCellRangeByPosition(0, 0, 0, 0).setDataArray((("채움 %d" % i,),))
        office.sheet.getCellRangeByPosition(0, 0, 1, 0).fillSeries(TO_RIGHT, SIMPLE, 0, 0, 0)
        cells.fillSeries(TO_BOTTOM, SIMPLE, 0, 0, 0)
        office.doc.IsAdjustHeightEnabled = True
        cells.merge(True)
        own.append(office.timed(lambda: cells.merge(False))[0])
    for command, _ in commands:
        korean, latin = times[("Korean with digits", command)], times[("Latin", command)]
        baselines = [("latin", latin)] + ([("office", own)] if command == "unmerge" else [])
        report("%s, Korean with digits" % command, korean, [0] * len(korean), baselines,
               ("office", 1.0) if command == "unmerge" else ("latin", 1.5))


def cell_operations(lib, office):
    print("\nOne-cell operations, %d each (round trips counted in the library's process):" % N_OPS)
    print("  fresh: a new cell each time, against python-uno moving a cursor there")
    print("  again: two targets in turn, against python-uno objects made beforehand")
    border = TableBorder2()
    line = BorderLine2()
    line.OuterLineWidth = line.LineWidth = 35
    for side in ("Top", "Bottom", "Left", "Right"):
        setattr(border, side + "Line", line)
        setattr(border, "Is%sLineValid" % side, True)
    sheet, cursor = office.sheet, office.cursor

    def size_on(target):
        target.Columns.Width = 1958
        target.Rows.Height = 706

    ops = [
        ("SetData", lambda c, i: ("data", 0, c, c, "x%d" % i),
         lambda t, i: t.setDataArray((("x%d" % i,),))),
        ("GetData", lambda c, i: ("get", 0, c), lambda t, i: t.getDataArray()),
        ("SetCellSize", lambda c, i: ("size", 0, c, c, 10, 20), lambda t, i: size_on(t)),
        ("SetBorder", lambda c, i: ("border", 0, c, c, 2),
         lambda t, i: setattr(t, "TableBorder2", border)),
        ("SetAlignment", lambda c, i: ("align", 0, c, c, 0, 1),
         lambda t, i: setattr(t, "HoriJustify", CENTER)),
        ("SetColor", lambda c, i: ("color", 0, c, c, 1, 2, 3 + i % 2),
         lambda t, i: setattr(t, "CellBackColor", 0x010203 + i % 2)),
        ("MergeCells", lambda c, i: ("merge", 0, c, c, i & 1), lambda t, i: t.merge(bool(i & 1))),
    ]
    repeated = [(1, 1), (4, 4)]
    objects = [sheet.getCellRangeByPosition(c, r, c, r) for c, r in repeated]
    for name, lib_args, direct in ops:
        mine, cpu, trips, base = [], [], [], []
        for i in range(N_OPS):
            column, row = i % 26, 1000 + i // 26
            seconds, count, used, _ = lib.call(*lib_args(cell_name(column, row), i))
            mine.append(seconds)
            cpu.append(used)
            trips.append(count)

            def moved():
                office.goto(column, row)
                direct(cursor, i)
            base.append(office.timed(moved)[0])
        report("%s fresh, %.2f round trips" % (name, statistics.mean(trips)), mine, cpu,
               [("cursor", base)], ("cursor", 1.0))
        if name == "SetCellSize":
            verdicts.append(("SetCellSize on a walk", "2 round trips (median)",
                             statistics.median(trips) <= 2))
        mine, cpu, trips, base = [], [], [], []
        for i in range(N_OPS):
            column, row = repeated[i % 2]
            seconds, count, used, _ = lib.call(*lib_args(cell_name(column, row), i))
            mine.append(seconds)
            cpu.append(used)
            trips.append(count)
            base.append(office.timed(lambda: direct(objects[i % 2], i))[0])
        report("%s again, %.2f round trips" % (name, statistics.mean(trips[10:])), mine, cpu,
               [("object", base)], ("object", 1.2))


def live_objects(office):
    """What every live range object costs each change in the office."""
    cell = office.sheet.getCellRangeByPosition(0, 3000, 0, 3000)

    def median_change():
        times = []
        for i in range(200):
            times.append(office.timed(lambda: setattr(cell, "CellBackColor", i))[0])
        return statistics.median(times)

    alone = median_change()
    kept = [office.sheet.getCellRangeByPosition(i % 200, i // 200, i % 200, i // 200)
            for i in range(1000)]
    crowded = median_change()
    del kept
    print("\nA one-cell change with 1,000 more live range objects: %+.1f us "
          "(the library keeps at most 8 ranges and 32 row and 32 column sets a sheet)"
          % ((crowded - alone) * 1e6))


def saves(lib, office):
    print("\nSave (a changed A1:CV1000, then open another workbook read-only):")
    other = workbook("other.xls")
    mine, cpu, base = [], [], []
    for i in range(N_FILLS):
        mine_path = workbook("save-lib-%d.xls" % i)
        lib.call("open", mine_path, 0)
        lib.call("data", 0, "A1", "CV1000", "saved%d" % i)
        seconds, _, used, result = lib.call("open", other, 1)
        assert result == 1
        mine.append(seconds)
        cpu.append(used)
        theirs = workbook("save-direct-%d.xls" % i)
        office.open(theirs)
        office.sheet.getCellRangeByPosition(0, 0, 99, 999).setDataArray(
            (("saved%d" % i,) * 100,) * 1000)

        def store():
            office.doc.storeToURL(uno.systemPathToFileUrl(theirs + ".new.xls"),
                                  (pv("FilterName", "MS Excel 97"), pv("Overwrite", True)))
            office.open(other)
        base.append(office.timed(store)[0])
    report("save and open another", mine, cpu, [("store", base)], ("store", 1.1))


def big_workbook(office, name, rows, columns):
    """A workbook of `rows` x `columns` cells, numbers and a thousand texts
    in turn, stored by the office as .xls; made once a run."""
    path = os.path.join(work, name)
    office.doc.close(True) if office.doc is not None else None
    office.doc = office.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                                     (pv("Hidden", True),))
    sheet = office.doc.Sheets.getByIndex(0)
    step = max(1, 200000 // columns)
    for top in range(0, rows, step):
        bottom = min(rows, top + step)
        sheet.getCellRangeByPosition(0, top, columns - 1, bottom - 1).setDataArray(tuple(
            tuple((r * columns + c) / 7 if c % 2 else "text %d" % ((r + c) % 1000)
                  for c in range(columns)) for r in range(top, bottom)))
    office.doc.storeToURL(uno.systemPathToFileUrl(path),
                          (pv("FilterName", "MS Excel 97"), pv("Overwrite", True)))
    office.doc.close(True)
    office.doc = None
    return path


def record_saves(lib, office):
    print("\nSave by records (a block below the data filled, bordered and coloured; the library's"
          "\nsave, that of a second ExcelOpenFile less the same with nothing to save, against the"
          "\noffice's storeToURL of the same document):")
    other = workbook("other-records.xls")
    # (first row, last row) of the block, zero-based, in columns B to K. On
    # Test.xls a block of four rows keeps the workbook stream in the mini stream.
    far, near = (39999, 40098), (3, 6)
    # A save of a few milliseconds against a store of ten or so: more pairs, as
    # one loaded moment shifts a ratio of five by a tenth.
    sources = [("Test.xls", workbook("records-test.xls"), 3 * N_FILLS, far),
               ("Test.xls, in the mini stream", workbook("records-mini.xls"), 3 * N_FILLS, near),
               ("a 10 MB workbook", big_workbook(office, "ten.xls", 15000, 40), 3, far),
               ("a 56 MB workbook", big_workbook(office, "fifty-six.xls", 36000, 100), 2, far)]
    for label, source, pairs, (top, bottom) in sources:
        first, last = cell_name(1, top), cell_name(10, bottom)
        size = os.path.getsize(source) / 1e6
        mine, cpu, base = [], [], []
        for i in range(pairs):
            edited, untouched = (os.path.join(work, "%s-%d.xls" % (kind, i))
                                 for kind in ("edited", "untouched"))
            shutil.copy(source, edited)
            shutil.copy(source, untouched)
            assert lib.call("open", edited, 0)[3] == 1
            lib.call("data", 0, first, last, "saved%d" % i)
            lib.call("border", 0, first, last, 2)
            lib.call("color", 0, first, last, 200, 100, 50)
            saving, _, used, result = lib.call("open", other, 1)
            assert result == 1
            assert lib.call("open", untouched, 0)[3] == 1
            closing = lib.call("open", other, 1)[0]
            mine.append(max(saving - closing, 1e-6))
            cpu.append(used)
            theirs = os.path.join(work, "direct-%d.xls" % i)
            shutil.copy(source, theirs)
            office.open(theirs)
            office.sheet.getCellRangeByPosition(1, top, 10, bottom).setDataArray(
                (("saved%d" % i,) * 10,) * (bottom - top + 1))

            def store():
                office.doc.storeToURL(uno.systemPathToFileUrl(theirs + ".new.xls"),
                                      (pv("FilterName", "MS Excel 97"), pv("Overwrite", True)))
            base.append(office.timed(store)[0])
        report("save by records, %s (%.1f MB)" % (label, size), mine, cpu, [("store", base)],
               ("store", 0.3))


def save_after_fill(lib, office, rows=30000):
    """The save reads back every row a fill touched: height, hidden, sized by hand."""
    print("\nSave by records after a fill of %d rows (A1:B%d; the library's save less the same"
          "\nwith nothing to save, against the office's storeToURL of the same document):"
          % (rows, rows))
    other = workbook("other-fill-save.xls")
    mine, cpu, base = [], [], []
    for i in range(3):
        edited, untouched = workbook("fill-save-%d.xls" % i), workbook("fill-idle-%d.xls" % i)
        assert lib.call("open", edited, 0)[3] == 1
        lib.call("data", 0, "A1", "B%d" % rows, "채움 가나다 %d" % i)
        saving, _, used, result = lib.call("open", other, 1)
        assert result == 1
        assert lib.call("open", untouched, 0)[3] == 1
        closing = lib.call("open", other, 1)[0]
        mine.append(max(saving - closing, 1e-6))
        cpu.append(used)
        theirs = workbook("fill-direct-%d.xls" % i)
        office.open(theirs)
        office.sheet.getCellRangeByPosition(0, 0, 1, rows - 1).setDataArray(
            (("채움 가나다 %d" % i,) * 2,) * rows)

        def store():
            office.doc.storeToURL(uno.systemPathToFileUrl(theirs + ".new.xls"),
                                  (pv("FilterName", "MS Excel 97"), pv("Overwrite", True)))
        base.append(office.timed(store)[0])
    report("save by records after a fill of %d rows" % rows, mine, cpu, [("store", base)],
           ("store", 0.3))


def memory(lib, label):
    """Office RSS over repeated overwrites of the same million cells."""
    sizes = []
    for i in range(6):
        lib.call("data", 0, "A1", "IV4096", "overwrite %d" % i)
        sizes.append(rss_mib(lib.pid))
    growth = sizes[-1] - sizes[1]
    print("%-46s %9.1f MiB after the second, %+.1f MiB after four more" % (label, sizes[1], growth))
    return growth


def lifecycle():
    print("\nStart:")
    inits, bare = [], []
    for i in range(3):
        lib = Library()
        seconds = lib.call("init")[0]
        lib.end()
        inits.append(seconds)
        office = DirectOffice()
        bare.append(office.start_seconds)
        office.end()
    report("ExcelInit, existing profile", inits, [0] * len(inits), [("bare", bare)],
           ("bare", 1.1), unit_ms=False)


def window_start(program, title, runs=3):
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
    print("libsheetlink against python3-uno doing the same work, call for call, in one run\n")
    lib = Library()
    lib.start(workbook("lib.xls"))
    office_template[:] = office_command(lib.pid)
    office = DirectOffice()
    office.open(workbook("direct.xls"))
    if wanted("fills"):
        fills(lib, office)
    if wanted("layouts"):
        fills_on_layouts(lib, office)
    if wanted("filled"):
        commands_on_filled(lib, office)
    if wanted("mixed"):
        mixed_fills(lib, office)
    if wanted("commands"):
        operations_on_korean(lib, office)
    if wanted("cells"):
        lib.call("open", workbook("ops.xls"), 0)
        office.open(workbook("ops-direct.xls"))
        cell_operations(lib, office)
        live_objects(office)
    if wanted("saves"):
        saves(lib, office)
        record_saves(lib, office)
    if wanted("save_after_fill"):
        save_after_fill(lib, office)
    if not wanted("rest"):
        lib.end()
        office.end()
        print_goals()
        return

    print("\nOffice memory over repeated overwrites of A1:IV4096:")
    lib.call("open", workbook("memory.xls"), 0)
    growth = memory(lib, "library, unseen (no undo)")
    verdicts.append(("office memory over overwrites", "flat (< 20 MiB)", growth < 20))
    lib.end()
    office.end()
    if os.environ.get("DISPLAY"):
        shown = Library(headless=False)
        shown.start(workbook("shown.xls"))
        memory(shown, "library, in a window (the office's undo)")
        shown.end()

    lifecycle()
    if shutil.which("xdotool") and os.environ.get("DISPLAY"):
        bench_time, bench_peak = window_start(os.path.join(BIN, "cellbench"), "Excel Control Test")
        minimal_time, minimal_peak = window_start(os.path.join(BIN, "minimal_window"),
                                                  "Minimal Window")
        print("%-46s %9.3f s   minimal window %.2f" % ("bench start to window shown", bench_time,
                                                        bench_time / minimal_time))
        print("%-46s %9.1f MiB minimal window %.2f" % ("bench peak memory after start",
                                                         bench_peak / 1024,
                                                         bench_peak / minimal_peak))

    print_goals()


def print_goals():
    print("\nGoals:")
    for label, goal, met in verdicts:
        print("  %-4s %-42s %s" % ("ok" if met else "MISS", label, goal))


if __name__ == "__main__":
    try:
        main()
    finally:
        for child, group in children:
            if child.poll() is None:
                # The library ends its own office when the bench goes.
                os.killpg(child.pid, signal.SIGKILL) if group else child.kill()
                child.wait()
        shutil.rmtree(work, ignore_errors=True)
