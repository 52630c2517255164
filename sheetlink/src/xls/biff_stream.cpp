/*
 * Indexes a workbook stream in one forward pass, then resolves its sheets. The pass notes where
 * each record lies, matches BOF with EOF by depth and keeps the outermost pairs as substreams.
 * After it, the BOUNDSHEET records of the globals are read and each is tied to the substream it
 * points at. A break in this structure throws Unsupported, so a finished object has closed
 * substreams and sheets with valid indexes.
 */
#include "xls/biff_stream.h"

#include "xls/byte_order.h"
#include "xls/unsupported.h"

#include <algorithm>
#include <map>

namespace sheetlink::xls {

// STRING, SHRFMLA and ARRAY, which accompany a formula, do not count as cells here.
bool isCellRecord(uint16_t type) {
    switch (type) {
    case record::kFormula:
    case record::kBlank:
    case record::kNumber:
    case record::kLabel:
    case record::kBoolErr:
    case record::kRk:
    case record::kMulRk:
    case record::kMulBlank:
    case record::kLabelSst:
    case record::kRstring:
        return true;
    default:
        return false;
    }
}

// `stream` is held by reference and must outlive this object.
BiffStream::BiffStream(const std::vector<uint8_t> &stream) : bytes_(stream) {
    size_t at = 0;
    int depth = 0;
    while (at + 4 <= stream.size()) {
        Record r;
        r.offset = static_cast<uint32_t>(at);
        r.type = read16(&stream[at]);
        r.length = read16(&stream[at + 2]);
        // Once an outermost substream has closed, a record other than BOF ends the index: the rest
        // is the tail, whose lengths are not checked.
        if (depth == 0 && !records_.empty() && r.type != record::kBof) {
            break;
        }
        if (r.length > kMaxRecordData || at + 4 + r.length > stream.size())
            throw Unsupported("a record of the workbook stream runs past its end");
        if (r.type == record::kBof) {
            if (r.length < 4 || read16(&stream[at + 4]) != 0x0600)
                throw Unsupported("a substream of the workbook is not BIFF8");
            // A nested BOF, such as a chart's inside a sheet, only deepens the count and gets no
            // substream of its own.
            if (depth == 0)
                substreams_.push_back({records_.size(), 0});
            ++depth;
        } else if (r.type == record::kEof) {
            if (depth == 0)
                throw Unsupported("the workbook stream has an EOF without its BOF");
            // The EOF is not pushed yet, so the size is the index it is about to get.
            if (--depth == 0)
                substreams_.back().last = records_.size();
        } else if (depth == 0) {
            throw Unsupported("the workbook stream holds records outside its substreams");
        }
        if (r.type == record::kFilePass)
            throw Unsupported("the workbook is encrypted (FILEPASS)");
        records_.push_back(r);
        at = r.end();
        if (records_.size() == 1 && (r.type != record::kBof || read16(&stream[4 + 2]) != 0x0005))
            throw Unsupported("the workbook stream does not begin with the globals' BOF");
    }
    // Also refuses a stream too short for one header, which keeps back() below valid.
    if (depth != 0 || substreams_.empty())
        throw Unsupported("the workbook stream ends inside a substream");
    tail_ = records_.back().end();

    std::map<uint32_t, size_t> substreamAt, afterBof;
    for (size_t i = 1; i < substreams_.size(); ++i) {
        substreamAt[records_[substreams_[i].first].offset] = i;
        afterBof[records_[substreams_[i].first].end()] = i;
    }
    const Substream &globals = substreams_.front();
    for (size_t i = globals.first; i <= globals.last; ++i) {
        const Record &r = records_[i];
        if (r.type != record::kBoundSheet)
            continue;
        if (r.length < 8)
            throw Unsupported("a BOUNDSHEET record is too short");
        const uint8_t *d = data(r);
        SheetEntry sheet;
        sheet.boundSheet = i;
        sheet.kind = d[5];
        size_t characters = d[6];
        bool wide = d[7] & 1;
        // Five wide characters need 8 + 10 = 18 bytes, five narrow ones 13.
        if (8 + characters * (wide ? 2 : 1) > r.length)
            throw Unsupported("a BOUNDSHEET record's name runs past its end");
        for (size_t c = 0; c < characters; ++c)
            sheet.name.push_back(wide ? static_cast<char16_t>(read16(d + 8 + 2 * c))
                                      : static_cast<char16_t>(d[8 + c]));
        auto found = substreamAt.find(read32(d));
        if (found == substreamAt.end()) {
            found = afterBof.find(read32(d));
            if (found == afterBof.end())
                throw Unsupported("a BOUNDSHEET record points at no sheet's BOF");
            // A BOF with 16 data bytes gives 20.
            sheet.pastBof = records_[substreams_[found->second].first].length + 4u;
        }
        sheet.substream = found->second;
        sheets_.push_back(sheet);
    }
}

} // namespace sheetlink::xls
