/*
 * Collects pieces of text with their tones and renders them as one line, measured in display cells
 * instead of bytes. The adding methods append and return the line, so calls can be chained. The
 * limit for the whole line and the colour are applied in Text, which leaves the pieces as they are
 * and can run again with another width.
 */
#include "cli/StyledLine.h"

#include "cli/DisplayWidth.h"

namespace plinvar {

namespace {

// Select Graphic Rendition codes (ECMA-48); the reset ends every toned piece.
const char* ToneCode(Tone tone) {
    switch (tone) {
        case Tone::Plain:
            return "";
        case Tone::Bold:
            return "\x1b[1m";
        case Tone::Good:
            return "\x1b[32m";
        case Tone::Warning:
            return "\x1b[33m";
        case Tone::Failure:
            return "\x1b[31m";
    }
    return "";
}

constexpr const char* kReset = "\x1b[0m";

}  // namespace

Tone ToneOf(Outcome outcome) {
    switch (FactsOf(outcome).severity) {
        case Severity::Good:
            return Tone::Good;
        case Severity::Warning:
            return Tone::Warning;
        case Severity::Failure:
            return Tone::Failure;
        case Severity::None:
            return Tone::Plain;
    }
    return Tone::Plain;
}

StyledLine& StyledLine::Add(std::string_view text, Tone tone) {
    m_pieces.push_back({std::string(text), tone});
    return *this;
}

StyledLine& StyledLine::AddFitted(std::string_view text, std::size_t cells, Tone tone) {
    // Only the text takes the tone; the padding after it stays plain.
    const std::string cut = CutToWidth(text, cells);
    Add(cut, tone);
    // The subtraction is unsigned, so it relies on the cut text being no wider than cells.
    return Add(std::string(cells - DisplayWidth(cut), ' '));
}

StyledLine& StyledLine::AddPadded(std::string_view text, std::size_t cells, Tone tone) {
    const std::size_t width = DisplayWidth(text);
    Add(text, tone);
    // Text of 14 cells in a column of 12 gets no padding and pushes what follows along.
    return width < cells ? Add(std::string(cells - width, ' ')) : *this;
}

std::size_t StyledLine::Width() const {
    std::size_t width = 0;
    for (const Piece& piece : m_pieces) {
        width += DisplayWidth(piece.text);
    }
    return width;
}

std::string StyledLine::Text(std::size_t cells, bool colour) const {
    std::string text;
    std::size_t left = cells;
    for (const Piece& piece : m_pieces) {
        std::string shown = piece.text;
        // Tests cells, not left: once left reaches 0, later pieces are cut to nothing instead of
        // becoming unlimited. With 10 cells, pieces 6 and 8 wide show 6 and 4.
        if (cells != 0) {
            shown = CutToWidth(piece.text, left);
            left -= DisplayWidth(shown);
        }
        // Skipped so that no colour codes are written around nothing.
        if (shown.empty()) {
            continue;
        }
        if (colour && piece.tone != Tone::Plain) {
            text += ToneCode(piece.tone) + shown + kReset;
        } else {
            text += shown;
        }
    }
    return text;
}

}  // namespace plinvar
