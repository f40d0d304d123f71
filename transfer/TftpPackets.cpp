#include "transfer/TftpPackets.h"

#include <algorithm>
#include <cstring>

namespace plinvar::tftp {

namespace {

void PutU16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value & 0xff);
}

std::uint16_t GetU16(std::span<const unsigned char> bytes, std::size_t offset) {
    const unsigned high = offset < bytes.size() ? bytes[offset] : 0;
    const unsigned low = offset + 1 < bytes.size() ? bytes[offset + 1] : 0;
    return static_cast<std::uint16_t>((high << 8) | low);
}

constexpr std::string_view kMode = "octet";

}  // namespace

std::optional<std::vector<unsigned char>> BuildWriteRequest(std::string_view fileName) {
    if (fileName.size() > kMaxFileName || fileName.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<unsigned char> packet(2 + fileName.size() + 1 + kMode.size() + 1, 0);
    PutU16(packet.data(), kOpWriteRequest);
    std::memcpy(packet.data() + 2, fileName.data(), fileName.size());
    std::memcpy(packet.data() + 2 + fileName.size() + 1, kMode.data(), kMode.size());
    return packet;
}

std::size_t BuildData(std::array<unsigned char, kMaxDataPacket>& out, std::uint16_t block,
                      std::span<const unsigned char> data) {
    const std::size_t size = std::min(data.size(), kBlockSize);
    PutU16(out.data(), kOpData);
    PutU16(out.data() + 2, block);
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
    if (datagram.size() <= 4) {
        return {};
    }
    const auto text = datagram.subspan(4);
    const auto end = std::find(text.begin(), text.end(), static_cast<unsigned char>(0));
    return std::string(text.begin(), end);
}

}  // namespace plinvar::tftp
