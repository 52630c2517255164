// The compound file around the workbook stream: read, and written again with
// only the workbook stream changed. Every other sector stays where it was, so
// the other streams and storages, with their directory entries, come out byte
// for byte; the workbook stream keeps its sectors and grows at the end (of
// the file, or of the mini stream while it is under the cutoff).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sheetlink::xls {

class CompoundFile {
public:
    struct Entry {
        std::u16string path; // storages and name joined by '/'
        uint8_t type = 0;    // 1 storage, 2 stream, 5 root
        uint32_t start = 0;
        uint64_t size = 0;
        size_t offset = 0; // of the 128-byte entry in the file
    };

    // Throws Unsupported where the file is no compound file we can keep.
    explicit CompoundFile(const std::vector<uint8_t> &file);

    const std::vector<Entry> &entries() const { return entries_; }
    std::vector<uint8_t> streamBytes(const Entry &entry) const;
    // The BIFF8 workbook stream; throws Unsupported (BIFF5 `Book`, none).
    const Entry &workbook() const;
    // Throws Unsupported unless every stream reads whole and no sector
    // belongs to two chains: a rewrite of the workbook stream's sectors
    // must not reach another stream.
    void checkSound() const;
    // The whole file again with `workbook()` holding `content`.
    std::vector<uint8_t> withWorkbook(const std::vector<uint8_t> &content) const;
    // The bytes of an entry that must stay as they were (name, type, tree
    // links, CLSID, state bits, timestamps).
    std::vector<uint8_t> entryHead(const Entry &entry) const;

private:
    class Rewrite; // compound_file_write.cpp

    static constexpr uint32_t kFree = 0xFFFFFFFF;
    static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
    static constexpr uint32_t kFatSector = 0xFFFFFFFD;
    static constexpr uint32_t kDifatSector = 0xFFFFFFFC;
    static constexpr uint32_t kLastRegular = 0xFFFFFFFA;
    static constexpr size_t kHeaderDifat = 109;

    std::vector<uint32_t> chain(uint32_t start, const std::vector<uint32_t> &table,
                                size_t limit) const;
    size_t sectorOffset(uint32_t sector) const;
    void readFat();
    void readDirectory();

    const std::vector<uint8_t> &file_;
    size_t sectorSize_ = 512;
    size_t miniSectorSize_ = 64;
    uint32_t miniCutoff_ = 4096;
    std::vector<uint32_t> fatSectors_;
    std::vector<uint32_t> difatSectors_;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<uint32_t> miniFatSectors_;
    std::vector<uint32_t> miniStreamSectors_;
    std::vector<Entry> entries_;
};

} // namespace sheetlink::xls
