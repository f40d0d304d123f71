/*
 * Checks a report file that is rewritten while a run goes on: it must stay readable after each
 * change, keep its size when a changed device fits its slot, and be written whole when one does
 * not. The list of devices in memory is the truth: a test changes it first, hands the change to
 * the writer and compares the list with what ReadReportFile gives back. The last test raises a
 * stop before writing and looks at what is left in the folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "platform/StopSignal.h"
#include "report/LiveReport.h"
#include "report/RunReport.h"

namespace plinvar {
namespace {

ReportEntry NotStarted(const std::string& address) {
    ReportEntry entry;
    entry.address = address;
    // Quotes, a comma and a line break in one text make each format quote or escape it. The break
    // is a bare \n, so splitting the CSV at \r\n still keeps the record in one piece.
    entry.description = "rack \"7\", row 2\nback";
    entry.outcome = "not_started";
    entry.imageSha256 = std::string(64, 'a');
    return entry;
}

ReportRun Header() {
    ReportRun run;
    run.program = "plinvar-cli";
    run.startedAt = "2026-12-15T12:34:56.789Z";
    run.imageName = "fw, 2.bin";
    run.imageSha256 = std::string(64, 'a');
    run.settings = {{"parallel", std::int64_t{4}},
                    {"expect_version", std::string("2.0")},
                    {"skip_current", true}};
    run.skippedLines = {{4, "the address has more than 3 dots"}};
    return run;
}

// Splits at end and gives no empty piece after a final separator: "a\r\nb\r\n" gives "a" and "b".
// Empty lines in the middle are kept.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = text.find(end, at);
        lines.push_back(text.substr(at, next - at));
        at = next == std::string::npos ? text.size() : next + end.size();
    }
    return lines;
}

// The file as a reader other than ours takes it: any JSON parser, or rows of CSV of one size.
void ExpectReadAlone(const std::string& path, ReportFormat format, bool complete) {
    const std::string text = test::ReadFile(path);
    if (format == ReportFormat::Json) {
        const nlohmann::json json = nlohmann::json::parse(text);
        EXPECT_EQ(json["version"], 2);
        EXPECT_EQ(json["run"]["complete"], complete);
        EXPECT_EQ(json["run"]["skipped_lines"][0]["line"], 4);
        EXPECT_EQ(json["run"]["settings"]["parallel"], 4);
        EXPECT_EQ(json["run"]["image"]["name"], "fw, 2.bin");
        return;
    }
    const std::vector<std::string> lines = Lines(text, "\r\n");
    // The column names, the run's own row and the row of the skipped line; ASSERT stops here
    // before the indexing below.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(lines[0].rfind(',') + 1), "padding");
    EXPECT_NE(lines[1].find(complete ? ",run_ended," : ",run_not_ended,"), std::string::npos)
        << lines[1];
    // The number of the skipped line stands in the description column and its reason in the reason
    // column; the two empty cells after the number are the versions.
    EXPECT_NE(lines[2].find(",line 4,,,skipped_line,,the address has more than 3 dots"),
              std::string::npos)
        << lines[2];
}

class LiveReportFormats : public ::testing::TestWithParam<ReportFormat> {};

// Each change rewrites the slot of its device and flushes once; the file stays the same size
// and reads alone at every step; an entry that outgrows its slot has the file written whole
// again with larger slots, and so does a change in the number of devices.
TEST_P(LiveReportFormats, RewritesSlotsInPlaceAndGrowsThemWhenNeeded) {
    const ReportFormat format = GetParam();
    test::TempDir dir;
    const std::string path = dir.File(format == ReportFormat::Csv ? "r.csv" : "r.json");
    std::vector<ReportEntry> entries = {NotStarted("10.0.0.1"), NotStarted("10.0.0.2"),
                                        NotStarted("10.0.0.3")};
    ReportRun run = Header();
    // The ending of the name picks the format here, so the file name chosen above, not format,
    // decides what is written.
    LiveReport file(path, ReportFormat::FromPath);
    // Captures by reference, so a whole rewrite asks for the devices as they are at that moment,
    // the latest change included.
    auto all = [&] { return entries; };
    ASSERT_EQ(file.Write(run, entries), std::nullopt);
    const std::size_t size = test::ReadFile(path).size();
    ExpectReadAlone(path, format, false);

    entries[1].outcome = "uploaded";
    entries[1].startedAt = "2026-12-15T12:34:57.000Z";
    const auto syncs = file.Syncs();
    const auto bytes = file.BytesWritten();
    // A null run leaves the header as it is; the pair names the device by its index, and 3 is the
    // number of devices in the report.
    ASSERT_EQ(file.Change(nullptr, {{1, entries[1]}}, 3, all), std::nullopt);
    EXPECT_EQ(file.Syncs(), syncs + 1);
    EXPECT_LE(file.BytesWritten() - bytes, 4096u);
    EXPECT_EQ(test::ReadFile(path).size(), size) << "in place";
    ExpectReadAlone(path, format, false);
    EXPECT_EQ(ReadReportFile(path).entries, entries);

    // Two devices in one call: still one flush.
    entries[0].outcome = "in_progress";
    entries[2].outcome = "failed";
    entries[2].reason = "Reports version 2.1, expected 2.0";
    ASSERT_EQ(file.Change(nullptr, {{0, entries[0]}, {2, entries[2]}}, 3, all), std::nullopt);
    // Counted from before the first change: one flush for that call and one for this, although
    // this one touched two devices.
    EXPECT_EQ(file.Syncs(), syncs + 2);
    EXPECT_EQ(ReadReportFile(path).entries, entries);

    entries[2].reason = std::string(3000, 'x');
    ASSERT_EQ(file.Change(nullptr, {{2, entries[2]}}, 3, all), std::nullopt);
    EXPECT_GT(test::ReadFile(path).size(), size) << "written whole with larger slots";
    ExpectReadAlone(path, format, false);
    EXPECT_EQ(ReadReportFile(path).entries, entries);

    entries.push_back(NotStarted("10.0.0.4"));
    // No device is listed as changed; the count of 4 against the 3 in the file is what brings the
    // rewrite, and the new device comes from all.
    ASSERT_EQ(file.Change(nullptr, {}, 4, all), std::nullopt);
    EXPECT_EQ(ReadReportFile(path).entries, entries);

    run.complete = true;
    run.exitStatus = 1;
    run.endedAt = "2026-12-15T12:40:00.000Z";
    ASSERT_EQ(file.Change(&run, {}, 4, all), std::nullopt);
    ExpectReadAlone(path, format, true);
    const LoadedReport back = ReadReportFile(path);
    EXPECT_EQ(back.entries, entries);
    EXPECT_TRUE(back.runRecord);
    if (format == ReportFormat::Json) {
        const auto json = nlohmann::json::parse(test::ReadFile(path));
        EXPECT_EQ(json["run"]["exit_status"], 1);
        EXPECT_EQ(json["run"]["ended_at"], "2026-12-15T12:40:00.000Z");
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, LiveReportFormats,
                         ::testing::Values(ReportFormat::Json, ReportFormat::Csv),
                         [](const auto& param) {
                             return param.param == ReportFormat::Csv ? "Csv" : "Json";
                         });

// A record with no device yet, and one whose header outgrows its block.
TEST(LiveReport, EmptyRecordsAndLongHeadersStayReadable) {
    test::TempDir dir;
    const std::string path = dir.File("r.json");
    LiveReport file(path, ReportFormat::Json);
    ReportRun run = Header();
    ASSERT_EQ(file.Write(run, {}), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(test::ReadFile(path))["devices"].size(), 0u);
    for (int line = 5; line < 200; ++line) {
        run.skippedLines.push_back({line, "too few colons"});
    }
    ASSERT_EQ(file.Change(&run, {}, 0, [] { return std::vector<ReportEntry>{}; }), std::nullopt);
    const auto json = nlohmann::json::parse(test::ReadFile(path));
    EXPECT_EQ(json["run"]["skipped_lines"].size(), 196u);
    EXPECT_TRUE(ReadReportFile(path).error.empty());
}

// A stop gives a whole write up, however far it got: the path holds what it held (an earlier
// run's report, or nothing), and the next write without a stop is whole and true.
TEST(LiveReport, AStopGivesAWholeWriteUpAndLeavesThePathAsItWas) {
    test::TempDir dir;
    std::vector<ReportEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        // 250 hosts to a third number keep the addresses distinct: i = 4999 gives 10.1.19.250.
        entries.push_back(
            NotStarted("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
    }
    StopSignal stop;
    stop.Raise();

    const std::string path = dir.File("r.json");
    ASSERT_TRUE(test::WriteFile(path, "an earlier run's report"));
    LiveReport report(path, ReportFormat::Json);
    EXPECT_EQ(report.Write(Header(), entries, &stop), std::optional<std::string>(kWriteGivenUp));
    EXPECT_TRUE(report.CutShort());
    EXPECT_EQ(test::ReadFile(path), "an earlier run's report");

    LiveReport history(dir.File("h.json"), ReportFormat::Json);
    std::string error;
    // Create reports through its result and the error text, where Write returns the text; with no
    // earlier file, giving up must leave nothing at the path.
    EXPECT_EQ(history.Create(Header(), entries, error, &stop), NewFileResult::Failed);
    EXPECT_EQ(error, kWriteGivenUp);
    EXPECT_FALSE(std::filesystem::exists(dir.File("h.json")));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(dir.Path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no temporary file is left";

    ASSERT_EQ(report.Write(Header(), entries), std::nullopt);
    // The same object is used again after giving up, so a write that succeeds must clear the
    // cut-short state.
    EXPECT_FALSE(report.CutShort());
    EXPECT_EQ(ReadReportFile(path).entries.size(), entries.size());
}

}  // namespace
}  // namespace plinvar
