#include "transfer/UploadSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

using Clock = std::chrono::steady_clock;

// A peer that floods the socket must not keep the drain going for ever.
constexpr int kMaxDrained = 4096;

std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds{0});
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::int32_t ReadImage(const std::string& path, std::vector<unsigned char>& image) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return UPLOAD_FILE_ERROR;
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    if (length > tftp::kMaxImageSize) {
        return UPLOAD_TOO_LARGE;
    }
    image.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(file.Get(), image.data() + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return UPLOAD_FILE_ERROR;  // unreadable, or shorter than it said
        }
        done += static_cast<std::size_t>(got);
    }
    return UPLOAD_OK;
}

enum class BlockEnd { Acknowledged, PeerError, GaveUp, Stopped };

// Empties the socket as DrainSocket does; true when an acknowledgement of `block` from the
// peer was among what it held. Behind a late acknowledgement the one the block waits for
// may already be queued: thrown away with the late ones, it would make the block go out
// again for nothing, and on a link that duplicates datagrams every such resend draws more
// late acknowledgements, until the block runs out of attempts on a link that loses nothing.
bool DrainFindingAcknowledgement(UploadSession& session, std::uint16_t block) {
    std::array<unsigned char, tftp::kDrainRead> scratch;
    bool acknowledged = false;
    for (int drained = 0; drained < kMaxDrained; ++drained) {
        UdpEndpoint from;
        const std::ptrdiff_t got = session.socket.ReceiveNow(scratch.data(), scratch.size(), &from);
        if (got < 0) {
            break;
        }
        const tftp::AnswerHeader header =
            tftp::ParseAnswerHeader(std::span<const unsigned char>(scratch.data(), got));
        if (from == session.peer && header.opcode != tftp::kOpError && header.number == block) {
            acknowledged = true;
        }
    }
    return acknowledged;
}

BlockEnd ExchangeBlock(UploadSession& session, std::uint16_t block,
                       std::span<const unsigned char> data) {
    session.blocksSent.fetch_add(1, std::memory_order_relaxed);
    std::array<unsigned char, tftp::kMaxDataPacket> packet;
    const std::size_t packetSize = tftp::BuildData(packet, block, data);
    std::array<unsigned char, tftp::kDataAnswerRead> answer{};
    const int sends = std::max(session.timing.sendsPerBlock, 1);
    bool resentForLate = false;

    for (int attempt = 0;;) {
        // A refused send (a pending error from an earlier datagram) is an unanswered attempt
        // like a lost one; the wait below keeps the pace.
        session.socket.SendTo(packet.data(), packetSize, session.peer);
        const auto deadline = Clock::now() + session.timing.blockWait;
        for (;;) {
            const WaitOutcome outcome =
                session.socket.WaitReadable(TimeLeft(deadline), session.stop);
            if (outcome == WaitOutcome::Stopped) {
                return BlockEnd::Stopped;
            }
            if (outcome == WaitOutcome::TimedOut) {
                break;
            }
            if (outcome == WaitOutcome::Failed) {
                // Usually an ICMP error on the connected socket. Clear it, or every later
                // wait would fail at once.
                session.socket.TakePendingError();
                break;
            }
            UdpEndpoint from;
            const std::ptrdiff_t got =
                session.socket.ReceiveFrom(answer.data(), answer.size(), &from);
            if (got < 0) {
                session.socket.TakePendingError();
                break;
            }
            if (from != session.peer) {
                continue;  // not the device's transfer port: dropped, the wait goes on
            }
            const auto received = std::span<const unsigned char>(answer.data(), got);
            const tftp::AnswerHeader header = tftp::ParseAnswerHeader(received);
            if (header.opcode == tftp::kOpError) {
                session.errorText = tftp::ErrorMessage(received);
                return BlockEnd::PeerError;
            }
            if (header.number != block) {
                // A late or repeated acknowledgement: throw away what is queued and send
                // the block again now, unless the block's own acknowledgement was queued
                // behind it. Only the first one of a block is answered so: every resend
                // draws one more late acknowledgement of its own, and answering those too
                // makes a link that duplicates datagrams multiply them until the block
                // runs out of attempts. Later ones are thrown away and the wait goes on.
                if (DrainFindingAcknowledgement(session, block)) {
                    return BlockEnd::Acknowledged;
                }
                if (!resentForLate) {
                    resentForLate = true;
                    break;
                }
                continue;
            }
            return BlockEnd::Acknowledged;
        }
        if (attempt == sends - 1) {
            SendTimeoutError(session);
        }
        if (++attempt >= sends) {
            return BlockEnd::GaveUp;
        }
    }
}

}  // namespace

std::int32_t PrepareUpload(UploadSession& session, const std::string& imagePath) {
    session.blocksSent.store(0, std::memory_order_relaxed);
    session.image.clear();
    const std::int32_t result = ReadImage(imagePath, session.image);
    if (result != UPLOAD_OK) {
        session.image.clear();
        session.image.shrink_to_fit();
        session.blockTotal.store(0, std::memory_order_relaxed);
        return result;
    }
    const auto blocks = (session.image.size() + tftp::kBlockSize - 1) / tftp::kBlockSize;
    session.blockTotal.store(static_cast<std::int32_t>(blocks), std::memory_order_relaxed);
    return UPLOAD_OK;
}

bool OpenUploadSocket(UploadSession& session, const std::string& address) {
    CloseUploadSocket(session);
    const auto device = ParseIpv4Endpoint(address, session.timing.port);
    if (!device || !StartSocketLayer()) {
        return false;
    }
    if (!session.socket.Open()) {
        StopSocketLayer();
        return false;
    }
    session.peer = *device;
    return true;
}

std::int32_t SendWriteRequest(UploadSession& session, const std::string& fileName) {
    const auto request = tftp::BuildWriteRequest(fileName);
    if (!request) {
        return UPLOAD_NAME_TOO_LONG;
    }
    if (!session.socket.IsOpen() ||
        !session.socket.SendTo(request->data(), request->size(), session.peer)) {
        return UPLOAD_NO_REPLY;
    }
    const std::uint32_t deviceAddress = session.peer.address;
    const auto deadline = Clock::now() + session.timing.requestWait;
    std::array<unsigned char, tftp::kRequestAnswerRead> answer{};
    for (;;) {
        const WaitOutcome outcome = session.socket.WaitReadable(TimeLeft(deadline), session.stop);
        if (outcome == WaitOutcome::Stopped) {
            return UPLOAD_STOPPED;
        }
        if (outcome != WaitOutcome::Ready) {
            return UPLOAD_NO_REPLY;
        }
        UdpEndpoint from;
        const std::ptrdiff_t got = session.socket.ReceiveFrom(answer.data(), answer.size(), &from);
        if (got < 0) {
            return UPLOAD_NO_REPLY;
        }
        if (from.address != deviceAddress) {
            continue;  // another host: dropped, the wait goes on
        }
        session.peer = from;
        const auto received = std::span<const unsigned char>(answer.data(), got);
        const tftp::AnswerHeader header = tftp::ParseAnswerHeader(received);
        if (header.opcode == tftp::kOpError) {
            session.errorText = tftp::ErrorMessage(received);
            return UPLOAD_REJECTED;
        }
        if (header.opcode == tftp::kOpWriteRequest) {
            return UPLOAD_NO_REPLY;
        }
        // Fixing the transfer port lets the kernel drop every other sender from here on.
        // Should it fail, the source check in the block exchange still holds.
        session.socket.Connect(session.peer);
        return UPLOAD_OK;
    }
}

std::int32_t SendImage(UploadSession& session) {
    session.blocksSent.store(0, std::memory_order_relaxed);
    const std::vector<unsigned char>& image = session.image;
    if (image.size() < tftp::kBlockSize) {
        return UPLOAD_TOO_SHORT;
    }
    if (image.size() > tftp::kMaxImageSize) {
        return UPLOAD_TOO_LARGE;  // only when the image was not read by PrepareUpload
    }
    const std::size_t full = image.size() / tftp::kBlockSize;
    const std::size_t rest = image.size() % tftp::kBlockSize;
    const auto endBlock = static_cast<std::uint16_t>(full + 1);

    BlockEnd end = BlockEnd::Acknowledged;
    for (std::size_t number = 1; number <= full && end == BlockEnd::Acknowledged; ++number) {
        end = ExchangeBlock(
            session, static_cast<std::uint16_t>(number),
            std::span(image).subspan((number - 1) * tftp::kBlockSize, tftp::kBlockSize));
    }
    if (end == BlockEnd::Acknowledged && rest != 0) {
        end = ExchangeBlock(session, endBlock, std::span(image).subspan(full * tftp::kBlockSize));
    }
    if (end == BlockEnd::PeerError) {
        return UPLOAD_PEER_ERROR;
    }
    if (end == BlockEnd::Stopped) {
        return UPLOAD_STOPPED;
    }
    // The empty DATA packet ends the transfer for the device, also after giving up; it is
    // not acknowledged.
    std::array<unsigned char, tftp::kMaxDataPacket> packet;
    const std::size_t size = tftp::BuildData(packet, endBlock, {});
    session.socket.SendTo(packet.data(), size, session.peer);
    return end == BlockEnd::GaveUp ? UPLOAD_TIMED_OUT : UPLOAD_OK;
}

void SendTimeoutError(UploadSession& session) {
    const auto packet = tftp::BuildTimeoutError();
    session.socket.SendTo(packet.data(), packet.size(), session.peer);
}

void DrainSocket(UdpSocket& socket) {
    std::array<unsigned char, tftp::kDrainRead> scratch;
    for (int drained = 0; drained < kMaxDrained; ++drained) {
        if (socket.ReceiveNow(scratch.data(), scratch.size(), nullptr) < 0) {
            return;
        }
    }
}

void CloseUploadSocket(UploadSession& session) {
    if (session.socket.IsOpen()) {
        session.socket.Close();
        StopSocketLayer();
    }
}

}  // namespace plinvar
