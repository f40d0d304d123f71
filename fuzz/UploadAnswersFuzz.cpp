// The upload's handling of whatever a device (or any other host) sends back, driven through
// the write exchange's state machine. The input picks the image size and the sends per
// block, then lists events: a time-out, or a datagram with its sender (the device's first
// transfer port, its request port, another of its ports, or another host) and how long
// after the last send it came.
//
// Only what must hold whatever the datagrams are is checked: an image is never reported
// sent unless every block, the end of the transfer included, was acknowledged by the port
// that accepted the request, in order; an ERROR's text is what the device sent; only the
// image's own bytes go out, to that port; after giving up nothing but the ERROR goes; the
// other host is never sent anything; and nothing follows the end.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "transfer/TftpWriteMachine.h"

namespace {

namespace tftp = plinvar::tftp;
using plinvar::TftpStep;
using plinvar::UdpEndpoint;
using plinvar::UploadResult;

constexpr UdpEndpoint kRequestPort{0x7f000901, 69};
constexpr UdpEndpoint kSenders[] = {
    {0x7f000901, 4000},  // the transfer port the device means to use
    kRequestPort,
    {0x7f000901, 4001},  // another port of the device
    {0x7f000902, 4000},  // another host
};
constexpr std::size_t kOtherHost = 3;

unsigned char ImageByte(std::size_t offset) {
    return static_cast<unsigned char>((offset * 31 + 7) & 0xff);
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    unsigned Byte() { return m_at < m_size ? m_data[m_at++] : 0U; }
    std::vector<unsigned char> Bytes(std::size_t count) {
        const std::size_t taken = std::min(count, m_size - std::min(m_at, m_size));
        std::vector<unsigned char> bytes(m_data + m_at, m_data + m_at + taken);
        m_at += taken;
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// What the device has told the client so far, as the checks need it.
struct Record {
    std::optional<UdpEndpoint> peer;  // the port whose ACK 0 came first
    std::uint16_t acknowledgedInOrder = 0;
    std::vector<std::string> errors;  // texts of the ERRORs from the device's address
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::size_t imageSize = tftp::kBlockSize + (in.Byte() << 8 | in.Byte()) % 2048;
    plinvar::UploadTiming timing;
    timing.sendsPerBlock = static_cast<int>(in.Byte() % 4);  // 0 is taken as 1
    std::vector<unsigned char> image(imageSize);
    for (std::size_t i = 0; i < imageSize; ++i) {
        image[i] = ImageByte(i);
    }
    const std::size_t lastBlock = imageSize / tftp::kBlockSize + 1;

    plinvar::TftpWriteMachine machine(image, "admin_secret", kRequestPort, timing);
    Record record;
    std::optional<UploadResult> result;
    bool timeoutErrorSent = false;

    auto take = [&](const TftpStep& step) {
        FUZZ_CHECK(!result || (step.send.empty() && !step.result));  // nothing follows the end
        if (!step.send.empty()) {
            FUZZ_CHECK(step.sendTo.address == kRequestPort.address);
            FUZZ_CHECK(!timeoutErrorSent);
            const auto header = tftp::ParseAnswerHeader(step.send);
            if (header.opcode == tftp::kOpData) {
                FUZZ_CHECK(record.peer && step.sendTo == *record.peer);
                FUZZ_CHECK(header.number >= 1 && header.number <= lastBlock);
                const std::size_t offset = (header.number - 1U) * tftp::kBlockSize;
                for (std::size_t k = tftp::kDataHeaderSize; k < step.send.size(); ++k) {
                    FUZZ_CHECK(step.send[k] == ImageByte(offset + k - tftp::kDataHeaderSize));
                }
            } else if (header.opcode == tftp::kOpError && header.number == 0) {
                FUZZ_CHECK(step.result == UploadResult::TimedOut);
                timeoutErrorSent = true;
            } else if (header.opcode == tftp::kOpError) {
                FUZZ_CHECK(header.number == tftp::kErrorUnknownTransferId);
                FUZZ_CHECK(record.peer && step.sendTo != *record.peer);
            } else {
                FUZZ_CHECK(header.opcode == tftp::kOpWriteRequest && step.sendTo == kRequestPort);
            }
        }
        if (step.result) {
            result = step.result;
        }
    };

    take(machine.Start());
    while (!in.Empty()) {
        const unsigned kind = in.Byte();
        if (kind % 8 == 0) {
            take(machine.OnTimeout());
            continue;
        }
        const std::size_t sender = kind % 4;
        const std::size_t length = in.Byte() % 40;
        const auto since = std::chrono::milliseconds(in.Byte() * 10);
        std::vector<unsigned char> datagram = in.Bytes(length);
        if (kind & 0x80 && datagram.size() >= 4) {
            datagram[0] = 0;  // mostly real opcodes, so the exchange gets somewhere
            datagram[1] = static_cast<unsigned char>(datagram[1] % 6);
        }
        const UdpEndpoint from = kSenders[sender];
        const auto header = tftp::ParseAnswerHeader(datagram);
        if (!result && sender != kOtherHost) {
            if (header.opcode == tftp::kOpError && datagram.size() >= 4) {
                const auto read = std::span<const unsigned char>(datagram);
                record.errors.push_back(tftp::ErrorMessage(read.first(std::min(
                    read.size(), record.peer ? tftp::kDataAnswerRead : tftp::kRequestAnswerRead))));
            } else if (!record.peer && header.opcode == tftp::kOpAck && header.number == 0 &&
                       datagram.size() >= 4) {
                record.peer = from;
            } else if (record.peer && from == *record.peer && header.opcode == tftp::kOpAck &&
                       datagram.size() >= 4 && header.number == record.acknowledgedInOrder + 1) {
                ++record.acknowledgedInOrder;
            }
        }
        take(machine.OnDatagram(from, datagram, since));
    }

    if (result == UploadResult::Ok) {
        FUZZ_CHECK(record.acknowledgedInOrder >= lastBlock);
        FUZZ_CHECK(machine.BlocksBegun() == machine.BlockTotal());
    }
    if (result == UploadResult::Rejected || result == UploadResult::PeerError) {
        FUZZ_CHECK(std::find(record.errors.begin(), record.errors.end(), machine.DeviceMessage()) !=
                   record.errors.end());
    }
    FUZZ_CHECK(timeoutErrorSent == (result == UploadResult::TimedOut));
    return 0;
}
