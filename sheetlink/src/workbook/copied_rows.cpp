#include "workbook/copied_rows.h"

#include <expat.h>
#include <zip.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace sheetlink {
namespace {

constexpr char kTable[] = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
// Expat joins a name to its namespace with this.
constexpr char kSeparator = '|';
// A copy's content is its cells' text and the styles' names: a few
// megabytes for a column of 65,536 long texts.
constexpr zip_uint64_t kMostContent = 256u << 20;

std::optional<std::string> contentOf(const std::vector<uint8_t> &package) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source)
        return std::nullopt;
    const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open_from_source(source, ZIP_RDONLY, &error), zip_discard);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return std::nullopt;
    }
    zip_stat_t entry;
    zip_stat_init(&entry);
    if (zip_stat(archive.get(), "content.xml", 0, &entry) != 0 || !(entry.valid & ZIP_STAT_SIZE) ||
        entry.size > kMostContent)
        return std::nullopt;
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen(archive.get(), "content.xml", 0), zip_fclose);
    if (!file)
        return std::nullopt;
    std::string content(size_t(entry.size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const zip_int64_t got = zip_fread(file.get(), content.data() + done, content.size() - done);
        if (got <= 0)
            return std::nullopt;
        done += size_t(got);
    }
    return content;
}

bool isTableName(const char *name, const char *local) {
    const size_t prefix = sizeof kTable - 1;
    return std::strncmp(name, kTable, prefix) == 0 && name[prefix] == kSeparator &&
           std::strcmp(name + prefix + 1, local) == 0;
}

struct Reading {
    std::vector<CopiedRowRun> runs;
    int64_t rows = 0, mostRows = 0;
    int tableDepth = 0; // inside the first table while > 0
    bool firstTableDone = false, failed = false;
    XML_Parser parser = nullptr;

    void fail() {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }
};

void started(void *data, const char *name, const char **attributes) {
    auto &reading = *static_cast<Reading *>(data);
    if (reading.firstTableDone)
        return;
    if (isTableName(name, "table")) {
        ++reading.tableDepth;
        return;
    }
    if (reading.tableDepth != 1 || !isTableName(name, "table-row"))
        return;
    CopiedRowRun run;
    for (const char **at = attributes; *at; at += 2) {
        const char *value = at[1];
        if (isTableName(*at, "style-name")) {
            run.style = value;
        } else if (isTableName(*at, "number-rows-repeated")) {
            const char *end = value + std::strlen(value);
            const auto parsed = std::from_chars(value, end, run.count);
            if (parsed.ec != std::errc() || parsed.ptr != end || run.count < 1)
                return reading.fail();
        } else if (isTableName(*at, "visibility")) {
            const std::string shown = value;
            if (shown == "collapse")
                run.shown = CopiedRowRun::Shown::Collapsed;
            else if (shown == "filter")
                run.shown = CopiedRowRun::Shown::Filtered;
            else if (shown != "visible")
                return reading.fail();
        }
    }
    reading.rows += run.count;
    if (run.style.empty() || reading.rows > reading.mostRows)
        return reading.fail();
    reading.runs.push_back(std::move(run));
}

void ended(void *data, const char *name) {
    auto &reading = *static_cast<Reading *>(data);
    if (!reading.firstTableDone && isTableName(name, "table") && --reading.tableDepth == 0)
        reading.firstTableDone = true;
}

} // namespace

std::optional<std::vector<CopiedRowRun>> rowsOfCopy(const std::vector<uint8_t> &package,
                                                    int64_t mostRows) {
    const auto content = contentOf(package);
    if (!content)
        return std::nullopt;
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS("UTF-8", kSeparator), XML_ParserFree);
    if (!parser)
        return std::nullopt;
    Reading reading;
    reading.mostRows = mostRows;
    reading.parser = parser.get();
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), started, ended);
    if (XML_Parse(parser.get(), content->data(), int(content->size()), XML_TRUE) != XML_STATUS_OK ||
        reading.failed || !reading.firstTableDone)
        return std::nullopt;
    return std::move(reading.runs);
}

} // namespace sheetlink
