/*
 * Measures, cuts, pads and wraps text by terminal cells. CellsAt gives the width and byte length
 * of one character, DisplayWidth and CutToWidth step through a text with it, and FitToWidth and
 * WrapToWidth build on those two.
 */
#include "cli/DisplayWidth.h"

#include <algorithm>
#include <iterator>

#include "text/Utf8.h"

namespace plinvar {

namespace {

// Both ends are inclusive. Tables of these must be sorted and free of overlaps for the search in
// InRanges.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "cli/DisplayWidthTable.inc"

template <std::size_t N>
bool InRanges(const CodePointRange (&ranges)[N], char32_t codePoint) {
    // Finds the first range that starts after the code point, so only the one before it can hold
    // it. With 10-20 and 30-40, 25 leads back to 10-20 and fails on its end.
    const auto after = std::upper_bound(
        std::begin(ranges), std::end(ranges), codePoint,
        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(ranges) && codePoint <= std::prev(after)->last;
}

// Cells of the character at `at` and its length in bytes (at least 1).
std::size_t CellsAt(std::string_view text, std::size_t at, std::size_t& length) {
    char32_t codePoint = 0;
    length = DecodeUtf8(text, at, codePoint);
    // An undecodable byte is stepped over singly; a length of 0 would keep the callers' loops from
    // ending.
    if (length == 0) {
        length = 1;
        return 1;
    }
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f)) {
        return 1;
    }
    if (InRanges(kZeroWidth, codePoint)) {
        return 0;
    }
    return InRanges(kDoubleWidth, codePoint) ? 2 : 1;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
    std::size_t cells = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        cells += CellsAt(text, at, length);
    }
    return cells;
}

std::string CutToWidth(std::string_view text, std::size_t cells) {
    std::size_t used = 0;
    std::size_t at = 0;
    for (std::size_t length = 0; at < text.size(); at += length) {
        const std::size_t width = CellsAt(text, at, length);
        if (used + width > cells) {
            break;
        }
        used += width;
    }
    return std::string(text.substr(0, at));
}

std::string FitToWidth(std::string_view text, std::size_t cells) {
    std::string fitted = CutToWidth(text, cells);
    // Cannot wrap below zero, as the cut text is at most `cells` wide. A wide character dropped at
    // the edge leaves one cell more to pad.
    fitted.append(cells - DisplayWidth(fitted), ' ');
    return fitted;
}

std::vector<std::string> WrapToWidth(std::string_view text, std::size_t cells) {
    cells = std::max<std::size_t>(cells, 1);
    std::vector<std::string> lines(1);
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        // May pass the end of the text by one, which ends the loop.
        at = end + 1;
        if (word.empty()) {
            continue;  // runs of spaces break the line once
        }
        std::size_t width = DisplayWidth(word);
        if (used > 0 && used + 1 + width <= cells) {
            lines.back() += ' ';
            lines.back() += word;
            used += 1 + width;
            continue;
        }
        if (used > 0) {
            lines.emplace_back();
            used = 0;
        }
        // A 10-cell word in 4-cell lines gives pieces of 4, 4 and 2; the last stays open for the
        // next word.
        while (width > cells) {
            std::string piece = CutToWidth(word, cells);
            if (piece.empty()) {
                break;  // a wide character in a one-cell line: shown as it is
            }
            lines.back() = piece;
            lines.emplace_back();
            word.remove_prefix(piece.size());
            width = DisplayWidth(word);
        }
        lines.back() += word;
        used = width;
    }
    return lines;
}

}  // namespace plinvar
