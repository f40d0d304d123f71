#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plinvar {

// Terminal columns are counted in cells, not bytes: a wide East Asian character takes two,
// a combining mark none. Each byte that is not valid UTF-8 and each control counts as the
// one "?" ReplaceControls shows for it, so a text measures the same before and after.
std::size_t DisplayWidth(std::string_view text);

// The longest start of `text` that fits in `cells`; a wide character that would straddle
// the edge is left out, marks that follow the last character kept stay with it.
std::string CutToWidth(std::string_view text, std::size_t cells);

// `text` cut to `cells` and padded with spaces to exactly `cells`.
std::string FitToWidth(std::string_view text, std::size_t cells);

// `text` in lines of at most `cells` cells (at least 1), broken at spaces; a word longer than
// a line is broken where the line ends. Empty text gives one empty line.
std::vector<std::string> WrapToWidth(std::string_view text, std::size_t cells);

}  // namespace plinvar
