#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "report/RunReport.h"

namespace plinvar {

// What a retry wave takes from an earlier record (a report, or a run's record in the
// history): the devices it names as not done with success, and every entry, so the new
// record can carry the others over.
struct RetryPlan {
    std::vector<DeviceAddress> toRetry;  // in the record's order, each once
    std::vector<ReportEntry> entries;    // all of them, as read
    std::string name;                    // the record's file name, as carried-over entries say
};

// The plan from the record at `path`; none when it cannot be used, and `error` then says why.
// A code this version does not know counts as no success: that device is retried. An
// inventory is refused: it names no device that failed.
std::optional<RetryPlan> ReadRetryPlan(const std::string& path, std::string& error);

// The devices a retry takes up, the same for every front end.
struct RetrySelection {
    std::vector<Device> devices;         // the listed devices to retry, in list order
    std::vector<DeviceAddress> missing;  // those to retry that the list lacks, in `toRetry`'s order
};

// Devices to retry that the list lacks cannot be run: their credentials are only in a list.
RetrySelection SelectForRetry(const std::vector<Device>& listed,
                              const std::vector<DeviceAddress>& toRetry);

// The record of a retry wave: `earlier`'s order, each device once, this wave's entry where it
// took the device up, else the earlier entry marked as carried over from `earlierName` (it
// keeps its own times, and the name of the record it was first carried from); devices the
// earlier record lacks follow.
std::vector<ReportEntry> CarryOver(const std::vector<ReportEntry>& earlier,
                                   const std::string& earlierName, std::vector<ReportEntry> run);

// "2 devices to retry are not in the device list: 10.0.0.7, 10.0.0.9"
std::string MissingFromListText(const std::vector<DeviceAddress>& missing);

}  // namespace plinvar
