// What the office's export loses of a file, named from its records, for the
// line the log writes when a save cannot go by records.
#include "xls/biff_stream.h"
#include "xls/byte_order.h"
#include "xls/compound_file.h"
#include "xls/record_save.h"
#include "xls/unsupported.h"

#include <set>

namespace sheetlink::xls {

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
        for (const Record &r : biff.records())
            found.insert(r.type);
        bool chartSheets = false, macroSheets = false;
        for (const SheetEntry &sheet : biff.sheets()) {
            chartSheets = chartSheets || sheet.kind == 2;
            macroSheets = macroSheets || sheet.kind == 1 || sheet.kind == 6;
        }
        bool charts = false;
        for (const Record &r : biff.records())
            charts = charts || (r.type == record::kBof && r.length >= 4 &&
                                read16(biff.data(r) + 2) == 0x0020);
        if (chartSheets)
            drops.push_back("chart sheets");
        if (macroSheets)
            drops.push_back("macro sheets");
        if (charts && !chartSheets)
            drops.push_back("charts");
        if (found.count(record::kMsoDrawing) || found.count(record::kObj))
            drops.push_back("drawings and pictures");
        if (found.count(record::kNote))
            drops.push_back("notes' authors");
        if (found.count(record::kHLink))
            drops.push_back("hyperlinks");
        if (found.count(record::kSupBook) && found.count(record::kExternSheet))
            drops.push_back("external references");
        if (found.count(record::kCondFmt) || found.count(record::kCondFmt12))
            drops.push_back("conditional formats");
        if (found.count(record::kDval))
            drops.push_back("data validations");
        if (found.count(record::kXfExt))
            drops.push_back("extended colours (XFEXT)");
    } catch (const Unsupported &) {
        // A file the records cannot read: nothing to name.
    }
    return drops;
}

} // namespace sheetlink::xls
