/*
 * Remembers SNMPv3 engines by address and port, with the keys derived from passphrases for them.
 * Learn stamps an engine with the steady clock, and Find uses that stamp to estimate the engine's
 * present time. KeysFor goes through two maps, from passphrase to user key and from there to one
 * engine's key. One mutex guards all three maps.
 */
#include "probes/UsmEngineCache.h"

namespace plinvar {

std::optional<UsmEngine> UsmEngineCache::Find(const Peer& peer) const {
    const std::lock_guard lock(m_mutex);
    const auto known = m_engines.find(peer);
    if (known == m_engines.end()) {
        return std::nullopt;
    }
    UsmEngine engine = known->second.engine;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - known->second.learnt);
    // The cap is the largest engine time RFC 3414 allows, so an old entry stops there instead of
    // wrapping. A time of 100 learnt 30.9 seconds ago comes back as 130.
    engine.time = static_cast<std::uint32_t>(
        std::min<std::int64_t>(0x7fffffff, engine.time + elapsed.count()));
    return engine;
}

void UsmEngineCache::Learn(const Peer& peer, const UsmEngine& engine) {
    const std::lock_guard lock(m_mutex);
    m_engines[peer] = {engine, Clock::now()};
}

void UsmEngineCache::Forget(const Peer& peer) {
    const std::lock_guard lock(m_mutex);
    m_engines.erase(peer);
}

UsmLocalKeys UsmEngineCache::KeysFor(const SnmpV3User& user, const Bytes& engineId) {
    // Uses both key maps without locking, so it may run only once the lock below is held.
    const auto localised = [&](const std::string& passphrase) {
        const auto local = m_localKeys.find({engineId, user.auth, passphrase});
        if (local != m_localKeys.end()) {
            return local->second;
        }
        auto userKey = m_userKeys.find({user.auth, passphrase});
        if (userKey == m_userKeys.end()) {
            userKey = m_userKeys
                          .emplace(std::tuple(user.auth, passphrase),
                                   PasswordToKey(user.auth, passphrase))
                          .first;
        }
        // Stored by engine ID, not by peer, so Forget leaves these keys usable when the same
        // engine is learnt again.
        Bytes key = LocalizeKey(user.auth, userKey->second, engineId);
        m_localKeys.emplace(std::tuple(engineId, user.auth, passphrase), key);
        return key;
    };
    // Making a user's key hashes a megabyte; it is done under the lock so that lanes asking
    // for the same passphrase at once make it once.
    const std::lock_guard lock(m_mutex);
    UsmLocalKeys keys;
    keys.auth = user.auth;
    keys.priv = user.priv;
    keys.authKey = localised(user.authPassphrase);
    if (user.priv != UsmPriv::None) {
        keys.privKey = PrivKeyFromLocalized(user.auth, user.priv, localised(user.privPassphrase));
    }
    return keys;
}

UsmEngineCache& SharedUsmEngines() {
    static UsmEngineCache cache;
    return cache;
}

}  // namespace plinvar
