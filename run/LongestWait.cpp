/*
 * Adds up worst-case waits from a run's timing and query settings, taking each query and echo as
 * unanswered. LongestWaitAfterUpload builds the restart and response parts, and LongestTurn puts
 * the first query and the upload's room in front of them. WaitLeft then measures how far a device
 * has come through those parts.
 */
#include "run/LongestWait.h"

#include <algorithm>

#include "probes/EchoProbe.h"

namespace plinvar {

namespace {

using std::chrono::milliseconds;

// One query to a silent device: the first send and every resend, each waited out.
milliseconds SilentQuery(const VersionQuerySettings& query) {
    // Retries come on top of the first send: a 2 s timeout with 3 retries makes 4 sends, 8 s.
    return std::chrono::duration_cast<milliseconds>(query.timeout) * (query.retries + 1);
}

}  // namespace

milliseconds LongestWait::Total() const {
    const milliseconds both = restartWatch + responseWait;
    return deviceTimeout ? std::min(both, *deviceTimeout) : both;
}

LongestWait LongestWaitAfterUpload(const RunTiming& timing, const VersionQuerySettings& query,
                                   std::optional<milliseconds> deviceTimeout, bool echoAvailable) {
    LongestWait longest;
    longest.deviceTimeout = deviceTimeout;
    const milliseconds silentQuery = SilentQuery(query);
    if (echoAvailable) {
        // An attempt of a device that is away: its query, its unanswered echo, its pause.
        const milliseconds attempt = silentQuery + EchoProbe{}.timeout + timing.echoPause;
        // With attempts of 5 s, 10 of them and a limit of 30 s, this is the smaller of 50 s and 35
        // s.
        longest.restartWatch =
            std::min(attempt * timing.echoAttempts, timing.restartWatchLimit + attempt);
    } else {
        longest.restartWatch = timing.fixedRestartPause * timing.fixedRestartPauses;
    }
    longest.responseWait = (silentQuery + timing.responsePause) * timing.responseQueries;
    return longest;
}

milliseconds LongestTurn(const RunTiming& timing, const VersionQuerySettings& query,
                         std::optional<milliseconds> deviceTimeout, bool echoAvailable) {
    // No limit is passed here: it counts from the device's taking up, so it cuts the whole sum
    // below.
    const LongestWait after = LongestWaitAfterUpload(timing, query, std::nullopt, echoAvailable);
    const milliseconds whole = SilentQuery(query) + kUploadRoom + after.Total();
    return deviceTimeout ? std::min(whole, *deviceTimeout) : whole;
}

std::optional<milliseconds> WaitLeft(const LongestWait& longest, const DeviceState& device,
                                     milliseconds now) {
    if (device.outcome) {
        return std::nullopt;
    }
    const milliseconds inStage = now - device.stageStartedAt;
    milliseconds left{0};
    if (device.stage == DeviceStage::Restarting) {
        // An overrun watch counts as zero, so it does not shorten the response wait still ahead.
        left = std::max(longest.restartWatch - inStage, milliseconds(0)) + longest.responseWait;
    } else if (device.stage == DeviceStage::WaitingForResponse) {
        left = std::max(longest.responseWait - inStage, milliseconds(0));
    } else {
        return std::nullopt;
    }
    // This limit runs from the device's taking up, not from the start of its stage.
    if (device.timeLimit) {
        left =
            std::min(left, std::max(*device.timeLimit - (now - device.takenAt), milliseconds(0)));
    }
    return left;
}

}  // namespace plinvar
