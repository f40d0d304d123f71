/*
 * Runs the version query with SNMPv3 credentials against a real snmpd, started by the fixture with
 * the users each test needs. The tests cover the combinations of authentication and privacy, the
 * refusals for wrong credentials, an agent restart, a silent agent and many simultaneous queries.
 * The reading carries more than the version: its refusal and its count of engine resyncs tell why
 * a value is missing or what it took to get it. Queries share what they learn about an agent's
 * engine, so each test uses a loopback address of its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ProbeTestSupport.h"
#include "fakes/SnmpdFixture.h"
#include "fakes/TestAddress.h"
#include "platform/StopSignal.h"
#include "probes/QueryFirmwareVersion.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;

// Debian's snmpd with v3 users, on the probes' loopback range.
class SnmpdV3 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::RunningAsRoot()) {
            GTEST_SKIP() << "snmpd on port 161 needs root";
        }
        if (::access("/usr/sbin/snmpd", X_OK) != 0) {
            GTEST_SKIP() << "snmpd is not installed";
        }
    }
    // One retry and 500 ms mean that a silent agent costs about a second.
    static VersionQuerySettings Short() {
        VersionQuerySettings settings;
        settings.retries = 1;
        settings.timeout = 500ms;
        return settings;
    }
    // Fills in only the SNMPv3 user and leaves the first part of the credentials empty. Without
    // the last two arguments the user authenticates but does not encrypt.
    static SnmpCredentials As(std::string name, UsmAuth auth, std::string authPassphrase,
                              UsmPriv priv = UsmPriv::None, std::string privPassphrase = {}) {
        return {{},
                SnmpV3User{std::move(name), auth, std::move(authPassphrase), priv,
                           std::move(privPassphrase)}};
    }
    test::SnmpdFixture m_agent;
};

TEST_F(SnmpdV3, ReadsTheVersionWithEveryAuthAndPrivacyPair) {
    const std::vector<const char*> auths = {"MD5",     "SHA",     "SHA-224",
                                            "SHA-256", "SHA-384", "SHA-512"};
    // Runs parallel to the list of snmpd's names above: the same index must mean the same
    // algorithm in both, so add or move entries in the two together.
    const std::vector<UsmAuth> ours = {UsmAuth::Md5,    UsmAuth::Sha1,   UsmAuth::Sha224,
                                       UsmAuth::Sha256, UsmAuth::Sha384, UsmAuth::Sha512};
    const std::vector<std::pair<const char*, UsmPriv>> privs = {{"", UsmPriv::None},
                                                                {"AES", UsmPriv::Aes128},
                                                                {"AES192", UsmPriv::Aes192},
                                                                {"AES256", UsmPriv::Aes256}};
    // One user per pair, 6 times 4 = 24 in all. Index 3 with index 1 gives "u31", using SHA-256
    // and AES with "auth-pass-3" and "priv-pass-1". The names stay distinct as long as both
    // indexes have one digit.
    std::vector<test::SnmpdUser> users;
    for (std::size_t a = 0; a < auths.size(); ++a) {
        for (std::size_t p = 0; p < privs.size(); ++p) {
            users.push_back({"u" + std::to_string(a) + std::to_string(p), auths[a],
                             "auth-pass-" + std::to_string(a), privs[p].first,
                             "priv-pass-" + std::to_string(p)});
        }
    }
    const std::string address = "127.0.2.4";
    ASSERT_TRUE(m_agent.Start(address, "lab", test::SnmpdValue::String("5.1.0"), users))
        << m_agent.Error();
    for (std::size_t a = 0; a < auths.size(); ++a) {
        for (std::size_t p = 0; p < privs.size(); ++p) {
            SCOPED_TRACE(std::string(auths[a]) + " / " + (p == 0 ? "no privacy" : privs[p].first));
            // Rebuilds the name and both passphrases from the same two indexes that created the
            // user, so the two loops must keep the same scheme.
            const VersionReading reading =
                ReadFirmwareVersion(test::Address(address),
                                    As("u" + std::to_string(a) + std::to_string(p), ours[a],
                                       "auth-pass-" + std::to_string(a), privs[p].second,
                                       "priv-pass-" + std::to_string(p)),
                                    Short());
            EXPECT_EQ(reading.version, "5.1.0");
            EXPECT_EQ(reading.refusal, SnmpRefusal::None);
            // All users live on one engine that does not restart during the test, so no reading
            // should need to synchronise again.
            EXPECT_EQ(reading.engineResyncs, 0);
        }
    }
}

// Each mistake is the device's clear refusal, told apart from the others and from silence.
TEST_F(SnmpdV3, TellsEachWrongCredentialApart) {
    const std::string address = "127.0.2.5";
    ASSERT_TRUE(m_agent.Start(address, "lab", test::SnmpdValue::String("5.1.0"),
                              {{"ops", "SHA-256", "auth-secret", "AES", "priv-secret"},
                               {"viewer", "SHA-256", "auth-secret", "", ""},
                               // Cisco's key extension, which is not the AES256 asked for
                               {"cisco", "SHA", "auth-secret", "AES256C", "priv-secret"}}))
        << m_agent.Error();
    struct Case {
        const char* name;
        SnmpCredentials credentials;
        SnmpRefusal refusal;
    };
    // Authentication is checked before decryption. A wrong passphrase or hash therefore shows as a
    // wrong digest, while the cases expecting a failed decryption use correct authentication data.
    // The altered passphrases differ in the case of one letter. In the last case SHA-1 yields a
    // 20-byte key and AES-256 needs 32, so how the other 12 bytes are made decides whether the two
    // sides agree.
    const std::vector<Case> cases = {
        {"wrong auth passphrase",
         As("ops", UsmAuth::Sha256, "auth-secreT", UsmPriv::Aes128, "priv-secret"),
         SnmpRefusal::WrongDigest},
        {"wrong auth protocol",
         As("ops", UsmAuth::Sha512, "auth-secret", UsmPriv::Aes128, "priv-secret"),
         SnmpRefusal::WrongDigest},
        {"wrong user", As("nobody", UsmAuth::Sha256, "auth-secret", UsmPriv::Aes128, "priv-secret"),
         SnmpRefusal::UnknownUser},
        {"wrong privacy passphrase",
         As("ops", UsmAuth::Sha256, "auth-secret", UsmPriv::Aes128, "priv-secreT"),
         SnmpRefusal::DecryptionFailed},
        {"wrong privacy protocol",
         As("ops", UsmAuth::Sha256, "auth-secret", UsmPriv::Aes256, "priv-secret"),
         SnmpRefusal::DecryptionFailed},
        {"privacy for a user without",
         As("viewer", UsmAuth::Sha256, "auth-secret", UsmPriv::Aes128, "priv-secret"),
         SnmpRefusal::UnsupportedSecurityLevel},
        {"the other AES-256 key extension",
         As("cisco", UsmAuth::Sha1, "auth-secret", UsmPriv::Aes256, "priv-secret"),
         SnmpRefusal::DecryptionFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionReading reading =
            ReadFirmwareVersion(test::Address(address), c.credentials, Short());
        // All cases lack a version, so the refusal is what tells them apart, and the empty local
        // error shows that the blame is not put on this machine.
        EXPECT_EQ(reading.version, std::nullopt);
        EXPECT_EQ(reading.refusal, c.refusal);
        EXPECT_TRUE(reading.localError.empty());
    }
}

TEST_F(SnmpdV3, ResynchronisesOnceAfterTheAgentRestarts) {
    const std::string address = "127.0.2.6";
    const SnmpCredentials ops =
        As("ops", UsmAuth::Sha256, "auth-secret", UsmPriv::Aes128, "priv-secret");
    ASSERT_TRUE(m_agent.Start(address, "lab", test::SnmpdValue::String("1.0.0"),
                              {{"ops", "SHA-256", "auth-secret", "AES", "priv-secret"}}))
        << m_agent.Error();
    VersionReading reading = ReadFirmwareVersion(test::Address(address), ops, Short());
    EXPECT_EQ(reading.version, "1.0.0");
    // The repeat shows that a running agent needs no resync, which gives the later count of 1 its
    // meaning.
    reading = ReadFirmwareVersion(test::Address(address), ops, Short());
    EXPECT_EQ(reading.version, "1.0.0");
    EXPECT_EQ(reading.engineResyncs, 0);

    // Setting the value restarts the agent, so the engine boots and time remembered from the
    // earlier readings no longer fit.
    ASSERT_TRUE(m_agent.SetValue(test::SnmpdValue::String("2.0.0"))) << m_agent.Error();
    reading = ReadFirmwareVersion(test::Address(address), ops, Short());
    EXPECT_EQ(reading.version, "2.0.0");
    EXPECT_EQ(reading.refusal, SnmpRefusal::None);
    // The new version and one resync in the same reading show that the query recovers within a
    // single call and does not leave the retry to its caller.
    EXPECT_EQ(reading.engineResyncs, 1);

    // The refreshed engine data must have been kept: a count of 1 here would mean that each later
    // query pays for the resync again.
    reading = ReadFirmwareVersion(test::Address(address), ops, Short());
    EXPECT_EQ(reading.version, "2.0.0");
    EXPECT_EQ(reading.engineResyncs, 0);
}

TEST_F(SnmpdV3, ASilentAgentIsSilenceAndStopEndsTheWait) {
    const std::string address = "127.0.2.7";
    const SnmpCredentials ops =
        As("ops", UsmAuth::Sha256, "auth-secret", UsmPriv::Aes128, "priv-secret");
    ASSERT_TRUE(m_agent.Start(address, "lab", test::SnmpdValue::String("1.0.0"),
                              {{"ops", "SHA-256", "auth-secret", "AES", "priv-secret"}}))
        << m_agent.Error();
    // A reading that works first proves the credentials and the address, so the missing versions
    // below can only come from the pause.
    ASSERT_EQ(ReadFirmwareVersion(test::Address(address), ops, Short()).version, "1.0.0");
    m_agent.Pause();
    VersionReading reading = ReadFirmwareVersion(test::Address(address), ops, Short());
    EXPECT_EQ(reading.version, std::nullopt);
    // A device that says nothing has refused nothing, so silence must not appear as a refusal.
    EXPECT_EQ(reading.refusal, SnmpRefusal::None);

    StopSignal stop;
    VersionQuerySettings longWait = Short();
    // With one retry the query could wait 2 times 60 s. Staying below the 10 s checked further
    // down is possible only if the stop cuts the wait short.
    longWait.timeout = 60s;
    std::thread raiser([&] {
        // The delay lets the query get into its wait before the stop is raised.
        std::this_thread::sleep_for(100ms);
        stop.Raise();
    });
    const auto start = std::chrono::steady_clock::now();
    reading = ReadFirmwareVersion(test::Address(address), ops, longWait, &stop);
    // The thread refers to the local stop signal, so it must be joined before the test leaves this
    // scope.
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(reading.version, std::nullopt);
    m_agent.Resume();
}

// Lanes share the engine cache and the keys made for it: many queries at once to one agent,
// the first of them all discovering its engine together.
TEST_F(SnmpdV3, LanesAskAtOnceThroughOneEngineCache) {
    const std::string address = "127.0.2.8";
    ASSERT_TRUE(m_agent.Start(address, "lab", test::SnmpdValue::String("7.7.7"),
                              {{"ops", "SHA-512", "auth-secret", "AES256", "priv-secret"}}))
        << m_agent.Error();
    const SnmpCredentials ops =
        As("ops", UsmAuth::Sha512, "auth-secret", UsmPriv::Aes256, "priv-secret");
    VersionQuerySettings settings = Short();
    // Three retries give each lane up to four sends, room for an answer that is late or lost while
    // all lanes ask at once.
    settings.retries = 3;
    // Sized before the threads start and not resized afterwards, so each lane can write its own
    // element without a lock.
    std::vector<std::optional<std::string>> versions(32);
    std::vector<std::thread> lanes;
    for (std::size_t lane = 0; lane < versions.size(); ++lane) {
        // The lane number is captured by value because the loop goes on changing it while the
        // threads run. The rest is shared by reference and outlives the joins.
        lanes.emplace_back([&, lane] {
            versions[lane] = ReadFirmwareVersion(test::Address(address), ops, settings).version;
        });
    }
    // The results may be read only after all lanes have ended; the joins make their writes visible
    // here.
    for (auto& lane : lanes) {
        lane.join();
    }
    for (const auto& version : versions) {
        EXPECT_EQ(version, "7.7.7");
    }
}

}  // namespace
}  // namespace plinvar
