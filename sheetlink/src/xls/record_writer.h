// Appends records to a stream being written; data longer than one record
// goes on in CONTINUE records.
#pragma once

#include "xls/biff_stream.h"
#include "xls/byte_order.h"
#include "xls/unsupported.h"

#include <cstdint>
#include <vector>

namespace sheetlink::xls {

class RecordWriter {
public:
    explicit RecordWriter(std::vector<uint8_t> &out) : out_(out) {}

    size_t position() const { return out_.size(); }
    void raw(const uint8_t *from, size_t size) { out_.insert(out_.end(), from, from + size); }
    void raw(const BiffStream &stream, const Record &r) {
        raw(stream.bytes().data() + r.offset, size_t{r.length} + 4);
    }
    // A whole record of the given data, which must fit one record.
    void record(uint16_t type, const std::vector<uint8_t> &data) {
        begin(type);
        out_.insert(out_.end(), data.begin(), data.end());
        end();
    }
    // A record built piece by piece: begin, append to out(), end.
    void begin(uint16_t type) {
        start_ = out_.size();
        append16(out_, type);
        append16(out_, 0);
    }
    std::vector<uint8_t> &out() { return out_; }
    size_t recordStart() const { return start_; }
    size_t room() const { return kMaxRecordData - (out_.size() - start_ - 4); }
    void end() {
        size_t length = out_.size() - start_ - 4;
        if (length > kMaxRecordData)
            throw Unsupported("a record would be longer than BIFF8 allows");
        write16(&out_[start_ + 2], static_cast<uint32_t>(length));
    }

private:
    std::vector<uint8_t> &out_;
    size_t start_ = 0;
};

} // namespace sheetlink::xls
