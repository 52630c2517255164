// A malformed .xls never crashes or hangs the save by records: it is saved
// (and read back) or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "xls/biff_stream.h"
#include "xls/compound_file.h"
#include "xls/record_save.h"

using namespace sheetlink::xls;

namespace {

std::u16string firstSheetName(const Bytes &file) {
    try {
        CompoundFile compound(file);
        Bytes stream = compound.streamBytes(compound.workbook());
        BiffStream biff(stream);
        if (!biff.sheets().empty())
            return biff.sheets().front().name;
    } catch (const std::exception &) {
    }
    return u"Sheet1";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes file(data, data + size);
    WorkbookEdits edits;
    edits.sheetNames = {firstSheetName(file)};
    SheetEdits &sheet = edits.sheets[0];
    sheet.texts.push_back({{0, 0, 3, 2}, u"채움 가나다 1"});
    sheet.texts.push_back({{40, 1, 41, 1}, u""});
    FormatChange format;
    format.area = {2, 1, 5, 3};
    format.borderStyle = 1;
    format.background = Rgb{1, 2, 3};
    sheet.formats.push_back(format);
    sheet.columnWidths[1] = 4000;
    sheet.rows[2] = {500, false, true};
    sheet.merges.push_back({{6, 0, 7, 1}, true});
    auto result = saveByRecords(file, edits);
    if (auto *saved = std::get_if<RecordSave>(&result))
        (void)checkRecordSave(file, saved->file, edits);
    (void)whatTheExportDrops(file);
    return 0;
}
