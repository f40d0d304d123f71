/*
 * Masks the known secrets in a text and then turns its control bytes into question marks, in that
 * order so that a secret holding a control byte is still found.
 */
#include "cli/ShownText.h"

#include <algorithm>

namespace plinvar {

namespace {

constexpr const char* kMask = "***";

}  // namespace

void ShownText::AddSecret(const std::string& secret) {
    if (secret.empty() ||
        std::find(m_secrets.begin(), m_secrets.end(), secret) != m_secrets.end()) {
        return;
    }
    m_secrets.push_back(secret);
    // Longest first, so a secret that contains another is masked whole.
    std::sort(m_secrets.begin(), m_secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string ShownText::Clean(const std::string& text) const {
    std::string masked = text;
    for (const auto& secret : m_secrets) {
        // The search resumes past the three characters of the mask, so a secret such as "*" cannot
        // match its own replacement forever.
        for (std::size_t at = masked.find(secret); at != std::string::npos;
             at = masked.find(secret, at + 3)) {
            masked.replace(at, secret.size(), kMask);
        }
    }
    for (char& c : masked) {
        // Unsigned, so UTF-8 bytes from 0x80 up do not count as negative values below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return masked;
}

}  // namespace plinvar
