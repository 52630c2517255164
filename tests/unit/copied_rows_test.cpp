// The rows of a copy as the office hands it out: a zipped ODF package.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "workbook/copied_rows.h"

namespace sheetlink {
bool operator==(const CopiedRowRun &a, const CopiedRowRun &b) {
    return a.style == b.style && a.count == b.count && a.shown == b.shown;
}
} // namespace sheetlink

namespace {

using sheetlink::CopiedRowRun;
using Shown = CopiedRowRun::Shown;

// A package holding `content` as content.xml, as the office zips it.
std::vector<uint8_t> packageOf(const std::string &content) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *archive = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(archive);
    zip_t *zip = zip_open_from_source(archive, ZIP_TRUNCATE, &error);
    char *copy = static_cast<char *>(std::malloc(content.size() + 1));
    std::memcpy(copy, content.data(), content.size());
    zip_file_add(zip, "content.xml", zip_source_buffer(zip, copy, content.size(), 1), 0);
    zip_close(zip);
    zip_source_open(archive);
    zip_source_seek(archive, 0, SEEK_END);
    std::vector<uint8_t> bytes(size_t(zip_source_tell(archive)));
    zip_source_seek(archive, 0, SEEK_SET);
    zip_source_read(archive, bytes.data(), bytes.size());
    zip_source_close(archive);
    zip_source_free(archive);
    return bytes;
}

std::string tables(const std::string &rows, const std::string &after = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:t="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:spreadsheet>
<t:table t:name="Sheet1"><t:table-column/>)" +
           rows + "</t:table>" + after +
           "</office:spreadsheet></office:body></office:document-content>";
}

struct Case {
    const char *name;
    std::string content;
    std::optional<std::vector<CopiedRowRun>> runs;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class CopiedRowsTest : public testing::TestWithParam<Case> {};

TEST_P(CopiedRowsTest, ReadsTheRowsOfTheFirstTable) {
    EXPECT_EQ(sheetlink::rowsOfCopy(packageOf(GetParam().content), 100), GetParam().runs);
}

const Case kCases[] = {
    // Any prefix the namespace has; rows inside a group count, a second
    // table's do not.
    {"RunsInOrder",
     tables(
         R"(<t:table-row t:style-name="ro1" t:number-rows-repeated="5"><t:table-cell/></t:table-row>
<t:table-row-group><t:table-row t:style-name="ro2" t:visibility="collapse"/></t:table-row-group>
<t:table-row t:style-name="ro1" t:visibility="filter"/>)",
         R"(<t:table t:name="Two"><t:table-row t:style-name="ro9"/></t:table>)"),
     std::vector<CopiedRowRun>{
         {"ro1", 5, Shown::Visible}, {"ro2", 1, Shown::Collapsed}, {"ro1", 1, Shown::Filtered}}},
    {"NoRows", tables(""), std::vector<CopiedRowRun>{}},
    {"MoreRowsThanAsked",
     tables(R"(<t:table-row t:style-name="ro1" t:number-rows-repeated="101"/>)"), std::nullopt},
    {"RepeatNotANumber", tables(R"(<t:table-row t:style-name="ro1" t:number-rows-repeated="5x"/>)"),
     std::nullopt},
    {"RepeatZero", tables(R"(<t:table-row t:style-name="ro1" t:number-rows-repeated="0"/>)"),
     std::nullopt},
    {"RowWithoutStyle", tables(R"(<t:table-row/>)"), std::nullopt},
    {"UnknownVisibility", tables(R"(<t:table-row t:style-name="a" t:visibility="half"/>)"),
     std::nullopt},
    {"NotWellFormed", tables(R"(<t:table-row t:style-name="ro1">)"), std::nullopt},
    {"NoTable", "<a/>", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Contents, CopiedRowsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &c) {
                             return std::string(c.param.name);
                         });

TEST(CopiedRowsPackageTest, NotAPackageIsNothing) {
    EXPECT_EQ(sheetlink::rowsOfCopy({1, 2, 3, 4}, 100), std::nullopt);
    EXPECT_EQ(sheetlink::rowsOfCopy({}, 100), std::nullopt);
}

} // namespace
