// A process that uses the library and then ends in a way a test chooses.
//   office_helper exit            starts an office and exits without ExcelTerminate
//   office_helper hold WORKBOOK   opens WORKBOOK and waits to be killed
//   office_helper save WORKBOOK   changes WORKBOOK a lot, says "saving" and saves it
//   office_helper visible WORKBOOK  fills some cells, says "filled", saves on a line of input
// Each first prints the office's pid, its profile folder and its pipe, a line each.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "sheetlink.h"

namespace fs = std::filesystem;

namespace {

void printOffice() {
    const std::string self = std::to_string(::getpid());
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        if (line.find("(soffice.bin)") == std::string::npos)
            continue;
        const std::string afterName = line.substr(line.rfind(')') + 4);
        if (afterName.substr(0, afterName.find(' ')) != self)
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string arg, profile, pipe;
        while (std::getline(cmdline, arg, '\0')) {
            if (arg.rfind("-env:UserInstallation=file://", 0) == 0)
                profile = arg.substr(29);
            if (arg.rfind("--accept=pipe,name=", 0) == 0)
                pipe = arg.substr(19, arg.find(';') - 19);
        }
        std::printf("%s\n%s\n/tmp/OSL_PIPE_%u_%s\n", entry.path().filename().c_str(),
                    profile.c_str(), ::getuid(), pipe.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || ExcelInit() != 1)
        return 1;
    const std::string mode = argv[1];
    if (mode != "exit" && (argc < 3 || ExcelOpenFile(argv[2], 0) != 1))
        return 1;
    printOffice();
    if (mode == "hold") {
        for (;;)
            ::pause();
    }
    if (mode == "visible") {
        std::puts(ExcelSetData(0, "A1", "D8", "shown in the office") == 1 ? "filled"
                                                                          : "not filled");
        std::fflush(stdout);
        char line[16];
        std::fgets(line, sizeof line, stdin);
        return ExcelTerminate() == 1 ? 0 : 1;
    }
    if (mode == "save") {
        ExcelSetData(0, "A1", "Z4000", "a text long enough to make the save take a while");
        std::puts("saving");
        std::fflush(stdout);
        std::printf("%d\n", ExcelTerminate());
    }
    return 0; // no ExcelTerminate for "exit"
}
