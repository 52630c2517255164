// Calls libsheetlink from C, the way the bench calls it, one call for each
// line of input, so that run.py can alternate it with the same work done
// directly in an office of its own. Each answer is one line: the seconds the
// call took, its reads from the office's socket (a message is two: a header
// and a body), and its result.
//
//   init | terminate | open PATH MODE | pid
//   data SHEET START END TEXT     (TEXT: the rest of the line, "\n" for a line break)
//   get SHEET CELL | size SHEET START END WIDTH HEIGHT | border SHEET START END WEIGHT
//   align SHEET START END AXIS VALUE | color SHEET START END R G B | merge SHEET START END 0|1
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sheetlink.h"

static std::atomic<long> receiveCalls{0};

extern "C" ssize_t recv(int fd, void *buffer, size_t length, int flags) {
    using Recv = ssize_t (*)(int, void *, size_t, int);
    static const auto real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    ++receiveCalls;
    return real(fd, buffer, length, flags);
}

namespace {

// The office is the child of whichever thread of ours forked it.
long officePid() {
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (long child; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "soffice.bin")
                return child;
        }
    }
    return 0;
}

std::string unescaped(std::string text) {
    for (size_t at; (at = text.find("\\n")) != std::string::npos;)
        text.replace(at, 2, "\n");
    return text;
}

long call(const std::string &verb, std::istringstream &in) {
    int sheet = 0;
    std::string start, end;
    if (verb == "init")
        return ExcelInit();
    if (verb == "terminate")
        return ExcelTerminate();
    if (verb == "pid")
        return officePid();
    if (verb == "open") {
        std::string path;
        int mode = 0;
        in >> path >> mode;
        return ExcelOpenFile(path.c_str(), mode);
    }
    if (verb == "get") {
        in >> sheet >> start;
        return ExcelGetData(sheet, start.c_str()) != nullptr;
    }
    in >> sheet >> start >> end;
    if (verb == "data") {
        std::string text;
        std::getline(in >> std::ws, text);
        text = unescaped(text);
        return ExcelSetData(sheet, start.c_str(), end.c_str(), text.c_str());
    }
    int a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    if (verb == "size")
        return ExcelSetCellSize(sheet, start.c_str(), end.c_str(), a, b);
    if (verb == "border")
        return ExcelSetBorder(sheet, start.c_str(), end.c_str(), a);
    if (verb == "align")
        return ExcelSetAlignment(sheet, start.c_str(), end.c_str(), a, b);
    if (verb == "color")
        return ExcelSetColor(sheet, start.c_str(), end.c_str(), a, b, c);
    if (verb == "merge")
        return ExcelMergeCells(sheet, start.c_str(), end.c_str(), a != 0);
    return -1;
}

} // namespace

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        const long before = receiveCalls;
        const auto started = std::chrono::steady_clock::now();
        const long result = call(verb, in);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("%.6f %ld %ld\n", took.count(), receiveCalls - before, result);
        std::fflush(stdout);
    }
    return 0;
}
