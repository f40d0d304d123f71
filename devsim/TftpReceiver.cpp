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

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Decimal digits only, up to 10 of them.
std::optional<std::uint64_t> Number(const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(text);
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
    request.mode = Lower(std::move(*mode));
    while (at < packet.size()) {
        auto option = ReadText(packet, at);
        auto value = option ? ReadText(packet, at) : std::nullopt;
        if (!value) {
            break;
        }
        request.options.emplace_back(Lower(std::move(*option)), std::move(*value));
    }
    return request;
}

TftpNegotiation NegotiateTftpOptions(const TftpRequest& request, std::size_t maxImage) {
    TftpNegotiation result;
    std::string& ack = result.optionAck;
    std::vector<std::string_view> seen;
    auto take = [&ack](const std::string& name, std::uint64_t value) {
        ack.append(name);
        ack.push_back('\0');
        ack.append(std::to_string(value));
        ack.push_back('\0');
    };
    for (const auto& [name, value] : request.options) {
        // Only the three known names are kept track of (a hostile request may carry
        // thousands of others); one given twice keeps its first value, so the OACK names
        // each option once.
        const bool known = name == "blksize" || name == "windowsize" || name == "tsize";
        if (!known || std::find(seen.begin(), seen.end(), name) != seen.end()) {
            continue;
        }
        seen.push_back(name);
        const auto number = Number(value);
        if (!number) {
            continue;
        }
        if (name == "blksize" && *number >= 8) {
            result.settings.blockSize = std::min<std::uint64_t>(*number, 65464);
            take(name, result.settings.blockSize);
        } else if (name == "windowsize" && *number >= 1) {
            result.settings.windowSize =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(*number, kMaxAcceptedWindow));
            take(name, result.settings.windowSize);
        } else if (name == "tsize") {
            if (*number > maxImage) {
                result.tooLarge = true;
                return result;
            }
            take(name, *number);
        }
    }
    if (!ack.empty()) {
        std::string packet;
        AppendNumber(packet, TFTP_OACK);
        ack.insert(0, packet);
    }
    return result;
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
    if (m_settings.windowSize == 1) {
        if (block == m_lastBlock && m_blocksTaken > 0) {
            step.reply = BuildTftpAck(block);  // our acknowledgement was lost; the client resent
            return step;
        }
        if (block != static_cast<std::uint16_t>(m_lastBlock + 1)) {
            return step;  // neither the next block nor a repeat: stray, dropped
        }
    } else if (block != static_cast<std::uint16_t>(m_lastBlock + 1)) {
        // A gap (a block lost) or a repeat (our ACK lost, or a copy): where we stand is
        // acknowledged, so the client sends again from there (RFC 7440); the blocks behind
        // it are dropped until the next one comes. Once, and again only after a window's
        // worth of such blocks (that ACK may have been lost too).
        if (m_outOfOrder == 0) {
            m_sinceAck = 0;
            step.reply = BuildTftpAck(m_lastBlock);
        }
        m_outOfOrder = (m_outOfOrder + 1) % m_settings.windowSize;
        return step;
    }
    if (data.size() > m_settings.blockSize) {
        m_failed = true;
        const std::string size = std::to_string(m_settings.blockSize);
        step.reply =
            BuildTftpError(4, "Illegal TFTP operation: block larger than " + size + " bytes");
        step.outcome = Outcome::Failed;
        step.failure = "block larger than " + size + " bytes";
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
    ++m_blocksTaken;
    m_outOfOrder = 0;
    const bool last = data.size() < m_settings.blockSize;
    // In a window, only its last block (or the transfer's) is acknowledged.
    if (last || ++m_sinceAck >= m_settings.windowSize) {
        m_sinceAck = 0;
        step.reply = BuildTftpAck(block);
    }
    if (last) {
        m_complete = true;
        m_finalWasPartial = !data.empty();
        step.outcome = Outcome::Complete;
    }
    return step;
}

}  // namespace plinvar
