/*
 * Plays the device side of a TFTP upload with three UDP sockets: one to listen, one for the
 * transfer and one on a foreign address. A thread waits on them, and Take records each datagram
 * and hands it to the script, which answers through Replies. Replies go to the sender of the
 * latest write request. Stop joins the thread and then records what is still queued, so Received
 * is complete only after it.
 */
#include "fakes/ScriptedTftpPeer.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "devices/DeviceAddress.h"

namespace plinvar::test {

std::uint16_t PeerDatagram::Opcode() const {
    // Big-endian, as TFTP sends it. A datagram too short for the field gives 0, which is no TFTP
    // opcode.
    return bytes.size() >= 2 ? static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]) : 0;
}

std::uint16_t PeerDatagram::Number() const {
    return bytes.size() >= 4 ? static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]) : 0;
}

void ScriptedTftpPeer::Replies::FromTransferPort(const std::vector<unsigned char>& bytes) {
    m_peer.m_transfer.SendTo(bytes.data(), bytes.size(), m_peer.m_client);
}

void ScriptedTftpPeer::Replies::FromListenPort(const std::vector<unsigned char>& bytes) {
    m_peer.m_listen.SendTo(bytes.data(), bytes.size(), m_peer.m_client);
}

void ScriptedTftpPeer::Replies::FromForeignHost(const std::vector<unsigned char>& bytes) {
    m_peer.m_foreign.SendTo(bytes.data(), bytes.size(), m_peer.m_client);
}

void ScriptedTftpPeer::Replies::RefuseOnTransferPort() {
    // A connected UDP socket takes datagrams only from its remote end; for everyone else the
    // port looks closed.
    m_peer.m_transfer.Connect(m_peer.m_foreign.LocalEndpoint().value_or(UdpEndpoint{}));
}

void ScriptedTftpPeer::AcknowledgeAll(const PeerDatagram& datagram, Replies& replies) {
    // A write request (2) is accepted with ACK 0 and a data block (3) with its own number, without
    // checking the order, so repeated blocks are acknowledged again. Other opcodes get no reply.
    if (datagram.Opcode() == 2) {
        replies.FromTransferPort(Ack(0));
    } else if (datagram.Opcode() == 3) {
        replies.FromTransferPort(Ack(datagram.Number()));
    }
}

std::vector<unsigned char> ScriptedTftpPeer::Packet(std::uint16_t opcode, std::uint16_t number) {
    // High byte first: opcode 4 with number 258 becomes 00 04 01 02.
    return {static_cast<unsigned char>(opcode >> 8), static_cast<unsigned char>(opcode),
            static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number)};
}

std::vector<unsigned char> ScriptedTftpPeer::Error(std::uint16_t code, const std::string& message) {
    // Sized once and filled in: GCC 12 at -O2 and above misreads growing a 4-byte vector
    // with insert() as an out-of-bounds copy (-Warray-bounds).
    const std::vector<unsigned char> header = Packet(5, code);
    // The extra byte is the zero that ends the message. Code 1 with "no" gives seven bytes: 00 05
    // 00 01 6E 6F 00.
    std::vector<unsigned char> packet(header.size() + message.size() + 1, 0);
    std::copy(header.begin(), header.end(), packet.begin());
    std::copy(message.begin(), message.end(),
              packet.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return packet;
}

ScriptedTftpPeer::~ScriptedTftpPeer() {
    Stop();
}

bool ScriptedTftpPeer::Start(const std::string& address, const std::string& foreignAddress,
                             Script script) {
    // Only the device list's one address form, so a mistyped address never turns into the
    // broadcast address.
    const auto local = ParseDeviceAddress(address);
    const auto foreign = ParseDeviceAddress(foreignAddress);
    if (!local || !foreign || !m_listen.Open() || !m_transfer.Open() || !m_foreign.Open() ||
        !m_listen.Bind(DeviceEndpoint(*local, 0)) || !m_transfer.Bind(DeviceEndpoint(*local, 0)) ||
        !m_foreign.Bind(DeviceEndpoint(*foreign, 0))) {
        return false;
    }
    m_listenEndpoint = m_listen.LocalEndpoint().value_or(UdpEndpoint{});
    m_transferEndpoint = m_transfer.LocalEndpoint().value_or(UdpEndpoint{});
    // The endpoints and the script must be in place before the thread starts, since Run calls the
    // script as soon as a datagram arrives.
    m_script = std::move(script);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ScriptedTftpPeer::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    // The join has to come before the draining, so that just one thread reads the sockets. The
    // drain passes false for answer: late datagrams are recorded, but the script no longer runs.
    // It ends when none of the three sockets has anything left.
    m_stop.Raise();
    m_thread.join();
    // Loopback delivers at once: whatever the client sent before now is queued here.
    while (Take(m_listen, PeerDatagram::Port::Listen, false) ||
           Take(m_transfer, PeerDatagram::Port::Transfer, false) ||
           Take(m_foreign, PeerDatagram::Port::Foreign, false)) {
    }
}

std::vector<PeerDatagram> ScriptedTftpPeer::Received() const {
    const std::lock_guard lock(m_mutex);
    return m_received;
}

bool ScriptedTftpPeer::Take(UdpSocket& socket, PeerDatagram::Port port, bool answer) {
    if (!socket.IsOpen()) {
        return false;
    }
    std::array<unsigned char, 2048> buffer;
    PeerDatagram datagram;
    const std::ptrdiff_t got = socket.ReceiveNow(buffer.data(), buffer.size(), &datagram.from);
    // Only a negative result means that nothing was taken. An empty datagram gives 0 and is
    // recorded like the others.
    if (got < 0) {
        return false;
    }
    datagram.port = port;
    datagram.bytes.assign(buffer.begin(), buffer.begin() + got);
    datagram.when = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(m_mutex);
        // Counts repeats by opcode and number together: the second data block 5 has the key
        // 0x00030005 and gets seen = 2. A script can use this to treat a retransmission
        // differently.
        datagram.seen =
            ++m_seen[static_cast<std::uint32_t>(datagram.Opcode()) << 16 | datagram.Number()];
        m_received.push_back(datagram);
    }
    if (answer) {
        // The client is set before the script runs, so the first reply already reaches the new
        // sender. The lock is released by then, so a script may call Received().
        if (datagram.Opcode() == 2) {
            m_client = datagram.from;
        }
        Replies replies(*this);
        m_script(datagram, replies);
    }
    return true;
}

void ScriptedTftpPeer::Run() {
    for (;;) {
        std::array<pollfd, 4> fds = {{{m_listen.Descriptor(), POLLIN, 0},
                                      {m_transfer.Descriptor(), POLLIN, 0},
                                      {m_foreign.Descriptor(), POLLIN, 0},
                                      {m_stop.WakeDescriptor(), POLLIN, 0}}};
        // poll skips negative descriptors, so without a wake descriptor nothing would end an
        // endless wait. The 20 ms timeout then lets the loop check the stop signal regularly.
        if (::poll(fds.data(), fds.size(), m_stop.WakeDescriptor() < 0 ? 20 : -1) < 0 &&
            errno != EINTR) {
            return;
        }
        // Checked before the sockets are read, so datagrams that arrive with the stop stay queued
        // for Stop to record unanswered.
        if (m_stop.IsRaised()) {
            return;
        }
        // At most one datagram is taken per socket and round. What remains makes the next poll
        // return at once. The listening socket comes first, so a waiting write request sets the
        // client before transfer data is answered.
        Take(m_listen, PeerDatagram::Port::Listen, true);
        Take(m_transfer, PeerDatagram::Port::Transfer, true);
        Take(m_foreign, PeerDatagram::Port::Foreign, true);
    }
}

}  // namespace plinvar::test
