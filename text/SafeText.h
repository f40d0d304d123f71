#pragma once

#include <string>
#include <string_view>

namespace plinvar {

// Everything printed goes through here, so control characters cannot move the cursor or
// change the terminal: C0 controls, DEL, ESC and C1 controls (U+0080-U+009F, and the raw
// bytes 0x80-0x9F a terminal may take for them) become "?", as does every byte that is not
// part of valid UTF-8, so what is printed is always valid UTF-8.
std::string ReplaceControls(std::string_view text);

// The operator's own fields (address, description, file names): controls replaced, nothing
// masked; what the operator wrote is shown as written.
std::string CleanOwnField(std::string_view text);

// The text as valid UTF-8 for a format that needs it (JSON): valid UTF-8 passes, any other
// byte is taken as Latin-1, so nothing is lost and no byte is dropped. Controls are kept.
std::string AsUtf8(std::string_view text);

}  // namespace plinvar
