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
#include "transfer/FirmwareImage.h"
#include "transfer/TftpPackets.h"
#include "transfer/UploadResult.h"

namespace plinvar {

// What the socket loop does next after the machine took an event.
struct TftpStep {
    std::span<const unsigned char> send;  // a datagram for `sendTo`; empty: nothing to send
    // DATA packets for `sendTo`, in order, sent as fast as the socket takes them; never
    // together with `send`.
    std::span<const tftp::DataPacket> data;
    UdpEndpoint sendTo;
    // A new wait from now (the send starts an attempt); none: the current wait goes on.
    std::optional<std::chrono::milliseconds> wait;
    std::optional<UploadResult> result;  // set: the upload is over
    // Send `send` from a fresh socket: the write request asked again as a new transfer
    // (RFC 1350: a new transfer ID), after the device refused the options.
    bool newTransfer = false;
};

// The client side of one TFTP write (RFC 1350, octet mode), as a state machine without I/O
// or clock: the socket loop feeds it datagrams and time-outs and carries out the steps it
// returns. The image and the name must outlive it.
//
// Rules devices rely on: the write request waits 6 s in all and is sent again each 2 s;
// each block is sent up to 7 times, 2 s apart; only an ACK with the block's number
// acknowledges it; when the image is a whole number of blocks, the empty DATA that ends the
// transfer is a block like any other; after a short last block the empty DATA follows once,
// unacknowledged; a block given up is followed by the "timeout on receive" ERROR alone.
//
// Options (timing.options; RFC 2347, 2348, 2349, 7440) go in the write request. An OACK
// sets what the device accepted, which may be lower than asked but never higher: a raised
// value, an option not asked for, a malformed OACK or a block size that would need block
// numbers above 32,767 ends the upload (BadOptionAnswer) with ERROR 8 to the device. ACK 0
// to an option request means plain RFC 1350 in the same transfer; ERROR 8 to it means the
// request is asked once more without options, as a new transfer. With a window of W
// blocks, up to W blocks go out and then the machine waits: an ACK of block n acknowledges
// every block up to n (RFC 7440). An ACK inside the window slides it on (the blocks that
// enter it go out; those in flight are not sent again, as the ACK may answer a duplicate);
// the same ACK twice more (the device drops the blocks behind a gap, acknowledging each),
// or a time-out, sends the window again from the block after the last acknowledged; the
// former only once until all sent is acknowledged. The rules above hold per window: its
// first block's sends count, and an ACK of the block already acknowledged otherwise resends
// only when it comes late (a duplicate right behind a send does not). With the default
// window of 1 this is exactly the plain exchange.
class TftpWriteMachine {
public:
    // The image must pass CheckUpload with timing.options.
    TftpWriteMachine(std::span<const unsigned char> image, std::string_view fileName,
                     UdpEndpoint device, const UploadTiming& timing);

    TftpStep Start();
    // A datagram as read (already cut to the socket loop's buffer); `sinceSend` is the time
    // since the last send of the current window or request.
    TftpStep OnDatagram(const UdpEndpoint& from, std::span<const unsigned char> datagram,
                        std::chrono::milliseconds sinceSend);
    // The current wait ran out.
    TftpStep OnTimeout();

    // Data blocks sent at least once, and their number; the empty end block is not counted.
    // The total follows the block size the device accepted.
    std::int32_t BlocksBegun() const { return m_blocksBegun; }
    std::int32_t BlockTotal() const { return m_blockTotal; }
    const std::string& DeviceMessage() const { return m_deviceMessage; }
    // Where the data goes: the port that accepted the write request.
    const UdpEndpoint& Peer() const { return m_peer; }
    // What the transfer uses: 512 and 1 unless the device accepted options.
    std::size_t BlockSize() const { return m_blockSize; }
    std::uint32_t WindowSize() const { return m_windowSize; }

private:
    enum class State { Requesting, Sending, Done };

    TftpStep SendRequest();
    TftpStep SendWindow();
    TftpStep SlideWindow();
    TftpStep GoBack();
    TftpStep WindowStep();
    tftp::DataPacket DataOf(std::uint32_t block) const;
    TftpStep Finish(UploadResult result);
    TftpStep RefuseOptions(const UdpEndpoint& to);
    bool TakeOptionAck(std::span<const unsigned char> answer);
    void StartSending(const UdpEndpoint& peer);
    TftpStep OnRequestAnswer(const UdpEndpoint& from, std::span<const unsigned char> datagram);
    TftpStep OnBlockAnswer(const UdpEndpoint& from, std::span<const unsigned char> datagram,
                           std::chrono::milliseconds sinceSend);

    std::span<const unsigned char> m_image;
    std::vector<unsigned char> m_request;
    std::vector<unsigned char> m_plainRequest;  // the fallback after ERROR 8
    UploadTiming m_timing;
    bool m_optionsAsked = false;
    UdpEndpoint m_device;
    UdpEndpoint m_peer;
    State m_state = State::Requesting;
    int m_requestSends = 0;
    int m_requestSendsAllowed = 1;
    std::size_t m_blockSize = tftp::kBlockSize;
    std::uint32_t m_windowSize = 1;
    // Blocks are counted from 1 without wrapping; on the wire they go modulo 65,536.
    std::uint32_t m_acknowledged = 0;  // every block up to this one is acknowledged
    std::uint32_t m_sentUpTo = 0;      // the last block of the window in flight
    std::uint32_t m_lastBlock = 0;     // the block that ends the transfer
    int m_sends = 0;                   // sends of the window in flight
    int m_repeats = 0;                 // ACKs of the last acknowledged block after the first
    bool m_quickResendArmed = true;    // no window sent again since all was acknowledged
    // Blocks sent before the last go-back on an ACK inside the window: an ACK up to here may
    // answer the copies that go-back sent.
    std::uint32_t m_explainedUpTo = 0;
    std::int32_t m_blocksBegun = 0;
    std::int32_t m_blockTotal = 0;
    std::string m_deviceMessage;
    std::vector<tftp::DataPacket> m_window;
    std::vector<unsigned char> m_outOfBand;  // an ERROR for the device or a stranger
};

// The upload's checks on its input, before anything is sent: none when fit. Any options
// keep the plain size limit (kLargestImage); a block size below 512 lowers it, as block
// numbers stay within 32,767 whatever the block size.
struct UploadRefusal {
    UploadResult result;  // ImageTooShort, ImageTooLarge or NameTooLong
    // The limit passed: the smallest or largest image in bytes, or the longest file name.
    std::size_t limit;
};
std::optional<UploadRefusal> CheckUpload(std::size_t imageSize, std::string_view fileName,
                                         const TransferOptions& options = {});

// Why a run cannot send this image with these TFTP options, every device alike: the image's
// own problem (unreadable, too short, too large), or too large for the block size asked for.
struct ImageRefusal {
    ImageProblem problem;
    // TooShort and TooLarge: the smallest or largest image in bytes these options allow.
    std::size_t limit = 0;
};

// The one judgement of an image against a run's TFTP options, made before the run takes up
// any device (the window's Start, plinvar-cli's inputs, UpgradeRun::Start and ReplaceImage).
// None when it can be sent.
std::optional<ImageRefusal> RefuseImage(const FirmwareImage& image, const TransferOptions& options);

}  // namespace plinvar
