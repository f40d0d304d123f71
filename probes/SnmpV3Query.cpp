#include "probes/SnmpV3Query.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/StopSignal.h"
#include "platform/UdpSocket.h"
#include "probes/Ber.h"
#include "probes/SnmpV3Message.h"
#include "probes/UsmEngineCache.h"
#include "probes/VersionFromAnswer.h"

namespace plinvar {

namespace {

using Clock = std::chrono::steady_clock;

// usmStats (RFC 3414 section 5): 1.3.6.1.6.3.15.1.1.N.0
constexpr std::array<std::uint32_t, 9> kUsmStats = {1, 3, 6, 1, 6, 3, 15, 1, 1};
// An engine more than this many seconds behind our notion of its time sent an old message.
constexpr std::uint32_t kTimeWindow = 150;
constexpr std::uint32_t kLastBoots = 0x7fffffff;

SnmpRefusal RefusalOf(const SnmpPdu& report) {
    if (report.variables.empty()) {
        return SnmpRefusal::OtherReport;
    }
    const auto& name = report.variables.front().oid;
    if (name.size() != kUsmStats.size() + 2 ||
        !std::equal(kUsmStats.begin(), kUsmStats.end(), name.begin())) {
        return SnmpRefusal::OtherReport;
    }
    switch (name[kUsmStats.size()]) {
        case 1:
            return SnmpRefusal::UnsupportedSecurityLevel;
        case 2:
            return SnmpRefusal::NotInTimeWindow;
        case 3:
            return SnmpRefusal::UnknownUser;
        case 4:
            return SnmpRefusal::UnknownEngine;
        case 5:
            return SnmpRefusal::WrongDigest;
        case 6:
            return SnmpRefusal::DecryptionFailed;
        default:
            return SnmpRefusal::OtherReport;
    }
}

std::uint32_t RandomWord() {
    std::uint32_t value = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    return value;
}

// What came back for one request, after its tries.
struct Heard {
    enum class Kind { Answer, Report, Silence, Stopped, LocalError };
    Kind kind = Kind::Silence;
    SnmpPdu pdu;
    UsmEngine engine;  // as the reply named it
    bool authenticated = false;
    std::string localError;
};

// One query's socket, identifiers and salts. The socket is connected to the agent, so the
// kernel hands it only datagrams from the agent's address and port; what is read is then
// matched to the message ids and the request id sent.
class V3Asker {
public:
    V3Asker(const VersionQuerySettings& settings, const StopSignal* stop)
        : m_settings(settings),
          m_stop(stop),
          m_nextMessageId(static_cast<std::int32_t>(RandomWord() & 0x3fffffff)),
          m_requestId(static_cast<std::int32_t>(RandomWord() & 0x7fffffff)),
          m_salt((static_cast<std::uint64_t>(RandomWord()) << 32) | RandomWord()) {}

    std::string Open(const UdpEndpoint& peer) {
        if (!m_socket.Open() || !m_socket.Connect(peer)) {
            return std::strerror(errno);
        }
        m_peer = peer;
        return {};
    }

    // Sends `pdu` (with the query's request id) and waits for its reply, sending again on
    // silence as the settings say. Without keys the message goes unauthenticated.
    Heard Ask(const UsmEngine& engine, const std::string& userName, const UsmLocalKeys* keys,
              SnmpPdu pdu) {
        return Send(engine, userName, keys, std::move(pdu), m_settings.retries);
    }
    // The same without sending again.
    Heard AskOnce(const UsmEngine& engine, const std::string& userName, const UsmLocalKeys* keys,
                  SnmpPdu pdu) {
        return Send(engine, userName, keys, std::move(pdu), 0);
    }

private:
    Heard Send(const UsmEngine& engine, const std::string& userName, const UsmLocalKeys* keys,
               SnmpPdu pdu, int retries) {
        pdu.requestId = m_requestId;
        const std::int32_t firstMessageId = m_nextMessageId;
        for (int attempt = 0; attempt <= retries; ++attempt) {
            V3Envelope envelope;
            envelope.messageId = m_nextMessageId++;
            envelope.flags = kFlagReportable;
            envelope.engine = engine;
            envelope.userName = userName;
            envelope.salt = NextSalt();
            const auto message = EncodeV3Message(envelope, pdu, keys);
            if (!message) {
                return Failed("the request could not be encrypted");
            }
            if (!m_socket.SendTo(message->data(), message->size(), m_peer)) {
                // A closed port on the device comes back by ICMP and is told on our next
                // send: that is the device not answering, not a failure of this machine.
                if (errno == ECONNREFUSED) {
                    continue;
                }
                return Failed("the request could not be sent");
            }
            Heard heard = Await(engine, userName, keys, firstMessageId, envelope.messageId);
            if (heard.kind != Heard::Kind::Silence) {
                return heard;
            }
        }
        return {};
    }

    static Heard Failed(std::string why) {
        Heard heard;
        heard.kind = Heard::Kind::LocalError;
        heard.localError = std::move(why);
        return heard;
    }

    Bytes NextSalt() {
        const std::uint64_t salt = m_salt++;
        Bytes bytes(8);
        for (int i = 0; i < 8; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(salt >> (56 - 8 * i));
        }
        return bytes;
    }

    // Waits one try's time for a reply to any message of this request.
    Heard Await(const UsmEngine& engine, const std::string& userName, const UsmLocalKeys* keys,
                std::int32_t firstMessageId, std::int32_t lastMessageId) {
        const auto deadline = Clock::now() + m_settings.timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return {};
            }
            switch (m_socket.WaitReadable(left, m_stop)) {
                case WaitOutcome::Ready:
                    break;
                case WaitOutcome::TimedOut:
                    return {};
                case WaitOutcome::Stopped: {
                    Heard stopped;
                    stopped.kind = Heard::Kind::Stopped;
                    return stopped;
                }
                case WaitOutcome::Failed: {
                    // An ICMP error the device's side sent back (its port closed, no route to
                    // it) is the device not answering; anything else is this machine's fault.
                    const int error = m_socket.TakePendingError();
                    if (error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH) {
                        continue;
                    }
                    return Failed(std::strerror(error != 0 ? error : errno));
                }
            }
            const std::ptrdiff_t length =
                m_socket.ReceiveNow(m_buffer.data(), m_buffer.size(), nullptr);
            if (length <= 0) {
                continue;  // an ICMP error reported on the socket, or nothing after all
            }
            const std::span<const unsigned char> datagram(m_buffer.data(),
                                                          static_cast<std::size_t>(length));
            auto heard = Judge(datagram, engine, userName, keys, firstMessageId, lastMessageId);
            if (heard) {
                return *heard;
            }
        }
    }

    // A datagram as a reply to this request, or none when it is not one to believe.
    std::optional<Heard> Judge(std::span<const unsigned char> datagram, const UsmEngine& engine,
                               const std::string& userName, const UsmLocalKeys* keys,
                               std::int32_t firstMessageId, std::int32_t lastMessageId) const {
        const auto message = ParseV3Message(datagram);
        if (!message || message->messageId < firstMessageId || message->messageId > lastMessageId) {
            return std::nullopt;
        }
        const bool authenticated = (message->flags & kFlagAuth) != 0;
        if (authenticated &&
            (keys == nullptr || message->engine.id != engine.id || message->userName != userName ||
             !DigestMatches(datagram, *message, keys->auth, keys->authKey))) {
            return std::nullopt;
        }
        const auto pdu = OpenScopedPdu(*message, authenticated ? keys : nullptr);
        if (!pdu) {
            return std::nullopt;
        }
        Heard heard;
        heard.pdu = *pdu;
        heard.engine = message->engine;
        heard.authenticated = authenticated;
        if (pdu->type == kPduReport) {
            // Reports of a failed security check come unauthenticated: the agent could not
            // authenticate them to a user it does not know or whose digest was wrong.
            heard.kind = Heard::Kind::Report;
            return heard;
        }
        // An answer is believed only authenticated, for this request, and timely.
        if (pdu->type != kPduResponse || pdu->requestId != m_requestId || !authenticated ||
            (keys->priv != UsmPriv::None && !message->encrypted)) {
            return std::nullopt;
        }
        const UsmEngine& said = message->engine;
        if (said.boots == kLastBoots || said.boots < engine.boots ||
            (said.boots == engine.boots && said.time + kTimeWindow < engine.time)) {
            return std::nullopt;
        }
        heard.kind = Heard::Kind::Answer;
        return heard;
    }

    const VersionQuerySettings& m_settings;
    const StopSignal* m_stop;
    UdpSocket m_socket;
    UdpEndpoint m_peer;
    std::int32_t m_nextMessageId;
    std::int32_t m_requestId;
    std::uint64_t m_salt;
    // Room for the largest answer the request allows (1472 bytes) and then some: a longer
    // datagram is cut and then fails its digest.
    std::array<unsigned char, 4096> m_buffer;
};

SnmpPdu VersionRequest(bool askModel) {
    static const std::vector<std::uint32_t> name = ber::ParseDottedOid(kFirmwareVersionOid);
    static const std::vector<std::uint32_t> objectId = ber::ParseDottedOid(kSysObjectIdOid);
    static const std::vector<std::uint32_t> descr = ber::ParseDottedOid(kSysDescrOid);
    SnmpPdu pdu;
    pdu.type = kPduGet;
    pdu.variables.push_back({name, ber::kNull, {}});
    if (askModel) {
        pdu.variables.push_back({objectId, ber::kNull, {}});
        pdu.variables.push_back({descr, ber::kNull, {}});
    }
    return pdu;
}

// RFC 3414 section 4: an unauthenticated request with no engine id, answered by a report
// that names the engine with its boots and time.
Heard Discover(V3Asker& asker) {
    SnmpPdu probe;
    probe.type = kPduGet;
    Heard heard = asker.Ask(UsmEngine{}, std::string(), nullptr, probe);
    if (heard.kind == Heard::Kind::Report && heard.engine.id.empty()) {
        heard.kind = Heard::Kind::Silence;  // a report that names no engine teaches nothing
    }
    return heard;
}

// Whether an agent that said nothing to an encrypted request answers the same user without
// encryption. An agent that cannot decrypt a message (a wrong privacy passphrase, or another
// cipher or key extension) drops it as garbage instead of reporting: then an authenticated
// reply to an unencrypted request shows that the device is there and knows the user and the
// authentication key, and only the privacy part is wrong. One try, so a device that is simply
// silent costs one wait more.
bool PrivacyIsWrong(V3Asker& asker, const UsmEngine& engine, const std::string& userName,
                    const UsmLocalKeys& keys) {
    UsmLocalKeys authOnly = keys;
    authOnly.priv = UsmPriv::None;
    authOnly.privKey.clear();
    // It asks for nothing, so no answer to it carries a value in the clear.
    SnmpPdu nothing;
    nothing.type = kPduGet;
    const Heard heard = asker.AskOnce(engine, userName, &authOnly, nothing);
    return (heard.kind == Heard::Kind::Answer || heard.kind == Heard::Kind::Report) &&
           heard.authenticated;
}

}  // namespace

VersionReading ReadFirmwareVersionV3(const DeviceAddress& address, const SnmpV3User& user,
                                     const VersionQuerySettings& settings, const StopSignal* stop) {
    if (stop != nullptr && stop->IsRaised()) {
        return {};
    }
    const std::uint16_t port = settings.port != 0 ? settings.port : 161;
    V3Asker asker(settings, stop);
    if (std::string error = asker.Open(UdpEndpoint{htonl(address.value), port}); !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    UsmEngineCache& cache = SharedUsmEngines();
    const UsmEngineCache::Peer peer{address.value, port};

    // Learns the engine afresh; false when the reading is settled by it (silence, a stop,
    // a local failure).
    VersionReading reading;
    UsmEngine engine;
    const auto learn = [&]() {
        Heard heard = Discover(asker);
        if (heard.kind == Heard::Kind::Report) {
            engine = heard.engine;
            cache.Learn(peer, engine);
            return true;
        }
        if (heard.kind == Heard::Kind::LocalError) {
            reading.localError = heard.localError;
        }
        return false;
    };
    if (const auto known = cache.Find(peer)) {
        engine = *known;
    } else if (!learn()) {
        return reading;
    }

    for (;;) {
        const UsmLocalKeys keys = cache.KeysFor(user, engine.id);
        Heard heard = asker.Ask(engine, user.name, &keys, VersionRequest(settings.askModel));
        switch (heard.kind) {
            case Heard::Kind::Answer:
                if (heard.engine.boots > engine.boots ||
                    (heard.engine.boots == engine.boots && heard.engine.time > engine.time)) {
                    cache.Learn(peer, heard.engine);
                }
                reading.version = VersionFromAnswer(heard.pdu);
                reading.model = ModelFromAnswer(heard.pdu);
                return reading;
            case Heard::Kind::Silence:
                if (keys.priv != UsmPriv::None && PrivacyIsWrong(asker, engine, user.name, keys)) {
                    reading.refusal = SnmpRefusal::DecryptionFailed;
                }
                return reading;
            case Heard::Kind::Stopped:
                return {};
            case Heard::Kind::LocalError:
                reading.localError = heard.localError;
                return reading;
            case Heard::Kind::Report:
                break;
        }
        const SnmpRefusal refusal = RefusalOf(heard.pdu);
        const bool outOfStep =
            refusal == SnmpRefusal::NotInTimeWindow || refusal == SnmpRefusal::UnknownEngine;
        if (!outOfStep || reading.engineResyncs > 0) {
            reading.refusal = refusal;
            return reading;
        }
        // The agent restarted (its boots rose) or is another engine now: learn it once more
        // and ask again. An authenticated notInTimeWindow report carries the engine's clock.
        ++reading.engineResyncs;
        if (refusal == SnmpRefusal::NotInTimeWindow && heard.authenticated &&
            heard.engine.id == engine.id) {
            engine = heard.engine;
            cache.Learn(peer, engine);
        } else if (!learn()) {
            return reading;
        }
        if (stop != nullptr && stop->IsRaised()) {
            return {};
        }
    }
}

}  // namespace plinvar
