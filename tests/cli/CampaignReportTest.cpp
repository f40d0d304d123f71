#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CampaignReport.h"
#include "devices/DeviceAddress.h"
#include "fakes/ChildProcess.h"
#include "present/ReportEntries.h"
#include "report/RunHistory.h"

namespace plinvar {
namespace {

std::vector<Device> Fleet(int count) {
    std::vector<Device> devices;
    for (int i = 0; i < count; ++i) {
        const std::string text =
            "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        devices.push_back(
            {*ParseDeviceAddress(text), "rack " + std::to_string(i), {"public", "s"}});
    }
    return devices;
}

RunEvent Event(RunId run, std::uint64_t sequence, RunEventKind kind, const Device& device) {
    RunEvent event;
    event.run = run;
    event.sequence = sequence;
    event.kind = kind;
    event.device.address = device.address;
    event.device.description = device.description;
    event.device.stage = DeviceStage::ReadingVersion;
    return event;
}

ino_t InodeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
}

// A stopped run's end rewrites only the header and the devices it left interrupted, in place:
// the last write costs the same at any fleet size, and the file read alone is complete and
// true, in both formats.
TEST(CampaignReport, TheEndIsWrittenInPlaceAtAnyFleetSize) {
    for (const char* name : {"r.json", "r.csv"}) {
        for (const int count : {20, 4000}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(count) + " devices");
            test::TempDir dir;
            const std::string path = dir.File(name);
            const std::vector<Device> devices = Fleet(count);
            RunView view(devices, CredentialMask{});
            const RunId run = 7;
            view.BeginRun(run);
            ReportRun header;
            header.program = "plinvar-cli";
            header.imageSha256 = std::string(64, 'b');
            CampaignReport report(path, header);
            ASSERT_TRUE(report.Write(view, stderr));
            const ino_t inode = InodeOf(path);

            // The first device ends upgraded, the second is taken up and in flight at Stop.
            RunEvent done = Event(run, 1, RunEventKind::DeviceTaken, devices[0]);
            view.Apply(done);
            done.sequence = 2;
            done.kind = RunEventKind::DeviceDone;
            done.device.outcome = Outcome::Upgraded;
            view.Apply(done);
            view.Apply(Event(run, 3, RunEventKind::DeviceTaken, devices[1]));
            ASSERT_TRUE(report.Note(view, {0, 1}, stderr));
            view.Apply(Event(run, 4, RunEventKind::RunStopped, devices[1]));

            const auto bytes = report.BytesWritten();
            ASSERT_TRUE(report.Finish(view, 130, stderr));
            EXPECT_LE(report.BytesWritten() - bytes, 8192u) << "only the header and one slot";
            EXPECT_EQ(InodeOf(path), inode) << "not written whole";

            const LoadedReport back = ReadReportFile(path);
            ASSERT_TRUE(back.error.empty()) << back.error;
            ASSERT_EQ(back.entries.size(), static_cast<std::size_t>(count));
            EXPECT_EQ(back.entries[0].outcome, "upgraded");
            EXPECT_EQ(back.entries[1].outcome, "interrupted");
            EXPECT_EQ(back.entries[2].outcome, "not_started");
            EXPECT_EQ(back.entries.back().outcome, "not_started");
            if (std::string(name) == "r.json") {
                const auto json = nlohmann::json::parse(test::ReadFile(path));
                EXPECT_EQ(json["run"]["complete"], true);
                EXPECT_EQ(json["run"]["exit_status"], 130);
            } else {
                EXPECT_NE(test::ReadFile(path).find(",run_ended,"), std::string::npos);
            }
        }
    }
}

// The history's record is made whole as a new file when the run starts; from then on each
// change, and the end, rewrites slots in place, as the report's do.
TEST(CampaignReport, AHistoryRecordChangesInPlaceFromItsFirstChange) {
    test::TempDir dir;
    const std::vector<Device> devices = Fleet(4000);
    RunView view(devices, CredentialMask{});
    const RunId run = 3;
    view.BeginRun(run);
    ReportRun header;
    header.program = "plinvar-cli";
    header.imageSha256 = std::string(64, 'c');
    const std::vector<ReportEntry> entries =
        RunReportOf(view.Ledger(), view.Mask(), header.imageSha256);
    std::optional<LiveReport> file;
    const HistoryRecord made =
        WriteRunHistory(dir.File("runs"), std::chrono::system_clock::now(), header, entries, &file);
    ASSERT_TRUE(made.error.empty()) << made.error;
    CampaignReport history(std::move(*file), header, CampaignReport::Kind::History, entries);
    const ino_t inode = InodeOf(made.path);

    view.Apply(Event(run, 1, RunEventKind::DeviceTaken, devices[5]));
    auto bytes = history.BytesWritten();
    ASSERT_TRUE(history.Note(view, {5}, stderr));
    EXPECT_LE(history.BytesWritten() - bytes, 4096u) << "one slot";
    view.Apply(Event(run, 2, RunEventKind::RunStopped, devices[5]));
    bytes = history.BytesWritten();
    ASSERT_TRUE(history.Finish(view, 130, stderr));
    EXPECT_LE(history.BytesWritten() - bytes, 8192u) << "the header and one slot";
    EXPECT_EQ(InodeOf(made.path), inode) << "not written whole";
    const LoadedReport back = ReadReportFile(made.path);
    ASSERT_TRUE(back.error.empty()) << back.error;
    EXPECT_EQ(back.entries[5].outcome, "interrupted");
}

// A stop while the report is first written gives the write up, untold: the caller says what
// a stop before any device means; the file is as it was.
TEST(CampaignReport, AStopGivesTheFirstWriteUpWithoutAWarning) {
    test::TempDir dir;
    const std::vector<Device> devices = Fleet(3);
    RunView view(devices, CredentialMask{});
    view.BeginRun(1);
    CampaignReport report(dir.File("r.json"), ReportRun{});
    StopSignal stop;
    stop.Raise();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_FALSE(report.Write(view, err, &stop));
    EXPECT_TRUE(report.CutShort());
    EXPECT_EQ(std::ftell(err), 0L) << "nothing said";
    std::fclose(err);
    EXPECT_FALSE(std::filesystem::exists(dir.File("r.json")));
}

}  // namespace
}  // namespace plinvar
