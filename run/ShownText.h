#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plinvar {

// Everything printed goes through here, so control characters cannot move the cursor or
// change the terminal: C0 controls, DEL, ESC and C1 controls (U+0080-U+009F, and the raw
// bytes 0x80-0x9F a terminal may take for them) become "?", as does every byte that is not
// part of valid UTF-8, so what is printed is always valid UTF-8.
std::string ReplaceControls(std::string_view text);

// The operator's own fields (address, description, file names): controls replaced, nothing
// masked; what the operator wrote is shown as written.
std::string CleanOwnField(std::string_view text);

// Texts that come from devices (versions, error messages, captions) are shown through
// Clean: a credential of the device list never reaches the screen in them, and controls are
// replaced as above.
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
class ShownText {
public:
    // Every community and upload password of the device list; empty ones are ignored.
    void AddSecret(const std::string& secret);

    std::string Clean(const std::string& text) const;

private:
    std::vector<std::string> m_secrets;  // longest first
};

}  // namespace plinvar
