// The cell formats of the globals: XF records, only ever appended (an XF
// that cells use never changes), the PALETTE their colours name, and the
// XFCRC checksum that ties XFEXT records to the XFs.
#pragma once

#include "xls/biff_stream.h"
#include "xls/edits.h"
#include "xls/record_writer.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace sheetlink::xls {

// A format change as the writer applies it: the call's, plus wrap text for
// a text of several lines.
struct XfChange {
    std::optional<uint8_t> borderStyle, borderColour, horizontal, vertical;
    std::optional<uint8_t> backgroundIndex; // palette index
    bool wrap = false;
    auto key() const {
        return std::tuple(borderStyle, borderColour, horizontal, vertical, backgroundIndex, wrap);
    }
};

class CellFormats {
public:
    explicit CellFormats(const BiffStream &stream); // throws Unsupported

    size_t count() const { return xfs_.size() + added_.size(); }
    // The XF a cell of `xf` gets under `change`: an appended one, the same
    // for the same pair.
    uint16_t changed(uint16_t xf, const XfChange &change);
    // The palette index for a colour: exact, else a free entry taken, else
    // the nearest (said in notes).
    uint8_t colourIndex(const Rgb &colour, std::vector<std::string> &notes);

    bool xfsChanged() const { return !added_.empty(); }
    bool paletteChanged() const { return paletteChanged_; }
    size_t lastXfRecord() const { return xfs_.back(); }
    size_t paletteRecord() const { return palette_; }           // 0: none
    size_t xfCrcRecord() const { return xfCrc_; }               // 0: none
    size_t paletteAfterRecord() const { return paletteAfter_; } // where a new PALETTE goes
    size_t lastXfExtRecord() const { return lastXfExt_; }       // 0: none
    void writeAddedXfs(RecordWriter &writer) const;
    // XFEXT for the appended XFs whose XF had one: its properties but those
    // the change replaced.
    void writeAddedXfExts(RecordWriter &writer) const;
    void writeXfCrc(RecordWriter &writer) const;
    void writePalette(RecordWriter &writer) const;
    // The 20 bytes of an XF, file's or appended.
    const uint8_t *xf(uint16_t index) const;
    Rgb paletteColour(uint8_t index) const;

private:
    const BiffStream &stream_;
    std::vector<size_t> xfs_; // record indexes
    std::vector<std::array<uint8_t, 20>> added_;
    std::map<uint16_t, size_t> xfExtOf_; // XF index -> its XFEXT record
    size_t lastXfExt_ = 0;
    std::vector<std::vector<uint8_t>> addedExts_; // data of new XFEXT records
    std::map<std::pair<uint16_t, decltype(XfChange().key())>, uint16_t> made_;
    std::array<Rgb, 56> palette_colours_{};
    std::vector<bool> used_; // palette entries named by the file (8..63)
    bool freeKnown_ = true;  // false: records we cannot read (charts) may name colours
    size_t palette_ = 0, xfCrc_ = 0, paletteAfter_ = 0;
    bool paletteChanged_ = false;
};

// The checksum of [MS-OSHARED] over the XF records' data, as XFCRC holds it.
uint32_t xfChecksum(const std::vector<const uint8_t *> &xfs);

} // namespace sheetlink::xls
