#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "run/Outcome.h"

namespace plinvar {

// How a piece of text is marked on a terminal that shows colour.
enum class Tone {
    Plain,
    Bold,
    Good,     // green: nothing more to do
    Warning,  // yellow: a person should look
    Failure,  // red: it did not work
};

// The tone of an outcome, from its severity; a device nothing happened to is plain.
Tone ToneOf(Outcome outcome);

// A line built from pieces, each with its tone, and cut to a width in display cells. The
// colour codes are added after the cut, so they never count towards the width.
class StyledLine {
public:
    StyledLine& Add(std::string_view text, Tone tone = Tone::Plain);
    // `text` cut and padded to exactly `cells`.
    StyledLine& AddFitted(std::string_view text, std::size_t cells, Tone tone = Tone::Plain);
    // `text` padded to at least `cells`, never cut.
    StyledLine& AddPadded(std::string_view text, std::size_t cells, Tone tone = Tone::Plain);

    std::size_t Width() const;
    // At most `cells` cells of the line (no limit for 0), with colour codes when `colour`.
    std::string Text(std::size_t cells, bool colour) const;

private:
    struct Piece {
        std::string text;
        Tone tone;
    };
    std::vector<Piece> m_pieces;
};

}  // namespace plinvar
