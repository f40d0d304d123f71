#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The TFTP packets the upload writes and the fields it reads back, with no I/O, so they can
// be checked (and fuzzed) on their own.
namespace plinvar::tftp {

inline constexpr std::uint16_t kOpWriteRequest = 2;
inline constexpr std::uint16_t kOpData = 3;
inline constexpr std::uint16_t kOpAck = 4;
inline constexpr std::uint16_t kOpError = 5;

inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kDataHeaderSize = 4;
inline constexpr std::size_t kMaxDataPacket = kDataHeaderSize + kBlockSize;  // 516
inline constexpr std::size_t kMaxFileName = 247;  // the request is built in 256 bytes
// How much of an answer is read: the rest of a longer datagram is cut.
inline constexpr std::size_t kRequestAnswerRead = 255;
inline constexpr std::size_t kDataAnswerRead = 100;
inline constexpr std::string_view kTimeoutMessage = "timeout on receive";
inline constexpr std::uint16_t kErrorUnknownTransferId = 5;
inline constexpr std::string_view kUnknownTransferIdMessage = "Unknown transfer ID";

// Opcode 2, the name and a zero byte, "octet" and a zero byte. None when the name is longer
// than kMaxFileName or holds a zero byte (the device would read a different name).
std::optional<std::vector<unsigned char>> BuildWriteRequest(std::string_view fileName);

// Opcode 3, the block number, the data (at most kBlockSize bytes). Writes into `out` and
// returns the packet length.
std::size_t BuildData(std::array<unsigned char, kMaxDataPacket>& out, std::uint16_t block,
                      std::span<const unsigned char> data);

// An ERROR packet with a code and a message.
std::vector<unsigned char> BuildError(std::uint16_t code, std::string_view message);

// The two 16-bit fields of an answer. Bytes the datagram did not carry read as zero.
struct AnswerHeader {
    std::uint16_t opcode = 0;
    std::uint16_t number = 0;  // block number, or the error code of an ERROR
};
AnswerHeader ParseAnswerHeader(std::span<const unsigned char> datagram);

// The message of an ERROR packet: the text from byte 4 up to its zero byte or the end of
// what was read.
std::string ErrorMessage(std::span<const unsigned char> datagram);

}  // namespace plinvar::tftp
