#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "devices/DeviceList.h"
#include "report/RunReport.h"
#include "run/RunPolicy.h"
#include "transfer/FirmwareImage.h"
#include "transfer/UploadResult.h"

namespace plinvar {

// The header of a run's record, the same from both front ends: the program, the start, the
// image (its file's name and SHA-256), the settings that change what is done (set ones only,
// but for the devices at once and skip-current) and the list's skipped lines by number and
// reason. A repeated address is not among them: its device is listed and its credentials
// apply. The record says the run has not ended until RunRecordEnded.
ReportRun RunRecordHeader(std::string program, std::chrono::system_clock::time_point started,
                          const std::string& imagePath, const FirmwareImage& image,
                          const RunPolicy& policy, const std::vector<SkippedLine>& skipped);

// The run ended with this exit status.
void RunRecordEnded(ReportRun& run, std::chrono::system_clock::time_point ended, int exitStatus);

}  // namespace plinvar
