#include "cells/cell_reference.h"

#include <algorithm>

namespace sheetlink {
namespace {

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Counts stop growing past the limit, so no long text can overflow them.
constexpr int64_t kBeyondAnyLimit = int64_t(1) << 40;

} // namespace

std::optional<CellAddress> parseCellReference(std::string_view text, SheetLimits limits) {
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '$')
        ++pos;

    int64_t column = 0; // bijective base 26: A = 1, Z = 26, AA = 27
    const size_t columnStart = pos;
    for (; pos < text.size() && isAsciiLetter(text[pos]); ++pos) {
        const char upper = char(text[pos] & ~0x20);
        column = std::min(column * 26 + (upper - 'A' + 1), kBeyondAnyLimit);
    }
    if (pos == columnStart)
        return std::nullopt;

    if (pos < text.size() && text[pos] == '$')
        ++pos;

    int64_t row = 0;
    const size_t rowStart = pos;
    for (; pos < text.size() && isAsciiDigit(text[pos]); ++pos)
        row = std::min(row * 10 + (text[pos] - '0'), kBeyondAnyLimit);
    if (pos == rowStart || pos != text.size())
        return std::nullopt;

    if (column > limits.columns || row < 1 || row > limits.rows)
        return std::nullopt;
    return CellAddress{int32_t(column - 1), int32_t(row - 1)};
}

std::optional<CellRange> parseCellRange(std::string_view start, std::string_view end,
                                        SheetLimits limits) {
    const auto a = parseCellReference(start, limits);
    const auto b = parseCellReference(end, limits);
    if (!a || !b)
        return std::nullopt;
    return CellRange{{std::min(a->column, b->column), std::min(a->row, b->row)},
                     {std::max(a->column, b->column), std::max(a->row, b->row)}};
}

std::vector<LineSpan> uncovered(int32_t from, int32_t to, std::vector<LineSpan> covered) {
    std::sort(covered.begin(), covered.end());
    std::vector<LineSpan> gaps;
    for (const auto &[first, last] : covered) {
        if (first > from)
            gaps.emplace_back(from, first - 1);
        from = std::max(from, last + 1);
    }
    if (from <= to)
        gaps.emplace_back(from, to);
    return gaps;
}

} // namespace sheetlink
