#include "cli/DisplayWidth.h"

#include <algorithm>
#include <iterator>

#include "text/Utf8.h"

namespace plinvar {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "cli/DisplayWidthTable.inc"

template <std::size_t N>
bool InRanges(const CodePointRange (&ranges)[N], char32_t codePoint) {
    const auto after = std::upper_bound(
        std::begin(ranges), std::end(ranges), codePoint,
        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(ranges) && codePoint <= std::prev(after)->last;
}

// Cells of the character at `at` and its length in bytes (at least 1).
std::size_t CellsAt(std::string_view text, std::size_t at, std::size_t& length) {
    char32_t codePoint = 0;
    length = DecodeUtf8(text, at, codePoint);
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
    fitted.append(cells - DisplayWidth(fitted), ' ');
    return fitted;
}

}  // namespace plinvar
