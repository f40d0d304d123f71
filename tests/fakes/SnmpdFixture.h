#pragma once

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"

namespace plinvar::test {

// The value the agent serves for the firmware version object.
struct SnmpdValue {
    enum class Type { OctetString, Integer };
    Type type = Type::OctetString;
    std::string text;  // the string, or the integer in decimal

    static SnmpdValue String(std::string text) { return {Type::OctetString, std::move(text)}; }
    static SnmpdValue Integer(int value) { return {Type::Integer, std::to_string(value)}; }
};

// An SNMPv3 user the agent knows, in snmpd's own names for the protocols ("SHA-256",
// "AES", "AES256"); no privacy protocol gives an authNoPriv user.
struct SnmpdUser {
    std::string name;
    std::string auth;
    std::string authPassphrase;
    std::string priv;
    std::string privPassphrase;
};

// A real snmpd (Debian's /usr/sbin/snmpd) with a private configuration and persistent
// folder, serving the firmware version object on ADDRESS:161 to one read community. Needs
// root (port 161). Stopped when the object goes, also when a test fails.
class SnmpdFixture {
public:
    SnmpdFixture() = default;
    ~SnmpdFixture() { Stop(); }
    SnmpdFixture(const SnmpdFixture&) = delete;
    SnmpdFixture& operator=(const SnmpdFixture&) = delete;

    // Returns false (and leaves nothing running) when snmpd could not be made to listen;
    // Error() then tells why.
    bool Start(const std::string& address, const std::string& community, const SnmpdValue& value,
               std::vector<SnmpdUser> users = {});
    // Serves the answers in turn, one per GET the agent receives, as OCTET STRINGs (the last
    // one repeats): a device whose answers change, through snmpd's pass_persist.
    bool StartWithAnswers(const std::string& address, const std::string& community,
                          const std::vector<std::string>& answers);
    void Stop();
    // Serves another value: the agent is restarted, so it is silent for a moment.
    bool SetValue(const SnmpdValue& value);
    // Stops the agent and starts it again with the same folder: its SNMPv3 engine keeps its
    // id and counts one boot more, as a device's does when it restarts.
    bool Restart();
    // SIGSTOP / SIGCONT: a hung agent that receives but does not answer.
    void Pause();
    void Resume();

    const std::string& Error() const { return m_error; }

private:
    // Starts snmpd with our community and `lines` of configuration for the version object.
    bool Launch(const std::string& address, const std::string& community, const std::string& lines);

    TempDir m_dir;
    ChildProcess m_process;
    std::string m_address;
    std::string m_community;
    SnmpdValue m_value;
    std::vector<SnmpdUser> m_users;
    std::string m_error;
};

}  // namespace plinvar::test
