#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/RunView.h"
#include "report/LiveReport.h"
#include "report/RunReport.h"

namespace plinvar {

// The report of a campaign: one entry per device, kept true as devices are taken up,
// acknowledge their image and end, whatever stops the program. The file is a run's record
// (LiveReport): written whole before the first device, then each change rewrites the
// device's slot in place with one flush per call, and at the end the run's header says it is
// complete, with its exit status. What a device costs on disk does not grow with the fleet.
// A wave that retries devices of an earlier report carries that report's other entries over
// unchanged, so the last wave's report is the whole campaign's.
class CampaignReport {
public:
    // What a failure to write is told as: the campaign's report, or the history's record.
    enum class Kind { Report, History };

    // `earlier`: the report retried, whose entries this one keeps for devices not run again.
    CampaignReport(std::string path, ReportRun run, std::vector<ReportEntry> earlier = {},
                   std::string earlierName = {});
    // A record already written whole (the history's, made as a new file).
    CampaignReport(LiveReport file, ReportRun run, Kind kind);

    // Writes the whole report as the run stands. A failed write is told on `err` once, with
    // its reason, and tried again at the next call; a later success is told too. True when
    // the file now holds the run as it stands.
    bool Write(const RunView& view, std::FILE* err);
    // The devices at these rows of the view changed: their entries are rewritten in place and
    // the file is flushed once (the whole report is written if the last write failed).
    bool Note(const RunView& view, const std::vector<int>& rows, std::FILE* err);
    // The run ended with `exitStatus`: the devices it left interrupted and the header,
    // marked complete, are rewritten in place (the whole report if that cannot be).
    bool Finish(const RunView& view, int exitStatus, std::FILE* err);

    // What the bench counts: bytes handed to the file system and flushes to disk.
    std::uint64_t BytesWritten() const { return m_file.BytesWritten(); }
    std::uint64_t Syncs() const { return m_file.Syncs(); }
    // The last write's reason for failing; empty when the file is up to date.
    const std::string& Failure() const { return m_failure; }
    const std::string& Path() const { return m_file.Path(); }

private:
    std::vector<ReportEntry> Entries(const RunView& view);
    bool Failed(const std::optional<std::string>& error, std::FILE* err);

    LiveReport m_file;
    ReportRun m_run;
    Kind m_kind = Kind::Report;
    std::string m_imageSha256;
    std::vector<ReportEntry> m_earlier;
    std::string m_earlierName;
    // Where each device's entry stands in the file, by address, as last written whole.
    std::unordered_map<std::string, std::size_t> m_slotOf;
    std::string m_failure;
    bool m_complained = false;
};

}  // namespace plinvar
