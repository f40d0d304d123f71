#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plinvar {

// The few pieces of BER (X.690) an SNMPv3 message is made of, with definite lengths only.
namespace ber {

inline constexpr unsigned char kInteger = 0x02;
inline constexpr unsigned char kOctetString = 0x04;
inline constexpr unsigned char kNull = 0x05;
inline constexpr unsigned char kOid = 0x06;
inline constexpr unsigned char kSequence = 0x30;

using Buffer = std::vector<unsigned char>;

void AppendTlv(Buffer& out, unsigned char tag, std::span<const unsigned char> content);
void AppendInteger(Buffer& out, std::int64_t value, unsigned char tag = kInteger);
void AppendOctets(Buffer& out, std::span<const unsigned char> content);
void AppendOctets(Buffer& out, std::string_view content);
void AppendOid(Buffer& out, std::span<const std::uint32_t> oid);

// One element read from a buffer: its tag and where its content lies.
struct Element {
    unsigned char tag = 0;
    std::span<const unsigned char> content;
};

// Reads elements one after another from a span; every read is checked against its end.
class Reader {
public:
    explicit Reader(std::span<const unsigned char> data) : m_data(data) {}

    std::optional<Element> Next();
    // The next element when it has `tag`, else none.
    std::optional<std::span<const unsigned char>> Expect(unsigned char tag);
    std::optional<std::int64_t> Integer(unsigned char tag = kInteger);
    bool AtEnd() const { return m_at == m_data.size(); }

private:
    std::span<const unsigned char> m_data;
    std::size_t m_at = 0;
};

std::optional<std::int64_t> DecodeInteger(std::span<const unsigned char> content);
std::optional<std::vector<std::uint32_t>> DecodeOid(std::span<const unsigned char> content);
// A dotted numeric OID (".1.3.6...") to its sub-identifiers.
std::vector<std::uint32_t> ParseDottedOid(std::string_view text);

}  // namespace ber
}  // namespace plinvar
