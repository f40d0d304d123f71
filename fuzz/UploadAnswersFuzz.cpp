// The upload's handling of whatever a device (or any other host) sends back, driven through
// the write exchange's state machine. The input picks the image size, the sends per block
// and the options asked for (none, block size, window size, tsize), then lists events: a
// time-out, an OACK built from a few choices, or a datagram with its sender (the device's
// first transfer port, its request port, another of its ports, or another host) and how
// long after the last send it came.
//
// Only what must hold whatever the datagrams are is checked: an image is never reported
// sent unless every block, the end of the transfer included, was acknowledged by the port
// that accepted the request (an ACK acknowledging the blocks up to its own); an ERROR's
// text is what the device sent; only the image's own bytes go out, to that port, in blocks
// of the size accepted and windows of at most the size accepted, never above what was
// asked; after giving up nothing but the ERROR goes; ERROR 8 goes exactly when the upload
// ends for a bad option answer; a request is asked again as a new transfer only once and
// only after options; the other host is never sent anything; and nothing follows the end.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
    std::optional<UdpEndpoint> peer;  // the port whose ACK 0 or OACK came first
    std::uint16_t acknowledgedInOrder = 0;
    std::vector<std::string> errors;  // texts of the ERRORs from the device's address
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::size_t imageSize = tftp::kBlockSize + (in.Byte() << 8 | in.Byte()) % 2048;
    plinvar::UploadTiming timing;
    timing.sendsPerBlock = static_cast<int>(in.Byte() % 4);  // 0 is taken as 1
    const unsigned optionChoice = in.Byte();
    constexpr int kBlockSizes[] = {8, 100, 512, 1000, 1468, 65464};
    if (optionChoice & 1) {
        timing.options.blockSize = kBlockSizes[(optionChoice >> 3) % 6];
    }
    if (optionChoice & 2) {
        timing.options.windowSize = static_cast<int>(1 + (optionChoice >> 4) % 8);
    }
    timing.options.sendSize = (optionChoice & 4) != 0;
    const bool optionsAsked = timing.options.Any();
    std::vector<unsigned char> image(imageSize);
    for (std::size_t i = 0; i < imageSize; ++i) {
        image[i] = ImageByte(i);
    }

    plinvar::TftpWriteMachine machine(image, "admin_secret", kRequestPort, timing);
    Record record;
    std::optional<UploadResult> result;
    bool timeoutErrorSent = false;
    bool optionErrorSent = false;
    int newTransfers = 0;
    std::uint16_t highestSent = 0;
    auto lastBlock = [&] { return imageSize / machine.BlockSize() + 1; };

    auto take = [&](const TftpStep& step) {
        // Nothing follows the end.
        FUZZ_CHECK(!result || (step.send.empty() && step.data.empty() && !step.result));
        FUZZ_CHECK(step.send.empty() || step.data.empty());
        // The plain values (ACK 0), or at most what was asked (OACK).
        FUZZ_CHECK(machine.BlockSize() == tftp::kBlockSize ||
                   machine.BlockSize() <=
                       static_cast<std::size_t>(timing.options.blockSize.value_or(512)));
        FUZZ_CHECK(machine.WindowSize() == 1 ||
                   machine.WindowSize() <=
                       static_cast<std::uint32_t>(timing.options.windowSize.value_or(1)));
        if (step.newTransfer) {
            FUZZ_CHECK(optionsAsked && ++newTransfers == 1 && !record.peer);
            FUZZ_CHECK(tftp::ParseAnswerHeader(step.send).opcode == tftp::kOpWriteRequest);
        }
        FUZZ_CHECK(step.data.size() <= std::max<std::size_t>(machine.WindowSize(), 1));
        for (const tftp::DataPacket& packet : step.data) {
            FUZZ_CHECK(step.sendTo.address == kRequestPort.address);
            FUZZ_CHECK(!timeoutErrorSent && !optionErrorSent);
            FUZZ_CHECK(record.peer && step.sendTo == *record.peer);
            const auto header = tftp::ParseAnswerHeader(packet.header);
            FUZZ_CHECK(header.opcode == tftp::kOpData);
            FUZZ_CHECK(header.number >= 1 && header.number <= lastBlock());
            FUZZ_CHECK(packet.data.size() <= machine.BlockSize());
            const std::size_t offset = (header.number - 1U) * machine.BlockSize();
            for (std::size_t k = 0; k < packet.data.size(); ++k) {
                FUZZ_CHECK(packet.data[k] == ImageByte(offset + k));
            }
            highestSent = std::max(highestSent, header.number);
        }
        if (!step.send.empty()) {
            FUZZ_CHECK(step.sendTo.address == kRequestPort.address);
            FUZZ_CHECK(!timeoutErrorSent && !optionErrorSent);
            const auto header = tftp::ParseAnswerHeader(step.send);
            if (header.opcode == tftp::kOpError && header.number == 0) {
                FUZZ_CHECK(step.result == UploadResult::TimedOut);
                timeoutErrorSent = true;
            } else if (header.opcode == tftp::kOpError &&
                       header.number == tftp::kErrorOptionRefused) {
                FUZZ_CHECK(step.result == UploadResult::BadOptionAnswer);
                optionErrorSent = true;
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
        std::size_t sender = kind % 4;
        const std::size_t length = in.Byte() % 40;
        const auto since = std::chrono::milliseconds(in.Byte() * 10);
        std::vector<unsigned char> datagram = in.Bytes(length);
        if (kind % 8 == 7) {
            // An OACK from the transfer port, of options chosen by the datagram's bytes.
            sender = 0;
            constexpr const char* kNames[] = {"blksize", "windowsize", "tsize", "BLKSIZE",
                                              "timeout"};
            constexpr const char* kValues[] = {"8", "511", "512", "1000", "1468", "65464",
                                               "4", "1",   "0",   "x",    ""};
            std::string oack("\0\6", 2);
            for (std::size_t i = 0; i + 1 < datagram.size() && i < 6; i += 2) {
                oack += kNames[datagram[i] % 5];
                oack += '\0';
                oack += datagram[i + 1] % 12 == 11 ? std::to_string(imageSize)
                                                   : std::string(kValues[datagram[i + 1] % 11]);
                oack += '\0';
            }
            datagram.assign(oack.begin(), oack.end());
        } else if (kind & 0x80 && datagram.size() >= 4) {
            datagram[0] = 0;  // mostly real opcodes, so the exchange gets somewhere
            datagram[1] = static_cast<unsigned char>(datagram[1] % 7);
        }
        const UdpEndpoint from = kSenders[sender];
        const auto header = tftp::ParseAnswerHeader(datagram);
        if (!result && sender != kOtherHost) {
            if (header.opcode == tftp::kOpError && datagram.size() >= 2) {
                const auto read = std::span<const unsigned char>(datagram);
                record.errors.push_back(tftp::ErrorMessage(read.first(std::min(
                    read.size(), record.peer ? tftp::kDataAnswerRead : tftp::kRequestAnswerRead))));
            } else if (!record.peer && header.opcode == tftp::kOpAck && header.number == 0 &&
                       datagram.size() >= 4) {
                record.peer = from;
            } else if (!record.peer && header.opcode == tftp::kOpOptionAck && optionsAsked &&
                       newTransfers == 0) {
                record.peer = from;  // taken or refused: either way the exchange is with it
            } else if (record.peer && from == *record.peer && header.opcode == tftp::kOpAck &&
                       datagram.size() >= 4 && header.number > record.acknowledgedInOrder &&
                       header.number <= highestSent) {
                record.acknowledgedInOrder = header.number;  // up to its block (RFC 7440)
            }
        }
        take(machine.OnDatagram(from, datagram, since));
    }

    if (result == UploadResult::Ok) {
        FUZZ_CHECK(record.acknowledgedInOrder >= lastBlock());
        FUZZ_CHECK(machine.BlocksBegun() == machine.BlockTotal());
    }
    if (result == UploadResult::Rejected || result == UploadResult::PeerError) {
        FUZZ_CHECK(std::find(record.errors.begin(), record.errors.end(), machine.DeviceMessage()) !=
                   record.errors.end());
    }
    FUZZ_CHECK(timeoutErrorSent == (result == UploadResult::TimedOut));
    FUZZ_CHECK(optionErrorSent == (result == UploadResult::BadOptionAnswer));
    return 0;
}
