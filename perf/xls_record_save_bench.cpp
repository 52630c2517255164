// Times the save by records (and its read-back check) of one workbook:
//   xls_record_save_bench FILE            one text below the used area
//   xls_record_save_bench FILE fill R C   one text over rows 0..R-1, columns 0..C-1
//   xls_record_save_bench FILE make R C OUT   writes that fill's result to OUT
// Prints "save <ms> check <ms> size <bytes>" or the refusal.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "xls/biff_stream.h"
#include "xls/compound_file.h"
#include "xls/record_save.h"

using namespace sheetlink::xls;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    Bytes opened((std::istreambuf_iterator<char>(in)), {});
    CompoundFile compound(opened);
    Bytes stream = compound.streamBytes(compound.workbook());
    BiffStream biff(stream);
    WorkbookEdits edits;
    for (const SheetEntry &sheet : biff.sheets())
        if (sheet.kind == 0 && edits.sheetNames.empty())
            edits.sheetNames = {sheet.name};
    std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "fill" || mode == "make")
        edits.sheets[0].texts.push_back(
            {{0, 0, std::stoi(argv[3]) - 1, std::stoi(argv[4]) - 1}, u"채움 가나다 1"});
    else
        edits.sheets[0].texts.push_back({{65000, 0, 65000, 0}, u"채움 가나다 1"});
    auto start = Clock::now();
    auto result = saveByRecords(opened, edits);
    double save = msSince(start);
    if (auto *why = std::get_if<std::string>(&result)) {
        std::printf("refused: %s\n", why->c_str());
        return 1;
    }
    const Bytes &written = std::get<RecordSave>(result).file;
    start = Clock::now();
    auto problem = checkRecordSave(opened, written, edits);
    double check = msSince(start);
    std::printf("save %.0f check %.0f size %zu %s\n", save, check, written.size(),
                problem ? problem->c_str() : "");
    if (mode == "make")
        std::ofstream(argv[5], std::ios::binary)
            .write(reinterpret_cast<const char *>(written.data()), std::streamsize(written.size()));
    return problem ? 1 : 0;
}
