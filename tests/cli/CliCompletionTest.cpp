// The bash completion file of plinvar-cli, loaded and driven in bash as a shell would.

#include <gtest/gtest.h>

#include <set>

#include "CliTestSupport.h"
#include "cli/CliOptions.h"
#include "fakes/ChildProcess.h"

namespace plinvar::test {
namespace {

using std::chrono::milliseconds;

// What the completion function offers for the command line `words`, the last one being
// completed, run in `dir`; the first line of the result is what `complete -p` says.
std::vector<std::string> Complete(const TempDir& dir, const std::vector<std::string>& words) {
    std::string script = "source '" PLINVAR_CLI_COMPLETION
                         "' || exit 3\n"
                         "complete -p plinvar-cli || exit 4\n"
                         "COMP_WORDS=(plinvar-cli";
    for (const std::string& word : words) {
        script += " '" + word + "'";
    }
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
              "\n_plinvar_cli\n"
              "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    if (!WriteFile(dir.File("complete.sh"), script)) {
        return {};
    }
    Program bash;
    if (!bash.Start({"/bin/bash", "--norc", "--noprofile", dir.File("complete.sh")},
                    dir.File("out"), dir.File("err"))) {
        return {};
    }
    if (bash.Wait(milliseconds(10000)) != 0) {
        ADD_FAILURE() << ReadFile(dir.File("err"));
        return {};
    }
    return SplitLines(ReadFile(dir.File("out")));
}

std::set<std::string> Offered(const std::vector<std::string>& lines) {
    return lines.empty() ? std::set<std::string>()
                         : std::set<std::string>(lines.begin() + 1, lines.end());
}

// Every option of the table is offered (the lab ones once "--lab" is typed) and nothing
// else, so the file and the program cannot drift apart.
TEST(CliCompletion, OffersEveryOptionOfTheTable) {
    TempDir dir;
    const auto lines = Complete(dir, {"--"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "complete -F _plinvar_cli plinvar-cli");
    std::set<std::string> offered = Offered(lines);
    const std::set<std::string> lab = Offered(Complete(dir, {"--lab"}));
    offered.insert(lab.begin(), lab.end());
    std::set<std::string> table;
    for (const auto& option : CliOptionTable()) {
        table.insert(std::string(option.name));
    }
    EXPECT_EQ(offered, table);
}

TEST(CliCompletion, CompletesValuesAndTheFilesEachOptionTakes) {
    TempDir dir;
    for (const char* name : {"fw.bin", "notes.txt", "list.dlst", "last.json", "last.csv"}) {
        ASSERT_TRUE(WriteFile(dir.File(name), "x"));
    }
    ASSERT_TRUE(WriteFile(dir.File("old run.json"), "x"));
    const std::string at = dir.Path() + "/";
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    const Case cases[] = {
        {{"--sum"}, {"--summary"}},
        {{"--summary", ""}, {"recap", "all"}},
        {{"--summary", "a"}, {"all"}},
        {{"--summary=r"}, {"recap"}},
        {{"--summary", "=", ""}, {"recap", "all"}},  // "=" as a word break
        {{"--firmware", at}, {at + "fw.bin"}},
        {{"--devices", at}, {at + "list.dlst", at + "notes.txt"}},
        {{"--report", at}, {at + "last.json", at + "last.csv", at + "old run.json"}},
        {{"--retry-failed", at + "l"}, {at + "last.json", at + "last.csv"}},
        {{"--parallel", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front() + " " + c.words.back());
        EXPECT_EQ(Offered(Complete(dir, c.words)), c.offered);
    }
}

}  // namespace
}  // namespace plinvar::test
