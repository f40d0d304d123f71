#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UdpSocket.h"
#include "transfer/TftpPackets.h"
#include "transfer/UploadResult.h"

namespace plinvar {

// What the socket loop does next after the machine took an event.
struct TftpStep {
    std::span<const unsigned char> send;  // a datagram for `sendTo`; empty: nothing to send
    UdpEndpoint sendTo;
    // A new wait from now (the send starts an attempt); none: the current wait goes on.
    std::optional<std::chrono::milliseconds> wait;
    std::optional<UploadResult> result;  // set: the upload is over
};

// The client side of one TFTP write (RFC 1350, octet mode), one block in flight, as a state
// machine without I/O or clock: the socket loop feeds it datagrams and time-outs and carries
// out the steps it returns. The image and the name must outlive it.
//
// Rules devices rely on: the write request waits 6 s in all and is sent again each 2 s;
// each block is sent up to 7 times, 2 s apart; only an ACK with the block's number
// acknowledges it; when the image is a whole number of blocks, the empty DATA that ends the
// transfer is a block like any other; after a short last block the empty DATA follows once,
// unacknowledged; a block given up is followed by the "timeout on receive" ERROR alone.
class TftpWriteMachine {
public:
    // The image must hold from kSmallestImage to kLargestImage bytes and the name must fit
    // the write request (see CheckUpload).
    TftpWriteMachine(std::span<const unsigned char> image, std::string_view fileName,
                     UdpEndpoint device, const UploadTiming& timing);

    TftpStep Start();
    // A datagram as read (already cut to the socket loop's buffer); `sinceSend` is the time
    // since the last send of the current block or request.
    TftpStep OnDatagram(const UdpEndpoint& from, std::span<const unsigned char> datagram,
                        std::chrono::milliseconds sinceSend);
    // The current wait ran out.
    TftpStep OnTimeout();

    // Data blocks sent at least once, and their number; the empty end block is not counted.
    std::int32_t BlocksBegun() const { return m_blocksBegun; }
    std::int32_t BlockTotal() const { return m_blockTotal; }
    const std::string& DeviceMessage() const { return m_deviceMessage; }
    // Where the data goes: the port that accepted the write request.
    const UdpEndpoint& Peer() const { return m_peer; }

private:
    enum class State { Requesting, Sending, Done };

    TftpStep SendRequest();
    TftpStep SendBlock();
    TftpStep Acknowledged();
    TftpStep Finish(UploadResult result);
    TftpStep OnRequestAnswer(const UdpEndpoint& from, std::span<const unsigned char> datagram);
    TftpStep OnBlockAnswer(const UdpEndpoint& from, std::span<const unsigned char> datagram,
                           std::chrono::milliseconds sinceSend);

    std::span<const unsigned char> m_image;
    std::vector<unsigned char> m_request;
    UploadTiming m_timing;
    UdpEndpoint m_device;
    UdpEndpoint m_peer;
    State m_state = State::Requesting;
    int m_requestSends = 0;
    int m_requestSendsAllowed = 1;
    std::uint16_t m_block = 0;      // the block in flight
    std::uint16_t m_lastBlock = 0;  // the block that ends the transfer
    int m_sends = 0;                // sends of the block in flight
    std::int32_t m_blocksBegun = 0;
    std::int32_t m_blockTotal = 0;
    std::string m_deviceMessage;
    std::array<unsigned char, tftp::kMaxDataPacket> m_packet{};
    std::size_t m_packetSize = 0;
    std::vector<unsigned char> m_outOfBand;  // an ERROR for the device or a stranger
};

// The upload's checks on its input, before anything is sent: none when fit.
std::optional<UploadResult> CheckUpload(std::size_t imageSize, std::string_view fileName);

}  // namespace plinvar
