// A process that uses the library and then ends in a way a test chooses.
//   office_helper exit            starts an office and exits without ExcelTerminate
//   office_helper hold WORKBOOK   opens WORKBOOK and waits to be killed
//   office_helper save WORKBOOK   changes WORKBOOK a lot, says "saving" and saves it
//   office_helper visible WORKBOOK  fills some cells, says "filled", saves on a line of input
// Each first prints the office's pid, its profile folder and its pipe, a line each.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "office_fixture.h"
#include "sheetlink.h"

namespace {

void printOffice() {
    for (pid_t office : fixture::officeChildren()) {
        const auto files = fixture::officeFiles(office);
        std::printf("%d\n%s\n%s\n", int(office), files.profile.c_str(), files.pipe.c_str());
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
