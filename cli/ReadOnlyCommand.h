#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/JsonLine.h"
#include "cli/ReadingProgress.h"
#include "devices/Device.h"
#include "devices/DeviceList.h"
#include "run/ReadVersions.h"
#include "text/CredentialMask.h"

namespace plinvar {

class Interrupt;

// What one read-only command (the inventory, the dry run) makes of the versions it reads;
// everything else they share: the order, the progress line, the JSON events or the lines of
// words, the end and the exit status.
class ReadOnlyJudge {
public:
    virtual ~ReadOnlyJudge() = default;
    // The name of the JSON event per device: "version", "plan".
    virtual const char* EventName() const = 0;
    // Whether each device's model is read with its version (the same request).
    virtual bool AsksModel() const { return false; }
    // Takes in one device's answer (`shown`: its version as it may be shown) and says it: the
    // JSON event's own fields after the device's, and the words of its line.
    virtual void Judge(const VersionRead& read, const std::optional<std::string>& shown,
                       JsonLine& event, std::string& words) = 0;
    // Every device read as the operator would wish: the exit status is then 0.
    virtual bool Complete() const = 0;
    // Called after the last answer, before the end is told; false when what the command must
    // leave behind (a report) is not there, which makes its exit status 1.
    virtual bool Finish() { return true; }
    // The end event's counts.
    virtual void AddCounts(JsonLine& end) const = 0;
    // The end line's counts, after "3 devices: ".
    virtual std::string CountsWords() const = 0;
    // Said after the counts and the devices not read: "; dry run, nothing written".
    virtual std::string EndNote() const { return {}; }
};

// Reads the version of every device (in list order, `options.policy.parallel` at once,
// through the run's own services from `makeServices`), has `judge` judge each answer, tells it, and
// tells the end; returns the exit status: 128 + the signal that stopped it, else 0 when `judge`
// finds the whole list read as wished, else 1.
int RunReadOnlyCommand(const std::vector<Device>& devices, const std::vector<SkippedLine>& skipped,
                       const CredentialMask& shown, ReadOnlyJudge& judge, const CliOptions& options,
                       const Console& console, const Interrupt& interrupt,
                       const DeviceServicesFactory& makeServices);

}  // namespace plinvar
