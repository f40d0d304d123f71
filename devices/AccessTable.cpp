/*
 * Keeps a mutex-guarded map from device address to access string. Set adds or overwrites an entry,
 * and Lookup returns a copy, which stays valid after the lock is released.
 */
#include "devices/AccessTable.h"

namespace plinvar {

void AccessTable::Set(const std::string& address, const std::string& accessString) {
    std::lock_guard lock(m_mutex);
    m_entries.insert_or_assign(address, accessString);
}

std::optional<std::string> AccessTable::Lookup(const std::string& address) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(address);
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t AccessTable::Size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace plinvar
