/*
 * Builds the literal in one pass over the bytes, copying whole UTF-8 sequences and escaping what
 * cannot stand as it is.
 */
#include "run/JsonQuote.h"

#include <cstdio>

#include "text/Utf8.h"

namespace plinvar {

namespace {

std::string Escaped(unsigned code) {
    // Holds the six characters of an escape and the terminating null; callers pass one byte's
    // value, at most 0xff.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    return buffer;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t ignored = 0;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += Escaped(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = DecodeUtf8(text, i, ignored); length > 0) {
            out.append(text, i, length);
            i += length;
            // Skips the single-byte step below, as `i` has already passed the whole sequence.
            continue;
        } else {
            out += Escaped(c);
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace plinvar
