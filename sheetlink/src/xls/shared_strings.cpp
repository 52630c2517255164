/*
 * Indexes the workbook's shared strings, takes new ones and writes the table back. The constructor
 * walks the SST and its CONTINUE records once and keeps where each string starts, not its text.
 * New strings get the indexes after the file's own. write() copies the old data, appends the new
 * strings and notes where each string landed; writeExtSst builds the lookup table from those
 * notes, so it has to come after write().
 */
#include "xls/shared_strings.h"

#include "xls/byte_order.h"
#include "xls/unsupported.h"

#include <algorithm>

namespace sheetlink::xls {
namespace {

// The bucket size takes 2 bytes and each bucket 8, and the table has to fit one record.
constexpr size_t kMaxBuckets = (kMaxRecordData - 2) / 8;

[[noreturn]] void broken() {
    throw Unsupported("the shared strings (SST) are broken");
}

} // namespace

// Walks one string from `from`, handing each character to `visit`; returns
// where the next string starts.
template <typename Visit>
SharedStrings::Start SharedStrings::walk(Start from, Visit &&visit) const {
    const auto &records = stream_.records();
    // `k` counts along chain_, not along the stream's records.
    uint32_t k = from.record;
    uint32_t at = from.offset;
    auto length = [&] { return uint32_t{records[chain_[k]].length}; };
    auto bytes = [&] { return stream_.data(records[chain_[k]]); };
    auto nextRecord = [&] {
        if (++k >= chain_.size())
            broken();
        at = 0;
    };
    // Head fields may run over into the next record with no option byte between them; character
    // data alone repeats that byte.
    auto take = [&](uint32_t count, uint8_t *into) {
        for (uint32_t i = 0; i < count; ++i) {
            while (at >= length())
                nextRecord();
            if (into)
                into[i] = bytes()[at];
            ++at;
        }
    };
    uint8_t head[3];
    take(3, head);
    uint32_t characters = read16(head);
    uint8_t options = head[2];
    uint8_t field[4] = {0, 0, 0, 0};
    uint32_t runs = 0, extension = 0;
    // The run count, where present, comes before the extension size, so these two reads cannot be
    // swapped.
    if (options & 0x08) {
        take(2, field);
        runs = read16(field);
    }
    if (options & 0x04) {
        take(4, field);
        extension = read32(field);
    }
    bool wide = options & 0x01;
    while (characters > 0) {
        if (at >= length()) {
            nextRecord();
            if (length() == 0)
                broken();
            // Each continued piece states its own width, so a string can change between one and
            // two bytes a character midway.
            wide = bytes()[at++] & 0x01;
        }
        uint32_t size = wide ? 2 : 1;
        // With 10 wide characters to go and 7 bytes left, 3 fit; the odd byte then gives a fit of
        // 0 on the next pass, which counts as broken.
        uint32_t fit = std::min(characters, (length() - at) / size);
        if (fit == 0)
            broken();
        for (uint32_t i = 0; i < fit; ++i, at += size)
            visit(wide ? static_cast<char16_t>(read16(bytes() + at))
                       : static_cast<char16_t>(bytes()[at]));
        characters -= fit;
    }
    // Formatting runs take 4 bytes each: 3 runs and a 20-byte extension skip 32 bytes. The sum is
    // 64-bit because it can pass 32 bits.
    uint64_t rest = uint64_t{runs} * 4 + extension;
    while (rest > 0) {
        if (at >= length())
            nextRecord();
        uint32_t fit = static_cast<uint32_t>(std::min<uint64_t>(rest, length() - at));
        at += fit;
        rest -= fit;
    }
    return {k, at};
}

SharedStrings::SharedStrings(const BiffStream &stream) : stream_(stream) {
    const auto &records = stream.records();
    const Substream &globals = stream.substreams().front();
    for (size_t i = globals.first; i <= globals.last; ++i) {
        if (records[i].type == record::kSst && chain_.empty()) {
            chain_.push_back(i);
            while (i + 1 <= globals.last && records[i + 1].type == record::kContinue)
                chain_.push_back(++i);
        } else if (records[i].type == record::kSst) {
            throw Unsupported("the workbook has two SST records");
        } else if (records[i].type == record::kExtSst) {
            if (chain_.empty() || extSst_ != 0)
                throw Unsupported("the workbook's EXTSST is out of place");
            extSst_ = i;
            // At least 1, since writeExtSst divides by it.
            if (records[i].length >= 2)
                perBucket_ = std::max<uint16_t>(1, read16(stream.data(records[i])));
        }
    }
    if (chain_.empty())
        return;
    const Record &sst = records[chain_.front()];
    if (sst.length < 8)
        broken();
    total_ = read32(stream.data(sst));
    uint32_t unique = read32(stream.data(sst) + 4);
    // A string takes at least its 3-byte head, so a larger count is impossible; the test comes
    // before the reserve, which would otherwise ask for memory by a false count.
    if (unique > stream.bytes().size() / 3)
        broken();
    starts_.reserve(unique);
    Start at{0, 8};
    for (uint32_t i = 0; i < unique; ++i) {
        // A string that would start at a record's very end starts in the next one; the loop also
        // steps over empty records.
        while (at.offset >= records[chain_[at.record]].length) {
            if (at.record + 1u >= chain_.size())
                broken();
            at = {at.record + 1, 0};
        }
        starts_.push_back(at);
        at = walk(at, [](char16_t) {});
    }
    // New strings are appended at the chain's end, so leftover data there would be read as strings
    // and shift their indexes.
    bool rest = at.offset < records[chain_[at.record]].length || at.record + 1u < chain_.size();
    if (rest)
        throw Unsupported("the SST holds more strings than its count says");
}

uint32_t SharedStrings::add(const std::u16string &text) {
    // With 500 strings in the file, the first new text gets 500 and the next 501. The file's own
    // strings are not searched, so a text equal to one of them is still appended.
    auto [found, isNew] = addedIndex_.try_emplace(text, count());
    if (isNew)
        added_.push_back(text);
    return found->second;
}

std::u16string SharedStrings::text(uint32_t index) const {
    if (index >= starts_.size())
        return index < count() ? added_[index - starts_.size()] : std::u16string();
    std::u16string text;
    walk(starts_[index], [&](char16_t c) { text.push_back(c); });
    return text;
}

void SharedStrings::write(RecordWriter &writer) {
    const auto &records = stream_.records();
    written_.clear();
    std::vector<uint32_t> recordAt;
    auto &out = writer.out();
    int64_t total = int64_t{total_} + referenceChange_;
    uint32_t unique = count();
    if (chain_.empty()) {
        writer.begin(record::kSst);
        recordAt.push_back(static_cast<uint32_t>(writer.position()));
        append32(out, static_cast<uint32_t>(std::max<int64_t>(total, unique)));
        append32(out, unique);
    } else {
        for (size_t k = 0; k < chain_.size(); ++k) {
            const Record &r = records[chain_[k]];
            recordAt.push_back(static_cast<uint32_t>(writer.position()));
            writer.begin(r.type);
            writer.raw(stream_.data(r), r.length);
            if (k == 0) {
                // The first record alone carries the two counts. The total follows the cells: 10
                // with a change of -3 is written as 7.
                write32(&out[recordAt[0] + 4], static_cast<uint32_t>(std::max<int64_t>(total, 0)));
                write32(&out[recordAt[0] + 8], unique);
            }
            // The last record stays open, so that the appended strings first use up the room left
            // in it.
            if (k + 1 < chain_.size())
                writer.end();
        }
    }
    // Old records keep their data lengths, so a string's offset within its record still holds and
    // just the record's place is new.
    for (const Start &start : starts_)
        written_.push_back(
            {recordAt[start.record] + 4 + start.offset, static_cast<uint16_t>(4 + start.offset)});
    // The appended strings: a string's head never splits; its characters
    // go on in a CONTINUE that starts with their option byte again.
    size_t recordStart = writer.recordStart();
    for (const std::u16string &text : added_) {
        bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
        size_t size = wide ? 2 : 1;
        // The 3-byte head and one character must fit together, or the string starts in a new
        // CONTINUE.
        if (writer.room() < 3 + size) {
            writer.end();
            recordStart = out.size();
            writer.begin(record::kContinue);
        }
        written_.push_back(
            {static_cast<uint32_t>(out.size()), static_cast<uint16_t>(out.size() - recordStart)});
        append16(out, static_cast<uint32_t>(text.size()));
        out.push_back(wide ? 1 : 0);
        for (char16_t c : text) {
            if (writer.room() < size) {
                writer.end();
                recordStart = out.size();
                writer.begin(record::kContinue);
                out.push_back(wide ? 1 : 0);
            }
            if (wide)
                append16(out, c);
            else
                out.push_back(static_cast<uint8_t>(c));
        }
    }
    writer.end();
}

void SharedStrings::writeExtSst(RecordWriter &writer) const {
    size_t perBucket = perBucket_;
    size_t strings = written_.size();
    // 20 strings in buckets of 8 need 3 buckets. Where there would be more than the record holds,
    // the buckets are made larger instead.
    if ((strings + perBucket - 1) / perBucket > kMaxBuckets)
        perBucket = (strings + kMaxBuckets - 1) / kMaxBuckets;
    writer.begin(record::kExtSst);
    auto &out = writer.out();
    append16(out, static_cast<uint32_t>(perBucket));
    for (size_t i = 0; i < strings; i += perBucket) {
        append32(out, written_[i].first);
        append16(out, written_[i].second);
        append16(out, 0);
    }
    writer.end();
}

} // namespace sheetlink::xls
