#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "report/ReportLock.h"
#include "report/RunHistory.h"
#include "report/RunReport.h"

namespace plinvar {
namespace {

using namespace std::chrono;

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// 2026-12-15T21:30:05.250Z
const system_clock::time_point kStarted =
    sys_days(year{2026} / December / 15) + hours(21) + minutes(30) + seconds(5) + milliseconds(250);

std::vector<ReportEntry> OneFailure() {
    ReportEntry entry;
    entry.address = "10.0.0.7";
    entry.description = "rack 7";
    entry.oldVersion = "1.0.3";
    entry.outcome = "failed";
    entry.failure = "upload_refused";
    entry.reason = "File not found";
    entry.imageSha256 = std::string(64, 'b');
    entry.startedAt = "2026-12-15T21:30:05.300Z";
    entry.endedAt = "2026-12-15T21:30:06.001Z";
    return {entry};
}

TEST(RunHistory, FolderFollowsTheStateHomeThenTheHomeFolder) {
    struct Case {
        std::optional<std::string> xdgStateHome;
        std::optional<std::string> home;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"/srv/state", "/home/op", "/srv/state/plinvar/runs"},
        {std::nullopt, "/home/op", "/home/op/.local/state/plinvar/runs"},
        // Not absolute: ignored, as the base directory rules ask.
        {"", "/home/op", "/home/op/.local/state/plinvar/runs"},
        {"state", "/home/op", "/home/op/.local/state/plinvar/runs"},
        {"state", "home", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryFolder(c.xdgStateHome, c.home), c.folder)
            << c.xdgStateHome.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

TEST(RunHistory, FolderHereReadsTheEnvironment) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::optional<std::string> restore =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ASSERT_EQ(::setenv("XDG_STATE_HOME", "/var/tmp/state-of-test", 1), 0);
    EXPECT_EQ(HistoryFolderHere(), "/var/tmp/state-of-test/plinvar/runs");
    ASSERT_EQ(::setenv("XDG_STATE_HOME", "relative", 1), 0);
    const std::optional<std::string> fallback = HistoryFolderHere();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_TRUE(fallback->ends_with("/.local/state/plinvar/runs")) << *fallback;
    EXPECT_EQ(fallback->front(), '/');
    if (restore) {
        ::setenv("XDG_STATE_HOME", restore->c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

TEST(RunHistory, NamesSortByStartAndTheirNumber) {
    EXPECT_EQ(HistoryFileName(kStarted), "2026-12-15T21-30-05Z.json");
    EXPECT_EQ(HistoryFileName(kStarted, 2), "2026-12-15T21-30-05Z_0002.json");
    // In the order the runs started, whatever order they are named in; the tenth run of a
    // second among them.
    const std::vector<std::string> inOrder = {HistoryFileName(kStarted),
                                              HistoryFileName(kStarted, 2),
                                              HistoryFileName(kStarted, 9),
                                              HistoryFileName(kStarted, 10),
                                              HistoryFileName(kStarted, 11),
                                              HistoryFileName(kStarted, 1000),
                                              HistoryFileName(kStarted + seconds(1))};
    std::vector<std::string> names(inOrder.rbegin(), inOrder.rend());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, inOrder);
}

TEST(RunHistory, WritesAPrivateReportInPrivateNewFolders) {
    test::TempDir dir;
    const std::string folder = dir.File("state/plinvar/runs");
    const HistoryRecord record = WriteRunHistory(folder, kStarted, ReportRun{}, OneFailure());
    ASSERT_EQ(record.error, "");
    EXPECT_EQ(record.path, folder + "/2026-12-15T21-30-05Z.json");
    for (const std::string& made : {dir.File("state"), dir.File("state/plinvar"), folder}) {
        EXPECT_EQ(ModeOf(made), 0700u) << made;
    }
    EXPECT_EQ(ModeOf(record.path), 0600u);
    // The report format itself: read back as --report's reader reads it.
    const LoadedReport back = ReadReportFile(record.path);
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.entries, OneFailure());
}

TEST(RunHistory, KeepsTheModeOfAFolderThatExists) {
    test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("runs").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.File("runs").c_str(), 0755), 0);
    ASSERT_EQ(WriteRunHistory(dir.File("runs"), kStarted, ReportRun{}, {}).error, "");
    EXPECT_EQ(ModeOf(dir.File("runs")), 0755u);
}

// Runs started in the same second, and a name taken by someone else's file or link: nothing
// is replaced, nothing is written through a link, each run gets a file of its own.
TEST(RunHistory, NeverReplacesOrFollowsWhatIsThere) {
    test::TempDir dir;
    const std::string folder = dir.File("runs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(test::WriteFile(dir.File("elsewhere"), "keep me"));
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(),
                        (folder + "/" + HistoryFileName(kStarted)).c_str()),
              0);
    ASSERT_EQ(::symlink(dir.File("missing").c_str(),
                        (folder + "/" + HistoryFileName(kStarted, 2)).c_str()),
              0);
    const HistoryRecord first = WriteRunHistory(folder, kStarted, ReportRun{}, OneFailure());
    const HistoryRecord second =
        WriteRunHistory(folder, kStarted + milliseconds(500), ReportRun{}, {});
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(first.path, folder + "/2026-12-15T21-30-05Z_0003.json");
    EXPECT_EQ(second.path, folder + "/2026-12-15T21-30-05Z_0004.json");
    EXPECT_EQ(test::ReadFile(dir.File("elsewhere")), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    EXPECT_EQ(ReadReportFile(first.path).entries, OneFailure());
    EXPECT_TRUE(ReadReportFile(second.path).entries.empty());
}

// Puts the process's file size limit back, and the default action for the signal that going
// over it sends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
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

TEST(RunHistory, SaysWhyNothingWasWritten) {
    test::TempDir dir;
    // A file where a folder should be.
    ASSERT_TRUE(test::WriteFile(dir.File("state"), ""));
    const HistoryRecord blocked =
        WriteRunHistory(dir.File("state/plinvar/runs"), kStarted, ReportRun{}, {});
    EXPECT_EQ(blocked.path, "");
    EXPECT_NE(blocked.error.find(dir.File("state/plinvar")), std::string::npos) << blocked.error;
    EXPECT_NE(blocked.error.find("Not a directory"), std::string::npos) << blocked.error;

    // The disk fills up part way through: no half report is left behind.
    const std::string folder = dir.File("runs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    {
        const FileSizeLimit limit(100);
        const HistoryRecord full = WriteRunHistory(folder, kStarted, ReportRun{},
                                                   std::vector<ReportEntry>(50, OneFailure()[0]));
        EXPECT_EQ(full.path, "");
        EXPECT_NE(full.error.find(folder + "/2026-12-15T21-30-05Z.json: File too large"),
                  std::string::npos)
            << full.error;
    }
    EXPECT_TRUE(FolderNames(folder).empty());
}

// A run's record is locked as a report is while the run keeps it: another run, a retry or an
// export on that file is refused, naming this process; once let go, it is a report like any
// other and the lock's file is gone. A second run started in the same second takes the next
// name.
TEST(RunHistory, ARecordIsLockedAsAReportIsWhileItsRunKeepsIt) {
    test::TempDir dir;
    const std::string folder = dir.File("runs");
    std::optional<HeldLock> lock;
    const HistoryRecord kept =
        WriteRunHistory(folder, kStarted, ReportRun{}, OneFailure(), nullptr, nullptr, &lock);
    ASSERT_EQ(kept.error, "");
    ASSERT_TRUE(lock && lock->IsHeld());
    const LockAttempt run = LockReport(kept.path);
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.holder, ::getpid());
    EXPECT_TRUE(LockReportToRead(kept.path).held);
    std::optional<HeldLock> secondLock;
    const HistoryRecord second =
        WriteRunHistory(folder, kStarted, ReportRun{}, {}, nullptr, nullptr, &secondLock);
    EXPECT_EQ(second.path, folder + "/2026-12-15T21-30-05Z_0002.json");

    lock.reset();
    secondLock.reset();
    EXPECT_FALSE(LockReportToRead(kept.path).held);
    EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"2026-12-15T21-30-05Z.json",
                                                             "2026-12-15T21-30-05Z_0002.json"}));
}

}  // namespace
}  // namespace plinvar
