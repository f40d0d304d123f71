#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
};

// A read or write request as it came in; options after the mode are ignored, which a
// server may do.
struct TftpRequest {
    std::uint16_t opcode = 0;
    std::string fileName;
    std::string mode;
};

// None for anything that is not a well-formed read or write request.
std::optional<TftpRequest> ParseTftpRequest(std::string_view packet);
std::string BuildTftpAck(std::uint16_t block);
std::string BuildTftpError(std::uint16_t code, std::string_view message);

// The server side of one accepted write transfer, without any I/O: each datagram from the
// client goes in, the reply (if any) comes out. The owner sends the reply and keeps time.
class TftpReceiver {
public:
    // `failAtBlock` > 0 answers that DATA block with the ERROR "simulated flash failure".
    explicit TftpReceiver(int failAtBlock = 0, std::size_t maxImage = kMaxReceivedImage)
        : m_failAtBlock(failAtBlock), m_maxImage(maxImage) {}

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
    // DATA blocks taken so far.
    std::uint16_t LastBlock() const { return m_lastBlock; }

private:
    std::string m_image;
    std::uint16_t m_lastBlock = 0;
    bool m_complete = false;
    bool m_failed = false;
    bool m_finalWasPartial = false;
    int m_failAtBlock;
    std::size_t m_maxImage;
};

}  // namespace plinvar
