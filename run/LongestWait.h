#pragma once

#include <chrono>
#include <optional>

#include "probes/QueryFirmwareVersion.h"
#include "run/DeviceState.h"
#include "run/RunTiming.h"

namespace plinvar {

// The longest a device holds its lane after its image went through, with a run's settings:
// the restart watch, then the version queries of the response wait, each query with all its
// resends. A device that never comes back costs all of it, unless its turn's time limit ends
// it sooner.
struct LongestWait {
    // The echo watch (each attempt may ask the version too, and the last one may begin just
    // before the watch's limit), or the fixed wait when echo cannot be used.
    std::chrono::milliseconds restartWatch{0};
    // Every version query of the response wait unanswered, each followed by its pause.
    std::chrono::milliseconds responseWait{0};
    std::optional<std::chrono::milliseconds> deviceTimeout;

    // Both waits, cut at the device's time limit.
    std::chrono::milliseconds Total() const;
};

LongestWait LongestWaitAfterUpload(const RunTiming& timing, const VersionQuerySettings& query,
                                   std::optional<std::chrono::milliseconds> deviceTimeout,
                                   bool echoAvailable);

// The room an upload is given when a turn is planned: the write request's answer and the
// data of an image up to a few megabytes over a slow link with some resends. An upload has no
// bound of its own short of 14 s a block, so this is a planning figure, not a limit.
inline constexpr std::chrono::minutes kUploadRoom{5};

// The longest one device's turn can last from its taking up: its first version query with
// every send unanswered, the upload's room and the longest wait after the upload, cut at the
// device's time limit. A maintenance window takes up no device whose turn could outlast it.
std::chrono::milliseconds LongestTurn(const RunTiming& timing, const VersionQuerySettings& query,
                                      std::optional<std::chrono::milliseconds> deviceTimeout,
                                      bool echoAvailable);

// How much of the longest wait a device may still take at `now` (the run's clock): none while
// it is not waiting after its upload.
std::optional<std::chrono::milliseconds> WaitLeft(const LongestWait& longest,
                                                  const DeviceState& device,
                                                  std::chrono::milliseconds now);

}  // namespace plinvar
