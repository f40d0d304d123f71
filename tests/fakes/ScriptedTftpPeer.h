#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/StopSignal.h"
#include "platform/UdpSocket.h"

namespace plinvar::test {

// One datagram the peer received, in arrival order.
struct PeerDatagram {
    enum class Port { Listen, Transfer, Foreign };
    Port port = Port::Listen;
    UdpEndpoint from;
    std::vector<unsigned char> bytes;
    std::chrono::steady_clock::time_point when;
    int seen = 0;  // how many datagrams with this opcode and number arrived so far, this one too

    std::uint16_t Opcode() const;
    std::uint16_t Number() const;  // bytes 2 and 3: a block number or an error code
};

// A TFTP device on loopback, run on a thread of the test: a listen port (where the write
// request goes), a transfer port (where it answers from by default) and a socket on another
// address that plays a foreign host. A script decides how each datagram is answered; every
// datagram is kept so tests can check bytes and counts.
class ScriptedTftpPeer {
public:
    // Ways to answer, handed to the script for each datagram. Answers go to whoever sent the
    // last write request.
    class Replies {
    public:
        void FromTransferPort(const std::vector<unsigned char>& bytes);
        void FromListenPort(const std::vector<unsigned char>& bytes);
        void FromForeignHost(const std::vector<unsigned char>& bytes);
        // From now on datagrams from the client to the transfer port draw an ICMP port
        // unreachable, while the port can still send. Refusing before the last answer leaves
        // no moment in which the client's next datagram could still be taken in.
        void RefuseOnTransferPort();

    private:
        friend class ScriptedTftpPeer;
        explicit Replies(ScriptedTftpPeer& peer) : m_peer(peer) {}
        ScriptedTftpPeer& m_peer;
    };
    using Script = std::function<void(const PeerDatagram&, Replies&)>;

    // Acknowledges the write request (block 0) from the transfer port and every DATA block.
    static void AcknowledgeAll(const PeerDatagram& datagram, Replies& replies);

    static std::vector<unsigned char> Packet(std::uint16_t opcode, std::uint16_t number);
    static std::vector<unsigned char> Ack(std::uint16_t block) { return Packet(4, block); }
    static std::vector<unsigned char> Error(std::uint16_t code, const std::string& message);

    ScriptedTftpPeer() = default;
    ~ScriptedTftpPeer();
    ScriptedTftpPeer(const ScriptedTftpPeer&) = delete;
    ScriptedTftpPeer& operator=(const ScriptedTftpPeer&) = delete;

    // Binds address:any port (and foreignAddress:any port) and starts answering.
    bool Start(const std::string& address, const std::string& foreignAddress, Script script);
    // Ends the thread, then takes in what is still queued, so that after Stop the record
    // holds every datagram the client sent.
    void Stop();

    std::uint16_t ListenPort() const { return m_listenEndpoint.port; }
    UdpEndpoint TransferEndpoint() const { return m_transferEndpoint; }
    std::vector<PeerDatagram> Received() const;

private:
    void Run();
    bool Take(UdpSocket& socket, PeerDatagram::Port port, bool answer);

    UdpSocket m_listen;
    UdpSocket m_transfer;
    UdpSocket m_foreign;
    UdpEndpoint m_listenEndpoint;
    UdpEndpoint m_transferEndpoint;
    UdpEndpoint m_client;
    Script m_script;
    StopSignal m_stop;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<PeerDatagram> m_received;
    std::map<std::uint32_t, int> m_seen;  // opcode << 16 | number
};

}  // namespace plinvar::test
