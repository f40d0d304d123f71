#pragma once

#include <optional>
#include <string>

#include "devices/Device.h"
#include "report/RunReport.h"
#include "run/DevicePlan.h"
#include "run/ReadVersions.h"
#include "run/RunPolicy.h"

namespace plinvar {

// The words of the passes that read versions and write nothing to any device: the plan (what
// a run would do to each device) and the inventory (what each device runs). Versions and
// models come in as they may be shown (masked); everything else is cleaned here.

// One device's plan: "would upgrade, reports 1.0", "unreachable: ...". `skipSetting` names,
// in the front end's words, the setting that would leave a device already current.
std::string PlanWords(const DevicePlan& planned, const VersionRead& read,
                      const std::string& shownVersion, const std::string& shownModel,
                      const RunPolicy& policy, const std::string& skipSetting);
// "2 would upgrade, 1 already current, 0 unreachable", and the rarer plans when there are any.
std::string PlanCountsWords(const PlanCounts& counts);

// One device's inventory line: its version, "(current)" or "(not 2.0)" against `expected`,
// or "N/A (why)".
std::string InventoryWords(VersionState state, const VersionRead& read,
                           const std::optional<std::string>& shownVersion,
                           const std::optional<std::string>& expected);
// "3 versions read, 1 without answer", or with an expected version "2 current (2.0), 1 on
// another version, 0 without answer".
std::string InventoryCountsWords(const InventoryCounts& counts,
                                 const std::optional<std::string>& expected);
// An inventory's report entry for a listed device not read (yet).
ReportEntry InventoryEntry(const Device& device);
// Fills in what the device's answer says: state, version, reason, times.
void NoteInventoryRead(ReportEntry& entry, VersionState state, const VersionRead& read,
                       const std::optional<std::string>& shownVersion,
                       const std::optional<std::string>& expected);

// The end of a pass: "3 devices: <counts>", with ", 2 not read" when it was stopped.
std::string ReadCountLine(int devices, const std::string& counts, int unread);

}  // namespace plinvar
