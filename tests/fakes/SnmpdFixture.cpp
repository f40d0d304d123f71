/*
 * Runs a real snmpd as a child process, with its configuration, log and state in a private folder.
 * Start and StartWithAnswers each build the configuration lines for the version object, either a
 * fixed value or a script whose answers change, and Launch adds the community and the users,
 * starts the agent and waits for its port. Address, community, value and users stay in members, so
 * SetValue and Restart can go through Start again with the same settings. A start that fails
 * leaves its reason in m_error.
 */
#include "fakes/SnmpdFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include "probes/QueryFirmwareVersion.h"

namespace plinvar::test {

namespace {

constexpr int kAgentPort = 161;
constexpr int kStartTimeoutMs = 10'000;

// An integer goes in bare and a string in quotes with nothing escaped, which is why Start turns
// away quotes and line breaks first. Integer 7 gives the line's end "integer 7", string 7 gives
// octet_str "7".
std::string OverrideLine(const SnmpdValue& value) {
    std::string line = std::string("override ") + kFirmwareVersionOid;
    if (value.type == SnmpdValue::Type::Integer) {
        return line + " integer " + value.text + "\n";
    }
    return line + " octet_str \"" + value.text + "\"\n";
}

// Each user takes two lines: createUser makes the keys, rouser grants reading and sets the lowest
// security level accepted. With an empty priv the level is "auth"; otherwise it is "priv", so an
// unencrypted request by that user is refused.
std::string UserLines(const std::vector<SnmpdUser>& users) {
    std::string lines;
    for (const SnmpdUser& user : users) {
        lines += "createUser " + user.name + " " + user.auth + " \"" + user.authPassphrase + "\"";
        if (!user.priv.empty()) {
            lines += " " + user.priv + " \"" + user.privPassphrase + "\"";
        }
        lines += "\nrouser " + user.name + (user.priv.empty() ? " auth" : " priv") + "\n";
    }
    return lines;
}

}  // namespace

bool SnmpdFixture::Start(const std::string& address, const std::string& community,
                         const SnmpdValue& value, std::vector<SnmpdUser> users) {
    m_value = value;
    // The list came in by value, so SetValue can pass m_users itself and have it moved back here.
    m_users = std::move(users);
    if (value.text.find_first_of("\"\n") != std::string::npos) {
        m_error = "value text must not hold a quote or a line break";
        return false;
    }
    return Launch(address, community, OverrideLine(value));
}

bool SnmpdFixture::StartWithAnswers(const std::string& address, const std::string& community,
                                    const std::vector<std::string>& answers) {
    m_users.clear();
    if (answers.empty()) {
        m_error = "no answers to serve";
        return false;
    }
    std::string lines;
    for (const std::string& answer : answers) {
        if (answer.find('\n') != std::string::npos) {
            m_error = "an answer must not hold a line break";
            return false;
        }
        // The line break goes after the last answer too, because the script counts answers with wc
        // -l.
        lines += answer + "\n";
    }
    const std::string answersPath = m_dir.File("answers");
    const std::string script = m_dir.File("answers.sh");
    // snmpd's pass_persist protocol: PING is answered PONG; "get" and an object name are
    // answered with the name, the type and the value, each on a line of its own.
    const std::string text =
        "#!/bin/sh\n"
        "n=0\n"
        "total=$(wc -l < '" +
        answersPath +
        "')\n"
        "while read -r command; do\n"
        "  case \"$command\" in\n"
        "    PING) echo PONG ;;\n"
        "    get) read -r name; n=$((n + 1)); [ \"$n\" -gt \"$total\" ] && n=$total\n"
        "         printf '%s\\nstring\\n%s\\n' \"$name\" \"$(sed -n \"${n}p\" '" +
        answersPath +
        "')\" ;;\n"
        "    getnext) read -r name; echo NONE ;;\n"
        "    set) read -r name; read -r value; echo not-writable ;;\n"
        "  esac\n"
        "done\n";
    if (!WriteFile(answersPath, lines) || !WriteFile(script, text) ||
        ::chmod(script.c_str(), 0755) != 0) {
        m_error = "cannot write " + script;
        return false;
    }
    // The parent of the version object: pass_persist hands over every object below it.
    const std::string object(kFirmwareVersionOid, std::strlen(kFirmwareVersionOid) - 2);
    return Launch(address, community, "pass_persist " + object + " " + script + "\n");
}

bool SnmpdFixture::Launch(const std::string& address, const std::string& community,
                          const std::string& lines) {
    // An earlier agent has to go first, or it would still hold the port the new one binds.
    Stop();
    m_address = address;
    m_community = community;
    m_error.clear();
    const std::string conf = m_dir.File("snmpd.conf");
    // Only our community, only from loopback; the address is given on the command line.
    // The persistent folder is named here too: a SNMP_PERSISTENT_DIR inherited from the test
    // program would otherwise win over the one given in the environment below.
    const std::string text = "[snmp] persistentDir " + m_dir.File("persist") + "\n" +
                             "rocommunity " + community + " 127.0.0.0/8\n" + lines +
                             UserLines(m_users);
    if (!WriteFile(conf, text)) {
        m_error = "cannot write " + conf;
        return false;
    }
    // -f keeps snmpd in the foreground, so the child process is the agent itself and not a parent
    // that exits at once. -C leaves out the system's own configuration files.
    const std::vector<std::string> argv = {"/usr/sbin/snmpd",
                                           "-f",
                                           "-C",
                                           "-c",
                                           conf,
                                           "-p",
                                           m_dir.File("snmpd.pid"),
                                           "-Lf",
                                           m_dir.File("snmpd.log"),
                                           "udp:" + address + ":" + std::to_string(kAgentPort)};
    const std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + m_dir.File("persist"), "MIBS="};
    if (!m_process.Start(argv, env)) {
        m_error = "cannot start /usr/sbin/snmpd";
        return false;
    }
    // A bound port may belong to some other process while our agent has already ended, so both are
    // checked.
    if (!WaitForUdpPort(address, kAgentPort, kStartTimeoutMs) || !m_process.IsRunning()) {
        m_error = "snmpd did not listen on " + address +
                  ":161; its log: " + ReadFile(m_dir.File("snmpd.log"));
        m_process.Stop();
        return false;
    }
    return true;
}

void SnmpdFixture::Stop() {
    m_process.Stop();
}

bool SnmpdFixture::SetValue(const SnmpdValue& value) {
    const std::string address = m_address;
    const std::string community = m_community;
    Stop();
    // The port leaves /proc/net/udp once the old agent is reaped, so the wait below sees
    // the new one.
    return Start(address, community, value, m_users);
}

bool SnmpdFixture::Restart() {
    return SetValue(m_value);
}

void SnmpdFixture::Pause() {
    // The check matters because kill with process id 0 would signal the test's own process group.
    if (m_process.Pid() > 0) {
        ::kill(m_process.Pid(), SIGSTOP);
    }
}

void SnmpdFixture::Resume() {
    if (m_process.Pid() > 0) {
        ::kill(m_process.Pid(), SIGCONT);
    }
}

}  // namespace plinvar::test
