// What the office's export loses of a file, named from its records, for the
// line the log writes when a save cannot go by records.
#include "xls/biff_stream.h"
#include "xls/byte_order.h"
#include "xls/compound_file.h"
#include "xls/record_save.h"
#include "xls/unsupported.h"

#include <set>

namespace sheetlink::xls {

// Flags are gathered first and the names pushed afterwards, in a fixed order. The names that come
// from the directory are pushed before the workbook stream is parsed, so they survive when the
// parsing throws.
std::vector<std::string> whatTheExportDrops(const Bytes &opened) {
    std::vector<std::string> drops;
    try {
        CompoundFile file(opened);
        bool vba = false, others = false;
        for (const auto &entry : file.entries()) {
            if (entry.path == u"_VBA_PROJECT_CUR")
                vba = true;
            else if (entry.path.rfind(u"MBD", 0) == 0 || entry.path.rfind(u"_SX_DB_CUR", 0) == 0)
                others = true;
        }
        if (vba)
            drops.push_back("a VBA project");
        if (others)
            drops.push_back("embedded objects or pivot caches");
        Bytes stream = file.streamBytes(file.workbook());
        BiffStream biff(stream);
        std::set<uint16_t> found;
        // Types are gathered over the whole stream, so a record inside a chart's substream counts
        // just as one in a sheet does.
        for (const Record &r : biff.records())
            found.insert(r.type);
        size_t chartSheets = 0;
        bool macroSheets = false;
        for (const SheetEntry &sheet : biff.sheets()) {
            chartSheets += sheet.kind == 2 ? 1 : 0;
            macroSheets = macroSheets || sheet.kind == 1 || sheet.kind == 6;
        }
        size_t charts = 0; // chart sheets and the charts inside sheets
        // The second word of a BOF is the substream's type, 0x0020 for a chart. A chart sheet has
        // such a BOF too, hence the comparison below: one chart sheet and two charts inside sheets
        // give 3 against 1, so "charts" is named as well.
        for (const Record &r : biff.records())
            charts += r.type == record::kBof && r.length >= 4 && read16(biff.data(r) + 2) == 0x0020;
        bool external = false;
        // In a SUPBOOK the second word is 0x0401 for the workbook itself and 0x3A01 for add-in
        // functions. Neither refers to another file, so both are passed over.
        for (const Record &r : biff.records())
            external = external ||
                       (r.type == record::kSupBook && r.length >= 4 &&
                        read16(biff.data(r) + 2) != 0x0401 && read16(biff.data(r) + 2) != 0x3A01);
        if (chartSheets > 0)
            drops.push_back("chart sheets");
        if (macroSheets)
            drops.push_back("macro sheets");
        if (charts > chartSheets)
            drops.push_back("charts");
        if (found.count(record::kMsoDrawing) || found.count(record::kObj))
            drops.push_back("drawings and pictures");
        if (found.count(record::kNote))
            drops.push_back("notes' authors");
        if (found.count(record::kHLink))
            drops.push_back("hyperlinks");
        if (external)
            drops.push_back("external references");
        if (found.count(record::kCondFmt) || found.count(record::kCondFmt12))
            drops.push_back("conditional formats");
        if (found.count(record::kDval))
            drops.push_back("data validations");
        if (found.count(record::kXfExt))
            drops.push_back("extended colours (XFEXT)");
    } catch (const std::exception &) {
        // A file the records cannot read: nothing to name.
    }
    return drops;
}

} // namespace sheetlink::xls
