#include "CliTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "fakes/ChildProcess.h"

extern char** environ;

namespace plinvar::test {

using std::chrono::milliseconds;

Program::~Program() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool Program::Start(const std::vector<std::string>& argv, const std::string& outPath,
                    const std::string& errPath, const std::string& inPath) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.empty() ? "/dev/null" : inPath.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int spawned = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    m_outPath = outPath;
    return true;
}

bool Program::WaitForOutput(const std::string& text, milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(m_outPath).find(text) != std::string::npos) {
            return true;
        }
        if (m_pid <= 0 || ::waitpid(m_pid, nullptr, WNOHANG) != 0) {
            return ReadFile(m_outPath).find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

void Program::Signal(int number) {
    if (m_pid > 0) {
        ::kill(m_pid, number);
    }
}

std::optional<int> Program::Wait(milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return std::nullopt;
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& dir,
                 const std::string& inPath) {
    std::vector<std::string> argv{PLINVAR_CLI_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    Program program;
    CliResult result;
    if (!program.Start(argv, dir + "/cli.out", dir + "/cli.err", inPath)) {
        return result;
    }
    result.status = program.Wait(milliseconds(60000)).value_or(-1);
    result.out = ReadFile(dir + "/cli.out");
    result.err = ReadFile(dir + "/cli.err");
    return result;
}

std::vector<std::string> LabWaits() {
    // The simulated devices go silent to echo while they restart, so the restart watch keeps
    // its own number of attempts; the first answer to the write request may take a busy
    // machine a while.
    return {"--lab-snmp-timeout-ms",  "200",  "--lab-snmp-retries",      "1",
            "--lab-request-wait-ms",  "5000", "--lab-block-wait-ms",     "200",
            "--lab-echo-pause-ms",    "100",  "--lab-response-pause-ms", "100",
            "--lab-response-queries", "10"};
}

std::vector<std::string> WithLabWaits(std::vector<std::string> args) {
    const auto lab = LabWaits();
    args.insert(args.end(), lab.begin(), lab.end());
    return args;
}

bool Devsim::Start(const std::string& dir, const std::string& first, int count,
                   const std::vector<std::string>& extraArgs) {
    m_dir = dir;
    m_listPath = dir + "/devices.dlst";
    std::filesystem::create_directories(StoreDir());
    std::vector<std::string> argv{PLINVAR_DEVSIM_PROGRAM,
                                  "--count",
                                  std::to_string(count),
                                  "--first",
                                  first,
                                  "--list",
                                  m_listPath,
                                  "--store",
                                  StoreDir(),
                                  "--restart-seconds",
                                  "0.3"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    if (!m_program.Start(argv, dir + "/devsim.out", dir + "/devsim.err")) {
        return false;
    }
    // The list is written once every device listens: a busy machine may take a while, a
    // simulator that could not start (an address in use, say) says why and is not waited for.
    for (int i = 0; i < 1200; ++i) {
        if (std::filesystem::exists(m_listPath)) {
            return true;
        }
        if (const auto ended = m_program.Wait(milliseconds(0))) {
            std::fprintf(stderr, "plinvar-devsim ended with %d: %s\n", *ended,
                         ReadFile(dir + "/devsim.err").c_str());
            return false;
        }
        std::this_thread::sleep_for(milliseconds(25));
    }
    std::fprintf(stderr, "plinvar-devsim wrote no list in 30 s: %s\n",
                 ReadFile(dir + "/devsim.err").c_str());
    return false;
}

std::string Devsim::Log() const {
    return ReadFile(m_dir + "/devsim.out") + ReadFile(m_dir + "/devsim.err");
}

std::string MakeImage(const std::string& version, std::size_t size) {
    std::string image = "PLINVAR IMAGE\nVERSION=" + version + "\n";
    std::uint32_t state = 2463534242u;
    while (image.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image.push_back(static_cast<char>(state & 0xff));
    }
    image.resize(size);
    return image;
}

namespace {

bool ParseString(const std::string& line, std::size_t& at, std::string& out) {
    if (at >= line.size() || line[at] != '"') {
        return false;
    }
    for (++at; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++at >= line.size()) {
            return false;
        }
        const char e = line[at];
        if (e == 'u') {
            if (at + 4 >= line.size()) {
                return false;
            }
            const unsigned code = std::stoul(line.substr(at + 1, 4), nullptr, 16);
            // The tests only meet codes below 0x100.
            if (code >= 0x100) {
                return false;
            }
            out += static_cast<char>(code);
            at += 4;
        } else if (e == '"' || e == '\\' || e == '/') {
            out += e;
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 't') {
            out += '\t';
        } else {
            return false;
        }
    }
    return false;
}

}  // namespace

std::optional<std::map<std::string, JsonValue>> ParseFlatJson(const std::string& line) {
    std::map<std::string, JsonValue> object;
    std::size_t at = 0;
    if (line.empty() || line[at++] != '{') {
        return std::nullopt;
    }
    bool first = true;
    while (at < line.size() && line[at] != '}') {
        if (!first && line[at++] != ',') {
            return std::nullopt;
        }
        first = false;
        std::string name;
        if (!ParseString(line, at, name) || at >= line.size() || line[at++] != ':' ||
            object.count(name) != 0) {
            return std::nullopt;
        }
        JsonValue value;
        if (at < line.size() && line[at] == '"') {
            value.type = JsonValue::Type::String;
            if (!ParseString(line, at, value.text)) {
                return std::nullopt;
            }
        } else {
            const std::size_t end = line.find_first_of(",}", at);
            if (end == std::string::npos) {
                return std::nullopt;
            }
            value.text = line.substr(at, end - at);
            at = end;
            if (value.text == "true" || value.text == "false") {
                value.type = JsonValue::Type::Bool;
            } else if (value.text == "null") {
                value.type = JsonValue::Type::Null;
            } else if (!value.text.empty() &&
                       value.text.find_first_not_of("-0123456789") == std::string::npos) {
                value.type = JsonValue::Type::Number;
            } else {
                return std::nullopt;
            }
        }
        object[name] = value;
    }
    if (at + 1 != line.size()) {
        return std::nullopt;  // nothing may follow the closing brace
    }
    return object;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace plinvar::test
