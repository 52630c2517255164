// The shared strings (SST with its CONTINUE records) and their index
// (EXTSST): strings are only ever appended, so no cell's index moves.
#pragma once

#include "xls/biff_stream.h"
#include "xls/record_writer.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sheetlink::xls {

class SharedStrings {
public:
    // The SST of the globals, if any; throws Unsupported where it is broken.
    explicit SharedStrings(const BiffStream &stream);

    bool present() const { return !chain_.empty(); }
    uint32_t count() const { return static_cast<uint32_t>(starts_.size()) + added(); }
    uint32_t added() const { return static_cast<uint32_t>(added_.size()); }
    size_t sstRecord() const { return chain_.empty() ? 0 : chain_.front(); }
    size_t lastRecord() const { return chain_.empty() ? 0 : chain_.back(); }
    size_t extSstRecord() const { return extSst_; } // 0: none
    // The index of `text`, appended once however often it is asked for.
    uint32_t add(const std::u16string &text);
    // Cells that point to strings, for the SST's total: + added, - removed.
    void countReferences(int64_t change) { referenceChange_ += change; }
    // Where the file's string `index` starts: in the stream, in its record
    // (from the record's header), as EXTSST gives it.
    uint32_t startOf(uint32_t index) const {
        return stream_.records()[chain_[starts_[index].record]].offset + 4 + starts_[index].offset;
    }
    uint16_t startInRecord(uint32_t index) const {
        return static_cast<uint16_t>(4 + starts_[index].offset);
    }
    // The string at `index` (one appended or one of the file).
    std::u16string text(uint32_t index) const;

    bool changed() const { return !added_.empty() || referenceChange_ != 0; }
    // Writes SST, its CONTINUEs and the appended strings in place of the
    // file's chain (whose records the caller skips); then, where the EXTSST
    // goes, writeExtSst.
    void write(RecordWriter &writer);
    void writeExtSst(RecordWriter &writer) const;

private:
    struct Start {
        uint32_t record; // index into chain_
        uint32_t offset; // in that record's data
    };
    template <typename Visit> Start walk(Start from, Visit &&visit) const;

    const BiffStream &stream_;
    std::vector<size_t> chain_; // SST then its CONTINUEs, record indexes
    std::vector<Start> starts_;
    size_t extSst_ = 0;
    uint32_t total_ = 0;
    int64_t referenceChange_ = 0;
    std::vector<std::u16string> added_;
    std::unordered_map<std::u16string, uint32_t> addedIndex_;
    uint16_t perBucket_ = 8;
    // Where write put each string's start: absolute, and in its record.
    std::vector<std::pair<uint32_t, uint16_t>> written_;
};

} // namespace sheetlink::xls
