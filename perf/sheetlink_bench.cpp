// Times libsheetlink from C, the way the bench calls it, and counts the
// messages it receives from the office. run.py sets it against the office's
// own fastest path.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sheetlink.h"

// Every message from the office is read as a header and a body.
static std::atomic<long> receiveCalls{0};

extern "C" ssize_t recv(int fd, void *buffer, size_t length, int flags) {
    using Recv = ssize_t (*)(int, void *, size_t, int);
    static const auto real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    ++receiveCalls;
    return real(fd, buffer, length, flags);
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()> &work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string cellName(int column, int row) {
    std::string letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), char('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

// The i-th cell of a walk that both sides take alike.
std::string walk(int i) {
    return cellName(i % 26, i / 26);
}

long residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The office is the child of whichever thread of ours forked it.
pid_t officePid() {
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "soffice.bin")
                return child;
        }
    }
    return 0;
}

bool start(const char *workbook) {
    return ExcelInit() == 1 && ExcelOpenFile(workbook, 0) == 1;
}

void fill(const char *workbook, int repeats, int count, char **ends) {
    if (!start(workbook))
        std::exit(1);
    for (int round = 0; round < repeats; ++round)
        for (int i = 0; i < count; ++i) {
            const double took = seconds([&] { ExcelSetData(0, "A1", ends[i], "fill"); });
            std::printf("fill A1:%s %.6f\n", ends[i], took);
            std::fflush(stdout);
        }
    ExcelTerminate();
}

void operations(const char *workbook, int n) {
    if (!start(workbook))
        std::exit(1);
    const struct {
        const char *name;
        std::function<void(const std::string &, int)> call;
    } ops[] = {
        {"SetData", [](const std::string &c, int) { ExcelSetData(0, c.c_str(), c.c_str(), "x"); }},
        {"GetData", [](const std::string &c, int) { ExcelGetData(0, c.c_str()); }},
        {"SetCellSize",
         [](const std::string &c, int) { ExcelSetCellSize(0, c.c_str(), c.c_str(), 10, 20); }},
        {"SetBorder",
         [](const std::string &c, int) { ExcelSetBorder(0, c.c_str(), c.c_str(), 2); }},
        {"SetAlignment",
         [](const std::string &c, int) { ExcelSetAlignment(0, c.c_str(), c.c_str(), 0, 1); }},
        {"SetColor",
         [](const std::string &c, int) { ExcelSetColor(0, c.c_str(), c.c_str(), 1, 2, 3); }},
        {"MergeCells",
         [](const std::string &c, int i) { ExcelMergeCells(0, c.c_str(), c.c_str(), i & 1); }},
        {"OpenFile", [workbook](const std::string &, int) { ExcelOpenFile(workbook, 1); }},
    };
    for (const auto &op : ops) {
        std::vector<double> times;
        const long before = receiveCalls;
        const int calls = std::strcmp(op.name, "OpenFile") == 0 ? std::max(20, n / 20) : n;
        for (int i = 0; i < calls; ++i) {
            const std::string cell = walk(i);
            times.push_back(seconds([&] { op.call(cell, i); }));
        }
        std::printf("op %s %.6f %.2f\n", op.name, median(times),
                    double(receiveCalls - before) / 2 / calls);
        std::fflush(stdout);
    }
    ExcelTerminate();
}

void lifecycle(const char *workbook, int n) {
    std::vector<double> inits, terminates;
    for (int i = 0; i < n; ++i) {
        inits.push_back(seconds([] { ExcelInit(); }));
        ExcelOpenFile(workbook, 1);
        terminates.push_back(seconds([] { ExcelTerminate(); }));
    }
    std::printf("init %.6f\nterminate %.6f\n", median(inits), median(terminates));
}

void growth(const char *workbook, int n) {
    if (!start(workbook))
        std::exit(1);
    long libraryAfter100 = 0, officeAfter100 = 0;
    for (int i = 0; i < n; ++i) {
        const std::string cell = walk(i % 2000);
        switch (i % 5) {
        case 0:
            ExcelSetData(0, cell.c_str(), cell.c_str(), "growth");
            break;
        case 1:
            ExcelGetData(0, cell.c_str());
            break;
        case 2:
            ExcelSetBorder(0, cell.c_str(), cell.c_str(), i % 5);
            break;
        case 3:
            ExcelSetColor(0, cell.c_str(), cell.c_str(), i % 256, 0, 0);
            break;
        case 4:
            ExcelSetAlignment(0, cell.c_str(), cell.c_str(), 0, 1 + i % 3);
            break;
        }
        if (i == 99) {
            libraryAfter100 = residentKib(getpid());
            officeAfter100 = residentKib(officePid());
        }
    }
    std::printf("growth %ld %ld\n", residentKib(getpid()) - libraryAfter100,
                residentKib(officePid()) - officeAfter100);
    ExcelTerminate();
}

void scaling(const char *workbook) {
    if (!start(workbook))
        std::exit(1);
    const struct {
        long cells;
        const char *end;
    } sizes[] = {{1, "A1"}, {100, "J10"}, {10000, "CV100"}, {1000000, "CV10000"}};
    ExcelGetData(0, "A1"); // the sheet's first use sets it up once
    for (const auto &size : sizes) {
        std::printf("scale SetData %ld %.6f\n", size.cells,
                    seconds([&] { ExcelSetData(0, "A1", size.end, "s"); }));
        std::printf("scale SetBorder %ld %.6f\n", size.cells,
                    seconds([&] { ExcelSetBorder(0, "A1", size.end, 2); }));
        std::printf("scale SetColor %ld %.6f\n", size.cells,
                    seconds([&] { ExcelSetColor(0, "A1", size.end, 9, 9, 9); }));
        std::fflush(stdout);
    }
    ExcelTerminate();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: sheetlink_bench fill|ops|lifecycle|growth|scaling WORKBOOK ...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const char *workbook = argv[2];
    if (mode == "fill")
        fill(workbook, std::atoi(argv[3]), argc - 4, argv + 4);
    else if (mode == "ops")
        operations(workbook, argc > 3 ? std::atoi(argv[3]) : 1000);
    else if (mode == "lifecycle")
        lifecycle(workbook, argc > 3 ? std::atoi(argv[3]) : 20);
    else if (mode == "growth")
        growth(workbook, argc > 3 ? std::atoi(argv[3]) : 10000);
    else if (mode == "scaling")
        scaling(workbook);
    return 0;
}
