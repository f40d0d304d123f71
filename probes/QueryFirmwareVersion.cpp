#include "probes/QueryFirmwareVersion.h"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "devices/DeviceAddress.h"
#include "platform/StopSignal.h"
#include "probes/SnmpV3Query.h"
#include "probes/VersionFromAnswer.h"

namespace plinvar {

namespace {

// What the session's callback learnt about our one request.
struct QueryState {
    bool waiting = true;
    std::optional<std::string> result;
    // Only the device's answer to this request is judged: from its address and the port
    // asked, with the request id sent. The library's socket takes datagrams from anyone,
    // and it hands the callback any message that is no response as well.
    std::uint32_t deviceAddress = 0;  // network byte order
    std::uint16_t devicePort = 0;     // network byte order
    long requestId = 0;
    int dropped = 0;
};

bool FromTheDevice(const QueryState& state, const netsnmp_pdu* pdu) {
    // Every UDP transport's data starts with the sender's address.
    if (pdu->transport_data == nullptr ||
        pdu->transport_data_length < static_cast<int>(sizeof(sockaddr_in))) {
        return false;
    }
    sockaddr_in from{};
    std::memcpy(&from, pdu->transport_data, sizeof from);
    return from.sin_family == AF_INET && from.sin_addr.s_addr == state.deviceAddress &&
           from.sin_port == state.devicePort;
}

bool IsTheDevicesAnswer(const QueryState& state, int requestId, const netsnmp_pdu* pdu) {
    // A report carries no version, and its request id may be 0; it is left to the library.
    const bool answers = (pdu->command == SNMP_MSG_RESPONSE && requestId == state.requestId) ||
                         pdu->command == SNMP_MSG_REPORT;
    return answers && FromTheDevice(state, pdu);
}

std::string SystemErrorText(int error) {
    return std::strerror(error);
}

// Called by the library for our request: an answer, the final time-out or a failed send.
// The library frees the answer after this returns.
int OnSessionEvent(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu, void* magic) {
    auto* state = static_cast<QueryState*>(magic);
    switch (operation) {
        case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
            if (!IsTheDevicesAnswer(*state, requestId, pdu)) {
                return 0;  // the request stays open: the device's own answer may still come
            }
            state->result = VersionFromAnswer(pdu);
            state->waiting = false;
            break;
        case NETSNMP_CALLBACK_OP_RESEND:
            break;
        default:  // timed out, send failed, disconnected
            state->waiting = false;
            break;
    }
    return 1;
}

// The library keeps process-wide state (request and session ids, the transport list) without
// locks of its own. A run that was stopped may still be leaving its query while the next run
// begins one, so every call into the library is made under this lock; only the wait for an
// answer is made without it.
std::mutex& LibraryMutex() {
    static std::mutex mutex;
    return mutex;
}

int CeilMilliseconds(const timeval& tv) {
    const long long us = static_cast<long long>(tv.tv_sec) * 1'000'000 + tv.tv_usec;
    return static_cast<int>((us + 999) / 1000);
}

// Sends the request and drives the session until the callback has the outcome: the same
// exchange as the library's synchronous call, but the wait also watches the stop signal.
// Sends the request and waits for its answer. Returns the system's reason when this machine
// could not send or wait, else nothing.
std::string RunExchange(void* sessp, netsnmp_pdu* pdu, QueryState& state, const StopSignal* stop,
                        std::unique_lock<std::mutex>& libraryLock) {
    state.requestId = snmp_sess_send(sessp, pdu);
    if (state.requestId == 0) {
        int libraryError = 0;
        int systemError = 0;
        snmp_sess_error(sessp, &systemError, &libraryError, nullptr);
        snmp_free_pdu(pdu);  // not taken by the library when the send fails
        return systemError != 0 ? SystemErrorText(systemError) : "the request could not be sent";
    }
    std::string localError;
    netsnmp_large_fd_set fdset;
    netsnmp_large_fd_set_init(&fdset, FD_SETSIZE);
    std::vector<pollfd> fds;
    while (state.waiting) {
        if (stop != nullptr && stop->IsRaised()) {
            break;
        }
        int numfds = 0;
        int block = NETSNMP_SNMPBLOCK;
        timeval tv{};
        NETSNMP_LARGE_FD_ZERO(&fdset);
        snmp_sess_select_info2_flags(sessp, &numfds, &fdset, &tv, &block, NETSNMP_SELECT_NOALARMS);
        fds.clear();
        for (int fd = 0; fd < numfds; ++fd) {
            if (NETSNMP_LARGE_FD_ISSET(fd, &fdset)) {
                fds.push_back({fd, POLLIN, 0});
            }
        }
        const std::size_t sessionFds = fds.size();
        if (stop != nullptr && stop->WakeDescriptor() >= 0) {
            fds.push_back({stop->WakeDescriptor(), POLLIN, 0});
        }
        int timeoutMs = block == 1 ? -1 : CeilMilliseconds(tv);
        if (stop != nullptr && stop->WakeDescriptor() < 0 && (timeoutMs < 0 || timeoutMs > 50)) {
            timeoutMs = 50;  // no wake descriptor: look at the signal in short slices
        }
        libraryLock.unlock();
        const int count = poll(fds.data(), fds.size(), timeoutMs);
        libraryLock.lock();
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            localError = SystemErrorText(errno);
            break;
        }
        if (stop != nullptr && stop->IsRaised()) {
            break;
        }
        NETSNMP_LARGE_FD_ZERO(&fdset);
        bool readable = false;
        for (std::size_t i = 0; i < sessionFds; ++i) {
            if (fds[i].revents != 0) {
                NETSNMP_LARGE_FD_SET(fds[i].fd, &fdset);
                readable = true;
            }
        }
        if (readable) {
            // One datagram per read. One that leaves the query waiting was no answer of the
            // device to it: the callback refused it, or the library dropped it by itself (no
            // SNMP, a response to no request of ours).
            snmp_sess_read2(sessp, &fdset);
            if (state.waiting) {
                ++state.dropped;
            }
        } else if (count == 0) {
            snmp_sess_timeout(sessp);  // resends, or reports the final time-out
        }
    }
    netsnmp_large_fd_set_cleanup(&fdset);
    return localError;
}

}  // namespace

void InitSnmpLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Filling a session record runs the library's process-wide set-up (request ids,
        // transports) without reading any MIB or configuration file.
        netsnmp_session session;
        snmp_sess_init(&session);
        // The probes report only by their result; the library must not write messages.
        snmp_disable_log();
    });
}

std::optional<std::string> QueryFirmwareVersion(const DeviceAddress& address,
                                                const std::string& community,
                                                const VersionQuerySettings& settings,
                                                const StopSignal* stop) {
    return ReadFirmwareVersion(address, community, settings, stop).version;
}

VersionReading ReadFirmwareVersion(const DeviceAddress& address, const SnmpCredentials& credentials,
                                   const VersionQuerySettings& settings, const StopSignal* stop) {
    if (credentials.user) {
        return ReadFirmwareVersionV3(address, *credentials.user, settings, stop);
    }
    return ReadFirmwareVersion(address, credentials.community, settings, stop);
}

VersionReading ReadFirmwareVersion(const DeviceAddress& address, const std::string& community,
                                   const VersionQuerySettings& settings, const StopSignal* stop) {
    InitSnmpLibrary();
    if (stop != nullptr && stop->IsRaised()) {
        return {};
    }

    QueryState state;
    std::unique_lock libraryLock(LibraryMutex());
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_2c;
    session.retries = settings.retries;
    session.timeout = static_cast<long>(settings.timeout.count());
    session.flags = SNMP_FLAGS_DONT_PROBE;
    // The transport and the port are spelled out, so the library resolves nothing of its own:
    // the address is the device list's canonical one.
    const std::uint16_t port = settings.port != 0 ? settings.port : 161;
    std::string peer = "udp:" + FormatDeviceAddress(address.value) + ":" + std::to_string(port);
    session.peername = peer.data();
    // The library copies the community when the session opens.
    session.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
    session.community_len = community.size();
    session.rcvMsgMaxSize = 1472;
    session.callback = OnSessionEvent;
    session.callback_magic = &state;
    state.deviceAddress = htonl(address.value);
    state.devicePort = htons(port);

    SOCK_STARTUP;
    void* sessp = snmp_sess_open(&session);
    if (sessp == nullptr) {
        // The session's socket is this machine's: no descriptor left, say.
        const int error = session.s_errno != 0 ? session.s_errno : errno;
        SOCK_CLEANUP;
        return {std::nullopt, SystemErrorText(error)};
    }

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    oid name[MAX_OID_LEN];
    size_t nameLength = MAX_OID_LEN;
    snmp_parse_oid(kFirmwareVersionOid, name, &nameLength);
    snmp_add_null_var(pdu, name, nameLength);

    const std::string localError = RunExchange(sessp, pdu, state, stop, libraryLock);

    // Closing the session also drops a request still outstanding after a stop.
    snmp_sess_close(sessp);
    SOCK_CLEANUP;
    if (stop != nullptr && stop->IsRaised()) {
        return {};
    }
    return {state.result, localError, state.dropped};
}

}  // namespace plinvar
