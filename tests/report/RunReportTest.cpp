/*
 * Checks report files in both formats: what is written comes back equal, the exact bytes hold, a
 * broken report is refused with the line at fault, and a failed write leaves the folder as it was.
 * The tests typically take an entry from Upgraded, change a few members, write it into a temporary
 * folder and read it back; a report that cannot be read gives an error text and no entries. The
 * last part covers journals beside a report, where file times, links and the kind of report decide
 * whether the journal's entries are merged in.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "report/LiveReport.h"
#include "report/ReportFormats.h"
#include "report/ReportJournal.h"
#include "report/RunReport.h"

namespace plinvar {
namespace {

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Filled by position, so the values must follow the order in which ReportEntry declares its
// members. Members after the last one given, wave among them, keep their defaults, and two calls
// with one address give equal entries.
ReportEntry Upgraded(const std::string& address) {
    return {address,
            "rack 1",
            "1.0.3",
            "1.0.4",
            "upgraded",
            "",
            "Upgraded from 1.0.3 to 1.0.4",
            std::string(64, 'a'),
            "2026-12-15T12:34:56.789Z",
            "2026-12-15T12:35:03.001Z",
            ""};
}

// Text that breaks naive writers: separators, quotes, line breaks, non-ASCII, JSON escapes,
// and spreadsheet formula starts, with and without apostrophes of their own.
std::vector<ReportEntry> AwkwardEntries() {
    std::vector<ReportEntry> entries = {Upgraded("127.0.0.1")};
    ReportEntry quoted = Upgraded("127.0.0.2");
    quoted.description = "say \"hi\", then\r\nleave; back\\slash\ttab \x01 end";
    quoted.oldVersion = "v\"1\",2";
    // No version, which is not the same as an empty text. The list has no empty version, since CSV
    // writes a missing one as an empty cell.
    quoted.newVersion = std::nullopt;
    quoted.outcome = "not_verified";
    quoted.reason = "No answer\nafter the upload";
    entries.push_back(quoted);
    ReportEntry foreign = Upgraded("127.0.0.3");
    foreign.description = "Zürich 東京 \xf0\x9f\x98\x80";
    foreign.oldVersion = std::nullopt;
    foreign.newVersion = std::nullopt;
    foreign.outcome = "failed";
    foreign.failure = "device_error";
    foreign.reason = "Device said: \xc3\xa9t\xc3\xa9";
    foreign.carriedOver = "wave 1.csv";
    foreign.wave = 12;
    entries.push_back(foreign);
    // CSV puts an apostrophe before a text that starts like a formula, and reading must take off
    // that one and no other: "+1" comes back as "+1", while "'=quoted" and "'plain" keep the
    // apostrophe they came with. In "a=b" the sign is not at the start.
    const std::vector<std::string> formulas = {"=HYPERLINK(\"http://x\")",
                                               "+1",
                                               "-5",
                                               "@SUM(A1)",
                                               "\tlead",
                                               "\rlead",
                                               "'=quoted",
                                               "''+twice",
                                               "'plain",
                                               "'",
                                               "a=b"};
    for (std::size_t i = 0; i < formulas.size(); ++i) {
        // Each text goes into two plain members and an optional one, under an address that ends in
        // its index, so the trace of a failed comparison points at the text.
        ReportEntry formula = Upgraded("127.0.1." + std::to_string(i));
        formula.description = formulas[i];
        formula.oldVersion = formulas[i];
        formula.reason = formulas[i];
        entries.push_back(formula);
    }
    ReportEntry notStarted = Upgraded("127.0.0.4");
    notStarted.oldVersion = std::nullopt;
    notStarted.newVersion = std::nullopt;
    notStarted.outcome = "not_started";
    notStarted.reason = "";
    notStarted.description = "";
    notStarted.startedAt = "";
    notStarted.endedAt = "";
    entries.push_back(notStarted);
    return entries;
}

// The parameter is the ending of the file name, which picks the format when WriteReportFile is
// given none.
class ReportRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(ReportRoundTrip, ReadsBackWhatItWrote) {
    test::TempDir dir;
    const std::string path = dir.File(std::string("report") + GetParam());
    const std::vector<ReportEntry> entries = AwkwardEntries();
    ASSERT_EQ(WriteReportFile(path, entries), std::nullopt);
    const LoadedReport loaded = ReadReportFile(path);
    ASSERT_EQ(loaded.error, "");
    ASSERT_EQ(loaded.entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].address);
        EXPECT_EQ(loaded.entries[i], entries[i]);
    }
    // Written again over itself, nothing but the report is left in the folder.
    ASSERT_EQ(WriteReportFile(path, {}), std::nullopt);
    EXPECT_TRUE(ReadReportFile(path).entries.empty());
    EXPECT_EQ(FolderNames(dir.Path()),
              std::vector<std::string>{"report" + std::string(GetParam())});
}

// The ending in capitals and the missing one are here because the writer and the reader must
// settle on the same format for them.
INSTANTIATE_TEST_SUITE_P(JsonAndCsv, ReportRoundTrip, testing::Values(".json", ".csv", ".CSV", ""));

// Compares the whole text, so the order of the names, the line breaks and the null members are all
// fixed here. A member added to the format has to be added to both devices below.
TEST(RunReport, WritesTheJsonShapeOneDeviceALine) {
    test::TempDir dir;
    ReportEntry failed = Upgraded("127.0.0.2");
    failed.newVersion = std::nullopt;
    failed.outcome = "failed";
    failed.failure = "no_reply";
    failed.reason = "No reply";
    // Empty here and null in the file: an empty end time is written as null, like the missing
    // version and the first device's empty failure. The first device's wave, left at its default,
    // is null too.
    failed.endedAt = "";
    failed.wave = 2;  // a number, as jq and Ansible compare it
    ASSERT_EQ(WriteReportFile(dir.File("r.json"), {Upgraded("127.0.0.1"), failed}), std::nullopt);
    const std::string sha = std::string(64, 'a');
    EXPECT_EQ(test::ReadFile(dir.File("r.json")),
              "{\"report\":\"plinvar\",\"version\":1,\"devices\":[\n"
              "{\"address\":\"127.0.0.1\",\"description\":\"rack 1\",\"old_version\":\"1.0.3\","
              "\"new_version\":\"1.0.4\",\"outcome\":\"upgraded\",\"failure\":null,"
              "\"reason\":\"Upgraded from 1.0.3 to 1.0.4\",\"image_sha256\":\"" +
                  sha +
                  "\",\"started_at\":\"2026-12-15T12:34:56.789Z\","
                  "\"ended_at\":\"2026-12-15T12:35:03.001Z\",\"carried_over\":null,\"wave\":null,"
                  "\"model\":null,"
                  "\"image\":null},\n"
                  "{\"address\":\"127.0.0.2\",\"description\":\"rack 1\",\"old_version\":\"1.0.3\","
                  "\"new_version\":null,\"outcome\":\"failed\",\"failure\":\"no_reply\","
                  "\"reason\":\"No reply\",\"image_sha256\":\"" +
                  sha +
                  "\",\"started_at\":\"2026-12-15T12:34:56.789Z\",\"ended_at\":null,"
                  "\"carried_over\":null,\"wave\":2,\"model\":null,\"image\":null}\n"
                  "]}\n");
}

TEST(RunReport, WritesCsvThatNoSpreadsheetRunsAsAFormula) {
    test::TempDir dir;
    ReportEntry entry = Upgraded("127.0.0.1");
    entry.description = "=cmd|' /C calc'!A0";
    entry.oldVersion = "-1";
    entry.newVersion = std::nullopt;
    // The comma and the quotes make the cell quoted, with each quote in it doubled: a "b", c
    // becomes "a ""b"", c".
    entry.reason = "a \"b\", c";
    // The row ends in four empty cells, for carried_over, wave, model and image, so it has the 14
    // cells the header names.
    const std::string expected =
        "address,description,old_version,new_version,outcome,failure,reason,image_sha256,"
        "started_at,ended_at,carried_over,wave,model,image\r\n"
        "127.0.0.1,'=cmd|' /C calc'!A0,'-1,,upgraded,,\"a \"\"b\"\", c\"," +
        std::string(64, 'a') + ",2026-12-15T12:34:56.789Z,2026-12-15T12:35:03.001Z,,,,\r\n";
    ASSERT_EQ(WriteReportFile(dir.File("r.csv"), {entry}), std::nullopt);
    EXPECT_EQ(test::ReadFile(dir.File("r.csv")), expected);
    // Asked for CSV, whatever the name ends in.
    ASSERT_EQ(WriteReportFile(dir.File("r.txt"), {entry}, ReportFormat::Csv), std::nullopt);
    EXPECT_EQ(test::ReadFile(dir.File("r.txt")), expected);
}

TEST(RunReport, ReadsJsonWrittenByOtherTools) {
    test::TempDir dir;
    // A byte order mark, other spacing and field order, escapes of every kind, names it does
    // not know, and optional fields left out.
    ASSERT_TRUE(test::WriteFile(dir.File("r.json"),
                                "\xef\xbb\xbf"
                                R"({
  "version": 1, "report": "plinvar", "tool": {"name": "x", "n": [1.5e3, -0, true]},
  "devices": [
    {
      "outcome": "failed",
      "address": "127.0.0.9",
      "description": "\u00e9\ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t \u0041",
      "old_version": null,
      "note": false
    }
  ]
}
)"));
    const LoadedReport loaded = ReadReportFile(dir.File("r.json"));
    ASSERT_EQ(loaded.error, "");
    ASSERT_EQ(loaded.entries.size(), 1u);
    ReportEntry expected;
    expected.address = "127.0.0.9";
    expected.outcome = "failed";
    expected.description = "\xc3\xa9\xf0\x9f\x98\x80 \"q\" \\ / \b\f\n\r\t A";
    EXPECT_EQ(loaded.entries[0], expected);
}

TEST(RunReport, NamesTheLineOfWhatIsWrongInABrokenReport) {
    test::TempDir dir;
    const std::string csvHeader =
        "address,description,old_version,new_version,outcome,failure,reason,image_sha256,"
        "started_at,ended_at\n";
    const std::string csvRow = "127.0.0.1,d,1,2,upgraded,,r,h,s,e\n";
    const std::string jsonStart = "{\"report\":\"plinvar\",\"version\":1,\"devices\":[\n";
    struct Case {
        const char* file;
        std::string text;
        std::string error;  // the reason; the caller names the report
    };
    const std::vector<Case> cases = {
        {"empty.json", "", "line 1: unexpected end of input; expected '[', '{', or a literal"},
        {"cut.json", jsonStart + "{\"address\":\"127.0.0.1\",\n\"outcome\":\"upgr",
         "line 3: invalid string: missing closing quote"},
        {"comma.json", jsonStart + "{\"address\":\"a\" \"outcome\":\"x\"}\n]}",
         "line 2: unexpected string literal; expected '}'"},
        {"trailing.json", jsonStart + "{\"address\":\"a\",\"outcome\":\"x\"},\n]}",
         "line 3: unexpected ']'; expected '[', '{', or a literal"},
        {"newline.json", jsonStart + "{\"address\":\"a\n\"}]}",
         "line 2: invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
        {"escape.json", jsonStart + "{\"address\":\"\\x\"}]}",
         "line 2: invalid string: forbidden character after backslash"},
        {"surrogate.json", jsonStart + "{\"address\":\"\\ud800x\"}]}",
         "line 2: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"low.json", jsonStart + "{\"address\":\"\\udc00\"}]}",
         "line 2: invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {"hex.json", jsonStart + "{\"address\":\"\\u12G4\"}]}",
         "line 2: invalid string: '\\u' must be followed by 4 hex digits"},
        {"latin1.json", jsonStart + "{\"address\":\"\xe9\"}]}",
         "line 2: invalid string: ill-formed UTF-8 byte"},
        {"twice.json", jsonStart + "{\"address\":\"a\",\n\"address\":\"b\"}]}",
         "line 3: the name \"address\" appears twice in one object"},
        {"number.json", jsonStart + "{\"address\":01}]}",
         "line 2: unexpected number literal; expected '}'"},
        {"after.json", jsonStart + "]}\n]", "line 3: unexpected ']'; expected end of input"},
        {"deep.json", std::string(100, '['), "line 1: nested deeper than 64 levels"},
        {"other.json", "{\"report\":\"other\"}",
         "line 1: not a Plinvar report (no \"report\":\"plinvar\")"},
        {"version.json", "{\"report\":\"plinvar\",\n\"version\":3,\"devices\":[]}",
         "line 2: report version 3 is not supported; this program reads versions 1 and 2"},
        {"devices.json", "{\"report\":\"plinvar\",\"version\":1,\"devices\":{}}",
         "line 1: the report has no list of \"devices\""},
        {"noaddress.json", jsonStart + "{\"outcome\":\"failed\"}]}",
         "line 2: a device has no \"address\""},
        {"emptyaddress.json", jsonStart + "{\"address\":\"\",\"outcome\":\"failed\"}]}",
         "line 2: \"address\" is empty"},
        {"type.json", jsonStart + "{\"address\":\"a\",\"outcome\":\"x\",\n\"reason\":null}]}",
         "line 3: \"reason\" must be text"},
        {"versiontype.json",
         jsonStart + "{\"address\":\"a\",\"outcome\":\"x\",\"old_version\":1}]}",
         "line 2: \"old_version\" must be text or null"},
        {"device.json", jsonStart + "\"127.0.0.1\"]}", "line 2: each device must be an object"},
        {"header.csv", "address,description\n" + csvRow,
         "line 1: not a Plinvar report: the first line must be " +
             csvHeader.substr(0, csvHeader.size() - 1) + ",carried_over,wave,model,image"},
        {"cells.csv", csvHeader + csvRow + "127.0.0.2,d,1,2,upgraded\n",
         "line 3: 5 cells where a device has 10"},
        {"open.csv", csvHeader + csvRow + "127.0.0.2,\"d\n,1,2,upgraded,,r,h,s,e\n",
         "line 3: a quoted cell is not closed before the end of the file"},
        {"afterquote.csv", csvHeader + "127.0.0.2,\"d\"x,1,2,upgraded,,r,h,s,e\n",
         "line 2: text after the closing quote of a cell"},
        {"strayquote.csv", csvHeader + "127.0.0.2,d\"x,1,2,upgraded,,r,h,s,e\n",
         "line 2: a quote inside a cell that does not start with one"},
        {"nooutcome.csv", csvHeader + "127.0.0.2,d,1,2,,,r,h,s,e\n",
         "line 2: \"outcome\" is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        ASSERT_TRUE(test::WriteFile(path, c.text));
        const LoadedReport loaded = ReadReportFile(path);
        EXPECT_EQ(loaded.error, c.error);
        EXPECT_TRUE(loaded.entries.empty());
    }
    EXPECT_EQ(ReadReportFile(dir.File("missing.json")).error, "No such file or directory");
}

TEST(RunReport, ReadsOnlyTheReportsOwnMembersWhateverIsNestedAroundThem) {
    // Names of the report's members inside members it does not know are not its members;
    // nesting up to 64 levels is read, one more is refused.
    const std::string start = "{\"report\":\"plinvar\",\"version\":1,";
    // Left without its closing brace so that a case can add members before closing it.
    const std::string device = "{\"address\":\"a\",\"outcome\":\"failed\"";
    // Gives that many opening brackets and as many closing ones. The top object counts as a level
    // too: 63 brackets inside it reach 64 and pass, 64 reach 65 and are refused.
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: read, with one device "a"
    };
    // The first case puts an empty address and a number as outcome inside x; either would be
    // refused if it were taken for the device's own.
    const std::vector<Case> cases = {
        {"foreign members hold device names",
         start + "\"devices\":[" + device + ",\"x\":{\"address\":\"\",\"outcome\":1}}]}", ""},
        {"a list of devices inside a foreign member",
         start + "\"x\":{\"devices\":[" + device + "}]}}",
         "line 1: the report has no list of \"devices\""},
        {"a device inside a device", start + "\"devices\":[[" + device + "}]]}",
         "line 1: each device must be an object"},
        {"report name inside a foreign member",
         "{\"x\":{\"report\":\"plinvar\"},\"version\":1,\"devices\":[]}",
         "line 1: not a Plinvar report (no \"report\":\"plinvar\")"},
        {"64 levels", start + "\"x\":" + nested(63) + ",\"devices\":[" + device + "}]}", ""},
        {"65 levels", start + "\"x\":" + nested(64) + ",\"devices\":[" + device + "}]}",
         "line 1: nested deeper than 64 levels"},
        {"a name twice in a foreign object",
         start + "\"devices\":[" + device + ",\"x\":[{\"n\":1,\n\"n\":2}]}]}",
         "line 2: the name \"n\" appears twice in one object"},
        {"a name twice at the top", start + "\"devices\":[],\"version\":1}",
         "line 1: the name \"version\" appears twice in one object"},
        {"a device fault after the last device is read",
         start + "\"devices\":[" + device + "},\n{\"outcome\":\"x\"}]}",
         "line 2: a device has no \"address\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReportEntry> entries;
        EXPECT_EQ(ReportFromJson(c.text, entries), c.error);
        if (c.error.empty()) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].address, "a");
        } else {
            // The last case has a good device before the faulty one; it must not reach the caller
            // either.
            EXPECT_TRUE(entries.empty());
        }
    }
}

TEST(RunReport, ReadsAnObjectWithTensOfThousandsOfNamesInOnePass) {
    // One device with 60,000 names of its own: read (a reader that looks each name up among
    // those before it takes minutes here); the same with one name written again at the end
    // is refused on the line of the second.
    std::string wide = "{\"report\":\"plinvar\",\"version\":1,\"devices\":[{";
    for (int i = 0; i < 60'000; ++i) {
        wide += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    wide += "\"address\":\"127.0.0.1\",\"outcome\":\"failed\"";
    std::vector<ReportEntry> entries;
    ASSERT_EQ(ReportFromJson(wide + "}]}", entries), "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].address, "127.0.0.1");
    entries.clear();
    EXPECT_EQ(ReportFromJson(wide + ",\n\"m59999\":0}]}", entries),
              "line 2: the name \"m59999\" appears twice in one object");
}

TEST(RunReport, WritesEightBitTextAsTheLatin1ItStandsFor) {
    // Device texts are not always UTF-8; the report stays valid JSON and keeps each byte.
    ReportEntry entry = Upgraded("127.0.0.1");
    // \xe9 before a space and \xc3 at the end start UTF-8 sequences that do not go on, so each is
    // taken as Latin-1: U+00E9 is written c3 a9 and U+00C3 is written c3 83.
    entry.description = "caf\xe9 \xc3";
    // Already valid UTF-8, so it must pass unchanged; converting it again would turn the two bytes
    // of the last letter into four.
    entry.reason = "caf\xc3\xa9";
    std::vector<ReportEntry> read;
    ASSERT_EQ(ReportFromJson(ReportToJson({entry}), read), "");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].description, "caf\xc3\xa9 \xc3\x83");
    EXPECT_EQ(read[0].reason, "caf\xc3\xa9");
}

TEST(RunReport, ReadsCsvSavedAgainBySpreadsheets) {
    test::TempDir dir;
    // A byte order mark, LF line ends, a quoted cell where none was needed, a last line
    // without its line end; and the columns of a report written before carried_over was one.
    ASSERT_TRUE(test::WriteFile(
        dir.File("r.csv"),
        "\xef\xbb\xbf"
        "address,description,old_version,new_version,outcome,failure,reason,image_sha256,"
        "started_at,ended_at\n"
        "127.0.0.1,\"rack\",,1.0.4,failed,no_reply,\"\",,,\n"
        "\n"
        "127.0.0.2,,'=1,,upgraded,,,,,"));
    const LoadedReport loaded = ReadReportFile(dir.File("r.csv"));
    ASSERT_EQ(loaded.error, "");
    ASSERT_EQ(loaded.entries.size(), 2u);
    // Empty cells leave the members as a fresh entry has them, with oldVersion unset; the quoted
    // empty reason is the same as an empty one.
    ReportEntry first;
    first.address = "127.0.0.1";
    first.description = "rack";
    first.newVersion = "1.0.4";
    first.outcome = "failed";
    first.failure = "no_reply";
    EXPECT_EQ(loaded.entries[0], first);
    // The apostrophe before a formula start is taken off when read, so the cell '=1 is the version
    // =1.
    EXPECT_EQ(loaded.entries[1].oldVersion, "=1");
}

// A run's record of the version before waves has no "wave" member or column: it is read,
// each device in no wave.
TEST(RunReport, ReadsRunRecordsWrittenBeforeWaves) {
    test::TempDir dir;
    // The row without an address is the run's own and must not count as a device. The spaces at
    // the end of each row fill the padding column, which is not part of the device either.
    ASSERT_TRUE(test::WriteFile(
        dir.File("r.csv"),
        "address,description,old_version,new_version,outcome,failure,reason,image_sha256,"
        "started_at,ended_at,carried_over,padding\n"
        ",,,,running,,,,,,,   \n"
        "127.0.0.1,rack,1.0,2.0,upgraded,,,,,,,      \n"));
    // Version 2 with a run member makes this a run's record. The spaces after the device are
    // whitespace to a JSON reader.
    ASSERT_TRUE(test::WriteFile(dir.File("r.json"),
                                "{\"report\":\"plinvar\",\"version\":2,\"run\":{},\"devices\":[\n"
                                "{\"address\":\"127.0.0.1\",\"outcome\":\"upgraded\"}  \n]}\n"));
    for (const char* name : {"r.csv", "r.json"}) {
        const LoadedReport loaded = ReadReportFile(dir.File(name));
        ASSERT_EQ(loaded.error, "") << name;
        EXPECT_TRUE(loaded.runRecord) << name;
        ASSERT_EQ(loaded.entries.size(), 1u) << name;
        EXPECT_EQ(loaded.entries[0].outcome, "upgraded") << name;
        EXPECT_EQ(loaded.entries[0].wave, 0) << name;
    }
}

// Puts the process's file size limit back, and the default action for the signal that
// going over it sends.
class FileSizeLimit {
public:
    // Going over the limit sends SIGXFSZ, which ends the process by default; ignored, it lets the
    // write fail with EFBIG, the "File too large" the test looks for. The limit holds for the
    // whole process, so keep the scope of an object short.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Lowers the soft limit and leaves the hard one, which a process without privileges could
        // not raise again.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first: as long as it is low, the signal stays ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

TEST(RunReport, AFailedWriteKeepsTheOldReportAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir.File("report.json");
    ASSERT_EQ(WriteReportFile(path, {Upgraded("127.0.0.1")}), std::nullopt);
    const std::string old = test::ReadFile(path);
    // 200 devices take far more room than the old report and 100 bytes, so the limit is reached in
    // the middle of the new one.
    std::vector<ReportEntry> many(200, Upgraded("127.0.0.2"));
    {
        // The disk fills up part way through the new report.
        const FileSizeLimit limit(old.size() + 100);
        const std::optional<std::string> error = WriteReportFile(path, many);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, "File too large");
    }
    EXPECT_EQ(test::ReadFile(path), old);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"report.json"});

    // The target is a folder: renaming over it fails after the whole file was written.
    const std::string folder = dir.File("folder.csv");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::optional<std::string> error = WriteReportFile(folder, many);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"folder.csv", "report.json"}));

    const std::string missing = dir.File("no/such/folder/report.json");
    EXPECT_EQ(WriteReportFile(missing, many), "No such file or directory");
}

TEST(RunReport, GivesANewReportTheModeOfAnyNewFile) {
    test::TempDir dir;
    // A new file gets 0666 without the bits of the mask: 022 gives 0644, 077 gives 0600 and 002
    // gives 0664. Several masks are tried so that a fixed mode cannot pass.
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove(dir.File("r.json"));  // an existing report keeps its mode
        // The mask belongs to the whole process. It is put back before the first ASSERT, which
        // could otherwise leave the test with the mask still changed.
        const mode_t saved = ::umask(mask);
        const std::optional<std::string> error = WriteReportFile(dir.File("r.json"), {});
        ::umask(saved);
        ASSERT_EQ(error, std::nullopt);
        struct stat info {};
        ASSERT_EQ(::stat(dir.File("r.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
}

TEST(RunReport, FormatsTimesInUtcToTheMillisecond) {
    using namespace std::chrono;
    // 2026-12-15T12:34:56Z
    const system_clock::time_point time{seconds{1797338096}};
    // Cut, not rounded: 789,999 microseconds give .789, where rounding would give .790.
    EXPECT_EQ(FormatReportTime(time + microseconds{789999}), "2026-12-15T12:34:56.789Z");
    EXPECT_EQ(FormatReportTime(time), "2026-12-15T12:34:56.000Z");
    // The clock's zero point stands for a time that was not set and gives empty text, not a date
    // in 1970.
    EXPECT_EQ(FormatReportTime(system_clock::time_point{}), "");
}

}  // namespace
}  // namespace plinvar

namespace plinvar {
namespace {

// A journal an earlier version left beside its report: one one-device report a line.
std::string JournalLine(const ReportEntry& entry) {
    std::string text = ReportToJson({entry});
    // Breaks between the parts of the JSON are whitespace, and one inside a text is written as an
    // escape, so this changes the layout and not the content. The final break becomes a space too
    // and is put back below.
    std::replace(text.begin(), text.end(), '\n', ' ');
    text.back() = '\n';
    return text;
}

// Sets the file's time back by hand, so the order of report and journal needs no waiting. Writing
// to the file afterwards would undo it.
void Touch(const std::string& path, int secondsAgo) {
    const auto when =
        std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    std::filesystem::last_write_time(path, when);
}

// A journal is read only into the report it belongs to: one of the first format that it was
// written after. A newer report (a rewrite whose removal of the journal a crash cut short, or
// another run's report) and a run's record, true by itself, never take one; a journal that is
// a link is not followed. A journal is found beside the file a link to the report leads to,
// and one an earlier version left beside the link's own name too.
TEST(ReportJournal, OnlyTheReportItBelongsToTakesIt) {
    struct Case {
        const char* name;
        bool runRecord;  // the report is a run's record (LiveReport)
        int reportAge;   // seconds
        int journalAge;
        bool journalIsLink;  // the journal's name is a link to a journal file
        bool reportViaLink;  // the report is read through a link beside it
        // Has an effect only together with reportViaLink; without a link the two names are the
        // same.
        bool journalBesideLink;
        bool applied;
    };
    // The first row is the plain case; the next three each change one thing that must keep the
    // journal out, and the last two reach the report through a link.
    const Case cases[] = {
        {"written after its report", false, 10, 5, false, false, false, true},
        {"older than the report", false, 5, 10, false, false, false, false},
        {"beside a run's record", true, 10, 5, false, false, false, false},
        {"a link", false, 10, 5, true, false, false, false},
        {"beside the link's target", false, 10, 5, false, true, false, true},
        {"beside the link's name", false, 10, 5, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.File("r.json");
        const std::vector<ReportEntry> written = {Upgraded("127.0.0.1"), Upgraded("127.0.0.2")};
        if (c.runRecord) {
            // Writes the version 2 format, which the reader marks as a run's record;
            // WriteReportFile below writes version 1, the kind that takes a journal.
            LiveReport record(path, ReportFormat::Json);
            ASSERT_EQ(record.Write(ReportRun{}, written), std::nullopt);
        } else {
            ASSERT_EQ(WriteReportFile(path, written), std::nullopt);
        }
        std::string read = path;
        if (c.reportViaLink) {
            read = dir.File("link.json");
            ASSERT_EQ(::symlink(path.c_str(), read.c_str()), 0);
        }
        ReportEntry changed = Upgraded("127.0.0.2");
        changed.outcome = "uploaded";
        const std::string journal = (c.journalBesideLink ? read : path) + ".journal";
        // With journalIsLink the content goes to another file and the journal's name becomes a
        // link to it; otherwise both are one path.
        const std::string journalFile = c.journalIsLink ? dir.File("elsewhere") : journal;
        // A write a crash cut short ends it.
        ASSERT_TRUE(test::WriteFile(
            journalFile,
            JournalLine(changed) + JournalLine(Upgraded("127.0.0.3")) + "{\"report\":\"plinvar\""));
        if (c.journalIsLink) {
            ASSERT_EQ(::symlink(journalFile.c_str(), journal.c_str()), 0);
        }
        // Done after the writes, since each of them sets the time to now. An age of 10 against 5
        // makes the journal the later file.
        Touch(path, c.reportAge);
        Touch(journalFile, c.journalAge);

        LoadedReport report = ReadReportFile(read);
        ASSERT_EQ(report.error, "");
        EXPECT_EQ(report.runRecord, c.runRecord);
        // A journal that is not taken is no error, so nullopt is expected in each case; the
        // entries tell whether it was taken.
        ASSERT_EQ(ApplyReportJournal(read, report, report.entries), std::nullopt);
        if (c.applied) {
            ASSERT_EQ(report.entries.size(), 3u);
            EXPECT_EQ(report.entries[1].outcome, "uploaded");
            EXPECT_EQ(report.entries[2].address, "127.0.0.3");
        } else {
            EXPECT_EQ(report.entries, written);
        }
        EXPECT_TRUE(std::filesystem::exists(journalFile)) << "never removed";
    }

    // A journal that belongs but is not one is said so, not taken.
    test::TempDir dir;
    const std::string path = dir.File("r.json");
    ASSERT_EQ(WriteReportFile(path, {Upgraded("127.0.0.1")}), std::nullopt);
    // Makes the report older than the journal written next, so the journal belongs to it and its
    // content is read.
    Touch(path, 10);
    ASSERT_TRUE(test::WriteFile(path + ".journal", "garbage\n"));
    LoadedReport report = ReadReportFile(path);
    EXPECT_NE(ApplyReportJournal(path, report, report.entries), std::nullopt);
}

}  // namespace
}  // namespace plinvar
