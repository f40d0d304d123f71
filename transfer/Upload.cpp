#include "transfer/Upload.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/StopSignal.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kProgressInterval{100};

std::string SystemErrorText(int error) {
    return std::strerror(error);
}

milliseconds TimeLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds{0});
}

// Passes the machine's block count on, no more than ten times a second.
class ProgressThrottle {
public:
    explicit ProgressThrottle(const UploadProgress& progress) : m_progress(progress) {}

    void Update(std::int32_t begun, std::int32_t total, bool last = false) {
        if (!m_progress || begun == m_reported) {
            return;
        }
        const auto now = Clock::now();
        if (last || begun == 1 || begun == total || now - m_reportedAt >= kProgressInterval) {
            m_reported = begun;
            m_reportedAt = now;
            m_progress(begun, total, false);
        }
    }

    // The device acknowledged the last block: said at once, before the socket is closed.
    void Whole(std::int32_t total) {
        if (m_progress) {
            m_progress(total, total, true);
        }
    }

private:
    const UploadProgress& m_progress;
    std::int32_t m_reported = 0;
    Clock::time_point m_reportedAt{};
};

}  // namespace

UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& device,
                     std::string_view fileName, const UploadTiming& timing,
                     const UploadProgress& progress, const StopSignal& stop) {
    if (const auto refusal = CheckUpload(image.size(), fileName, timing.options)) {
        return {refusal->result, {}};
    }
    UdpSocket socket;
    if (!StartSocketLayer()) {
        return {UploadResult::LocalError, {}, SystemErrorText(errno)};
    }
    if (!socket.Open()) {
        const int error = errno;
        StopSocketLayer();
        return {UploadResult::LocalError, {}, SystemErrorText(error)};
    }

    TftpWriteMachine machine(image, fileName, UdpEndpoint{htonl(device.value), timing.port},
                             timing);
    ProgressThrottle throttle(progress);
    // Sized for a whole DATA packet, so that nothing a peer sends overflows; the machine
    // reads only as much of an answer as it wants.
    std::array<unsigned char, tftp::kMaxDataPacket> answer{};
    Clock::time_point sentAt = Clock::now();
    Clock::time_point deadline = sentAt;
    UploadOutcome outcome;
    std::vector<UdpPieces> pieces;

    for (TftpStep step = machine.Start();;) {
        if (step.newTransfer && !socket.Open()) {
            outcome = {UploadResult::LocalError, {}, SystemErrorText(errno)};
            break;
        }
        // A refused send is an unanswered attempt like a lost one; the wait keeps the pace.
        if (!step.send.empty()) {
            socket.SendTo(step.send.data(), step.send.size(), step.sendTo);
        }
        if (!step.data.empty()) {
            pieces.clear();
            for (const tftp::DataPacket& packet : step.data) {
                pieces.push_back({packet.header, packet.data});
            }
            socket.SendBatch(pieces, step.sendTo);
        }
        if (step.wait) {
            sentAt = Clock::now();
            deadline = sentAt + *step.wait;
        }
        throttle.Update(machine.BlocksBegun(), machine.BlockTotal(), step.result.has_value());
        if (step.result) {
            if (*step.result == UploadResult::Ok) {
                throttle.Whole(machine.BlockTotal());
            }
            outcome = {*step.result, machine.DeviceMessage()};
            break;
        }

        const WaitOutcome waited = socket.WaitReadable(TimeLeft(deadline), &stop);
        if (waited == WaitOutcome::Stopped) {
            outcome = {UploadResult::Stopped, {}};
            break;
        }
        if (waited == WaitOutcome::TimedOut) {
            step = machine.OnTimeout();
            continue;
        }
        UdpEndpoint from;
        const std::ptrdiff_t got = waited == WaitOutcome::Ready
                                       ? socket.ReceiveFrom(answer.data(), answer.size(), &from)
                                       : -1;
        if (got < 0) {
            // Usually an ICMP error. It counts as no answer, but the attempt still takes its
            // whole time: resending at once would spend every attempt within a millisecond.
            socket.TakePendingError();
            if (!stop.SleepFor(TimeLeft(deadline))) {
                outcome = {UploadResult::Stopped, {}};
                break;
            }
            step = machine.OnTimeout();
            continue;
        }
        step = machine.OnDatagram(from, std::span<const unsigned char>(answer.data(), got),
                                  std::chrono::duration_cast<milliseconds>(Clock::now() - sentAt));
    }
    socket.Close();
    StopSocketLayer();
    return outcome;
}

}  // namespace plinvar
