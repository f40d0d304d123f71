#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plinvar {

inline constexpr std::size_t kTftpBlockSize = 512;
// Block numbers are 16 bits; the largest image leaves the last block number below 65,536.
inline constexpr std::size_t kMaxReceivedImage = 65535 * kTftpBlockSize - 1;

enum TftpOpcode : std::uint16_t {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
    TFTP_OACK = 6,
};

// A read or write request as it came in, with the options after the mode (names in lower
// case, values as sent; a name without its value ends the list).
struct TftpRequest {
    std::uint16_t opcode = 0;
    std::string fileName;
    std::string mode;
    std::vector<std::pair<std::string, std::string>> options;
};

// How a transfer runs once its options are settled: plain RFC 1350 by default.
struct TftpTransferSettings {
    std::size_t blockSize = kTftpBlockSize;
    std::uint32_t windowSize = 1;
};

// The options the device takes: blksize up to 65,464 bytes, windowsize up to
// kMaxAcceptedWindow blocks (a larger value is lowered, as RFC 2348 and 7440 allow), tsize
// echoed. Unknown options and unusable values are left out of the OACK, as RFC 2347 says.
inline constexpr std::uint32_t kMaxAcceptedWindow = 64;
struct TftpNegotiation {
    TftpTransferSettings settings;
    std::string optionAck;  // the OACK to send; empty: no option taken, answer with ACK 0
    // The announced size (tsize) is more than the device stores: refused with ERROR 3.
    bool tooLarge = false;
};
TftpNegotiation NegotiateTftpOptions(const TftpRequest& request,
                                     std::size_t maxImage = kMaxReceivedImage);

// None for anything that is not a well-formed read or write request.
std::optional<TftpRequest> ParseTftpRequest(std::string_view packet);
std::string BuildTftpAck(std::uint16_t block);
std::string BuildTftpError(std::uint16_t code, std::string_view message);

// The server side of one accepted write transfer, without any I/O: each datagram from the
// client goes in, the reply (if any) comes out. The owner sends the reply and keeps time.
class TftpReceiver {
public:
    // `failAtBlock` > 0 answers that DATA block with the ERROR "simulated flash failure".
    explicit TftpReceiver(int failAtBlock = 0, std::size_t maxImage = kMaxReceivedImage,
                          TftpTransferSettings settings = {})
        : m_failAtBlock(failAtBlock), m_maxImage(maxImage), m_settings(settings) {}

    enum class Outcome {
        Going,     // the transfer goes on (also for datagrams that were dropped)
        Complete,  // this datagram ended it: the image is whole
        Failed,    // it ended without an image; `failure` says why
    };
    struct Step {
        std::string reply;  // empty: send nothing
        Outcome outcome = Outcome::Going;
        std::string failure;
    };

    Step OnDatagram(std::string_view packet);

    bool IsComplete() const { return m_complete; }
    const std::string& Image() const { return m_image; }
    // DATA blocks taken so far; past 65,535 the block numbers on the wire start again at 0.
    std::uint64_t BlocksTaken() const { return m_blocksTaken; }

private:
    std::string m_image;
    std::uint16_t m_lastBlock = 0;
    std::uint64_t m_blocksTaken = 0;
    std::uint32_t m_sinceAck = 0;    // blocks taken since the last ACK (windowed transfers)
    std::uint32_t m_outOfOrder = 0;  // blocks out of order since the ACK they drew
    bool m_complete = false;
    bool m_failed = false;
    bool m_finalWasPartial = false;
    int m_failAtBlock;
    std::size_t m_maxImage;
    TftpTransferSettings m_settings;
};

}  // namespace plinvar
