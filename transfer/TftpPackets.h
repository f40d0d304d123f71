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
inline constexpr std::uint16_t kOpOptionAck = 6;  // OACK, RFC 2347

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
inline constexpr std::uint16_t kErrorOptionRefused = 8;  // RFC 2347
inline constexpr std::string_view kOptionRefusedMessage = "Option answer not accepted";

// The options' names and limits (RFC 2348, 2349, 7440).
inline constexpr std::string_view kBlockSizeOption = "blksize";
inline constexpr std::string_view kWindowSizeOption = "windowsize";
inline constexpr std::string_view kSizeOption = "tsize";
inline constexpr int kMinBlockSize = 8;
inline constexpr int kMaxBlockSize = 65464;
inline constexpr int kMaxWindowSize = 65535;

struct Option {
    std::string name;
    std::string value;
    friend bool operator==(const Option&, const Option&) = default;
};

// Opcode 2, the name and a zero byte, "octet" and a zero byte. None when the name is longer
// than kMaxFileName or holds a zero byte (the device would read a different name).
// The options follow the mode as name and value, each with its zero byte (RFC 2347).
std::optional<std::vector<unsigned char>> BuildWriteRequest(std::string_view fileName,
                                                            std::span<const Option> options = {});

// Opcode 3, the block number, the data (at most kBlockSize bytes). Writes into `out` and
// returns the packet length.
std::size_t BuildData(std::array<unsigned char, kMaxDataPacket>& out, std::uint16_t block,
                      std::span<const unsigned char> data);

// A DATA packet of any block size as its 4-byte header and the data it carries, which the
// socket layer gathers into one datagram without copying the data.
struct DataPacket {
    std::array<unsigned char, kDataHeaderSize> header{};
    std::span<const unsigned char> data;
};
DataPacket MakeData(std::uint16_t block, std::span<const unsigned char> data);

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

// The name and value pairs of an OACK, in order and as sent. None when the datagram is no
// OACK or a name or value lacks its zero byte (say, cut at the read limit).
std::optional<std::vector<Option>> ParseOptionAck(std::span<const unsigned char> datagram);

// An option's value: 1 to 10 decimal digits, nothing else, at most 4,294,967,295.
std::optional<std::uint32_t> ParseOptionNumber(std::string_view value);

}  // namespace plinvar::tftp
