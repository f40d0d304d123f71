#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plinvar::test {

// A program run by a test with its standard output and error going to files, so the test
// can follow what it prints while it runs. Killed when the object goes.
class Program {
public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Standard input reads `inPath`, or nothing (/dev/null) when it is empty.
    bool Start(const std::vector<std::string>& argv, const std::string& outPath,
               const std::string& errPath, const std::string& inPath = {});
    // Waits until standard output contains `text`; false on time-out or when the program
    // has ended without printing it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    void Signal(int number);
    pid_t Pid() const { return m_pid; }
    // The exit status (128 + signal when a signal ended it), or none on time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    std::string m_outPath;
};

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs plinvar-cli to its end (killed after a minute) in `dir`'s files, its standard input
// reading `inPath` (or nothing).
CliResult RunCli(const std::vector<std::string>& args, const std::string& dir,
                 const std::string& inPath = {});

// Waits that make simulated devices quick to upgrade; the protocol's own waits are left to
// the tests of the run.
std::vector<std::string> LabWaits();
// The arguments followed by the lab waits.
std::vector<std::string> WithLabWaits(std::vector<std::string> args);

// plinvar-devsim on loopback addresses of the command line's range, storing what it
// receives in `storeDir` (if given); its list of devices lands in `listPath`.
class Devsim {
public:
    bool Start(const std::string& dir, const std::string& first, int count,
               const std::vector<std::string>& extraArgs = {});
    const std::string& ListPath() const { return m_listPath; }
    std::string StoreDir() const { return m_dir + "/store"; }
    std::string Log() const;

private:
    std::string m_dir;
    std::string m_listPath;
    Program m_program;
};

// An image of `size` bytes that announces `version`, with varied content after it.
std::string MakeImage(const std::string& version, std::size_t size);

// One flat JSON object (strings, numbers, true/false, null) as name -> value. Numbers and
// literals keep their text; strings are unescaped. None when the line is not such an object.
struct JsonValue {
    enum class Type { String, Number, Bool, Null } type = Type::Null;
    std::string text;
};
std::optional<std::map<std::string, JsonValue>> ParseFlatJson(const std::string& line);

std::vector<std::string> SplitLines(const std::string& text);

}  // namespace plinvar::test
