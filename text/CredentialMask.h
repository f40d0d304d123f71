#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/SafeText.h"

namespace plinvar {

// Texts that come from devices (versions, error messages, captions) are shown through
// Clean: a credential of the device list never reaches the screen in them, and controls are
// replaced as ReplaceControls does.
//
// A credential is masked only where it appears whole:
// - the upload file name "admin_" + password, for any password: the "admin_" stays and the
//   password shows as "***";
// - a password or community standing as a token of its own (the bytes around it are not
//   ASCII letters or digits, or it starts or ends the text), if it is at least 4 bytes long
//   and either holds a byte that is not an ASCII letter or is at least 8 bytes long.
// Shorter secrets and short plain words ("a", "0", "wrong") are ordinary text in a device's
// message far more often than they are an echoed credential: masking them mangled messages
// ("Access viol***tion", "*** file name") and version numbers. The one place a device is
// handed the password inside a text, the file name, is masked for every password.
// Where two matches overlap, the longer secret is masked (of equal ones, the one added
// first), so a secret that contains another is masked whole.
//
// A fleet has a credential per device: adding one costs the same at any size, and cleaning
// a text costs in proportion to its length times the longest secret's, never to the number
// of secrets.
class CredentialMask {
public:
    // Every community and upload password of the device list; empty ones are ignored.
    void AddSecret(const std::string& secret);

    std::string Clean(const std::string& text) const;

private:
    // The secrets stand back to back in one string, in the order they were added, and are
    // found through a small table with open addressing: adding one is an append and a probe
    // or two, without an allocation of its own, so a fleet of unique credentials costs little
    // more than one credential shared by all.
    struct Secret {
        std::size_t offset;  // into m_bytes
        std::size_t length;
    };
    struct Slot {
        std::uint32_t index = 0;  // the low half of the secret's hash, which picks the slot
        std::uint32_t hash = 0;   // the high half, compared before the bytes
        std::uint32_t which = 0;  // 1 + its index in m_secrets; 0: the slot is free
    };

    // The slot holding `secret`, or the free slot where it would go.
    std::size_t Probe(std::string_view secret, std::uint64_t hash) const;
    void Grow();

    std::string m_bytes;
    std::vector<Secret> m_secrets;         // in the order added, which settles ties
    std::vector<Slot> m_slots;             // at most half full
    std::vector<bool> m_hasLength{false};  // by length: whether a secret has it
};

}  // namespace plinvar
