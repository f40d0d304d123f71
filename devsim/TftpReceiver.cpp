#include "devsim/TftpReceiver.h"

#include <algorithm>
#include <cctype>

namespace plinvar {

namespace {

std::uint16_t ReadNumber(std::string_view packet, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(packet[at]) << 8) |
                                      static_cast<unsigned char>(packet[at + 1]));
}

void AppendNumber(std::string& packet, std::uint16_t value) {
    packet.push_back(static_cast<char>(value >> 8));
    packet.push_back(static_cast<char>(value & 0xff));
}

// The zero-ended text at `at`; none when the packet ends before its zero byte.
std::optional<std::string> ReadText(std::string_view packet, std::size_t& at) {
    const auto end = packet.find('\0', at);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string text(packet.substr(at, end - at));
    at = end + 1;
    return text;
}

}  // namespace

std::optional<TftpRequest> ParseTftpRequest(std::string_view packet) {
    if (packet.size() < 4) {
        return std::nullopt;
    }
    TftpRequest request;
    request.opcode = ReadNumber(packet, 0);
    if (request.opcode != TFTP_RRQ && request.opcode != TFTP_WRQ) {
        return std::nullopt;
    }
    std::size_t at = 2;
    auto name = ReadText(packet, at);
    if (!name) {
        return std::nullopt;
    }
    auto mode = ReadText(packet, at);
    if (!mode) {
        return std::nullopt;
    }
    request.fileName = std::move(*name);
    request.mode = std::move(*mode);
    std::transform(request.mode.begin(), request.mode.end(), request.mode.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return request;
}

std::string BuildTftpAck(std::uint16_t block) {
    std::string packet;
    AppendNumber(packet, TFTP_ACK);
    AppendNumber(packet, block);
    return packet;
}

std::string BuildTftpError(std::uint16_t code, std::string_view message) {
    std::string packet;
    AppendNumber(packet, TFTP_ERROR);
    AppendNumber(packet, code);
    packet.append(message);
    packet.push_back('\0');
    return packet;
}

TftpReceiver::Step TftpReceiver::OnDatagram(std::string_view packet) {
    Step step;
    if (m_failed || packet.size() < 4) {
        return step;
    }
    const std::uint16_t opcode = ReadNumber(packet, 0);
    if (opcode == TFTP_ERROR) {
        if (!m_complete) {
            m_failed = true;
            step.outcome = Outcome::Failed;
            step.failure = "the client sent an ERROR";
        }
        return step;
    }
    if (opcode != TFTP_DATA) {
        return step;
    }
    const std::uint16_t block = ReadNumber(packet, 2);
    const std::string_view data = packet.substr(4);

    if (m_complete) {
        // The client's own end packet after a short final block repeats that block's number
        // without data: it needs no answer. A repeated final block means our last
        // acknowledgement was lost, so it is acknowledged again.
        if (block == m_lastBlock && !(data.empty() && m_finalWasPartial)) {
            step.reply = BuildTftpAck(block);
        }
        return step;
    }
    if (block == m_lastBlock && block != 0) {
        step.reply = BuildTftpAck(block);  // our acknowledgement was lost; the client resent
        return step;
    }
    if (block != static_cast<std::uint16_t>(m_lastBlock + 1)) {
        return step;  // neither the next block nor a repeat: stray, dropped
    }
    if (data.size() > kTftpBlockSize) {
        m_failed = true;
        step.reply = BuildTftpError(4, "Illegal TFTP operation: block larger than 512 bytes");
        step.outcome = Outcome::Failed;
        step.failure = "block larger than 512 bytes";
        return step;
    }
    if (m_failAtBlock > 0 && block == m_failAtBlock) {
        m_failed = true;
        step.reply = BuildTftpError(0, "simulated flash failure");
        step.outcome = Outcome::Failed;
        step.failure = "simulated flash failure";
        return step;
    }
    if (m_image.size() + data.size() > m_maxImage) {
        m_failed = true;
        step.reply = BuildTftpError(3, "Disk full or allocation exceeded");
        step.outcome = Outcome::Failed;
        step.failure = "image too large";
        return step;
    }
    m_image.append(data);
    m_lastBlock = block;
    step.reply = BuildTftpAck(block);
    if (data.size() < kTftpBlockSize) {
        m_complete = true;
        m_finalWasPartial = !data.empty();
        step.outcome = Outcome::Complete;
    }
    return step;
}

}  // namespace plinvar
