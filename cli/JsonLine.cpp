#include "cli/JsonLine.h"

#include <cstdio>

namespace plinvar {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    std::uint32_t code = lead & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

std::string Escaped(unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    return buffer;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += Escaped(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        } else {
            out += Escaped(c);
        }
        ++i;
    }
    return out + "\"";
}

void JsonLine::Name(const char* name) {
    if (m_text.size() > 1) {
        m_text += ',';
    }
    m_text += JsonQuote(name);
    m_text += ':';
}

JsonLine& JsonLine::Add(const char* name, const std::string& value) {
    Name(name);
    m_text += JsonQuote(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* name, const char* value) {
    return Add(name, std::string(value));
}

JsonLine& JsonLine::Add(const char* name, const std::optional<std::string>& value) {
    if (value) {
        return Add(name, *value);
    }
    Name(name);
    m_text += "null";
    return *this;
}

JsonLine& JsonLine::Add(const char* name, std::int64_t value) {
    Name(name);
    m_text += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* name, bool value) {
    Name(name);
    m_text += value ? "true" : "false";
    return *this;
}

}  // namespace plinvar
