/*
 * Tells which input file, if either, the report path refers to; the image is compared first, so it
 * is the answer if both inputs are one file.
 */
#include "present/ReportOverInput.h"

#include "platform/SameFile.h"

namespace plinvar {

std::optional<RunInputFile> InputUnderReport(const std::string& reportPath,
                                             const std::string& firmwarePath,
                                             const std::string& devicesPath) {
    if (IsSameFile(reportPath, firmwarePath)) {
        return RunInputFile::FirmwareImage;
    }
    if (IsSameFile(reportPath, devicesPath)) {
        return RunInputFile::DeviceList;
    }
    return std::nullopt;
}

}  // namespace plinvar
