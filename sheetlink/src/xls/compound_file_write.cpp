// The compound file written again around a new workbook stream. The stream
// reuses its own sectors first, then free ones, then new ones at the end of
// the file or of the mini stream; no sector another stream uses is written.
// A stream under the cutoff must lie in the mini stream, so the workbook
// stream moves between the two as its size crosses it.
#include "xls/byte_order.h"
#include "xls/compound_file.h"
#include "xls/unsupported.h"

#include <algorithm>
#include <cstring>

namespace sheetlink::xls {

class CompoundFile::Rewrite {
public:
    explicit Rewrite(const CompoundFile &file)
        : file_(file), out_(file.file_), fat_(file.fat_), fatSectors_(file.fatSectors_),
          difatSectors_(file.difatSectors_), miniFat_(file.miniFat_),
          miniFatSectors_(file.miniFatSectors_), container_(file.miniStreamSectors_),
          miniEnd_((file.entries_.front().size + file.miniSectorSize_ - 1) / file.miniSectorSize_) {
        size_t unit = file.sectorSize_;
        out_.resize((out_.size() + unit - 1) / unit * unit, 0);
        next_ = static_cast<uint32_t>(out_.size() / unit - 1);
    }

    // The first sector of `content`, written in sectors of the file.
    uint32_t placeRegular(const std::vector<uint8_t> &content, const std::vector<uint32_t> &old) {
        size_t unit = file_.sectorSize_;
        std::vector<uint32_t> sectors = reused(old, (content.size() + unit - 1) / unit, fat_);
        while (sectors.size() * unit < content.size())
            sectors.push_back(append(kFree));
        link(sectors, fat_);
        for (size_t i = 0; i < sectors.size(); ++i)
            copy(content, i * unit, unit, &out_[file_.sectorOffset(sectors[i])]);
        return sectors.empty() ? kEndOfChain : sectors.front();
    }

    // The first mini sector of `content`, written in the mini stream.
    uint32_t placeMini(const std::vector<uint8_t> &content, const std::vector<uint32_t> &old) {
        size_t unit = file_.miniSectorSize_;
        size_t needed = (content.size() + unit - 1) / unit;
        std::vector<uint32_t> sectors = reused(old, needed, miniFat_);
        for (uint32_t s = 0; s < miniEnd_ && s < miniFat_.size() && sectors.size() < needed; ++s)
            if (miniFat_[s] == kFree)
                sectors.push_back(s);
        for (; sectors.size() < needed; ++miniEnd_) {
            if (miniEnd_ >= kLastRegular)
                throw Unsupported("the compound file's mini stream would grow too large");
            sectors.push_back(static_cast<uint32_t>(miniEnd_));
        }
        growMiniStream();
        link(sectors, miniFat_);
        for (size_t i = 0; i < sectors.size(); ++i) {
            size_t inStream = size_t{sectors[i]} * unit;
            uint32_t sector = container_[inStream / file_.sectorSize_];
            copy(content, i * unit, unit,
                 &out_[file_.sectorOffset(sector) + inStream % file_.sectorSize_]);
        }
        return sectors.empty() ? kEndOfChain : sectors.front();
    }

    // Sectors of the old stream left free hold nothing of it any longer: a
    // text the calls replaced is not to be read from the file's slack.
    void wipeFreed(const std::vector<uint32_t> &old, bool mini) {
        for (uint32_t sector : old) {
            if ((mini ? miniFat_ : fat_)[sector] != kFree)
                continue;
            if (!mini) {
                std::fill_n(&out_[file_.sectorOffset(sector)], file_.sectorSize_, uint8_t{0});
                continue;
            }
            size_t inStream = size_t{sector} * file_.miniSectorSize_;
            uint32_t holder = container_[inStream / file_.sectorSize_];
            std::fill_n(&out_[file_.sectorOffset(holder) + inStream % file_.sectorSize_],
                        file_.miniSectorSize_, uint8_t{0});
        }
    }

    void release(const std::vector<uint32_t> &sectors, bool mini) {
        for (uint32_t sector : sectors)
            (mini ? miniFat_ : fat_)[sector] = kFree;
    }

    // The allocation tables and the header as the new sectors need them.
    std::vector<uint8_t> finish(const Entry &workbook, uint32_t start, size_t size) {
        size_t perSector = file_.sectorSize_ / 4;
        // More sectors than the allocation table covers: new FAT sectors,
        // and DIFAT sectors for those beyond the header's 109.
        bool fatGrew = false;
        while (fat_.size() > fatSectors_.size() * perSector) {
            fatSectors_.push_back(append(kFatSector));
            fatGrew = true;
            size_t difatRoom = kHeaderDifat + difatSectors_.size() * (perSector - 1);
            if (fatSectors_.size() > difatRoom)
                difatSectors_.push_back(append(kDifatSector));
        }
        fat_.resize(fatSectors_.size() * perSector, kFree);
        writeTable(fat_, fatSectors_);
        writeTable(miniFat_, miniFatSectors_);
        if (fatGrew)
            writeDifat();
        if (miniFatSectors_ != file_.miniFatSectors_) {
            write32(&out_[0x3C], miniFatSectors_.front());
            write32(&out_[0x40], static_cast<uint32_t>(miniFatSectors_.size()));
        }
        const Entry &root = file_.entries_.front();
        if (container_ != file_.miniStreamSectors_ ||
            miniEnd_ * file_.miniSectorSize_ > root.size) {
            write32(&out_[root.offset + 116], container_.front());
            write32(&out_[root.offset + 120],
                    static_cast<uint32_t>(miniEnd_ * file_.miniSectorSize_));
            write32(&out_[root.offset + 124], 0);
        }
        write32(&out_[workbook.offset + 116], start);
        write32(&out_[workbook.offset + 120], static_cast<uint32_t>(size));
        write32(&out_[workbook.offset + 124], 0);
        return std::move(out_);
    }

private:
    // The first `needed` of `old` in their order; the rest go free.
    static std::vector<uint32_t> reused(const std::vector<uint32_t> &old, size_t needed,
                                        std::vector<uint32_t> &table) {
        size_t kept = std::min(needed, old.size());
        for (size_t i = kept; i < old.size(); ++i)
            table[old[i]] = kFree;
        return {old.begin(), old.begin() + static_cast<ptrdiff_t>(kept)};
    }

    static void link(const std::vector<uint32_t> &sectors, std::vector<uint32_t> &table) {
        for (size_t i = 0; i < sectors.size(); ++i)
            table[sectors[i]] = i + 1 < sectors.size() ? sectors[i + 1] : kEndOfChain;
    }

    static void copy(const std::vector<uint8_t> &content, size_t from, size_t unit, uint8_t *to) {
        size_t take = std::min(unit, content.size() - from);
        std::memcpy(to, content.data() + from, take);
        std::memset(to + take, 0, unit - take);
    }

    uint32_t append(uint32_t mark) {
        uint32_t sector = next_++;
        if (sector > kLastRegular)
            throw Unsupported("the compound file would grow too large");
        if (fat_.size() <= sector)
            fat_.resize(sector + size_t{1}, kFree);
        fat_[sector] = mark;
        out_.resize(out_.size() + file_.sectorSize_, 0);
        return sector;
    }

    // Room in the root's stream and in the mini FAT for `miniEnd_` sectors.
    void growMiniStream() {
        size_t bytes = miniEnd_ * file_.miniSectorSize_;
        while (container_.size() * file_.sectorSize_ < bytes)
            container_.push_back(append(kFree));
        link(container_, fat_);
        size_t perSector = file_.sectorSize_ / 4;
        while (miniFat_.size() < miniEnd_) {
            miniFatSectors_.push_back(append(kFree));
            miniFat_.resize(miniFatSectors_.size() * perSector, kFree);
        }
        link(miniFatSectors_, fat_);
    }

    void writeTable(const std::vector<uint32_t> &table, const std::vector<uint32_t> &sectors) {
        size_t perSector = file_.sectorSize_ / 4;
        for (size_t i = 0; i < sectors.size(); ++i)
            for (size_t j = 0; j < perSector; ++j)
                write32(&out_[file_.sectorOffset(sectors[i]) + 4 * j], table[i * perSector + j]);
    }

    void writeDifat() {
        size_t perSector = file_.sectorSize_ / 4;
        write32(&out_[0x2C], static_cast<uint32_t>(fatSectors_.size()));
        for (size_t i = 0; i < kHeaderDifat; ++i)
            write32(&out_[0x4C + 4 * i], i < fatSectors_.size() ? fatSectors_[i] : kFree);
        write32(&out_[0x44], difatSectors_.empty() ? kEndOfChain : difatSectors_.front());
        write32(&out_[0x48], static_cast<uint32_t>(difatSectors_.size()));
        size_t listed = kHeaderDifat;
        for (size_t d = 0; d < difatSectors_.size(); ++d) {
            uint8_t *at = &out_[file_.sectorOffset(difatSectors_[d])];
            for (size_t j = 0; j + 1 < perSector; ++j, ++listed)
                write32(at + 4 * j, listed < fatSectors_.size() ? fatSectors_[listed] : kFree);
            write32(at + 4 * (perSector - 1),
                    d + 1 < difatSectors_.size() ? difatSectors_[d + 1] : kEndOfChain);
        }
    }

    const CompoundFile &file_;
    std::vector<uint8_t> out_;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> fatSectors_;
    std::vector<uint32_t> difatSectors_;
    std::vector<uint32_t> miniFat_;
    std::vector<uint32_t> miniFatSectors_;
    std::vector<uint32_t> container_; // the root's stream: the mini stream
    size_t miniEnd_;                  // mini sectors in the mini stream
    uint32_t next_ = 0;               // the sector past the file's end
};

std::vector<uint8_t> CompoundFile::withWorkbook(const std::vector<uint8_t> &content) const {
    const Entry &entry = workbook();
    if (content.size() > 0xFFFFFFF0u)
        throw Unsupported("the new workbook stream is too large");
    bool wasMini = entry.size < miniCutoff_;
    bool isMini = content.size() < miniCutoff_;
    std::vector<uint32_t> old;
    if (entry.size > 0)
        old = wasMini ? chain(entry.start, miniFat_, entry.size / miniSectorSize_ + 2)
                      : chain(entry.start, fat_, entry.size / sectorSize_ + 2);
    const std::vector<uint32_t> oldChain = old;
    Rewrite rewrite(*this);
    if (wasMini != isMini) {
        rewrite.release(old, wasMini);
        old.clear();
    }
    uint32_t start = isMini ? rewrite.placeMini(content, old) : rewrite.placeRegular(content, old);
    rewrite.wipeFreed(oldChain, wasMini);
    return rewrite.finish(entry, start, content.size());
}

} // namespace sheetlink::xls
