// Stands in for the xls layer until it lands; goes then.
#include "xls/record_save.h"

namespace sheetlink::xls {

std::variant<RecordSave, std::string> saveByRecords(const Bytes &, const WorkbookEdits &) {
    return std::string("the writer of records is not built yet");
}

std::optional<std::string> checkRecordSave(const Bytes &, const Bytes &, const WorkbookEdits &) {
    return std::string("nothing to check");
}

std::vector<std::string> whatTheExportDrops(const Bytes &) {
    return {};
}

} // namespace sheetlink::xls
