#include "run/ShownText.h"

#include <algorithm>
#include <utility>

#include "run/Utf8.h"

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
bool MaskedAsToken(const std::string& secret) {
    return secret.size() >= 8 ||
           (secret.size() >= 4 && !std::all_of(secret.begin(), secret.end(), IsAsciiLetter));
}

bool StandsAlone(const std::string& text, std::size_t at, std::size_t length) {
    return (at == 0 || !IsWordByte(text[at - 1])) &&
           (at + length == text.size() || !IsWordByte(text[at + length]));
}

}  // namespace

std::string ReplaceControls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, at, codePoint);
        if (length == 0 || codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f)) {
            shown += '?';
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

std::string CleanOwnField(std::string_view text) {
    return ReplaceControls(text);
}

void ShownText::AddSecret(const std::string& secret) {
    if (secret.empty() ||
        std::find(m_secrets.begin(), m_secrets.end(), secret) != m_secrets.end()) {
        return;
    }
    m_secrets.push_back(secret);
    // Longest first, so a secret that contains another is masked whole.
    std::stable_sort(
        m_secrets.begin(), m_secrets.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string ShownText::Clean(const std::string& text) const {
    // The spans to mask are found in the device's text as it came, so a mask never makes a
    // token boundary for a shorter secret; a span already taken is not taken again.
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // begin, end
    const auto take = [&](std::size_t begin, std::size_t end) {
        const bool overlaps = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
            return begin < span.second && span.first < end;
        });
        if (!overlaps) {
            spans.emplace_back(begin, end);
        }
    };
    for (const auto& secret : m_secrets) {
        const std::string fileName = std::string(kFileNamePrefix) + secret;
        for (std::size_t at = text.find(fileName); at != std::string::npos;
             at = text.find(fileName, at + 1)) {
            take(at + kFileNamePrefix.size(), at + fileName.size());
        }
        if (!MaskedAsToken(secret)) {
            continue;
        }
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 1)) {
            if (StandsAlone(text, at, secret.size())) {
                take(at, at + secret.size());
            }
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
