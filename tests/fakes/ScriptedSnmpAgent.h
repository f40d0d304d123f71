#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plinvar::test {

// One variable binding of a scripted answer: the object, a BER type byte and the value's
// content bytes, written as given (so types and contents snmpd never sends are possible).
struct ScriptedVariable {
    std::string oid;  // dotted numeric form
    std::uint8_t type = 0x05;
    std::string content;
};

struct ScriptedAnswer {
    bool silent = false;  // receive and count, but never answer
    int errorStatus = 0;
    int errorIndex = 0;
    std::vector<ScriptedVariable> variables;
};

// An answer as a forger would send it, before the agent's own (see SetForgedAnswers): from
// a socket of its own on another address, or on the agent's address with another port; with
// the request's id moved by an offset, another PDU type, or these bytes instead of a message.
struct ForgedAnswer {
    ScriptedAnswer answer;
    std::string fromAddress;
    bool fromOtherPort = false;
    long requestIdOffset = 0;
    std::uint8_t pduType = 0xA2;  // GetResponse
    std::string rawBytes;
};

// Contents in BER for the common types.
ScriptedVariable OctetStringVariable(const std::string& oid, const std::string& bytes);
ScriptedVariable IntegerVariable(const std::string& oid, std::int64_t value);

// A request as it arrived, decoded as far as the tests need it.
struct ReceivedRequest {
    std::string bytes;
    long version = -1;
    std::string community;
    int pduType = -1;
    long requestId = 0;
    std::vector<ScriptedVariable> variables;  // as requested (type and content)
};

// An SNMP agent on a UDP socket of its own, answering every GetRequest with a scripted
// answer built by hand in BER: for answers a real agent will not give. Runs its own thread.
class ScriptedSnmpAgent {
public:
    // Binds ADDRESS:0 (any free port); see Port().
    explicit ScriptedSnmpAgent(const std::string& address);
    ~ScriptedSnmpAgent();
    ScriptedSnmpAgent(const ScriptedSnmpAgent&) = delete;
    ScriptedSnmpAgent& operator=(const ScriptedSnmpAgent&) = delete;

    bool Ok() const { return m_fd >= 0; }
    std::uint16_t Port() const { return m_port; }

    void SetAnswer(const ScriptedAnswer& answer);
    // Sent to the asker before the scripted answer, for every request.
    void SetForgedAnswers(const std::vector<ForgedAnswer>& forged);
    int RequestCount() const;
    std::vector<ReceivedRequest> Requests() const;
    // Waits until at least `count` requests have arrived; false after `timeoutMs`.
    bool WaitForRequests(int count, int timeoutMs) const;

private:
    void Serve();
    void SendForged(const ReceivedRequest& request, const ForgedAnswer& forged,
                    const sockaddr_in& to);

    std::string m_address;
    int m_fd = -1;
    int m_stopFd = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    ScriptedAnswer m_answer;
    std::vector<ForgedAnswer> m_forged;
    std::vector<ReceivedRequest> m_requests;
    std::thread m_thread;
};

}  // namespace plinvar::test
