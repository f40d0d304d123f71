#include "transfer/TftpWriteMachine.h"

#include <algorithm>
#include <cctype>

#include "transfer/FirmwareImage.h"

namespace plinvar {

namespace {

using std::chrono::milliseconds;

std::span<const unsigned char> Cut(std::span<const unsigned char> datagram, std::size_t read) {
    return datagram.first(std::min(datagram.size(), read));
}

// The options as asked for, in range (out-of-range values are brought to the nearest limit).
TransferOptions InRange(TransferOptions options) {
    if (options.blockSize) {
        options.blockSize =
            std::clamp(*options.blockSize, tftp::kMinBlockSize, tftp::kMaxBlockSize);
    }
    if (options.windowSize) {
        options.windowSize = std::clamp(*options.windowSize, 1, tftp::kMaxWindowSize);
    }
    return options;
}

std::vector<tftp::Option> RequestOptions(const TransferOptions& options, std::size_t imageSize) {
    std::vector<tftp::Option> list;
    if (options.blockSize) {
        list.push_back({std::string(tftp::kBlockSizeOption), std::to_string(*options.blockSize)});
    }
    if (options.windowSize) {
        list.push_back({std::string(tftp::kWindowSizeOption), std::to_string(*options.windowSize)});
    }
    if (options.sendSize) {
        list.push_back({std::string(tftp::kSizeOption), std::to_string(imageSize)});
    }
    return list;
}

// The number of the block after the last full one: the last block, short or empty.
std::uint32_t LastBlock(std::size_t imageSize, std::size_t blockSize) {
    return static_cast<std::uint32_t>(imageSize / blockSize + 1);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<UploadRefusal> CheckUpload(std::size_t imageSize, std::string_view fileName,
                                         const TransferOptions& options) {
    if (const auto problem = CheckImageSize(imageSize)) {
        return *problem == ImageProblem::TooLarge
                   ? UploadRefusal{UploadResult::ImageTooLarge, kLargestImage}
                   : UploadRefusal{UploadResult::ImageTooShort, kSmallestImage};
    }
    const TransferOptions asked = InRange(options);
    if (asked.blockSize) {
        const auto blockSize = static_cast<std::size_t>(*asked.blockSize);
        if (LastBlock(imageSize, blockSize) > kHighestBlock) {
            return UploadRefusal{UploadResult::ImageTooLarge, kHighestBlock * blockSize - 1};
        }
    }
    if (!tftp::BuildWriteRequest(fileName)) {
        return UploadRefusal{UploadResult::NameTooLong, tftp::kMaxFileName};
    }
    return std::nullopt;
}

std::optional<ImageRefusal> RefuseImage(const FirmwareImage& image,
                                        const TransferOptions& options) {
    if (image.problem || image.bytes == nullptr) {
        const ImageProblem problem = image.problem.value_or(ImageProblem::Unreadable);
        return ImageRefusal{problem, problem == ImageProblem::TooShort   ? kSmallestImage
                                     : problem == ImageProblem::TooLarge ? kLargestImage
                                                                         : 0};
    }
    // The shortest file name: the image is judged alone, the names are each device's own.
    const auto refusal = CheckUpload(image.bytes->size(), UploadFileName({}), options);
    if (refusal && refusal->result == UploadResult::ImageTooLarge) {
        return ImageRefusal{ImageProblem::TooLarge, refusal->limit};
    }
    if (refusal && refusal->result == UploadResult::ImageTooShort) {
        return ImageRefusal{ImageProblem::TooShort, refusal->limit};
    }
    return std::nullopt;
}

TftpWriteMachine::TftpWriteMachine(std::span<const unsigned char> image, std::string_view fileName,
                                   UdpEndpoint device, const UploadTiming& timing)
    : m_image(image),
      m_plainRequest(tftp::BuildWriteRequest(fileName).value_or(std::vector<unsigned char>())),
      m_timing(timing),
      m_device(device),
      m_peer(device) {
    m_timing.options = InRange(m_timing.options);
    m_timing.sendsPerBlock = std::max(m_timing.sendsPerBlock, 1);
    m_optionsAsked = m_timing.options.Any();
    const auto options = RequestOptions(m_timing.options, image.size());
    m_request = tftp::BuildWriteRequest(fileName, options).value_or(std::vector<unsigned char>());
    if (m_timing.blockWait > milliseconds::zero() && m_timing.requestWait > m_timing.blockWait) {
        // Resent on each block wait that runs out, within the request's own wait.
        m_requestSendsAllowed = static_cast<int>(
            (m_timing.requestWait + m_timing.blockWait - milliseconds(1)) / m_timing.blockWait);
    }
    StartSending(device);  // the plain layout until the device answers
    m_state = State::Requesting;
}

void TftpWriteMachine::StartSending(const UdpEndpoint& peer) {
    m_peer = peer;
    m_state = State::Sending;
    const std::size_t full = m_image.size() / m_blockSize;
    const bool shortLast = m_image.size() % m_blockSize != 0;
    m_blockTotal = static_cast<std::int32_t>(full + (shortLast ? 1 : 0));
    // A short last block ends the transfer by itself; otherwise an empty block does.
    m_lastBlock = LastBlock(m_image.size(), m_blockSize);
    m_acknowledged = 0;
    m_sentUpTo = 0;
    m_sends = 0;
    m_repeats = 0;
    m_quickResendArmed = true;
    m_explainedUpTo = 0;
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
    TftpStep step;
    step.send = m_request;
    step.sendTo = m_device;
    step.wait = wait;
    return step;
}

TftpStep TftpWriteMachine::SendWindow() {
    ++m_sends;
    const std::uint32_t first = m_acknowledged + 1;
    const std::uint32_t last = std::min(m_lastBlock, m_acknowledged + m_windowSize);
    m_window.clear();
    for (std::uint32_t block = first; block <= last; ++block) {
        m_window.push_back(DataOf(block));
    }
    m_sentUpTo = last;
    return WindowStep();
}

TftpStep TftpWriteMachine::SlideWindow() {
    const std::uint32_t first = m_sentUpTo + 1;
    const std::uint32_t last = std::min(m_lastBlock, m_acknowledged + m_windowSize);
    m_window.clear();
    for (std::uint32_t block = first; block <= last; ++block) {
        m_window.push_back(DataOf(block));
    }
    m_sentUpTo = std::max(m_sentUpTo, last);
    m_sends = 1;  // the window's first block is out already
    return WindowStep();
}

tftp::DataPacket TftpWriteMachine::DataOf(std::uint32_t block) const {
    const std::size_t offset = std::min(std::size_t{block - 1} * m_blockSize, m_image.size());
    const auto data = m_image.subspan(offset, std::min(m_blockSize, m_image.size() - offset));
    return tftp::MakeData(static_cast<std::uint16_t>(block & 0xffff), data);
}

TftpStep TftpWriteMachine::WindowStep() {
    m_blocksBegun =
        std::max(m_blocksBegun, std::min(static_cast<std::int32_t>(m_sentUpTo), m_blockTotal));
    TftpStep step;
    step.data = m_window;
    step.sendTo = m_peer;
    step.wait = m_timing.blockWait;
    return step;
}

TftpStep TftpWriteMachine::Finish(UploadResult result) {
    m_state = State::Done;
    TftpStep step;
    step.sendTo = m_peer;
    step.result = result;
    return step;
}

TftpStep TftpWriteMachine::RefuseOptions(const UdpEndpoint& to) {
    TftpStep step = Finish(UploadResult::BadOptionAnswer);
    m_outOfBand = tftp::BuildError(tftp::kErrorOptionRefused, tftp::kOptionRefusedMessage);
    step.send = m_outOfBand;
    step.sendTo = to;
    return step;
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

// Takes what the device accepted: every option one asked for, at most once, at most the
// value asked (tsize: the very value), and a block size the image fits in with block
// numbers up to 32,767. False for anything else.
bool TftpWriteMachine::TakeOptionAck(std::span<const unsigned char> answer) {
    const auto options = tftp::ParseOptionAck(answer);
    if (!options) {
        return false;
    }
    const TransferOptions& asked = m_timing.options;
    std::optional<std::uint32_t> blockSize;
    std::optional<std::uint32_t> windowSize;
    bool size = false;
    for (const tftp::Option& option : *options) {
        const std::string name = Lower(option.name);
        const auto value = tftp::ParseOptionNumber(option.value);
        if (!value) {
            return false;
        }
        if (name == tftp::kBlockSizeOption && asked.blockSize && !blockSize) {
            if (*value < static_cast<std::uint32_t>(tftp::kMinBlockSize) ||
                *value > static_cast<std::uint32_t>(*asked.blockSize)) {
                return false;
            }
            blockSize = *value;
        } else if (name == tftp::kWindowSizeOption && asked.windowSize && !windowSize) {
            if (*value < 1 || *value > static_cast<std::uint32_t>(*asked.windowSize)) {
                return false;
            }
            windowSize = *value;
        } else if (name == tftp::kSizeOption && asked.sendSize && !size) {
            if (*value != m_image.size()) {
                return false;
            }
            size = true;
        } else {
            return false;  // not asked for, or named twice
        }
    }
    const std::size_t accepted = blockSize.value_or(tftp::kBlockSize);
    if (LastBlock(m_image.size(), accepted) > kHighestBlock) {
        return false;
    }
    m_blockSize = accepted;
    m_windowSize = windowSize.value_or(1);
    return true;
}

TftpStep TftpWriteMachine::OnRequestAnswer(const UdpEndpoint& from,
                                           std::span<const unsigned char> datagram) {
    if (from.address != m_device.address) {
        return {};  // another host: dropped, the wait goes on
    }
    const auto answer = Cut(datagram, tftp::kRequestAnswerRead);
    const tftp::AnswerHeader header = tftp::ParseAnswerHeader(answer);
    if (header.opcode == tftp::kOpError) {
        if (m_optionsAsked && answer.size() >= 4 && header.number == tftp::kErrorOptionRefused) {
            // The device takes no options: asked once more without them, from a new port.
            m_optionsAsked = false;
            m_request = m_plainRequest;
            m_requestSends = 0;
            TftpStep step = SendRequest();
            step.newTransfer = true;
            return step;
        }
        m_deviceMessage = tftp::ErrorMessage(answer);
        return Finish(UploadResult::Rejected);
    }
    if (header.opcode == tftp::kOpOptionAck) {
        if (!m_optionsAsked || !TakeOptionAck(answer)) {
            return RefuseOptions(from);
        }
        StartSending(from);  // in the layout of the accepted block size
        return SendWindow();
    }
    if (answer.size() < 4 || header.opcode != tftp::kOpAck || header.number != 0) {
        return {};  // only ACK 0 or an OACK accepts the write request
    }
    // ACK 0, to a request with options too: plain RFC 1350 (RFC 2347).
    m_blockSize = tftp::kBlockSize;
    m_windowSize = 1;
    StartSending(from);
    return SendWindow();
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
        TftpStep step;
        step.send = m_outOfBand;
        step.sendTo = from;
        return step;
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
    // The block the number stands for, counted from the last acknowledged one: within the
    // window sent, or nothing (a window holds at most 65,535 blocks, so this is unique).
    const std::uint32_t ahead =
        static_cast<std::uint16_t>(header.number - static_cast<std::uint16_t>(m_acknowledged));
    const std::uint32_t block = m_acknowledged + ahead;
    if (block > m_sentUpTo) {
        return {};  // a block not sent yet
    }
    if (block > m_acknowledged) {
        m_acknowledged = block;
        m_repeats = 0;
        m_sends = 0;  // a new first block: its sends count afresh
        if (block == m_lastBlock) {
            TftpStep step = Finish(UploadResult::Ok);
            if (m_image.size() % m_blockSize != 0) {
                // The empty DATA behind a short last block, once: devices expect it.
                m_window.assign(1, tftp::MakeData(static_cast<std::uint16_t>(block & 0xffff), {}));
                step.data = m_window;
            }
            return step;
        }
        if (block == m_sentUpTo) {
            m_quickResendArmed = true;  // everything sent is in: no resend of ours is in flight
            return SendWindow();        // the next window
        }
        // An ACK inside the window: the device missed the block after it (RFC 7440), or
        // saw a block twice (it acknowledges where it stands). The window goes again from
        // there, but only once until all sent is acknowledged: the blocks sent again may
        // reach a device that had them, and each would draw another such ACK. Until then
        // the window slides on, and a time-out or a late ACK sends it again.
        if (m_windowSize > 1 && block >= m_explainedUpTo) {
            m_explainedUpTo = m_sentUpTo;
            return GoBack();
        }
        return SlideWindow();
    }
    ++m_repeats;
    if (m_sends >= m_timing.sendsPerBlock) {
        return {};
    }
    // The same ACK twice more while blocks after it are in flight: the device is stuck
    // there, missing the next block, and acknowledges each later one it drops; the window
    // goes again from it (RFC 7440) at once. Only once until everything sent is
    // acknowledged: the blocks sent again reach a device that may have had them, and each
    // draws another ACK of where it stands.
    if (m_windowSize > 1 && m_quickResendArmed && m_repeats >= 2 && block < m_sentUpTo) {
        return GoBack();
    }
    // The acknowledgement of the block before the window. Right behind the send it is a
    // duplicate (RFC 1123 4.2.3.1: no resend, or every duplicate would breed another); long
    // after it, it is the device's own time-out resend: the window was lost, so send it
    // again now rather than wait out the rest of the attempt.
    if (sinceSend >= m_timing.blockWait / 4) {
        return GoBack();
    }
    return {};
}

TftpStep TftpWriteMachine::GoBack() {
    m_quickResendArmed = false;
    return SendWindow();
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
                return GoBack();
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
