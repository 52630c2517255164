/*
 * Derives new XF records from existing ones and maps RGB colours to the 56 palette entries of a
 * BIFF8 file. The constructor gathers the XFs, their extensions, the palette and the colour
 * indexes in use. Requests then add formats or claim palette entries in memory, and the writers
 * emit the result. The file's own XFs stay as they are and new ones are numbered after them, so
 * the writers must run after the last request.
 */
#include "xls/cell_formats.h"

#include "xls/byte_order.h"
#include "xls/unsupported.h"

#include <cstdio>
#include <cstring>

namespace sheetlink::xls {
namespace {

constexpr size_t kMaxXfs = 4050;
constexpr uint8_t kFirstColour = 8;

// BIFF8's palette where a file has no PALETTE record, entries 8 to 63.
constexpr uint32_t kDefaultPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

// Squared distance, enough for comparing; at most 3 * 255 * 255 = 195,075.
uint32_t distance(const Rgb &a, const Rgb &b) {
    auto d = [](uint8_t x, uint8_t y) {
        int v = int{x} - int{y};
        return static_cast<uint32_t>(v * v);
    };
    return d(a.red, b.red) + d(a.green, b.green) + d(a.blue, b.blue);
}

// `value` is masked, so one that is too large cannot spill into neighbouring fields: shift 4 and
// width 4 touch only 0xF0. `width` must stay below 32.
void setBits(uint8_t *at, uint32_t shift, uint32_t width, uint32_t value) {
    uint32_t word = read32(at);
    uint32_t mask = ((1u << width) - 1) << shift;
    write32(at, (word & ~mask) | ((value << shift) & mask));
}

// The palette indexes a DXFN names (CF, CF12): its font, border and pattern
// colours. False where it cannot be read.
template <typename Use> bool dxfnColours(const uint8_t *d, size_t length, Use &&use, size_t &size) {
    // Walks the optional blocks in their fixed order, each present when its flag bit is set; a
    // wrong step over one would misplace all that follow. With font and pattern only, `size` ends
    // at 6 + 118 + 4 = 128. It has meaning only when the result is true.
    if (length < 6)
        return false;
    uint32_t flags = read32(d);
    size_t at = 6;
    if (flags & 1u << 25) { // number format
        // A user-defined format begins with its own size, which counts these two bytes; otherwise
        // there are just two bytes to skip.
        if (read16(d + 4) & 0x0001) {
            if (at + 2 > length || read16(d + at) < 2)
                return false;
            at += read16(d + at);
        } else {
            at += 2;
        }
    }
    if (flags & 1u << 26) { // font
        if (at + 118 > length)
            return false;
        use(read32(d + at + 80));
        at += 118;
    }
    // Skipped unchecked: later blocks test `at` before they read, and the return tests the end.
    if (flags & 1u << 27) // alignment
        at += 8;
    if (flags & 1u << 28) { // borders
        if (at + 8 > length)
            return false;
        use(read32(d + at) >> 16 & 0x7F);
        use(read32(d + at) >> 23 & 0x7F);
        use(read32(d + at + 4) & 0x7F);
        use(read32(d + at + 4) >> 7 & 0x7F);
        use(read32(d + at + 4) >> 14 & 0x7F);
        at += 8;
    }
    if (flags & 1u << 29) { // pattern
        if (at + 4 > length)
            return false;
        use(read16(d + at + 2) & 0x7F);
        use(read16(d + at + 2) >> 7 & 0x7F);
        at += 4;
    }
    if (flags & 1u << 30) // protection
        at += 2;
    size = at;
    return at <= length;
}

// Each of `count` properties from `at`, a type and a size of 4 bytes or
// more that lie within `length`, given its type, size and first byte. False
// where one does not, or `each` finds it unreadable.
template <typename Each>
bool eachProperty(const uint8_t *d, size_t length, size_t at, uint32_t count, Each &&each) {
    for (uint32_t k = 0; k < count; ++k) {
        if (at + 4 > length)
            return false;
        uint16_t type = read16(d + at), size = read16(d + at + 2);
        // A size under 4 would not get past the property's own header.
        if (size < 4 || at + size > length || !each(type, size, d + at))
            return false;
        at += size;
    }
    return true;
}

// The indexed colours of ExtProp records (XFEXT, CF12): FullColorExt with
// xclrType 1. False where they cannot be read.
template <typename Use>
bool extPropColours(const uint8_t *d, size_t length, uint32_t count, Use &&use) {
    return eachProperty(d, length, 0, count, [&](uint16_t type, uint16_t size, const uint8_t *p) {
        bool colour = (type >= 4 && type <= 5) || (type >= 7 && type <= 13);
        if (colour && size >= 12 && read16(p + 4) == 1)
            use(read32(p + 8));
        return true;
    });
}

// The indexed colours of a DXF's XFProps. False where they cannot be read.
template <typename Use> bool xfPropColours(const uint8_t *d, size_t length, Use &&use) {
    if (length < 4)
        return false;
    return eachProperty(d, length, 4, read16(d + 2),
                        [&](uint16_t type, uint16_t size, const uint8_t *p) {
                            // XFPropColor: fills, text, borders; a gradient
                            // stop holds one later.
                            size_t colourAt = type == 0x04 ? 14 : 4;
                            bool colour = type == 0x01 || type == 0x02 || type == 0x04 ||
                                          type == 0x05 || (type >= 0x06 && type <= 0x0B);
                            if (!colour)
                                return true;
                            if (colourAt + 2 > size)
                                return false;
                            // The lowest bit is a flag and the other seven the colour type: 0x02
                            // and 0x03 both say indexed.
                            if ((p[colourAt] >> 1) == 1)
                                use(p[colourAt + 1]);
                            return true;
                        });
}

// Marks the palette indexes that a record of a sheet or the globals names
// beyond XF, FONT and WINDOW2. False for one that may name colours we cannot
// read (a chart's, a malformed one).
template <typename Use> bool namesColoursRead(const Record &r, const uint8_t *d, Use &&use) {
    // A single false makes the constructor clear freeKnown_, after which colourIndex no longer
    // overwrites palette entries: one of them might be named where we did not see it.
    size_t size = 0;
    switch (r.type) {
    case record::kBof:
        return !(r.length >= 4 && read16(d + 2) == 0x0020); // a chart
    case record::kSheetExt:
        if (r.length < 20)
            return false;
        use(read32(d + 16) & 0x7F);
        if (read32(d + 12) >= 0x28 && r.length >= 32) {
            use(d[20] & 0x7F);
            if (read32(d + 24) == 1)
                use(read32(d + 28));
        }
        return true;
    case record::kCf:
        return r.length >= 6 && dxfnColours(d + 6, r.length - 6u, use, size);
    case record::kCf12: {
        if (r.length < 22)
            return false;
        uint32_t dxf = read32(d + 18);
        if (dxf == 0)
            return true;
        if (22u + dxf > r.length || !dxfnColours(d + 22, dxf, use, size))
            return false;
        // What follows the DXFN, if anything, starts with 8 bytes whose last two are the property
        // count.
        if (size == dxf) // no XFExtNoFRT
            return true;
        if (size + 8 > dxf)
            return false;
        const uint8_t *ext = d + 22 + size;
        return extPropColours(ext + 8, dxf - size - 8, read16(ext + 6), use);
    }
    case record::kDxf:
        return r.length >= 14 && xfPropColours(d + 14, r.length - 14u, use);
    case record::kXfExt:
        return r.length >= 20 && extPropColours(d + 20, r.length - 20u, read16(d + 18), use);
    default:
        return true;
    }
}

} // namespace

// A CRC taken highest bit first, starting from 0, over 20 bytes of each XF in index order. The
// table holds the effect of one byte: for entry 1 the bit reaches the top after seven shifts, and
// the eighth turns it into 0xAF.
uint32_t xfChecksum(const std::vector<const uint8_t *> &xfs) {
    static const auto cache = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                value = value & 0x80000000u ? (value << 1) ^ 0xAFu : value << 1;
            table[i] = value;
        }
        return table;
    }();
    uint32_t crc = 0;
    for (const uint8_t *xf : xfs)
        for (size_t i = 0; i < 20; ++i)
            crc = (crc << 8) ^ cache[((crc >> 24) ^ xf[i]) & 0xFF];
    return crc;
}

// Two passes: the globals give the formats and the palette, then the records of every substream
// are searched for colour indexes, since sheets name colours too.
CellFormats::CellFormats(const BiffStream &stream) : stream_(stream), used_(64, false) {
    for (size_t i = 0; i < 56; ++i)
        palette_colours_[i] = {static_cast<uint8_t>(kDefaultPalette[i] >> 16),
                               static_cast<uint8_t>(kDefaultPalette[i] >> 8),
                               static_cast<uint8_t>(kDefaultPalette[i])};
    auto use = [&](uint32_t index) {
        // Indexes from 64 up are system or automatic colours, with no palette entry to protect.
        if (index < used_.size())
            used_[index] = true;
    };
    const auto &records = stream.records();
    const Substream &globals = stream.substreams().front();
    for (size_t i = globals.first; i <= globals.last; ++i) {
        const Record &r = records[i];
        const uint8_t *d = stream.data(r);
        switch (r.type) {
        case record::kXf:
            if (r.length != 20)
                throw Unsupported("an XF record has an unknown length");
            // An XF's index is its place in this list, and added ones continue it, which needs a
            // single unbroken run.
            if (!xfs_.empty() && xfs_.back() + 1 != i)
                throw Unsupported("the XF records are not together");
            xfs_.push_back(i);
            use(read32(d + 10) >> 16 & 0x7F);
            use(read32(d + 10) >> 23 & 0x7F);
            use(read32(d + 14) & 0x7F);
            use(read32(d + 14) >> 7 & 0x7F);
            use(read32(d + 14) >> 14 & 0x7F);
            use(read16(d + 18) & 0x7F);
            use(read16(d + 18) >> 7 & 0x7F);
            paletteAfter_ = i;
            break;
        case record::kFont:
            if (r.length >= 6)
                use(read16(d + 4));
            break;
        case record::kXfCrc:
            // Record 0 is the globals' BOF, so 0 can stand for no XFCRC.
            xfCrc_ = i;
            break;
        case record::kXfExt:
            // Only a record with its full 20-byte head is entered; changed() relies on that when
            // it copies the head.
            if (r.length >= 20)
                xfExtOf_[read16(d + 14)] = i;
            lastXfExt_ = i;
            break;
        case record::kStyle:
        case record::kStyleExt:
        case record::kTableStyles:
        case record::kTableStyle:
        case record::kTableStyleElement:
            paletteAfter_ = i; // PALETTE follows the styles
            break;
        case record::kPalette:
            // 226 bytes: the count, then 56 entries of four bytes, of which the fourth is dropped.
            if (r.length != 2 + 56 * 4 || read16(d) != 56)
                throw Unsupported("the PALETTE record has an unknown length");
            palette_ = i;
            for (size_t c = 0; c < 56; ++c)
                palette_colours_[c] = {d[2 + 4 * c], d[3 + 4 * c], d[4 + 4 * c]};
            break;
        default:
            break;
        }
    }
    if (xfs_.size() < 16)
        throw Unsupported("the workbook has fewer XF records than BIFF8 needs");
    for (const Record &r : records) {
        const uint8_t *d = stream.data(r);
        if (r.type == record::kWindow2 && r.length >= 10)
            use(read16(d + 6));
        if (!namesColoursRead(r, d, use))
            freeKnown_ = false;
    }
}

// The file's XFs come first, then the added ones: with 20 in the file, index 21 is added_[1]. An
// index past both throws.
const uint8_t *CellFormats::xf(uint16_t index) const {
    if (index < xfs_.size())
        return stream_.data(stream_.records()[xfs_[index]]);
    return added_.at(index - xfs_.size()).data();
}

Rgb CellFormats::paletteColour(uint8_t index) const {
    if (index >= kFirstColour && index < kFirstColour + 56)
        return palette_colours_[index - kFirstColour];
    return {};
}

// Finds or makes the XF that is `index` with `change` applied. Results are remembered by that
// pair, so cells sharing a format and a change share one new XF. A refusal leaves nothing added.
uint16_t CellFormats::changed(uint16_t index, const XfChange &change) {
    if (index >= count())
        throw Unsupported("a cell names an XF that the file does not have");
    auto key = std::pair(index, change.key());
    if (auto found = made_.find(key); found != made_.end())
        return found->second;
    // writeXfCrc recomputes this checksum, so the file's own must first come out the same here.
    // The length check also keeps that method's writes at 14 and 16 within its copy.
    if (xfCrc_ != 0) {
        std::vector<const uint8_t *> all;
        for (size_t r : xfs_)
            all.push_back(stream_.data(stream_.records()[r]));
        const Record &crc = stream_.records()[xfCrc_];
        if (crc.length < 20 || read16(stream_.data(crc) + 14) != xfs_.size() ||
            read32(stream_.data(crc) + 16) != xfChecksum(all))
            throw Unsupported("the XFCRC checksum of the file's formats does not verify");
    }
    // Tested after the lookup, so a format already made is still returned when the table is full.
    // The limit also keeps an index within the 12 bits of the parent field.
    if (count() >= kMaxXfs)
        throw Unsupported("more cell formats than the file has room for (4,050 XFs)");
    std::array<uint8_t, 20> made;
    std::memcpy(made.data(), xf(index), 20);
    uint8_t *d = made.data();
    // Keeps the two protection bits and puts the style's index in the parent field: style 3 with
    // 0xFFF5 becomes 0x0031.
    if (read16(d + 4) & 0x0004) // a style's XF: the new one is a cell's, of that style
        write16(d + 4, (read16(d + 4) & 0x0003) | static_cast<uint32_t>(index) << 4);
    // These bits tell which attribute groups are the XF's own: 0x10 alignment, 0x20 borders, 0x40
    // fill. Without its bit, a changed group could be taken from the style instead.
    uint8_t used = d[9];
    if (change.borderStyle) {
        // Line styles take four bits a side: style 1 turns the low 16 bits into 0x1111.
        for (uint32_t side = 0; side < 4; ++side)
            setBits(d + 10, 4 * side, 4, *change.borderStyle);
        used |= 0x20;
    }
    if (change.borderColour) {
        // Left and right, then top and bottom in the next word; the diagonal's colour at bit 14
        // stays.
        setBits(d + 10, 16, 7, *change.borderColour);
        setBits(d + 10, 23, 7, *change.borderColour);
        setBits(d + 14, 0, 7, *change.borderColour);
        setBits(d + 14, 7, 7, *change.borderColour);
        used |= 0x20;
    }
    if (change.horizontal) {
        // One byte holds horizontal in bits 0 to 2, wrap in 3 and vertical in 4 to 6: horizontal
        // 2, vertical 1 and wrap give 0x1A when bit 7 is clear.
        d[6] = static_cast<uint8_t>((d[6] & ~0x07) | (*change.horizontal & 0x07));
        used |= 0x10;
    }
    if (change.vertical) {
        d[6] = static_cast<uint8_t>((d[6] & ~0x70) | (*change.vertical & 0x07) << 4);
        used |= 0x10;
    }
    if (change.wrap) {
        d[6] |= 0x08;
        used |= 0x10;
    }
    if (change.backgroundIndex) {
        setBits(d + 14, 26, 6, 1); // solid
        uint32_t colours = read16(d + 18);
        // A solid fill shows its foreground, so the colour goes there and the background gets 64,
        // the automatic one. Index 10 gives 10 + 64 * 128 = 0x200A. The index is not masked and
        // must be below 128.
        colours = (colours & ~0x3FFFu) | *change.backgroundIndex | 64u << 7;
        write16(d + 18, colours);
        used |= 0x40;
    }
    if ((read16(d + 4) & 0x0004) == 0)
        d[9] = used;
    // Bit 25 says that an XFEXT belongs to this XF. It is cleared in the copy and set again below
    // only when such a record is added.
    setBits(d + 14, 25, 1, 0);
    uint16_t made_index = static_cast<uint16_t>(count());
    if (auto ext = xfExtOf_.find(index); ext != xfExtOf_.end() && lastXfExt_ != 0) {
        // The old XF's full colours, themes and the rest, but what changed.
        const Record &r = stream_.records()[ext->second];
        const uint8_t *from = stream_.data(r);
        std::vector<uint8_t> data(from, from + 20);
        write16(&data[14], made_index);
        uint32_t kept = 0;
        for (size_t at = 20; at + 4 <= r.length;) {
            uint16_t type = read16(from + at), size = read16(from + at + 2);
            if (size < 4 || at + size > r.length)
                throw Unsupported("an XFEXT record is malformed");
            bool fill = type >= 4 && type <= 6, border = type >= 7 && type <= 10;
            // A full colour in the extension overrides the XF's palette index, so one left in
            // place would hide the new colour. Properties that do not concern the change are
            // copied.
            bool replaced = (fill && change.backgroundIndex) || (border && change.borderColour);
            if (!replaced) {
                data.insert(data.end(), from + at, from + at + size);
                ++kept;
            }
            at += size;
        }
        // The count must match what was kept: three properties with one replaced leave 2. With
        // none left, no record is added.
        write16(&data[18], kept);
        if (kept > 0) {
            setBits(d + 14, 25, 1, 1);
            addedExts_.push_back(std::move(data));
        }
    }
    added_.push_back(made);
    made_.emplace(key, made_index);
    return made_index;
}

// Three tries in turn: an exact match, an entry not marked as used, the nearest colour. Only the
// last adds a note, once per call.
uint8_t CellFormats::colourIndex(const Rgb &colour, std::vector<std::string> &notes) {
    auto same = [&](const Rgb &c) {
        return c.red == colour.red && c.green == colour.green && c.blue == colour.blue;
    };
    for (uint8_t i = 0; i < 56; ++i)
        if (same(palette_colours_[i]))
            return static_cast<uint8_t>(kFirstColour + i);
    if (freeKnown_) {
        for (uint8_t i = 0; i < 56; ++i) {
            if (!used_[kFirstColour + i]) {
                // Marked at once, or the next new colour would take the same entry.
                used_[kFirstColour + i] = true;
                palette_colours_[i] = colour;
                paletteChanged_ = true;
                return static_cast<uint8_t>(kFirstColour + i);
            }
        }
    }
    uint8_t nearest = 0;
    // Strictly less keeps the lowest index among equals.
    for (uint8_t i = 1; i < 56; ++i)
        if (distance(palette_colours_[i], colour) < distance(palette_colours_[nearest], colour))
            nearest = i;
    char text[160];
    const Rgb &taken = palette_colours_[nearest];
    std::snprintf(text, sizeof text,
                  "the colour %02X%02X%02X has no free palette entry; the nearest, %02X%02X%02X, "
                  "is used",
                  colour.red, colour.green, colour.blue, taken.red, taken.green, taken.blue);
    notes.push_back(text);
    return static_cast<uint8_t>(kFirstColour + nearest);
}

// Goes out in index order, so these must come directly after the file's last XF.
void CellFormats::writeAddedXfs(RecordWriter &writer) const {
    for (const auto &made : added_)
        writer.record(record::kXf, std::vector<uint8_t>(made.begin(), made.end()));
}

void CellFormats::writeAddedXfExts(RecordWriter &writer) const {
    for (const auto &data : addedExts_)
        writer.record(record::kXfExt, data);
}

// Needs a file that has an XFCRC, as an xfCrc_ of 0 would name the BOF. The count and checksum
// cover the added XFs too, so all of them must be made by now.
void CellFormats::writeXfCrc(RecordWriter &writer) const {
    const Record &r = stream_.records()[xfCrc_];
    std::vector<uint8_t> data(stream_.data(r), stream_.data(r) + r.length);
    std::vector<const uint8_t *> all;
    for (size_t i = 0; i < count(); ++i)
        all.push_back(xf(static_cast<uint16_t>(i)));
    write16(&data[14], static_cast<uint32_t>(count()));
    write32(&data[16], xfChecksum(all));
    writer.record(record::kXfCrc, data);
}

// All 56 entries go out, changed or not, in the 226-byte form the constructor accepts.
void CellFormats::writePalette(RecordWriter &writer) const {
    std::vector<uint8_t> data;
    append16(data, 56);
    for (const Rgb &c : palette_colours_) {
        data.push_back(c.red);
        data.push_back(c.green);
        data.push_back(c.blue);
        data.push_back(0);
    }
    writer.record(record::kPalette, data);
}

} // namespace sheetlink::xls
