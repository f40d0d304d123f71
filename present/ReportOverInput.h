#pragma once

#include <optional>
#include <string>

namespace plinvar {

// The files a run is made of, which its results never take the place of: a report is written
// before the first device, so a report over the image would be sent as the firmware.
enum class RunInputFile { FirmwareImage, DeviceList };

// The run's input that a report at `reportPath` would overwrite (the same file by any name);
// none when it is neither. Empty paths name no file.
std::optional<RunInputFile> InputUnderReport(const std::string& reportPath,
                                             const std::string& firmwarePath,
                                             const std::string& devicesPath);

}  // namespace plinvar
