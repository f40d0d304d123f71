/*
 * Writes and reads BER elements. The Append functions encode content first and pass it to
 * AppendTlv, which puts the tag and length in front; nested elements are therefore built from the
 * inside out. Reader walks a span it does not own, with Expect and Integer resting on Next, and
 * malformed input comes back as none. DecodeInteger and DecodeOid take content alone, after the
 * tag and length have been removed.
 */
#include "probes/Ber.h"

#include <charconv>

namespace plinvar::ber {

namespace {

// Lengths below 128 take one byte. Longer ones take a count byte with the high bit set, then the
// length with its high byte first: 300 becomes 82 01 2c.
void AppendLength(Buffer& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char bytes[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        bytes[count++] = static_cast<unsigned char>(rest & 0xff);
    }
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0) {
        out.push_back(bytes[--count]);
    }
}

// Writes seven bits per byte, high group first, with the top bit set on all but the last: 840 is 6
// * 128 + 72, so 86 48. Five bytes hold any 32-bit value, and the do loop gives zero its one byte.
void AppendSubidentifier(Buffer& out, std::uint32_t value) {
    unsigned char bytes[5];
    int count = 0;
    do {
        bytes[count++] = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<unsigned char>(bytes[--count] | 0x80));
    }
    out.push_back(bytes[0]);
}

}  // namespace

void AppendTlv(Buffer& out, unsigned char tag, std::span<const unsigned char> content) {
    out.push_back(tag);
    AppendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

void AppendInteger(Buffer& out, std::int64_t value, unsigned char tag) {
    unsigned char bytes[8];
    int count = 0;
    // Two's complement, shortest form: drop leading bytes that only repeat the sign.
    for (int i = 7; i >= 0; --i) {
        bytes[7 - i] = static_cast<unsigned char>((static_cast<std::uint64_t>(value) >> (8 * i)));
    }
    int first = 0;
    // The next byte's top bit must still show the sign: 128 stays 00 80, while -128 shrinks to 80.
    // Stopping at 7 leaves one byte for 0 and -1.
    while (first < 7 && ((bytes[first] == 0x00 && (bytes[first + 1] & 0x80) == 0) ||
                         (bytes[first] == 0xff && (bytes[first + 1] & 0x80) != 0))) {
        ++first;
    }
    count = 8 - first;
    AppendTlv(out, tag,
              std::span<const unsigned char>(bytes + first, static_cast<std::size_t>(count)));
}

void AppendOctets(Buffer& out, std::span<const unsigned char> content) {
    AppendTlv(out, kOctetString, content);
}

void AppendOctets(Buffer& out, std::string_view content) {
    AppendTlv(out, kOctetString,
              std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size()));
}

void AppendOid(Buffer& out, std::span<const std::uint32_t> oid) {
    Buffer content;
    if (oid.size() >= 2) {
        // The first two numbers share one sub-identifier: 1.3 becomes 43. With fewer than two
        // numbers the content stays empty.
        AppendSubidentifier(content, oid[0] * 40 + oid[1]);
        for (std::size_t i = 2; i < oid.size(); ++i) {
            AppendSubidentifier(content, oid[i]);
        }
    }
    AppendTlv(out, kOid, content);
}

std::optional<Element> Reader::Next() {
    // m_at never passes the end, so this subtraction cannot wrap. A failure further down does not
    // rewind m_at, so reading cannot simply be resumed after none.
    if (m_data.size() - m_at < 2) {
        return std::nullopt;
    }
    const unsigned char tag = m_data[m_at++];
    std::size_t length = m_data[m_at++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7f;
        // Four length bytes reach past any datagram; more, or none, is not a length.
        if (count == 0 || count > 4 || m_data.size() - m_at < count) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = (length << 8) | m_data[m_at++];
        }
    }
    // Comparing with what is left, instead of adding length to m_at, keeps a huge length from
    // overflowing the sum.
    if (m_data.size() - m_at < length) {
        return std::nullopt;
    }
    // The content is a view into the reader's data, not a copy, and is valid only as long as that
    // data.
    Element element{tag, m_data.subspan(m_at, length)};
    m_at += length;
    return element;
}

std::optional<std::span<const unsigned char>> Reader::Expect(unsigned char tag) {
    // The element is consumed even when its tag differs, so a caller cannot try another tag on it.
    const auto element = Next();
    if (!element || element->tag != tag) {
        return std::nullopt;
    }
    return element->content;
}

std::optional<std::int64_t> Reader::Integer(unsigned char tag) {
    const auto content = Expect(tag);
    if (!content) {
        return std::nullopt;
    }
    return DecodeInteger(*content);
}

std::optional<std::int64_t> DecodeInteger(std::span<const unsigned char> content) {
    // Nine bytes carry an unsigned 64-bit value with its leading zero; SNMP needs no more.
    if (content.empty() || content.size() > 9) {
        return std::nullopt;
    }
    // Starting from all ones extends a negative sign: ff gives -1, 00 80 gives 128. An unsigned
    // value of 2^63 or more comes out negative with the same bits.
    std::uint64_t value = (content[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
    for (const unsigned char byte : content) {
        value = (value << 8) | byte;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::vector<std::uint32_t>> DecodeOid(std::span<const unsigned char> content) {
    std::vector<std::uint32_t> oid;
    std::uint64_t value = 0;
    bool pending = false;
    for (const unsigned char byte : content) {
        value = (value << 7) | (byte & 0x7f);
        // Checked after each byte, so the 64-bit value has room for the next shift.
        if (value > 0xffffffffu) {
            return std::nullopt;
        }
        pending = (byte & 0x80) != 0;
        if (pending) {
            continue;
        }
        if (oid.empty()) {
            // Undoes the joining of the first two numbers: 43 gives 1 and 3. From 80 on the first
            // is 2 and the rest is the second, so 120 gives 2 and 40.
            const auto first = static_cast<std::uint32_t>(value < 80 ? value / 40 : 2);
            oid.push_back(first);
            oid.push_back(static_cast<std::uint32_t>(value - first * 40));
        } else {
            oid.push_back(static_cast<std::uint32_t>(value));
        }
        value = 0;
    }
    // The last byte still promised another, so the number is cut off. Empty content passes and
    // gives an empty list.
    if (pending) {
        return std::nullopt;
    }
    return oid;
}

std::vector<std::uint32_t> ParseDottedOid(std::string_view text) {
    std::vector<std::uint32_t> oid;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '.') {
            ++at;
            continue;
        }
        std::uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), value);
        // A character that is no digit, or a number above 32 bits, discards the whole result; the
        // caller sees the same empty list as for empty text.
        if (error != std::errc()) {
            return {};
        }
        oid.push_back(value);
        at = static_cast<std::size_t>(end - text.data());
    }
    return oid;
}

}  // namespace plinvar::ber
