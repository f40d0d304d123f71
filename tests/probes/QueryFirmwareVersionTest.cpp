/*
 * Checks the community-based version query from two sides: against a scripted agent on loopback,
 * whose answers the tests set and whose received requests they inspect, and against a real snmpd
 * run by a fixture. A typical test scripts an answer, runs the query against the agent's port and
 * compares the text or the number of requests seen. QueryFirmwareVersion yields just the text,
 * while ReadFirmwareVersion also reports dropped datagrams and local failures. One test starts
 * this same program again under strace, with an environment variable telling parent and child
 * apart.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "ProbeTestSupport.h"
#include "fakes/ChildProcess.h"
#include "fakes/ScriptedSnmpAgent.h"
#include "fakes/SnmpdFixture.h"
#include "fakes/TestAddress.h"
#include "platform/StopSignal.h"
#include "probes/EchoProbe.h"
#include "probes/QueryFirmwareVersion.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using test::ScriptedSnmpAgent;
using test::ScriptedVariable;

constexpr const char* kAgentAddress = "127.0.2.1";

// One retry means two sends at most, so a query that gets no answer gives up after about a second.
// Tests that count datagrams per send rely on that number. The port has to come from the agent,
// because the scripted one does not sit on the default port.
VersionQuerySettings Quick(const ScriptedSnmpAgent& agent) {
    VersionQuerySettings settings;
    settings.retries = 1;
    settings.timeout = 500ms;
    settings.port = agent.Port();
    return settings;
}

// Builds a variable for the version object from a raw type byte and raw content bytes, so a case
// can send types the query must turn down as easily as the string type 0x04.
ScriptedVariable Typed(std::uint8_t type, const std::string& content) {
    return {kFirmwareVersionOid, type, content};
}

TEST(ProbeDefaults, AreTheDocumentedOnes) {
    const VersionQuerySettings settings;
    EXPECT_EQ(settings.retries, 5);
    // 5'000'000 microseconds are 5 s per send. StopEndsTheWaitAtOnce depends on this default being
    // long.
    EXPECT_EQ(settings.timeout, std::chrono::microseconds(5'000'000));
    EXPECT_EQ(settings.port, 0);
    const EchoProbe probe;
    EXPECT_FALSE(probe.available);
    EXPECT_EQ(probe.timeout, std::chrono::milliseconds(1000));
    EXPECT_EQ(probe.timeToLive, 255);
}

// An expected nullopt means that no version was read. It is kept apart from an expected empty
// string, which is a valid version.
struct AnswerCase {
    const char* name;
    ScriptedAnswer answer;
    std::optional<std::string> expected;
};

TEST(VersionQuery, TurnsTheFirstVariableIntoText) {
    ScriptedSnmpAgent agent(kAgentAddress);
    ASSERT_TRUE(agent.Ok());
    const std::string longText(300, 'v');  // beyond the library's inline buffer
    // In each answer the leading false means the agent does reply, and a non-zero second field is
    // an error-status. The zero-byte case passes its length, 5, because a plain literal would end
    // at the zero. The long string has 300 bytes, more than a one-byte BER length can express, so
    // it also exercises the longer length form.
    const std::vector<AnswerCase> cases = {
        {"four printable bytes", {false, 0, 0, {Typed(0x04, "2.17")}}, "2.17"},
        {"line feed kept", {false, 0, 0, {Typed(0x04, "2.17\n")}}, "2.17\n"},
        {"empty string is a result", {false, 0, 0, {Typed(0x04, "")}}, ""},
        {"zero byte inside",
         {false, 0, 0, {Typed(0x04, std::string("1.0\0x", 5))}},
         std::string("1.0\0x", 5)},
        {"string then more bytes", {false, 0, 0, {Typed(0x04, "1.5"), Typed(0x04, "zzzz")}}, "1.5"},
        {"long string ends the message", {false, 0, 0, {Typed(0x04, longText)}}, longText},
        {"integer 7", {false, 0, 0, {test::IntegerVariable(kFirmwareVersionOid, 7)}}, "7"},
        {"integer -3", {false, 0, 0, {test::IntegerVariable(kFirmwareVersionOid, -3)}}, "-3"},
        {"integer minimum",
         {false, 0, 0, {test::IntegerVariable(kFirmwareVersionOid, INT_MIN)}},
         std::to_string(INT_MIN)},
        {"a value beside an error-status is none",
         {false, 5, 1, {Typed(0x04, "3.1")}},
         std::nullopt},
        {"another object's value is none",
         {false, 0, 0, {{".1.3.6.1.2.1.1.1.0", 0x04, "3.1"}}},
         std::nullopt},
        {"the object's parent is another object",
         {false, 0, 0, {{".1.3.6.1.4.1.32473.1.1.1.3", 0x04, "3.1"}}},
         std::nullopt},
        {"below the object is another object",
         {false, 0, 0, {{std::string(kFirmwareVersionOid) + ".0", 0x04, "3.1"}}},
         std::nullopt},
        {"a wrong first object is not saved by the second",
         {false, 0, 0, {{".1.3.6.1.2.1.1.1.0", 0x04, "x"}, Typed(0x04, "3.1")}},
         std::nullopt},
        {"only the first variable counts",
         {false, 0, 0, {test::IntegerVariable(kFirmwareVersionOid, 9), Typed(0x04, "x")}},
         "9"},
        {"first variable NULL", {false, 0, 0, {Typed(0x05, ""), Typed(0x04, "x")}}, std::nullopt},
        {"NULL echoed with error-status", {false, 2, 1, {Typed(0x05, "")}}, std::nullopt},
        {"noSuchObject", {false, 0, 0, {Typed(0x80, "")}}, std::nullopt},
        {"noSuchInstance", {false, 0, 0, {Typed(0x81, "")}}, std::nullopt},
        {"endOfMibView", {false, 0, 0, {Typed(0x82, "")}}, std::nullopt},
        {"Gauge32", {false, 0, 0, {Typed(0x42, "\x05")}}, std::nullopt},
        {"Counter32", {false, 0, 0, {Typed(0x41, "\x05")}}, std::nullopt},
        {"TimeTicks", {false, 0, 0, {Typed(0x43, "\x01\x00")}}, std::nullopt},
        {"IpAddress", {false, 0, 0, {Typed(0x40, "\x7f\x00\x00\x01")}}, std::nullopt},
        {"no variables", {false, 0, 0, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One agent serves the whole table. The answer must be replaced before the query runs, or
        // the case would be judged on the previous one's reply.
        agent.SetAnswer(c.answer);
        EXPECT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "public", Quick(agent)),
                  c.expected);
    }
}

TEST(VersionQuery, SendsOneV2cGetOfTheVersionObject) {
    ScriptedSnmpAgent agent(kAgentAddress);
    ASSERT_TRUE(agent.Ok());
    agent.SetAnswer({false, 0, 0, {Typed(0x04, "1")}});
    // The community holds a colon on purpose: it must reach the agent unchanged, as the check on
    // the recorded request shows.
    ASSERT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "s3cret:x", Quick(agent)), "1");

    const auto requests = agent.Requests();
    // The agent answers the first send, so the one allowed retry must not be used.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.version, 1);  // SNMPv2c
    EXPECT_EQ(request.community, "s3cret:x");
    EXPECT_EQ(request.pduType, 0xA0);  // GetRequest
    ASSERT_EQ(request.variables.size(), 1u);
    EXPECT_EQ(request.variables[0].oid, kFirmwareVersionOid);
    // A get request names the object and carries NULL, with no content, in place of a value.
    EXPECT_EQ(request.variables[0].type, 0x05);
    EXPECT_EQ(request.variables[0].content, "");
}

// Only the device's own answer to the request sent is judged: anything else that reaches the
// query's socket is dropped unread and counted, and the query goes on waiting.
TEST(VersionQuery, TakesOnlyTheDevicesOwnAnswerToItsRequest) {
    ScriptedSnmpAgent agent(kAgentAddress);
    ASSERT_TRUE(agent.Ok());
    test::ForgedAnswer forged;
    // The forged text differs from the real 1.0, so a forgery taken for the answer would show up
    // in the version.
    forged.answer.variables = {Typed(0x04, "6.6.6")};
    struct Case {
        const char* name;
        test::ForgedAnswer forged;
    };
    std::vector<Case> cases = {
        {"another address", forged},    {"another port", forged},
        {"another request id", forged}, {"a request, not a response", forged},
        {"a notification", forged},     {"no SNMP at all", forged}};
    // Every case starts as a copy of the same forgery and then gets a single flaw, so a failure
    // points at the one check that let it through. The indexes follow the order of the list above;
    // a case inserted in the middle shifts them.
    cases[0].forged.fromAddress = "127.0.2.99";
    cases[1].forged.fromOtherPort = true;
    cases[2].forged.requestIdOffset = 1;
    cases[3].forged.pduType = 0xA3;  // SetRequest
    cases[4].forged.pduType = 0xA7;  // SNMPv2-Trap
    cases[5].forged.rawBytes = "6.6.6";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent.SetForgedAnswers({c.forged});
        ScriptedAnswer real;
        real.variables = {Typed(0x04, "1.0")};
        agent.SetAnswer(real);
        const VersionReading answered =
            ReadFirmwareVersion(test::Address(kAgentAddress), "public", Quick(agent));
        EXPECT_EQ(answered.version, "1.0");
        // A count of 1 proves that the forged datagram did reach the query and was passed over,
        // rather than arriving after the query had ended.
        EXPECT_EQ(answered.dropped, 1);

        // Without the device's answer, the forged one is no answer at all: one per send.
        real.silent = true;
        agent.SetAnswer(real);
        const VersionReading silent =
            ReadFirmwareVersion(test::Address(kAgentAddress), "public", Quick(agent));
        EXPECT_EQ(silent.version, std::nullopt);
        // Silence from the device must not be reported as a failure of this machine.
        EXPECT_TRUE(silent.localError.empty());
        // Quick allows one retry, so there are 1 + 1 = 2 sends, each met by one forged answer.
        EXPECT_EQ(silent.dropped, 2);
    }
}

// A stopped run may still be leaving its query while the next run starts one: queries on
// several threads at once must each get their own answer (and tsan must see no race).
TEST(VersionQuery, QueriesOnSeveralThreadsAtOnceEachGetTheirAnswer) {
    ScriptedSnmpAgent agent(kAgentAddress);
    ASSERT_TRUE(agent.Ok());
    agent.SetAnswer({false, 0, 0, {Typed(0x04, "7.1")}});
    // The threads only count matches, and the check is made once after the joins: 4 threads times
    // 25 queries must give 100. A query that got no answer or a wrong one leaves the total short.
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (QueryFirmwareVersion(test::Address(kAgentAddress), "public", Quick(agent)) ==
                    "7.1") {
                    ++answered;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered, 100);
}

TEST(VersionQuery, SilentAgentGetsOneSendPlusRetries) {
    for (const int retries : {0, 1, 5}) {
        SCOPED_TRACE("retries " + std::to_string(retries));
        // A new agent for each round starts the request count at zero, so rounds do not add up.
        ScriptedSnmpAgent agent(kAgentAddress);
        ASSERT_TRUE(agent.Ok());
        agent.SetAnswer({true, 0, 0, {}});
        VersionQuerySettings settings;
        settings.retries = retries;
        settings.timeout = 50ms;
        settings.port = agent.Port();

        EXPECT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "public", settings),
                  std::nullopt);
        // Every send happened before the call returned; give the agent's thread time to
        // count a send too many, should there be one.
        ASSERT_TRUE(agent.WaitForRequests(1 + retries, 2000));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(agent.RequestCount(), 1 + retries);
    }
}

TEST(VersionQuery, StopEndsTheWaitAtOnce) {
    ScriptedSnmpAgent agent(kAgentAddress);
    ASSERT_TRUE(agent.Ok());
    agent.SetAnswer({true, 0, 0, {}});
    VersionQuerySettings settings;  // the full 5 s per send: only the stop can end it early
    settings.port = agent.Port();

    // With a stop that is already raised, the query must return before its first send, hence the
    // count of 0. That count also lets the second half wait for request number 1 and know it
    // belongs to its own query.
    StopSignal raisedBefore;
    raisedBefore.Raise();
    EXPECT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "public", settings, &raisedBefore),
              std::nullopt);
    EXPECT_EQ(agent.RequestCount(), 0);

    StopSignal stop;
    std::thread stopper([&] {
        // Raising only after the agent has seen a request makes sure the stop falls into the wait
        // for an answer and not before the send.
        agent.WaitForRequests(1, 10'000);
        stop.Raise();
    });
    EXPECT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "public", settings, &stop),
              std::nullopt);
    // The thread refers to the local stop signal and the agent, so it has to end before they do.
    stopper.join();
    // Without the stop the library would have sent again after 5 s, and five times more.
    EXPECT_EQ(agent.RequestCount(), 1);
}

TEST(VersionQuery, LeavesNoDescriptorOpenOnAnyPath) {
    ScriptedSnmpAgent agent(kAgentAddress);
    ASSERT_TRUE(agent.Ok());
    // Makes the silent path short: one send and 20 ms, so twenty rounds add about 0.4 s.
    VersionQuerySettings silent = Quick(agent);
    silent.retries = 0;
    silent.timeout = 20ms;
    StopSignal stopped;
    stopped.Raise();

    // Taken after the agent is up, so the agent's own descriptors are in both counts and cancel
    // out.
    const int before = test::OpenDescriptorCount();
    // Each round takes three ways out of the query: answered, timed out and stopped before
    // sending. Repeating them makes a leak on one path show as a difference of 20 instead of a
    // single descriptor.
    for (int i = 0; i < 20; ++i) {
        agent.SetAnswer({false, 0, 0, {Typed(0x04, "1")}});
        EXPECT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "public", Quick(agent)), "1");
        agent.SetAnswer({true, 0, 0, {}});
        EXPECT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "public", silent),
                  std::nullopt);
        EXPECT_EQ(
            QueryFirmwareVersion(test::Address(kAgentAddress), "public", Quick(agent), &stopped),
            std::nullopt);
    }
    EXPECT_EQ(test::OpenDescriptorCount(), before);
}

// With no descriptor left for the session's socket, the query says this machine failed, in
// the system's words, instead of passing the device off as silent.
TEST(VersionQuery, NoDescriptorLeftIsALocalFailure) {
    // EXPECT_EXIT runs this in a child process, so the lowered limit and the used-up descriptors
    // do not touch the tests that follow. No agent is needed, because the query has to fail before
    // anything is sent.
    auto queryWithDescriptorsExhausted = [] {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // Lowers the soft limit to 64, so the loop below fills the table after a few dozen opens.
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &limit);
        // The descriptors are dropped on purpose. The loop ends at the first open that fails, when
        // none is left for the query's socket.
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        VersionQuerySettings settings;
        settings.retries = 0;
        settings.timeout = 20ms;
        const VersionReading reading =
            ReadFirmwareVersion(test::Address(kAgentAddress), "public", settings);
        const bool told = !reading.version && reading.localError == std::strerror(EMFILE);
        // The parent matches this text against its pattern. Writing it needs no new descriptor,
        // since stderr is already open.
        std::fprintf(stderr, "local error: %s\n", reading.localError.c_str());
        // The verdict travels in the exit code. _Exit leaves at once, without running destructors
        // or exit handlers in the child.
        std::_Exit(told ? 0 : 1);
    };
    EXPECT_EXIT(queryWithDescriptorsExhausted(), ::testing::ExitedWithCode(0),
                "local error: Too many open files");
}

// Runs one query in a child of this test program under strace and looks at every file the
// child opens: the SNMP library must not look for MIB or configuration files.
TEST(VersionQuery, ReadsNoMibOrConfigurationFile) {
    // The child's filter selects TracedQuery alone. This check also keeps the program from tracing
    // itself again if the variable is set some other way.
    if (std::getenv("PLINVAR_TRACED_QUERY") != nullptr) {
        GTEST_SKIP() << "inside the traced child";
    }
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    test::TempDir dir;
    const std::string trace = dir.File("trace");
    char self[4096] = {};
    // readlink writes no terminating zero. The zeroed buffer and the size less one guarantee that
    // the path ends properly.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The leak checker cannot run under ptrace, so the traced child goes without it.
    const std::string command =
        "PLINVAR_TRACED_QUERY=1 ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -o " + trace +
        " -e trace=open,openat,openat2,stat,newfstatat,access " + self +
        " --gtest_filter=VersionQuery.TracedQuery >/dev/null 2>&1";
    // strace passes on the exit status of the program it ran. A failure with an empty trace
    // therefore means that tracing never began, which is a reason to skip, while a failure with a
    // filled trace means that the query itself went wrong.
    if (!test::Shell(command)) {
        if (test::ReadFile(trace).empty()) {
            GTEST_SKIP() << "strace cannot trace here";
        }
        FAIL() << "the traced query failed; trace:\n" << test::ReadFile(trace);
    }
    const std::string text = test::ReadFile(trace);
    // Guards against an empty success: the loader opens the library through the traced calls, so a
    // trace without it recorded nothing useful, and the search below would pass without having
    // looked at anything.
    ASSERT_NE(text.find("libnetsnmp"), std::string::npos) << "the trace saw no file at all";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The library's own name contains "snmp" and would trip the search below.
        if (line.find("libnetsnmp") != std::string::npos) {
            continue;  // the shared library itself
        }
        for (const char* needle : {"snmp", "mib", "MIB"}) {
            EXPECT_EQ(line.find(needle), std::string::npos) << line;
        }
    }
}

// The traced half of the test above: one plain query that must succeed, since its exit status
// decides how the parent reads the trace. In an ordinary run the variable is missing and the test
// skips itself.
TEST(VersionQuery, TracedQuery) {
    if (std::getenv("PLINVAR_TRACED_QUERY") == nullptr) {
        GTEST_SKIP() << "runs only as the traced child of ReadsNoMibOrConfigurationFile";
    }
    ScriptedSnmpAgent agent(kAgentAddress);
    ASSERT_TRUE(agent.Ok());
    agent.SetAnswer({false, 0, 0, {Typed(0x04, "4.2")}});
    EXPECT_EQ(QueryFirmwareVersion(test::Address(kAgentAddress), "public", Quick(agent)), "4.2");
}

// The real agent from Debian, on the probes' loopback range.
class SnmpdQuery : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so the tests need not repeat these
    // checks.
    void SetUp() override {
        if (!test::RunningAsRoot()) {
            GTEST_SKIP() << "snmpd on port 161 needs root";
        }
        if (::access("/usr/sbin/snmpd", X_OK) != 0) {
            GTEST_SKIP() << "snmpd is not installed";
        }
    }
    // The port stays at its default, unlike in Quick, because the real agent listens on the
    // standard one.
    static VersionQuerySettings Short() {
        VersionQuerySettings settings;
        settings.retries = 1;
        settings.timeout = 300ms;
        return settings;
    }
    test::SnmpdFixture m_agent;
};

TEST_F(SnmpdQuery, ReadsStringAndIntegerValues) {
    const std::string address = "127.0.2.2";
    ASSERT_TRUE(m_agent.Start(address, "lab", test::SnmpdValue::String("1.0.3")))
        << m_agent.Error();
    EXPECT_EQ(QueryFirmwareVersion(test::Address(address), "lab", Short()), "1.0.3");

    // The second reading must give the new value as decimal text, which shows both the integer
    // conversion and that the first answer is not reused.
    ASSERT_TRUE(m_agent.SetValue(test::SnmpdValue::Integer(42))) << m_agent.Error();
    EXPECT_EQ(QueryFirmwareVersion(test::Address(address), "lab", Short()), "42");
}

TEST_F(SnmpdQuery, WrongCommunityOrHungAgentGivesNone) {
    const std::string address = "127.0.2.3";
    ASSERT_TRUE(m_agent.Start(address, "lab", test::SnmpdValue::String("1.0.3")))
        << m_agent.Error();
    // snmpd sends no reply to an unknown community, so this looks the same as silence and ends
    // after two sends of 300 ms.
    EXPECT_EQ(QueryFirmwareVersion(test::Address(address), "other", Short()), std::nullopt);

    m_agent.Pause();
    EXPECT_EQ(QueryFirmwareVersion(test::Address(address), "lab", Short()), std::nullopt);
    m_agent.Resume();
    // The same query succeeds once the agent runs again, so the result before it was due to the
    // pause and not to the address or the community.
    EXPECT_EQ(QueryFirmwareVersion(test::Address(address), "lab", Short()), "1.0.3");
}

}  // namespace
}  // namespace plinvar
