#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "probes/SnmpV3Message.h"
#include "probes/SnmpV3User.h"

namespace plinvar {

// What this process knows of each agent's engine (RFC 3414's discovery and timeliness), and
// the keys made for it. Kept in memory only: nothing of it is written anywhere. Lanes of a
// run and the checks of a front end share it under its lock, which is never held while a
// packet is awaited.
class UsmEngineCache {
public:
    using Clock = std::chrono::steady_clock;
    struct Peer {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        auto operator<=>(const Peer&) const = default;
    };

    // The engine as last learnt, its time moved on by the seconds since.
    std::optional<UsmEngine> Find(const Peer& peer) const;
    // Takes the engine as a report or an authenticated answer gave it.
    void Learn(const Peer& peer, const UsmEngine& engine);
    void Forget(const Peer& peer);

    // The user's keys localised for `engineId`: the passphrases are turned into keys once per
    // passphrase and localised once per engine.
    UsmLocalKeys KeysFor(const SnmpV3User& user, const Bytes& engineId);

private:
    struct Known {
        UsmEngine engine;
        Clock::time_point learnt;
    };
    mutable std::mutex m_mutex;
    std::map<Peer, Known> m_engines;
    std::map<std::tuple<UsmAuth, std::string>, Bytes> m_userKeys;
    std::map<std::tuple<Bytes, UsmAuth, std::string>, Bytes> m_localKeys;
};

// The process's one cache.
UsmEngineCache& SharedUsmEngines();

}  // namespace plinvar
