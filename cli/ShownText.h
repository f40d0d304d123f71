#pragma once

#include <string>
#include <vector>

namespace plinvar {

// Texts that come from devices (versions, error messages) are printed only through here:
// credentials are masked in them, and control characters cannot move the cursor or
// change the terminal.
class ShownText {
public:
    // Every non-empty community and upload password of the device list.
    void AddSecret(const std::string& secret);

    std::string Clean(const std::string& text) const;

private:
    std::vector<std::string> m_secrets;
};

}  // namespace plinvar
