// Any host can send the upload a datagram. Its two header fields and an ERROR's message are
// read from at most the bytes the upload's buffers hold, so every length is tried: the
// whole input and the two read sizes the upload uses. The same input also drives the
// packet builders, whose output must read back as what went in.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "transfer/TftpPackets.h"

namespace {

namespace tftp = plinvar::tftp;

std::uint16_t BigEndianAt(std::span<const unsigned char> bytes, std::size_t offset) {
    const unsigned high = offset < bytes.size() ? bytes[offset] : 0U;
    const unsigned low = offset + 1 < bytes.size() ? bytes[offset + 1] : 0U;
    return static_cast<std::uint16_t>(high * 256U + low);
}

void CheckAnswer(std::span<const unsigned char> datagram) {
    const tftp::AnswerHeader header = tftp::ParseAnswerHeader(datagram);
    FUZZ_CHECK(header.opcode == BigEndianAt(datagram, 0));
    FUZZ_CHECK(header.number == BigEndianAt(datagram, 2));

    // The message is the text after the header up to its zero byte, or all of it when the
    // sender left the zero out.
    const std::string message = tftp::ErrorMessage(datagram);
    const std::size_t room = datagram.size() > 4 ? datagram.size() - 4 : 0;
    FUZZ_CHECK(message.size() <= room);
    FUZZ_CHECK(message.find('\0') == std::string::npos);
    FUZZ_CHECK(
        std::equal(message.begin(), message.end(), datagram.begin() + (room > 0 ? 4 : 0),
                   [](char c, unsigned char b) { return static_cast<unsigned char>(c) == b; }));
    FUZZ_CHECK(message.size() == room || datagram[4 + message.size()] == 0);
}

void CheckBuilders(std::span<const unsigned char> input) {
    const std::string_view name(reinterpret_cast<const char*>(input.data()), input.size());
    const auto request = tftp::BuildWriteRequest(name);
    const bool fits =
        name.size() <= tftp::kMaxFileName && name.find('\0') == std::string_view::npos;
    FUZZ_CHECK(request.has_value() == fits);
    if (request) {
        const std::string expected =
            std::string("\0\2", 2) + std::string(name) + std::string("\0octet\0", 7);
        FUZZ_CHECK(request->size() == expected.size());
        FUZZ_CHECK(
            std::equal(request->begin(), request->end(), expected.begin(),
                       [](unsigned char b, char c) { return b == static_cast<unsigned char>(c); }));
    }

    const std::uint16_t block = BigEndianAt(input, 0);
    std::array<unsigned char, tftp::kMaxDataPacket> packet{};
    const std::size_t size = tftp::BuildData(packet, block, input);
    const std::size_t carried = std::min(input.size(), tftp::kBlockSize);
    FUZZ_CHECK(size == tftp::kDataHeaderSize + carried);
    const tftp::AnswerHeader header =
        tftp::ParseAnswerHeader(std::span<const unsigned char>(packet.data(), size));
    FUZZ_CHECK(header.opcode == tftp::kOpData);
    FUZZ_CHECK(header.number == block);
    FUZZ_CHECK(std::equal(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(carried),
                          packet.begin() + tftp::kDataHeaderSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> input(data, size);
    CheckAnswer(input);
    CheckAnswer(input.first(std::min(size, tftp::kDataAnswerRead)));
    CheckAnswer(input.first(std::min(size, tftp::kRequestAnswerRead)));
    CheckBuilders(input);
    return 0;
}
