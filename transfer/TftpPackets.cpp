/*
 * Turns upload fields into TFTP packets and answers back into fields, with 16-bit numbers in
 * network byte order. The builders return or fill buffers, except MakeData, which only refers to
 * its block data. On the way back, callers read the opcode with ParseAnswerHeader first and then
 * choose ErrorMessage or ParseOptionAck. Option values stay text until ParseOptionNumber converts
 * them.
 */
#include "transfer/TftpPackets.h"

#include <algorithm>
#include <cstring>

namespace plinvar::tftp {

namespace {

void PutU16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value & 0xff);
}

// Each missing byte counts as zero, so a lone byte 5 reads as 0x0500. A cut ACK can thus look like
// ACK 0, and callers must check the datagram's length before trusting the number.
std::uint16_t GetU16(std::span<const unsigned char> bytes, std::size_t offset) {
    const unsigned high = offset < bytes.size() ? bytes[offset] : 0;
    const unsigned low = offset + 1 < bytes.size() ? bytes[offset + 1] : 0;
    return static_cast<std::uint16_t>((high << 8) | low);
}

constexpr std::string_view kMode = "octet";

}  // namespace

std::optional<std::vector<unsigned char>> BuildWriteRequest(std::string_view fileName,
                                                            std::span<const Option> options) {
    if (fileName.size() > kMaxFileName || fileName.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // The zero fill supplies both terminators, so only the texts are copied in. For a 7-byte name
    // the packet has 16 bytes and the mode starts at offset 10.
    std::vector<unsigned char> packet(2 + fileName.size() + 1 + kMode.size() + 1, 0);
    PutU16(packet.data(), kOpWriteRequest);
    std::memcpy(packet.data() + 2, fileName.data(), fileName.size());
    std::memcpy(packet.data() + 2 + fileName.size() + 1, kMode.data(), kMode.size());
    for (const Option& option : options) {
        packet.insert(packet.end(), option.name.begin(), option.name.end());
        packet.push_back(0);
        packet.insert(packet.end(), option.value.begin(), option.value.end());
        packet.push_back(0);
    }
    return packet;
}

DataPacket MakeData(std::uint16_t block, std::span<const unsigned char> data) {
    DataPacket packet;
    PutU16(packet.header.data(), kOpData);
    PutU16(packet.header.data() + 2, block);
    // The span is stored, not the bytes: the image must outlive the packet.
    packet.data = data;
    return packet;
}

std::size_t BuildData(std::array<unsigned char, kMaxDataPacket>& out, std::uint16_t block,
                      std::span<const unsigned char> data) {
    // Data beyond one block is left out, which keeps the copy within the fixed buffer.
    const std::size_t size = std::min(data.size(), kBlockSize);
    PutU16(out.data(), kOpData);
    PutU16(out.data() + 2, block);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (size > 0) {
        std::memcpy(out.data() + kDataHeaderSize, data.data(), size);
    }
    return kDataHeaderSize + size;
}

std::vector<unsigned char> BuildError(std::uint16_t code, std::string_view message) {
    std::vector<unsigned char> packet(4 + message.size() + 1, 0);
    PutU16(packet.data(), kOpError);
    PutU16(packet.data() + 2, code);
    std::memcpy(packet.data() + 4, message.data(), message.size());
    return packet;
}

AnswerHeader ParseAnswerHeader(std::span<const unsigned char> datagram) {
    return AnswerHeader{GetU16(datagram, 0), GetU16(datagram, 2)};
}

std::string ErrorMessage(std::span<const unsigned char> datagram) {
    // Also guards subspan, which is undefined for an offset past the end.
    if (datagram.size() <= 4) {
        return {};
    }
    const auto text = datagram.subspan(4);
    const auto end = std::find(text.begin(), text.end(), static_cast<unsigned char>(0));
    return std::string(text.begin(), end);
}

std::optional<std::vector<Option>> ParseOptionAck(std::span<const unsigned char> datagram) {
    if (datagram.size() < 2 || GetU16(datagram, 0) != kOpOptionAck) {
        return std::nullopt;
    }
    std::vector<Option> options;
    auto rest = datagram.subspan(2);
    // Consumes the text and its zero byte from the shared remainder, so the calls must alternate
    // between name and value.
    auto takeString = [&rest]() -> std::optional<std::string> {
        const auto end = std::find(rest.begin(), rest.end(), static_cast<unsigned char>(0));
        if (end == rest.end()) {
            return std::nullopt;
        }
        std::string text(rest.begin(), end);
        rest = rest.subspan(text.size() + 1);
        return text;
    };
    // An OACK with nothing after its opcode gives an empty list, not a failure.
    while (!rest.empty()) {
        auto name = takeString();
        if (!name) {
            return std::nullopt;
        }
        auto value = takeString();
        if (!value) {
            return std::nullopt;
        }
        options.push_back({std::move(*name), std::move(*value)});
    }
    return options;
}

std::optional<std::uint32_t> ParseOptionNumber(std::string_view value) {
    // Ten digits reach at most 9,999,999,999, so the 64-bit sum cannot overflow before the range
    // check. Leading zeros count towards the ten.
    if (value.empty() || value.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 0xffffffffULL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

}  // namespace plinvar::tftp
