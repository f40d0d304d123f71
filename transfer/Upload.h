#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "devices/DeviceAddress.h"
#include "platform/UdpSocket.h"
#include "transfer/UploadResult.h"

namespace plinvar {

class StopSignal;

// Told how far an upload is: data blocks sent at least once, of how many. Called on the
// upload's thread, at most ten times a second besides the first block, the last block and
// where the upload ended. `whole` is true on one last call, made as soon as the device
// acknowledged the last block: from then on it holds the whole image, whatever comes next.
using UploadProgress =
    std::function<void(std::int32_t blocksBegun, std::int32_t blockTotal, bool whole)>;

// Writes `image` to the device as `fileName` by a TFTP write request to
// device:timing.port, and returns once the transfer ended, failed or was stopped.
// Bad input (see CheckUpload) is refused before anything is sent.
UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& device,
                     std::string_view fileName, const UploadTiming& timing,
                     const UploadProgress& progress, const StopSignal& stop);

}  // namespace plinvar
