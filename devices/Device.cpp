/*
 * Splits an access string into community and password, and gathers the secrets out of finished
 * credentials for masking.
 */
#include "devices/Device.h"

#include <algorithm>
#include <cctype>

namespace plinvar {

Credentials SplitAccessString(std::string_view accessString) {
    Credentials credentials;
    const std::size_t colon = accessString.find(':');
    // Without a ":" `colon` is npos, so substr takes the whole string as the community.
    credentials.community = std::string(accessString.substr(0, colon));
    if (colon != std::string_view::npos) {
        const std::string_view rest = accessString.substr(colon + 1);
        // For "public:up load" the search stops at the space, which leaves "up" as the password.
        const auto end = std::find_if(rest.begin(), rest.end(), [](char c) {
            return std::isspace(static_cast<unsigned char>(c)) != 0;
        });
        credentials.password =
            std::string(rest.substr(0, static_cast<std::size_t>(end - rest.begin())));
    }
    return credentials;
}

std::vector<std::string> SecretsOf(const Credentials& credentials) {
    std::vector<std::string> secrets = {credentials.community, credentials.password};
    if (credentials.v3) {
        secrets.push_back(credentials.v3->authPassphrase);
        secrets.push_back(credentials.v3->privPassphrase);
    }
    return secrets;
}

}  // namespace plinvar
