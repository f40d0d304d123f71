/*
 * Plays one network device through a firmware upload: it answers version queries over SNMP, takes
 * an image over TFTP, falls silent for a restart and comes back with the version it settled on.
 * OnReadable routes a readable descriptor to one of three handlers, while OnTime acts on the
 * deadlines that NextDeadline announces. A complete upload goes through FinishUpload and
 * BeginRestart, and OnTime later sets the device running again. The handlers share the state and
 * the transfer fields without a lock, so calls must come from one thread.
 */
#include "devsim/SimulatedDevice.h"

#include <arpa/inet.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "devsim/ImageVersion.h"
#include "devsim/SnmpAgentCodec.h"
#include "platform/EchoFilter.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

// The echo filter is borrowed, not owned, and is used at each restart, so it must outlive the
// device.
SimulatedDevice::SimulatedDevice(DeviceConfig config, DeviceTimings timings, std::string storeDir,
                                 EventSink sink, EchoFilter* echo)
    : m_config(std::move(config)),
      m_timings(timings),
      m_storeDir(std::move(storeDir)),
      m_sink(std::move(sink)),
      m_echo(echo) {}

std::string SimulatedDevice::AddressText() const {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &m_config.address, text, sizeof text);
    return text;
}

void SimulatedDevice::Report(const std::string& text) {
    // Calling an empty std::function throws, so a device without a sink must stop here.
    if (m_sink) {
        m_sink("device " + std::to_string(m_config.index) + " " + AddressText() + ": " + text);
    }
}

bool SimulatedDevice::Open(int tftpPort, int snmpPort, std::string& error) {
    auto snmp = DeviceSocket::Bind(m_config.address, snmpPort, error);
    if (!snmp) {
        return false;
    }
    auto tftp = DeviceSocket::Bind(m_config.address, tftpPort, error);
    if (!tftp) {
        return false;
    }
    // The members are set only once both binds have succeeded. If the TFTP bind fails, the local
    // SNMP socket closes on return and the device stays unopened.
    m_snmp = std::move(*snmp);
    m_tftp = std::move(*tftp);
    Report("ready, version " + m_config.version +
           (m_v3 ? ", SNMPv3 engine boots " + std::to_string(m_v3->Boots()) : std::string()));
    return true;
}

void SimulatedDevice::AddDescriptors(std::vector<int>& fds) const {
    fds.push_back(m_snmp.Descriptor());
    fds.push_back(m_tftp.Descriptor());
    if (m_transfer.IsOpen()) {
        fds.push_back(m_transfer.Descriptor());
    }
}

// A descriptor that matches no open socket is ignored, such as that of a transfer that ended after
// AddDescriptors listed it.
void SimulatedDevice::OnReadable(int fd, SimClock::time_point now) {
    if (fd == m_snmp.Descriptor()) {
        HandleSnmp(now);
    } else if (fd == m_tftp.Descriptor()) {
        HandleTftpRequest(now);
    } else if (m_transfer.IsOpen() && fd == m_transfer.Descriptor()) {
        HandleTransfer(now);
    }
}

void SimulatedDevice::HandleSnmp(SimClock::time_point now) {
    sockaddr_in source{};
    // The read comes before the state check on purpose: a query left in the queue would keep the
    // descriptor readable, waking the poll loop again and again, and would be answered late, after
    // the restart.
    const auto datagram = m_snmp.Receive(source);
    if (!datagram || m_state != State::Running) {
        return;  // read and dropped: a restarting device does not answer
    }
    if (m_v3) {
        const auto bytes =
            std::span(reinterpret_cast<const unsigned char*>(datagram->data()), datagram->size());
        const V3AgentReply reply = m_v3->Answer(bytes, m_config.version, now, m_config.model);
        if (reply.report) {
            Report(std::string("SNMPv3 report ") + UsmReportName(*reply.report) + " to " +
                   FormatSocketAddress(source));
        }
        if (reply.datagram) {
            m_snmp.SendTo(std::string_view(reinterpret_cast<const char*>(reply.datagram->data()),
                                           reply.datagram->size()),
                          source);
        }
        // With SNMPv3 set, the community query below is never tried, even when the agent gave no
        // reply.
        return;
    }
    if (const auto answer =
            AnswerVersionQuery(*datagram, m_config.community, m_config.version, m_config.model)) {
        m_snmp.SendTo(*answer, source);
    }
}

void SimulatedDevice::UseSnmpV3(SnmpV3Agent agent) {
    m_v3.emplace(std::move(agent));
}

std::string SimulatedDevice::FormatSeconds(std::chrono::milliseconds duration) {
    char seconds[32];
    // Three significant digits: 3000 ms gives "3 s", 1250 ms gives "1.25 s" and 12345 ms gives
    // "12.3 s".
    std::snprintf(seconds, sizeof seconds, "%.3g s",
                  std::chrono::duration<double>(duration).count());
    return seconds;
}

void SimulatedDevice::RefuseRequest(const sockaddr_in& client, std::uint16_t code,
                                    const std::string& message, const std::string& reason) {
    // Like tftpd-hpa, answers come from a port of their own, not from the request port.
    std::string ignored;
    // The socket lives only for this one packet. If no port can be bound, the client gets no
    // ERROR, but the refusal is still reported.
    if (auto socket = DeviceSocket::Bind(m_config.address, 0, ignored)) {
        socket->SendTo(BuildTftpError(code, message), client);
    }
    Report("write request refused (" + reason + ")");
}

// The order of the checks matters. A repeat of the accepted request is caught before mode,
// password and options are looked at, and a transfer under way is dropped only after a new request
// has passed them all, so a request with a wrong file name cannot end a running upload.
void SimulatedDevice::HandleTftpRequest(SimClock::time_point now) {
    sockaddr_in client{};
    const auto datagram = m_tftp.Receive(client);
    if (!datagram || m_state != State::Running) {
        return;
    }
    const auto request = ParseTftpRequest(*datagram);
    if (!request) {
        return;  // not a request at all: nothing a server answers
    }
    if (request->opcode == TFTP_RRQ) {
        RefuseRequest(client, 2, "Access violation: this device only takes write requests",
                      "read request");
        return;
    }
    if (m_config.fault == DeviceFault::NoAnswer) {
        Report("write request ignored (simulated fault)");
        return;
    }
    if (m_receiver && SameSocketAddress(client, m_client)) {
        // The client did not see our first acknowledgement and asks again; a repeat that
        // comes late, after data, is stale.
        if (m_receiver->BlocksTaken() == 0) {
            m_transfer.SendTo(m_requestAnswer, m_client);
        }
        return;
    }
    if (request->mode != "octet") {
        RefuseRequest(client, 0, "Only octet mode is supported", "not octet mode");
        return;
    }
    if (m_config.fault == DeviceFault::WrongPassword) {
        RefuseRequest(client, 2, "Access violation: wrong password", "simulated wrong password");
        return;
    }
    // The file name carries the password: it is compared, never repeated anywhere.
    if (request->fileName != UploadFileName(m_config.password)) {
        RefuseRequest(client, 2, "Access violation: wrong file name or password",
                      "wrong file name");
        return;
    }
    // Options asked for are taken as far as the device goes (an OACK); none taken, or a
    // device without option support, answers ACK 0 and the transfer is plain.
    TftpNegotiation negotiation;
    if (m_config.takesOptions) {
        negotiation = NegotiateTftpOptions(*request);
    } else if (!request->options.empty()) {
        Report("options in the write request ignored (no option support)");
    }
    if (negotiation.tooLarge) {
        RefuseRequest(client, 3, "Disk full or allocation exceeded", "announced image too large");
        return;
    }
    if (m_receiver) {
        // A client that stopped half-way (a too short image leaves a device waiting for
        // block 1) must not lock the device out until its transfer times out: the newer
        // request wins, as a restarted upload should.
        Report("transfer abandoned (a newer write request came)");
        EndTransfer();
    }
    std::string error;
    // Port 0 gives the transfer a port of its own, so its DATA blocks go to HandleTransfer while
    // the request port goes on taking new requests.
    auto transfer = DeviceSocket::Bind(m_config.address, 0, error);
    if (!transfer) {
        RefuseRequest(client, 0, "Cannot start the transfer", error);
        return;
    }
    m_transfer = std::move(*transfer);
    m_client = client;
    m_receiver.emplace(m_config.fault == DeviceFault::ErrorMidData ? kFailingBlock : 0,
                       kMaxReceivedImage, negotiation.settings);
    m_requestAnswer = negotiation.optionAck.empty() ? BuildTftpAck(0) : negotiation.optionAck;
    m_transferSeen = now;
    m_transfer.SendTo(m_requestAnswer, m_client);
    Report("write request accepted from " + FormatSocketAddress(client) +
           (negotiation.optionAck.empty()
                ? std::string()
                : ", blocks of " + std::to_string(negotiation.settings.blockSize) +
                      " bytes, windows of " + std::to_string(negotiation.settings.windowSize)));
}

void SimulatedDevice::HandleTransfer(SimClock::time_point now) {
    sockaddr_in source{};
    const auto datagram = m_transfer.Receive(source);
    if (!datagram || !m_receiver || !SameSocketAddress(source, m_client)) {
        return;  // another sender on the transfer port: not part of this transfer
    }
    // Noted before the receiver takes the datagram. A client that missed the last acknowledgement
    // repeats its last block: any reply must still go out, but the upload must not be finished a
    // second time.
    const bool wasComplete = m_receiver->IsComplete();
    auto step = m_receiver->OnDatagram(*datagram);
    // Sent before the outcome is acted on, because EndTransfer closes this socket and a failure's
    // reply could then no longer leave.
    if (!step.reply.empty()) {
        m_transfer.SendTo(step.reply, m_client);
    }
    if (wasComplete) {
        return;
    }
    m_transferSeen = now;
    if (step.outcome == TftpReceiver::Outcome::Failed) {
        Report("transfer failed (" + step.failure + ")");
        EndTransfer();
    } else if (step.outcome == TftpReceiver::Outcome::Complete) {
        FinishUpload(now);
    }
}

void SimulatedDevice::FinishUpload(SimClock::time_point now) {
    // The image may be a reference into the receiver, so EndTransfer must not run before its last
    // use below.
    const std::string& image = m_receiver->Image();
    const std::string version = VersionFromImage(image);
    StoreImage(image);
    Report("image stored, " + std::to_string(image.size()) + " bytes, version " + version);
    m_pendingVersion = version;
    // Replaced only after the report above, which therefore names the version found in the image,
    // while the device comes back with its old one.
    if (m_config.fault == DeviceFault::NeverApplies) {
        m_pendingVersion = m_config.version;
        Report("the image will not be applied (simulated fault)");
    }
    if (m_config.fault == DeviceFault::LateReboot) {
        // Still the old firmware, answering as before, until the restart begins.
        m_rebootAt = now + m_config.lateReboot;
        Report("restarting in " + FormatSeconds(m_config.lateReboot) + " (simulated fault)");
        return;
    }
    BeginRestart(now);
}

void SimulatedDevice::BeginRestart(SimClock::time_point now) {
    // Cleared first, or OnTime would find the reboot still due and begin the restart again on each
    // call.
    m_rebootAt = {};
    // The version can change already here, since HandleSnmp answers nothing until the state is
    // Running again.
    m_config.version = m_pendingVersion;
    // Set for a device that never comes back too: OnTime then closes its lingering transfer at
    // this moment, though the state stays Gone.
    m_restartEnds = now + m_timings.restart;
    SetEchoSilent(true);
    if (m_config.fault == DeviceFault::NeverBack) {
        m_state = State::Gone;
        Report("restarting, never coming back (simulated fault)");
    } else {
        m_state = State::Restarting;
        Report("restarting for " + FormatSeconds(m_timings.restart));
    }
}

void SimulatedDevice::SetEchoSilent(bool silent) {
    if (m_echo == nullptr) {
        return;
    }
    std::string error;
    if (!(silent ? m_echo->Silence(m_config.address, error)
                 : m_echo->Resume(m_config.address, error))) {
        // The restart goes on all the same; a watcher then sees the device answer throughout.
        Report(std::string(silent ? "still answers" : "does not answer") + " ICMP echo (" + error +
               ")");
    }
}

// A failure here is only reported. FinishUpload carries on with the restart, so the upload counts
// as taken even when no file was written.
void SimulatedDevice::StoreImage(const std::string& image) {
    if (m_storeDir.empty()) {
        return;
    }
    // Written aside and renamed, so a reader never sees half an image.
    const auto final = std::filesystem::path(m_storeDir) / (AddressText() + ".bin");
    auto partial = final;
    partial += ".part";
    {
        // The enclosing block closes the stream, and so flushes it, before the rename.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        if (!out) {
            Report("cannot store the image in " + m_storeDir);
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, final, error);
    if (error) {
        Report("cannot store the image in " + m_storeDir + ": " + error.message());
    }
}

// Socket and receiver go together. m_client and m_requestAnswer keep their old values, which are
// read only while a receiver exists.
void SimulatedDevice::EndTransfer() {
    m_transfer.Close();
    m_receiver.reset();
}

// The three checks run in this order so that one call can do several steps: with a restart time of
// 0 ms, a due late reboot begins and ends in the same call. A default time point means that no
// deadline is set.
void SimulatedDevice::OnTime(SimClock::time_point now) {
    if (m_rebootAt != SimClock::time_point{} && now >= m_rebootAt) {
        BeginRestart(now);
    }
    // A complete receiver is left out, because it lingers through the restart and its client is
    // rightly silent by then. With the default 10 s limit, a client last heard at 2 s is given up
    // at 12 s.
    if (m_receiver && !m_receiver->IsComplete() && now - m_transferSeen >= m_timings.transferIdle) {
        Report("transfer failed (client silent)");
        EndTransfer();
    }
    if (m_state != State::Running && m_restartEnds != SimClock::time_point{} &&
        now >= m_restartEnds) {
        EndTransfer();
        // Cleared for a Gone device as well, so this block runs once and NextDeadline stops naming
        // a moment that has passed.
        m_restartEnds = {};
        if (m_state == State::Restarting) {
            m_state = State::Running;
            SetEchoSilent(false);
            if (m_v3) {
                // Done before the report, so that the line shows the boots count as it stands
                // after the restart.
                m_v3->Restart(now);
            }
            Report(
                "back, version " + m_config.version +
                (m_v3 ? ", SNMPv3 engine boots " + std::to_string(m_v3->Boots()) : std::string()));
        }
    }
}

// Returns the earliest pending deadline, or none. Its conditions must match those in OnTime: a
// past moment that OnTime did not clear would be returned again and again, and a poll loop waiting
// on it would spin. With a late reboot due at 8 s and an idle limit at 12 s, the result is 8 s.
std::optional<SimClock::time_point> SimulatedDevice::NextDeadline() const {
    std::optional<SimClock::time_point> next;
    if (m_rebootAt != SimClock::time_point{}) {
        next = m_rebootAt;
    }
    if (m_receiver && !m_receiver->IsComplete() &&
        (!next || m_transferSeen + m_timings.transferIdle < *next)) {
        next = m_transferSeen + m_timings.transferIdle;
    }
    if (m_state != State::Running && m_restartEnds != SimClock::time_point{}) {
        if (!next || m_restartEnds < *next) {
            next = m_restartEnds;
        }
    }
    return next;
}

}  // namespace plinvar
