#include "transfer/TftpWriteMachine.h"

#include <algorithm>

#include "transfer/FirmwareImage.h"

namespace plinvar {

namespace {

using std::chrono::milliseconds;

std::span<const unsigned char> Cut(std::span<const unsigned char> datagram, std::size_t read) {
    return datagram.first(std::min(datagram.size(), read));
}

}  // namespace

std::optional<UploadResult> CheckUpload(std::size_t imageSize, std::string_view fileName) {
    if (const auto problem = CheckImageSize(imageSize)) {
        return *problem == ImageProblem::TooLarge ? UploadResult::ImageTooLarge
                                                  : UploadResult::ImageTooShort;
    }
    if (!tftp::BuildWriteRequest(fileName)) {
        return UploadResult::NameTooLong;
    }
    return std::nullopt;
}

TftpWriteMachine::TftpWriteMachine(std::span<const unsigned char> image, std::string_view fileName,
                                   UdpEndpoint device, const UploadTiming& timing)
    : m_image(image),
      m_request(tftp::BuildWriteRequest(fileName).value_or(std::vector<unsigned char>())),
      m_timing(timing),
      m_device(device),
      m_peer(device) {
    m_timing.sendsPerBlock = std::max(m_timing.sendsPerBlock, 1);
    if (m_timing.blockWait > milliseconds::zero() && m_timing.requestWait > m_timing.blockWait) {
        // Resent on each block wait that runs out, within the request's own wait.
        m_requestSendsAllowed = static_cast<int>(
            (m_timing.requestWait + m_timing.blockWait - milliseconds(1)) / m_timing.blockWait);
    }
    const std::size_t full = image.size() / tftp::kBlockSize;
    const bool shortLast = image.size() % tftp::kBlockSize != 0;
    m_blockTotal = static_cast<std::int32_t>(full + (shortLast ? 1 : 0));
    // A short last block ends the transfer by itself; otherwise an empty block does.
    m_lastBlock = static_cast<std::uint16_t>(full + 1);
}

TftpStep TftpWriteMachine::Start() {
    return SendRequest();
}

TftpStep TftpWriteMachine::SendRequest() {
    ++m_requestSends;
    const milliseconds used = m_timing.blockWait * (m_requestSends - 1);
    const milliseconds wait = m_requestSends < m_requestSendsAllowed
                                  ? m_timing.blockWait
                                  : std::max(m_timing.requestWait - used, milliseconds::zero());
    return TftpStep{m_request, m_device, wait, std::nullopt};
}

TftpStep TftpWriteMachine::SendBlock() {
    ++m_sends;
    const std::size_t offset = std::size_t{m_block - 1u} * tftp::kBlockSize;
    const auto data = m_image.subspan(std::min(offset, m_image.size()));
    m_packetSize = tftp::BuildData(m_packet, m_block, data);
    if (m_sends == 1 && m_block <= m_blockTotal) {
        ++m_blocksBegun;
    }
    return TftpStep{std::span(m_packet).first(m_packetSize), m_peer, m_timing.blockWait,
                    std::nullopt};
}

TftpStep TftpWriteMachine::Acknowledged() {
    if (m_block == m_lastBlock) {
        if (m_image.size() % tftp::kBlockSize == 0) {
            return Finish(UploadResult::Ok);
        }
        // The empty DATA behind a short last block, once: devices expect it.
        TftpStep step = Finish(UploadResult::Ok);
        m_packetSize = tftp::BuildData(m_packet, m_lastBlock, {});
        step.send = std::span(m_packet).first(m_packetSize);
        step.sendTo = m_peer;
        return step;
    }
    ++m_block;
    m_sends = 0;
    return SendBlock();
}

TftpStep TftpWriteMachine::Finish(UploadResult result) {
    m_state = State::Done;
    return TftpStep{{}, m_peer, std::nullopt, result};
}

TftpStep TftpWriteMachine::OnDatagram(const UdpEndpoint& from,
                                      std::span<const unsigned char> datagram,
                                      milliseconds sinceSend) {
    switch (m_state) {
        case State::Requesting:
            return OnRequestAnswer(from, datagram);
        case State::Sending:
            return OnBlockAnswer(from, datagram, sinceSend);
        case State::Done:
            break;
    }
    return {};
}

TftpStep TftpWriteMachine::OnRequestAnswer(const UdpEndpoint& from,
                                           std::span<const unsigned char> datagram) {
    if (from.address != m_device.address) {
        return {};  // another host: dropped, the wait goes on
    }
    const auto answer = Cut(datagram, tftp::kRequestAnswerRead);
    const tftp::AnswerHeader header = tftp::ParseAnswerHeader(answer);
    if (header.opcode == tftp::kOpError) {
        m_deviceMessage = tftp::ErrorMessage(answer);
        return Finish(UploadResult::Rejected);
    }
    if (answer.size() < 4 || header.opcode != tftp::kOpAck || header.number != 0) {
        return {};  // only ACK 0 accepts the write request
    }
    m_peer = from;
    m_state = State::Sending;
    m_block = 1;
    m_sends = 0;
    return SendBlock();
}

TftpStep TftpWriteMachine::OnBlockAnswer(const UdpEndpoint& from,
                                         std::span<const unsigned char> datagram,
                                         milliseconds sinceSend) {
    if (from.address != m_peer.address) {
        return {};
    }
    if (from.port != m_peer.port) {
        // A second transfer of the device's, say for a repeated write request: it is told
        // off as RFC 1350 says, and this transfer goes on.
        m_outOfBand =
            tftp::BuildError(tftp::kErrorUnknownTransferId, tftp::kUnknownTransferIdMessage);
        return TftpStep{m_outOfBand, from, std::nullopt, std::nullopt};
    }
    const auto answer = Cut(datagram, tftp::kDataAnswerRead);
    const tftp::AnswerHeader header = tftp::ParseAnswerHeader(answer);
    if (header.opcode == tftp::kOpError) {
        m_deviceMessage = tftp::ErrorMessage(answer);
        return Finish(UploadResult::PeerError);
    }
    if (answer.size() < 4 || header.opcode != tftp::kOpAck) {
        return {};
    }
    if (header.number == m_block) {
        return Acknowledged();
    }
    // The acknowledgement of the block before. Right behind the send it is a duplicate
    // (RFC 1123 4.2.3.1: no resend, or every duplicate would breed another); long after
    // it, it is the device's own time-out resend: the block was lost, so send it again now
    // rather than wait out the rest of the attempt.
    const bool previous = header.number == static_cast<std::uint16_t>(m_block - 1);
    if (previous && sinceSend >= m_timing.blockWait / 4 && m_sends < m_timing.sendsPerBlock) {
        return SendBlock();
    }
    return {};
}

TftpStep TftpWriteMachine::OnTimeout() {
    switch (m_state) {
        case State::Requesting:
            if (m_requestSends < m_requestSendsAllowed) {
                return SendRequest();
            }
            return Finish(UploadResult::NoReply);
        case State::Sending:
            if (m_sends < m_timing.sendsPerBlock) {
                return SendBlock();
            }
            {
                // Giving up: the ERROR alone. An end packet now could carry the number the
                // device waits for and make it keep a truncated image.
                TftpStep step = Finish(UploadResult::TimedOut);
                m_outOfBand = tftp::BuildError(0, tftp::kTimeoutMessage);
                step.send = m_outOfBand;
                step.sendTo = m_peer;
                return step;
            }
        case State::Done:
            break;
    }
    return {};
}

}  // namespace plinvar
