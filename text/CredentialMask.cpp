#include "text/CredentialMask.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace plinvar {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kFileNamePrefix = "admin_";

bool IsWordByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether a secret is masked where it stands as a token, and not only inside the file name.
bool MaskedAsToken(std::string_view secret) {
    return secret.size() >= 8 ||
           (secret.size() >= 4 && !std::all_of(secret.begin(), secret.end(), IsAsciiLetter));
}

// A place in the text where a secret stands, and what decides which of two overlapping
// places is masked: the longer secret, then the one added first, then the file name before
// the token, then the earlier place.
struct Match {
    std::size_t length;
    std::size_t added;
    bool token;
    std::size_t at;

    bool operator<(const Match& other) const {
        return std::tie(other.length, added, token, at) <
               std::tie(length, other.added, other.token, other.at);
    }
};

}  // namespace

std::size_t CredentialMask::Probe(std::string_view secret, std::uint32_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.which == 0) {
            return at;
        }
        if (slot.hash == hash) {
            const Secret& kept = m_secrets[slot.which - 1];
            if (std::string_view(m_bytes).substr(kept.offset, kept.length) == secret) {
                return at;
            }
        }
    }
}

void CredentialMask::Grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, m_slots.size() * 2));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.which == 0) {
            continue;
        }
        std::size_t at = slot.hash & mask;
        while (m_slots[at].which != 0) {
            at = (at + 1) & mask;
        }
        m_slots[at] = slot;
    }
}

void CredentialMask::AddSecret(const std::string& secret) {
    if (secret.empty()) {
        return;
    }
    if ((m_secrets.size() + 1) * 2 > m_slots.size()) {
        Grow();
    }
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(secret));
    Slot& slot = m_slots[Probe(secret, hash)];
    if (slot.which != 0) {
        return;  // added before; its first place counts
    }
    m_secrets.push_back({m_bytes.size(), secret.size()});
    m_bytes += secret;
    // A device list holds far fewer than four billion credentials.
    slot = {hash, static_cast<std::uint32_t>(m_secrets.size())};
    m_lengths.insert(secret.size());
}

std::string CredentialMask::Clean(const std::string& text) const {
    // The places to mask are found in the device's text as it came, so a mask never makes a
    // token boundary for a shorter secret. Each place is looked up by its bytes, once per
    // distinct secret length, so the cost does not follow the number of secrets.
    if (m_secrets.empty()) {
        return ReplaceControls(text);
    }
    const std::string_view view(text);
    std::vector<Match> matches;
    const auto lookUp = [&](std::size_t at, std::size_t length, bool token) {
        const std::string_view place = view.substr(at, length);
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(place));
        const Slot& slot = m_slots[Probe(place, hash)];
        if (slot.which != 0 && (!token || MaskedAsToken(place))) {
            matches.push_back({length, slot.which, token, at});
        }
    };
    for (std::size_t at = 0; at < view.size(); ++at) {
        const std::size_t left = view.size() - at;
        const bool tokenStart = at == 0 || !IsWordByte(view[at - 1]);
        const bool fileName = view.substr(at, kFileNamePrefix.size()) == kFileNamePrefix;
        for (const std::size_t length : m_lengths) {
            if (tokenStart && length <= left &&
                (length == left || !IsWordByte(view[at + length]))) {
                lookUp(at, length, true);
            }
            if (fileName && kFileNamePrefix.size() + length <= left) {
                lookUp(at + kFileNamePrefix.size(), length, false);
            }
        }
    }
    std::sort(matches.begin(), matches.end());
    std::vector<bool> taken(view.size(), false);
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // begin, end
    for (const Match& match : matches) {
        const auto begin = taken.begin() + static_cast<std::ptrdiff_t>(match.at);
        const auto end = begin + static_cast<std::ptrdiff_t>(match.length);
        if (std::find(begin, end, true) == end) {
            std::fill(begin, end, true);
            spans.emplace_back(match.at, match.at + match.length);
        }
    }
    std::sort(spans.begin(), spans.end());
    std::string masked;
    std::size_t copied = 0;
    for (const auto& [begin, end] : spans) {
        masked.append(text, copied, begin - copied);
        masked += kMask;
        copied = end;
    }
    masked.append(text, copied);
    return ReplaceControls(masked);
}

}  // namespace plinvar
