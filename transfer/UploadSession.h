#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UdpSocket.h"

namespace plinvar {

class StopSignal;

// Results of the upload operations. The first five are what the run has always acted on;
// the others refuse bad input before anything is sent or report an ending the device did
// not confirm.
enum UploadResult : std::int32_t {
    UPLOAD_OK = -1,
    UPLOAD_TOO_SHORT = 0,
    UPLOAD_REJECTED = 5,
    UPLOAD_NO_REPLY = 9,
    UPLOAD_PEER_ERROR = 4112,
    UPLOAD_TIMED_OUT = 4113,      // a block stayed unacknowledged after its last send
    UPLOAD_FILE_ERROR = 4114,     // the image could not be opened or read
    UPLOAD_TOO_LARGE = 4115,      // the image needs block numbers above 32,767
    UPLOAD_NAME_TOO_LONG = 4116,  // the file name does not fit the write request
    UPLOAD_STOPPED = 4117,        // the run's stop signal ended a wait
};

// How long the upload waits and where it sends; tests shorten the waits.
struct UploadTiming {
    std::chrono::milliseconds requestWait{6000};  // for the answer to the write request
    std::chrono::milliseconds blockWait{2000};    // after each send of a block
    int sendsPerBlock = 7;                        // first send and resends
    std::uint16_t port = 69;                      // where the write request goes
};

// The state of one run's uploads, reused for each device. Only the upload writes the two
// counters; the progress display reads them from its own thread.
struct UploadSession {
    std::atomic<std::int32_t> blockTotal{0};
    std::atomic<std::int32_t> blocksSent{0};
    // The device's own ERROR message: set when it refuses the write request or ends the
    // transfer with an ERROR; never cleared otherwise. Shown as it came, so it must never be
    // used as a format.
    std::string errorText;
    std::int32_t addressLength = 16;
    UdpSocket socket;
    // The device's address and port 69 until it answers the write request; then the
    // address and port the answer came from (the device's transfer port).
    UdpEndpoint peer;
    std::vector<unsigned char> image;
    UploadTiming timing;
    const StopSignal* stop = nullptr;
};

// Reads the whole image into the session, sets blockTotal and sets blocksSent to 0. Nothing
// is sent. UPLOAD_OK, UPLOAD_FILE_ERROR or UPLOAD_TOO_LARGE (the session then holds no image
// and a block total of 0).
std::int32_t PrepareUpload(UploadSession& session, const std::string& imagePath);

// Opens the session's socket and aims it at address:timing.port (dotted decimal only). False
// when it cannot; SendWriteRequest then returns UPLOAD_NO_REPLY.
bool OpenUploadSocket(UploadSession& session, const std::string& address);

// Sends the write request and waits for the device's answer. UPLOAD_OK (the peer is now the
// device's transfer port), UPLOAD_REJECTED (errorText holds the device's message),
// UPLOAD_NO_REPLY, UPLOAD_NAME_TOO_LONG (nothing sent) or UPLOAD_STOPPED.
std::int32_t SendWriteRequest(UploadSession& session, const std::string& fileName);

// Sends the prepared image block by block, one block in flight. UPLOAD_OK, UPLOAD_TOO_SHORT
// (image below one block: nothing sent), UPLOAD_PEER_ERROR (errorText holds the message),
// UPLOAD_TIMED_OUT (a block went unanswered: the timeout ERROR and the end packet were sent)
// or UPLOAD_STOPPED (nothing more is sent).
std::int32_t SendImage(UploadSession& session);

// Tells the peer, once, that the client gives up.
void SendTimeoutError(UploadSession& session);

// Throws away every datagram already waiting, without waiting for more.
void DrainSocket(UdpSocket& socket);

void CloseUploadSocket(UploadSession& session);

}  // namespace plinvar
