#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace plinvar {

// Each device's access string ("community:password"), keyed by the address text exactly as
// the device list gives it (case-sensitive). Entries are replaced but never removed, so a
// run keeps finding the credentials of devices from an earlier list. Thread-safe: a lookup
// sees an entry either before or after a change.
class AccessTable {
public:
    void Set(const std::string& address, const std::string& accessString);
    std::optional<std::string> Lookup(const std::string& address) const;
    std::size_t Size() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_entries;
};

}  // namespace plinvar
