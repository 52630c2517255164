// Starts an office, opens a workbook and exits without ExcelTerminate,
// printing the office's pid and profile folder.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sheetlink.h"

namespace fs = std::filesystem;

int main() {
    if (ExcelInit() != 1)
        return 1;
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
        std::string arg;
        while (std::getline(cmdline, arg, '\0'))
            if (arg.rfind("-env:UserInstallation=file://", 0) == 0)
                std::printf("%s\n%s\n", entry.path().filename().c_str(), arg.substr(29).c_str());
    }
    std::fflush(stdout);
    return 0; // no ExcelTerminate
}
