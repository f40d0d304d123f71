/*
 * Walks text by whole UTF-8 sequences, copying those that pass and stepping one byte where
 * DecodeUtf8 returns 0, so the loops end on malformed input too.
 */
#include "text/SafeText.h"

#include <algorithm>

#include "text/Utf8.h"

namespace plinvar {

std::string ReplaceControls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, at, codePoint);
        // The test is on the decoded code point, so the two bytes of U+0085 give one "?", while
        // malformed bytes give one each.
        if (length == 0 || codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f)) {
            shown += '?';
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

std::string CleanOwnField(std::string_view text) {
    return ReplaceControls(text);
}

std::string AsUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t ignored = 0;
        const std::size_t length = DecodeUtf8(text, at, ignored);
        if (length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        // Only bytes from 0x80 up get here, as ASCII always decodes; each becomes a two-byte
        // sequence, 0xE9 turning into 0xC3 0xA9.
        const auto byte = static_cast<unsigned char>(text[at++]);
        out += static_cast<char>(0xc0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3f));
    }
    return out;
}

}  // namespace plinvar
