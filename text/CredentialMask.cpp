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

// A secret's hash is built a byte at a time, so that every length of text from one place is
// hashed in one pass: h = h * kBase + byte, then mixed with the length so that the low bits
// that pick a slot depend on every byte.
constexpr std::uint64_t kBase = 0x100000001b3;

std::uint64_t Extend(std::uint64_t hash, char byte) {
    return hash * kBase + static_cast<unsigned char>(byte);
}

std::uint64_t Mixed(std::uint64_t hash, std::size_t length) {
    std::uint64_t k = hash ^ (length * 0x9e3779b97f4a7c15);
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccd;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53;
    k ^= k >> 33;
    return k;
}

std::uint64_t HashOf(std::string_view secret) {
    std::uint64_t hash = 0;
    for (const char byte : secret) {
        hash = Extend(hash, byte);
    }
    return Mixed(hash, secret.size());
}

}  // namespace

std::size_t CredentialMask::Probe(std::string_view secret, std::uint64_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.which == 0) {
            return at;
        }
        if (slot.hash == static_cast<std::uint32_t>(hash >> 32)) {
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
        std::size_t at = slot.index & mask;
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
    const std::uint64_t hash = HashOf(secret);
    Slot& slot = m_slots[Probe(secret, hash)];
    if (slot.which != 0) {
        return;  // added before; its first place counts
    }
    m_secrets.push_back({m_bytes.size(), secret.size()});
    m_bytes += secret;
    // A device list holds far fewer than four billion credentials.
    slot = {static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(hash >> 32),
            static_cast<std::uint32_t>(m_secrets.size())};
    if (m_hasLength.size() <= secret.size()) {
        m_hasLength.resize(secret.size() + 1, false);
    }
    m_hasLength[secret.size()] = true;
}

std::string CredentialMask::Clean(const std::string& text) const {
    // The places to mask are found in the device's text as it came, so a mask never makes a
    // token boundary for a shorter secret. From each place a secret may start, the text is
    // hashed once up to the longest secret's length and looked up at each length a secret
    // has: the cost follows the text and that length, never the number of secrets.
    if (m_secrets.empty()) {
        return ReplaceControls(text);
    }
    const std::string_view view(text);
    std::vector<Match> matches;
    for (std::size_t start = 0; start < view.size(); ++start) {
        const bool tokenStart = start == 0 || !IsWordByte(view[start - 1]);
        const bool fileName =
            start >= kFileNamePrefix.size() &&
            view.substr(start - kFileNamePrefix.size(), kFileNamePrefix.size()) == kFileNamePrefix;
        if (!tokenStart && !fileName) {
            continue;
        }
        const std::size_t longest = std::min(m_hasLength.size() - 1, view.size() - start);
        std::uint64_t hash = 0;
        for (std::size_t length = 1; length <= longest; ++length) {
            const std::size_t end = start + length;
            hash = Extend(hash, view[end - 1]);
            const bool token = tokenStart && (end == view.size() || !IsWordByte(view[end]));
            if (!m_hasLength[length] || (!token && !fileName)) {
                continue;
            }
            const std::string_view place = view.substr(start, length);
            const Slot& slot = m_slots[Probe(place, Mixed(hash, length))];
            if (slot.which == 0) {
                continue;
            }
            if (fileName) {
                matches.push_back({length, slot.which, false, start});
            }
            if (token && MaskedAsToken(place)) {
                matches.push_back({length, slot.which, true, start});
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
