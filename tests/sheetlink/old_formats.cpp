#include "old_formats.h"

namespace safety {

std::string le16(unsigned value) {
    return {char(value & 0xFF), char((value >> 8) & 0xFF)};
}

std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}

namespace {

// type, length, data: the record shape of both the Excel and the Lotus formats.
std::string record(unsigned type, const std::string &data) {
    return le16(type) + le16(unsigned(data.size())) + data;
}

} // namespace

// A workbook in the old BIFF5 format (Excel 5.0/95) with "old" in A1: its
// records in the "Book" stream of the smallest compound document that needs
// no mini stream (a header, one FAT sector, one directory sector, a stream
// of 4096 bytes).
std::string biff5Workbook() {
    const auto bof = [](unsigned kind) {
        return record(0x0809, le16(0x0500) + le16(kind) + le16(0x0DBB) + le16(0x07CC));
    };
    const std::string eof = record(0x000A, "");
    const std::string sheetName = "Sheet1";
    const size_t sheetAt = bof(5).size() + 4 + 7 + sheetName.size() + eof.size();
    std::string book =
        bof(5) +
        record(0x0085, le32(uint32_t(sheetAt)) + le16(0) + char(sheetName.size()) + sheetName) +
        eof + bof(0x10) + record(0x0204, le16(0) + le16(0) + le16(0) + le16(3) + "old") + eof;
    book.resize(4096, '\0');

    constexpr uint32_t endOfChain = 0xFFFFFFFE, unused = 0xFFFFFFFF;
    std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                         std::string(16, '\0') + le16(0x3E) + le16(3) + le16(0xFFFE) + le16(9) +
                         le16(6) + std::string(6, '\0') + le32(0) + le32(1) + le32(1) + le32(0) +
                         le32(4096) + le32(endOfChain) + le32(0) + le32(endOfChain) + le32(0) +
                         le32(0);
    while (header.size() < 512)
        header += le32(unused);
    // Sector 0 is the FAT, 1 the directory, 2 to 9 the stream.
    std::string fat = le32(0xFFFFFFFD) + le32(endOfChain);
    for (uint32_t sector = 2; sector < 9; ++sector)
        fat += le32(sector + 1);
    fat += le32(endOfChain);
    while (fat.size() < 512)
        fat += le32(unused);
    const auto entry = [](const std::string &name, char type, uint32_t child, uint32_t start,
                          uint32_t size) {
        std::string bytes;
        for (char c : name)
            bytes += std::string{c, '\0'};
        if (!name.empty())
            bytes += std::string(2, '\0');
        const size_t nameBytes = bytes.size();
        bytes.resize(64, '\0');
        return bytes + le16(unsigned(nameBytes)) + type + char(type ? 1 : 0) + le32(unused) +
               le32(unused) + le32(child) + std::string(36, '\0') + le32(start) + le32(size) +
               le32(0);
    };
    const std::string directory = entry("Root Entry", 5, 1, endOfChain, 0) +
                                  entry("Book", 2, unused, 2, 4096) + entry("", 0, unused, 0, 0) +
                                  entry("", 0, unused, 0, 0);
    return header + fat + directory + book;
}

// A Lotus 1-2-3 worksheet (.wk1) with "old" in A1.
std::string lotusWorksheet() {
    return record(0x0000, le16(0x0406)) +
           record(0x000F, std::string("\xFF", 1) + le16(0) + le16(0) + "'old" + '\0') +
           record(0x0001, "");
}

} // namespace safety
