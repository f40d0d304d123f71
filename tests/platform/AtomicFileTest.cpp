/*
 * Runs the atomic file writers against real files, links, FIFOs and folders, and then looks at
 * what is on disk. Each case builds its starting state in a temporary folder of its own, makes one
 * write, and checks the returned error, the contents and the folder's list of names. That list is
 * how a leftover temporary file shows, as the writers do not report one. A writer returns no value
 * on success and the error's words otherwise, so the tests compare with std::nullopt or with a
 * text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "platform/AtomicFile.h"
#include "platform/PrivateFiles.h"

namespace plinvar {
namespace {

// Sorted because a directory is iterated in no particular order, and the callers compare whole
// lists. The iterator leaves out "." and "..", so an empty folder gives an empty list.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a link is reported as the link itself and not as what it leads to. If the call
// fails, the test is marked as failed but goes on with an all-zero status, which matches no file
// type.
struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A link is kept and the file it leads to replaced; an existing file keeps its mode whatever
// the umask says.
TEST(AtomicFile, ReplacesWhatALinkLeadsToAndKeepsAFilesMode) {
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&)> make;  // makes "target" and "report"
        mode_t mode;                                     // of "target" afterwards
    };
    const Case cases[] = {
        {"a file of mode 0600",
         [](const test::TempDir& dir) {
             ASSERT_TRUE(test::WriteFile(dir.File("target"), "old"));
             // Set by chmod, which the umask does not touch. 0600 also differs from the 0644 a new
             // file gets below, so a mode that was not carried over shows.
             ASSERT_EQ(::chmod(dir.File("target").c_str(), 0600), 0);
             ASSERT_EQ(::symlink("target", dir.File("report").c_str()), 0);
         },
         0600},
        {"a file of mode 0640 behind two links",
         [](const test::TempDir& dir) {
             ASSERT_TRUE(test::WriteFile(dir.File("target"), "old"));
             ASSERT_EQ(::chmod(dir.File("target").c_str(), 0640), 0);
             // This link is absolute and the next one relative. A relative link counts from the
             // folder it lies in, not from the working directory, so following report to middle to
             // target needs both ways of resolving.
             ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("middle").c_str()), 0);
             ASSERT_EQ(::symlink("middle", dir.File("report").c_str()), 0);
         },
         0640},
        {"a link to nothing yet",
         [](const test::TempDir& dir) {
             // The link dangles, so the write has to create "target" where it points. With no old
             // mode to keep, 0644 is expected: 0666 without the bits of umask 022.
             ASSERT_EQ(::symlink("target", dir.File("report").c_str()), 0);
         },
         0644},
    };
    // The umask belongs to the whole process, so it is fixed for the expected modes and put back
    // after the loop. A failed ASSERT inside a make function returns from that lambda only, so it
    // does not skip the restoring.
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        c.make(dir);
        EXPECT_EQ(ReplaceFileAtomically(dir.File("report"), "new"), std::nullopt);
        // Renaming a new file over "report" itself would leave a regular file here and the old
        // contents in "target".
        EXPECT_TRUE(S_ISLNK(StatusOf(dir.File("report")).st_mode));
        EXPECT_EQ(test::ReadFile(dir.File("target")), "new");
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(StatusOf(dir.File("target")).st_mode & 07777, c.mode);
        std::vector<std::string> names = FolderNames(dir.Path());
        // Only the case with two links has "middle"; erasing it lets one expected list serve all
        // cases.
        std::erase(names, "middle");
        EXPECT_EQ(names, (std::vector<std::string>{"report", "target"}))
            << "a temporary file was left";
    }
    ::umask(saved);
}

// A file newly made by root belongs to root, so finding another owner after the write shows that
// the old one was carried over.
TEST(AtomicFile, KeepsTheOwnerOfAnExistingFile) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const test::TempDir dir;
    const std::string path = dir.File("report");
    ASSERT_TRUE(test::WriteFile(path, "old"));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(ReplaceFileAtomically(path, "new"), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), "new");
    EXPECT_EQ(StatusOf(path).st_uid, 65534u);
    EXPECT_EQ(StatusOf(path).st_gid, 65534u);
}

// Something that is not a regular file is never replaced, directly or through a link.
TEST(AtomicFile, RefusesATargetThatIsNotARegularFile) {
    struct Case {
        const char* name;
        // These functions return a string, so they check with EXPECT: a failing ASSERT returns
        // without a value and would not compile here.
        std::function<std::string(const test::TempDir&)> make;  // returns the path to write
        const char* error;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const test::TempDir& dir) {
             EXPECT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
             return dir.File("fifo");
         },
         "not a regular file"},
        {"a link to a FIFO",
         [](const test::TempDir& dir) {
             EXPECT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
             EXPECT_EQ(::symlink("fifo", dir.File("report").c_str()), 0);
             return dir.File("report");
         },
         "not a regular file"},
        {"a link to a character device",
         [](const test::TempDir& dir) {
             EXPECT_EQ(::symlink("/dev/null", dir.File("report").c_str()), 0);
             return dir.File("report");
         },
         "not a regular file"},
        {"a folder",
         [](const test::TempDir& dir) {
             EXPECT_TRUE(std::filesystem::create_directory(dir.File("folder")));
             return dir.File("folder");
         },
         "Is a directory"},
        {"links in a loop",
         [](const test::TempDir& dir) {
             // Each link leads to the other, so resolving never reaches a file. The expected words
             // are the system's own for ELOOP, as those of the folder case are for EISDIR.
             EXPECT_EQ(::symlink("b", dir.File("a").c_str()), 0);
             EXPECT_EQ(::symlink("a", dir.File("b").c_str()), 0);
             return dir.File("a");
         },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        const std::string path = c.make(dir);
        // Taken after the case has made its files, so the later comparison shows both a leftover
        // temporary file and a lost original.
        const std::vector<std::string> names = FolderNames(dir.Path());
        EXPECT_EQ(ReplaceFileAtomically(path, "new"), c.error);
        EXPECT_EQ(FolderNames(dir.Path()), names);
    }
}

// A write handed out in pieces can be given up between any two: whatever stood at the path
// stays as it was, no temporary file is left, and the error says it was given up. Handed out
// whole, the pieces make the file.
TEST(AtomicFile, PiecesCanGiveTheWriteUpAndLeaveThePathAsItWas) {
    struct Writer {
        const char* name;
        // The common shape both writers are brought to: no value when the file was written, else
        // the error.
        std::function<std::optional<std::string>(const std::string&, const FilePieces&)> write;
    };
    const Writer writers[] = {
        {"replace", [](const std::string& path,
                       const FilePieces& pieces) { return ReplaceFileAtomically(path, pieces); }},
        {"new private",
         [](const std::string& path, const FilePieces& pieces) -> std::optional<std::string> {
             // This writer answers with a result code and fills in the error separately; any
             // result but Written is turned into that error.
             std::string error;
             const NewFileResult result = WriteNewPrivateFile(path, pieces, error);
             return result == NewFileResult::Written ? std::nullopt : std::optional(error);
         }},
    };
    // The large middle part means that giving up after it comes with over 100000 bytes already
    // handed out.
    const std::vector<std::string> parts = {"{\"a\":", std::string(100000, ' '), "1}"};
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        // Runs from 0, before the first part, to 3, when all parts are out but the end has not
        // been told. At 3 the file's contents are complete and the write must still leave nothing
        // behind.
        for (std::size_t giveUpAt = 0; giveUpAt <= parts.size(); ++giveUpAt) {
            test::TempDir dir;
            const std::string path = dir.File("report.json");
            // Only the replacing writer starts with a file in place; for the other the folder
            // starts empty and must end empty.
            const bool existing = std::string(writer.name) == "replace";
            if (existing) {
                ASSERT_TRUE(test::WriteFile(path, "old"));
            }
            std::size_t handedOut = 0;
            const auto error = writer.write(path, [&](std::string_view& piece) {
                // Returning false gives the write up. As giveUpAt is at most 3, this happens in
                // every round, before an empty piece could end the contents.
                if (handedOut == giveUpAt) {
                    return false;
                }
                piece = handedOut < parts.size() ? std::string_view(parts[handedOut]) : "";
                ++handedOut;
                return true;
            });
            EXPECT_EQ(error, std::optional<std::string>(kWriteGivenUp)) << giveUpAt;
            EXPECT_EQ(FolderNames(dir.Path()), existing ? std::vector<std::string>{"report.json"}
                                                        : std::vector<std::string>{})
                << giveUpAt;
            if (existing) {
                EXPECT_EQ(test::ReadFile(path), "old");
            }
        }
        test::TempDir dir;
        std::size_t handedOut = 0;
        ASSERT_EQ(writer.write(dir.File("whole.json"),
                               [&](std::string_view& piece) {
                                   // The callback returns true each time, so the empty piece after
                                   // the last part is what ends the contents. The views point into
                                   // parts, which outlives the write.
                                   piece = handedOut < parts.size()
                                               ? std::string_view(parts[handedOut++])
                                               : "";
                                   return true;
                               }),
                  std::nullopt);
        EXPECT_EQ(test::ReadFile(dir.File("whole.json")), parts[0] + parts[1] + parts[2]);
    }
}

}  // namespace
}  // namespace plinvar
