#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace plinvar {

// How one upload ended.
enum class UploadResult {
    Ok,             // every block, and the end of the transfer, was acknowledged
    ImageTooShort,  // below one block: nothing was sent
    ImageTooLarge,  // would need block numbers above 32,767: nothing was sent
    NameTooLong,    // the file name does not fit the write request: nothing was sent
    NoReply,        // the write request went unanswered
    Rejected,       // the device refused the write request with an ERROR
    PeerError,      // the device ended the transfer with an ERROR
    TimedOut,       // a block stayed unacknowledged after its last send
    Stopped,        // the run's stop signal ended a wait; nothing more was sent
    // The device's OACK could not be used: it raised a value asked for, named an option not
    // asked for, or was malformed; the device was sent ERROR 8 and nothing else.
    BadOptionAnswer,
    // This machine could not go on (no socket: too many open files, no memory): the device
    // was not at fault and may not have been reached at all.
    LocalError,
};

struct UploadOutcome {
    UploadResult result = UploadResult::Ok;
    // The device's own ERROR message for Rejected and PeerError, as it came (may be empty).
    std::string deviceMessage;
    // The system's reason for LocalError, in its words.
    std::string localError = {};
};

// The TFTP options asked for in the write request (RFC 2347); none asked, the default, is
// plain RFC 1350. A device may accept lower values, or answer ACK 0 and take none.
struct TransferOptions {
    std::optional<int> blockSize;   // blksize, 8 to 65,464 bytes (RFC 2348)
    std::optional<int> windowSize;  // windowsize, 1 to 65,535 blocks (RFC 7440)
    bool sendSize = false;          // tsize with the image's size (RFC 2349)

    bool Any() const { return blockSize || windowSize || sendSize; }
    friend bool operator==(const TransferOptions&, const TransferOptions&) = default;
};

// How long the upload waits and where it sends; tests shorten the waits.
struct UploadTiming {
    std::chrono::milliseconds requestWait{6000};  // for the answer to the write request
    std::chrono::milliseconds blockWait{2000};    // after each send of a block
    int sendsPerBlock = 7;                        // first send and resends
    std::uint16_t port = 69;                      // where the write request goes
    TransferOptions options;                      // what the write request asks for
};

}  // namespace plinvar
