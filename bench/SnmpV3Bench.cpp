// Per-query latency and CPU for the version query: SNMPv2c (Net-SNMP), SNMPv3 authPriv over
// our own user-based security (OpenSSL) and SNMPv3 authPriv through Net-SNMP's own USM driven
// from one thread with its configuration and persistent files off; then CPU per query with
// 256 queries in flight on 256 threads, as a run's lanes make them.
// Usage: snmpv3-bench ADDRESS COMMUNITY USER AUTHPASS PRIVPASS COUNT
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/DeviceAddress.h"
#include "probes/QueryFirmwareVersion.h"

namespace {

using Clock = std::chrono::steady_clock;

// User and system time of the whole process, all threads together, so a difference of two readings
// also covers the lanes that InFlight starts.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the query count times in a row. The latencies are of answered queries only, while the CPU
// figure is divided by count and so includes the failed ones.
template <typename Query>
void Measure(const char* what, int count, Query query) {
    std::vector<double> micros;
    int failures = 0;
    // Made before the first CPU reading, with its result ignored, so the one-time costs fall
    // outside both figures.
    query();  // warm-up: ARP, discovery, keys
    const double cpuStart = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const bool ok = query();
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        // Both arms of the conditional have to be void, as push_back is, hence the cast around the
        // counter.
        ok ? micros.push_back(took) : void(++failures);
    }
    const double cpu = CpuSeconds() - cpuStart;
    // The percentiles below need at least one value. A count of 0 also ends here, before the
    // division by count.
    if (micros.empty()) {
        std::printf("%-34s no answer (%d failed)\n", what, failures);
        return;
    }
    std::sort(micros.begin(), micros.end());
    // Takes the sorted value at a truncated index, without interpolation: with 100 answers the
    // median is index 49 and p95 is index 94.
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
    };
    std::printf("%-34s n=%zu failed=%d  median %.0f  p95 %.0f  max %.0f us;  CPU %.1f us/query\n",
                what, micros.size(), failures, at(0.5), at(0.95), micros.back(), cpu * 1e6 / count);
}

// Each lane is a thread that makes its queries one after another, so at most `lanes` are in
// flight. There is no warm-up here, and starting and joining the threads counts in both the wall
// and the CPU time.
template <typename Query>
void InFlight(const char* what, int lanes, int perLane, Query query) {
    std::atomic<int> failures{0};
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        // The lanes share query and failures by reference. So query must bear being called from
        // many threads at once, failures is atomic, and the threads are joined before either goes
        // out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < perLane; ++i) {
                if (!query()) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const int total = lanes * perLane;
    std::printf("%-34s %d in flight, %d queries, failed=%d: wall %.2f s, CPU %.1f us/query\n", what,
                lanes, total, failures.load(), wall, cpu * 1e6 / total);
}

// Net-SNMP's own SNMPv3: its USM keeps users and engines in process-wide lists, so it runs on
// this one thread only. No configuration file is read and no state is saved.
void* OpenNetSnmpV3(const std::string& peer, const std::string& user, const std::string& authPass,
                    const std::string& privPass) {
    // These four switches have to be set before init_snmp, which is where the library would
    // otherwise read its configuration.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    init_snmp("plinvar-bench");
    netsnmp_session session;
    // Fills the whole structure with defaults, so it has to come before the fields set below.
    snmp_sess_init(&session);
    // The casts only satisfy the non-const fields. The strings are borrowed until snmp_sess_open,
    // which makes its own copies, so the caller may pass temporaries.
    session.peername = const_cast<char*>(peer.c_str());
    session.version = SNMP_VERSION_3;
    session.securityName = const_cast<char*>(user.c_str());
    session.securityNameLen = user.size();
    session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    session.securityAuthProto = usmHMAC192SHA256AuthProtocol;
    session.securityAuthProtoLen = OID_LENGTH(usmHMAC192SHA256AuthProtocol);
    // The length goes in as the size of the key buffer, and generate_Ku sets it to the length of
    // the key it made. The privacy key below works the same way.
    session.securityAuthKeyLen = USM_AUTH_KU_LEN;
    generate_Ku(session.securityAuthProto, session.securityAuthProtoLen,
                reinterpret_cast<const u_char*>(authPass.data()), authPass.size(),
                session.securityAuthKey, &session.securityAuthKeyLen);
    session.securityPrivProto = usmAESPrivProtocol;
    session.securityPrivProtoLen = OID_LENGTH(usmAESPrivProtocol);
    session.securityPrivKeyLen = USM_PRIV_KU_LEN;
    // The privacy key is also derived with the authentication protocol's hash, as USM lays down;
    // that is why securityAuthProto is passed here too.
    generate_Ku(session.securityAuthProto, session.securityAuthProtoLen,
                reinterpret_cast<const u_char*>(privPass.data()), privPass.size(),
                session.securityPrivKey, &session.securityPrivKeyLen);
    session.retries = 1;
    // In microseconds, so one second per try, and with one retry a silent device costs about two.
    session.timeout = 1'000'000;
    // Null when the session could not be opened. Otherwise the caller owns it and ends it with
    // snmp_sess_close.
    return snmp_sess_open(&session);
}

// The request belongs to the library once it is sent, so only the response is freed here. Session
// has to come from OpenNetSnmpV3 and not be null.
bool NetSnmpV3Query(void* session) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    oid name[MAX_OID_LEN];
    // Goes in as the room in name and comes back as the number of parts in the parsed OID.
    size_t length = MAX_OID_LEN;
    snmp_parse_oid(plinvar::kFirmwareVersionOid, name, &length);
    snmp_add_null_var(pdu, name, length);
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(session, pdu, &response);
    // STAT_SUCCESS only says that a reply came. A device without this object can answer with an
    // exception value in place of a text, so the type is checked as well.
    const bool ok = status == STAT_SUCCESS && response != nullptr &&
                    response->variables != nullptr && response->variables->type == ASN_OCTET_STR;
    if (response != nullptr) {
        snmp_free_pdu(response);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s ADDRESS COMMUNITY USER AUTHPASS PRIVPASS COUNT\n", argv[0]);
        return 2;
    }
    const auto address = plinvar::ParseDeviceAddress(argv[1]);
    if (!address) {
        std::fprintf(stderr, "not an address: %s\n", argv[1]);
        return 2;
    }
    const std::string community = argv[2];
    const plinvar::SnmpV3User user{argv[3], plinvar::UsmAuth::Sha256, argv[4],
                                   plinvar::UsmPriv::Aes128, argv[5]};
    const int count = std::atoi(argv[6]);
    plinvar::InitSnmpLibrary();
    plinvar::VersionQuerySettings settings;
    settings.retries = 1;
    settings.timeout = std::chrono::seconds(5);

    const plinvar::SnmpCredentials v2c{community, std::nullopt};
    const plinvar::SnmpCredentials v3{{}, user};
    // Makes a query for Measure and InFlight out of one set of credentials. The inner lambda keeps
    // references to the credentials, address and settings, so pass named objects that outlive it,
    // as v2c and v3 do, and not a temporary.
    const auto query = [&](const plinvar::SnmpCredentials& credentials) {
        return [&] {
            return plinvar::ReadFirmwareVersion(*address, credentials, settings)
                .version.has_value();
        };
    };
    std::printf("One query at a time (%d each):\n", count);
    Measure("v2c (Net-SNMP)", count, query(v2c));
    Measure("v3 authPriv SHA-256/AES (ours)", count, query(v3));

    std::printf("256 queries in flight (one thread each, as lanes):\n");
    // COUNT is spread thinly over the lanes: 1000 gives 15 queries each, 3840 in all. Below 64 the
    // division gives 0, and the max keeps one query per lane, so at least 256 are made.
    InFlight("v2c (Net-SNMP)", 256, std::max(1, count / 64), query(v2c));
    InFlight("v3 authPriv SHA-256/AES (ours)", 256, std::max(1, count / 64), query(v3));

    // Last: Net-SNMP's v3 sets process-wide state that the queries above must not meet.
    void* session =
        OpenNetSnmpV3(std::string("udp:") + argv[1] + ":161", argv[3], argv[4], argv[5]);
    if (session == nullptr) {
        std::printf("Net-SNMP v3 session could not be opened\n");
        return 1;
    }
    std::printf("Net-SNMP's own v3, one thread:\n");
    Measure("v3 authPriv SHA-256/AES (Net-SNMP)", count, [&] { return NetSnmpV3Query(session); });
    snmp_sess_close(session);
    return 0;
}
