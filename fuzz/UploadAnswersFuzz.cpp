// The upload's handling of whatever a device (or any other host) sends back, run through the
// real write request and block exchange on loopback. The input lists datagrams, each with
// its sender: the device's transfer port, the device's request port, another port of the
// device's address, or another host. They are all queued at the upload's socket before it
// starts, and the waits are zero, so the upload reads exactly what was queued and nothing
// is slow. Addresses: the device is 127.0.9.1, the other host 127.0.9.2.
//
// Only what must hold whatever the datagrams are is checked: an image is never reported
// sent unless every block's number came back from the device in order, an ERROR's text is
// what the device sent, the device receives the image's own bytes, and nothing is ever sent
// to the other host.
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/UdpSocket.h"
#include "transfer/TftpPackets.h"
#include "transfer/UploadSession.h"

namespace {

namespace tftp = plinvar::tftp;
using plinvar::UdpEndpoint;
using plinvar::UdpSocket;

constexpr std::uint32_t Loopback(unsigned last) {
    return (127U << 24) | (9U << 8) | last;
}

enum Sender { kTransferPort, kRequestPort, kOtherPort, kOtherHost, kSenderCount };

struct Peers {
    std::array<UdpSocket, kSenderCount> sockets;
    std::array<UdpEndpoint, kSenderCount> endpoints;
};

Peers& ThePeers() {
    static Peers* const peers = [] {
        auto* made = new Peers;
        for (int i = 0; i < kSenderCount; ++i) {
            const unsigned host = i == kOtherHost ? 2 : 1;
            UdpSocket& socket = made->sockets[static_cast<std::size_t>(i)];
            FUZZ_CHECK(socket.Open());
            FUZZ_CHECK(socket.Bind({htonl(Loopback(host)), 0}));
            const auto local = socket.LocalEndpoint();
            FUZZ_CHECK(local.has_value());
            made->endpoints[static_cast<std::size_t>(i)] = *local;
        }
        return made;
    }();
    return *peers;
}

// Every datagram waiting at a peer socket.
std::vector<std::vector<unsigned char>> TakeAll(UdpSocket& socket) {
    std::vector<std::vector<unsigned char>> taken;
    std::array<unsigned char, 2048> buffer;
    for (;;) {
        const std::ptrdiff_t got = socket.ReceiveNow(buffer.data(), buffer.size(), nullptr);
        if (got < 0) {
            return taken;
        }
        taken.emplace_back(buffer.begin(), buffer.begin() + got);
    }
}

unsigned char ImageByte(std::size_t offset) {
    return static_cast<unsigned char>((offset * 31 + 7) & 0xff);
}

struct Answer {
    Sender sender;
    std::vector<unsigned char> bytes;
};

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

// Whether the answers hold the numbers 1..blocks, in order, among the device's answers that
// are not ERRORs (an answer's number is all that is looked at).
bool AcknowledgedInOrder(const std::vector<Answer>& answers, std::size_t firstIndex, Sender peer,
                         std::size_t blocks) {
    std::size_t next = 1;
    for (std::size_t i = firstIndex; i < answers.size() && next <= blocks; ++i) {
        if (answers[i].sender != peer) {
            continue;
        }
        const auto header = tftp::ParseAnswerHeader(answers[i].bytes);
        if (header.opcode != tftp::kOpError && header.number == next) {
            ++next;
        }
    }
    return next > blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Peers& peers = ThePeers();
    for (UdpSocket& socket : peers.sockets) {
        TakeAll(socket);  // anything left from an earlier input
    }

    Reader in(data, size);
    const std::size_t fullBlocks = in.Byte() % 4;
    const std::size_t rest = (in.Byte() * 2) % tftp::kBlockSize;
    const int sends = static_cast<int>(in.Byte() % 4);  // 0 is taken as 1
    std::vector<Answer> answers;
    while (!in.Empty() && answers.size() < 48) {
        const auto sender = static_cast<Sender>(in.Byte() % kSenderCount);
        const std::size_t length = (in.Byte() << 8 | in.Byte()) % 1100;
        answers.push_back({sender, in.Bytes(length)});
    }

    plinvar::UploadSession session;
    session.timing.requestWait = std::chrono::milliseconds{0};
    session.timing.blockWait = std::chrono::milliseconds{0};
    session.timing.sendsPerBlock = sends;
    session.timing.port = peers.endpoints[kRequestPort].port;
    const std::size_t imageSize = fullBlocks * tftp::kBlockSize + rest;
    session.image.resize(imageSize);
    for (std::size_t i = 0; i < imageSize; ++i) {
        session.image[i] = ImageByte(i);
    }
    const std::size_t blocks = (imageSize + tftp::kBlockSize - 1) / tftp::kBlockSize;
    session.blockTotal = static_cast<std::int32_t>(blocks);

    FUZZ_CHECK(plinvar::OpenUploadSocket(session, "127.0.9.1"));
    // Bound now, as the first send would bind it, so the answers can be queued first.
    FUZZ_CHECK(session.socket.Bind({htonl(INADDR_ANY), 0}));
    const auto client = session.socket.LocalEndpoint();
    FUZZ_CHECK(client.has_value());
    for (const Answer& answer : answers) {
        peers.sockets[answer.sender].SendTo(answer.bytes.data(), answer.bytes.size(),
                                            {htonl(0x7f000001U), client->port});
    }

    const std::int32_t request = plinvar::SendWriteRequest(session, "admin_secret");
    const std::uint32_t device = htonl(Loopback(1));
    // Which queued answer the request took: the first from the device's address.
    std::size_t taken = answers.size();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].sender != kOtherHost) {
            taken = i;
            break;
        }
    }
    Sender peer = kTransferPort;
    if (request == plinvar::UPLOAD_REJECTED || request == plinvar::UPLOAD_OK) {
        FUZZ_CHECK(taken < answers.size());
        const auto header = tftp::ParseAnswerHeader(answers[taken].bytes);
        FUZZ_CHECK(session.peer.address == device);
        peer = answers[taken].sender;
        FUZZ_CHECK(session.peer == peers.endpoints[peer]);
        if (request == plinvar::UPLOAD_REJECTED) {
            FUZZ_CHECK(header.opcode == tftp::kOpError);
            const auto read =
                std::span<const unsigned char>(answers[taken].bytes)
                    .first(std::min(answers[taken].bytes.size(), tftp::kRequestAnswerRead));
            FUZZ_CHECK(session.errorText == tftp::ErrorMessage(read));
        } else {
            FUZZ_CHECK(header.opcode != tftp::kOpError && header.opcode != tftp::kOpWriteRequest);
        }
    } else {
        FUZZ_CHECK(request == plinvar::UPLOAD_NO_REPLY);
    }

    std::int32_t sent = plinvar::UPLOAD_NO_REPLY;
    if (request == plinvar::UPLOAD_OK) {
        sent = plinvar::SendImage(session);
        switch (sent) {
            case plinvar::UPLOAD_OK:
                FUZZ_CHECK(AcknowledgedInOrder(answers, taken + 1, peer, blocks));
                FUZZ_CHECK(session.blocksSent == static_cast<std::int32_t>(blocks));
                break;
            case plinvar::UPLOAD_TOO_SHORT:
                FUZZ_CHECK(imageSize < tftp::kBlockSize);
                break;
            case plinvar::UPLOAD_PEER_ERROR: {
                bool sentByDevice = false;
                for (std::size_t i = taken + 1; i < answers.size(); ++i) {
                    const auto read =
                        std::span<const unsigned char>(answers[i].bytes)
                            .first(std::min(answers[i].bytes.size(), tftp::kDataAnswerRead));
                    sentByDevice =
                        sentByDevice || (answers[i].sender == peer &&
                                         tftp::ParseAnswerHeader(read).opcode == tftp::kOpError &&
                                         tftp::ErrorMessage(read) == session.errorText);
                }
                FUZZ_CHECK(sentByDevice);
                break;
            }
            default:
                FUZZ_CHECK(sent == plinvar::UPLOAD_TIMED_OUT);
                break;
        }
        FUZZ_CHECK(session.blocksSent >= 0 &&
                   session.blocksSent <= static_cast<std::int32_t>(blocks) * std::max(sends, 1));
    }
    plinvar::CloseUploadSocket(session);

    // What reached the device: the write request at the request port, then only the
    // image's own bytes and at most the client's one ERROR at its transfer port.
    for (int i = 0; i < kSenderCount; ++i) {
        const auto received = TakeAll(peers.sockets[static_cast<std::size_t>(i)]);
        if (i == kOtherHost) {
            FUZZ_CHECK(received.empty());
            continue;
        }
        for (const auto& packet : received) {
            const auto header = tftp::ParseAnswerHeader(packet);
            if (header.opcode == tftp::kOpWriteRequest) {
                FUZZ_CHECK(i == kRequestPort);
                continue;
            }
            FUZZ_CHECK(request == plinvar::UPLOAD_OK && i == peer);
            if (header.opcode == tftp::kOpError) {
                FUZZ_CHECK(sent == plinvar::UPLOAD_TIMED_OUT);
                continue;
            }
            FUZZ_CHECK(header.opcode == tftp::kOpData && packet.size() >= tftp::kDataHeaderSize);
            FUZZ_CHECK(header.number >= 1 && header.number <= blocks + 1);
            const std::size_t offset = (header.number - 1U) * tftp::kBlockSize;
            for (std::size_t k = tftp::kDataHeaderSize; k < packet.size(); ++k) {
                FUZZ_CHECK(packet[k] == ImageByte(offset + k - tftp::kDataHeaderSize));
            }
        }
    }
    return 0;
}
