#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceList.h"
#include "text/CredentialMask.h"

namespace plinvar {

class StopSignal;

// Loads the device list for a command, telling the operator on `err` about lines that were
// skipped (by number and reason: a line may hold credentials, so it is never repeated), and
// giving them in `skipped` if asked: a command over a list that lost lines is not complete.
// Every credential of the list goes to `shown`, to be masked wherever a device echoes it.
// The list is `text` when given (standard input's), else the file at `path`. None when the
// list cannot be read or holds no device; `err` then says why. `skipped`, if given, receives
// the lines that gave no device, for the run's record. A load that `stop` ends gives none and
// says nothing: the caller tells of the stop.
// Lines that name a profile take it from the credentials file at `credentialsPath` (none when
// empty); a file that cannot be used is an input error before any device.
std::optional<std::vector<Device>> LoadDevicesForCommand(
    const std::string& path, const std::optional<std::string>& text, const std::string& name,
    const std::string& credentialsPath, CredentialMask& shown, std::FILE* err,
    std::vector<SkippedLine>* skipped = nullptr, const StopSignal* stop = nullptr);

// One JSON `skipped_line` event per line on `out`, before any other event: the line's number,
// its reason as a stable name and in words, and for a repeated address the earlier line.
// Nothing of the line's own text: it may hold credentials.
void WriteSkippedLineEvents(const std::vector<SkippedLine>& skipped, std::FILE* out);

// Tells on `err`, at a command's end, which lines of the list `name` gave no device, since
// what was said of them at the start has scrolled away by then.
void TellSkippedLinesAtEnd(const std::vector<SkippedLine>& skipped, const std::string& name,
                           std::FILE* err);

}  // namespace plinvar
