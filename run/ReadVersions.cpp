/*
 * Reads the versions of a device list on several threads and hands the answers over in list order.
 * Each lane makes its own services, takes the next row from a shared counter and parks its answer
 * in the waiting vector under the mutex; whichever lane fills the gap at handedOver passes on the
 * finished stretch of rows. A last pass after the threads hands over what a stop left behind gaps.
 */
#include "run/ReadVersions.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/StopSignal.h"
#include "run/JudgeVersionAnswer.h"
#include "run/RunOnThreads.h"

namespace plinvar {

VersionState InventoryStateOf(const VersionRead& read, const std::optional<std::string>& expected) {
    if (!read.localError.empty()) {
        return VersionState::LocalError;
    }
    return StateOfVersion(read.version, expected, read.refusal != SnmpRefusal::None);
}

int ReadVersionsInListOrder(const std::vector<Device>& devices, int lanes,
                            const DeviceServicesFactory& makeServices, bool askModel,
                            const StopSignal& stop,
                            const std::function<void(const VersionRead&)>& ready,
                            const std::function<void(int read)>& progress) {
    const int count = static_cast<int>(devices.size());
    std::atomic<int> nextRow{0};
    std::mutex mutex;
    // Answers that wait for an earlier row; guarded by `mutex`, as are the two counts.
    std::vector<std::optional<VersionRead>> waiting(devices.size());
    int handedOver = 0;
    int read = 0;
    auto lane = [&] {
        const std::unique_ptr<DeviceServices> services = makeServices();
        // The atomic increment gives each row to one lane; every lane's final increment may carry
        // the counter past count, which the bound check absorbs.
        for (int row = nextRow++; row < count && !stop.IsRaised(); row = nextRow++) {
            const Device& device = devices[static_cast<std::size_t>(row)];
            VersionRead answer;
            answer.row = row;
            answer.askedAt = std::chrono::system_clock::now();
            VersionReading reading =
                askModel ? services->ReadVersionAndModel(device.address, device.credentials, stop)
                         : services->ReadFirmwareVersion(device.address, device.credentials, stop);
            if (stop.IsRaised()) {
                return;  // a query cut short says nothing of the device
            }
            if (reading.version) {
                answer.version = TrimLineFeeds(*reading.version);
            }
            answer.localError = std::move(reading.localError);
            answer.refusal = reading.refusal;
            answer.model = std::move(reading.model);
            answer.answeredAt = std::chrono::system_clock::now();
            std::lock_guard lock(mutex);
            waiting[static_cast<std::size_t>(row)] = std::move(answer);
            ++read;
            // If rows 1 and 2 finish first, they wait; row 0 then releases all three in one pass.
            // The callbacks run under the mutex, so a slow one holds back the other lanes.
            for (; handedOver < count && waiting[static_cast<std::size_t>(handedOver)];
                 ++handedOver) {
                ready(*waiting[static_cast<std::size_t>(handedOver)]);
                waiting[static_cast<std::size_t>(handedOver)].reset();
            }
            if (progress) {
                progress(read);
            }
        }
    };
    // At least one lane even for an empty list, which keeps clamp's upper bound from falling below
    // its lower one.
    RunOnThreads(std::clamp(lanes, 1, std::max(count, 1)), lane);
    // Stopped: what was read is still worth showing, past the rows left unread.
    int given = handedOver;
    for (std::size_t row = static_cast<std::size_t>(handedOver); row < waiting.size(); ++row) {
        if (waiting[row]) {
            ready(*waiting[row]);
            ++given;
        }
    }
    return given;
}

}  // namespace plinvar
