/*
 * Reads a text of named profiles into SNMP credentials, refusing the whole text at the first
 * error. ParseCredentials works in two passes: the first goes line by line, resolves each value
 * and collects it in a Draft with its line number; the second hands each Draft to Finish, which
 * checks the keys against each other and fills a Credentials. The split lets keys stand in any
 * order within a profile. The default profile is checked last, once all names are known, and Find
 * falls back to it when asked for an empty name.
 */
#include "devices/CredentialsFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "platform/FileAccess.h"

namespace plinvar {

namespace {

// RFC 3414 refuses shorter passphrases.
constexpr std::size_t kMinPassphrase = 8;

// The casts to unsigned char matter: isspace is undefined for a negative char, which a byte above
// 0x7f can be.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

bool IsProfileName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    });
}

// A name, a number or a word the file itself holds may be shown; values never are.
std::string Shown(std::string_view text) {
    // Makes text fit for a one-line message: it is cut to 64 bytes and control characters become
    // '?', so a tab in "a\tb" shows as "a?b". Bytes from 0x80 up pass unchanged.
    std::string shown;
    for (const char c : text.substr(0, 64)) {
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
    return shown;
}

// Case is ignored but the spelling is otherwise exact: "sha-256" matches, "SHA256" does not. Plain
// "SHA" means SHA-1.
std::optional<SnmpAuthProtocol> AuthByName(std::string_view name) {
    const std::string upper = Upper(name);
    if (upper == "SHA" || upper == "SHA-1" || upper == "SHA1") {
        return SnmpAuthProtocol::Sha1;
    }
    if (upper == "SHA-224") {
        return SnmpAuthProtocol::Sha224;
    }
    if (upper == "SHA-256") {
        return SnmpAuthProtocol::Sha256;
    }
    if (upper == "SHA-384") {
        return SnmpAuthProtocol::Sha384;
    }
    if (upper == "SHA-512") {
        return SnmpAuthProtocol::Sha512;
    }
    if (upper == "MD5") {
        return SnmpAuthProtocol::Md5;
    }
    return std::nullopt;
}

// Either protocol is set or refusal says why not. Privacy switched off is a set protocol with the
// value None, not an empty one.
struct PrivChoice {
    std::optional<SnmpPrivProtocol> protocol;
    std::string refusal;
};

PrivChoice PrivByName(std::string_view name) {
    const std::string upper = Upper(name);
    if (upper == "AES" || upper == "AES-128" || upper == "AES128") {
        return {SnmpPrivProtocol::Aes128, {}};
    }
    if (upper == "AES-192-BLUMENTHAL") {
        return {SnmpPrivProtocol::Aes192, {}};
    }
    if (upper == "AES-256-BLUMENTHAL") {
        return {SnmpPrivProtocol::Aes256, {}};
    }
    if (upper == "NONE") {
        return {SnmpPrivProtocol::None, {}};
    }
    // Two ways of making the longer key are in use under the same names; the wrong one only
    // shows as a device that never answers.
    if (upper == "AES-192" || upper == "AES192" || upper == "AES-256" || upper == "AES256") {
        const std::string bits = upper.find("192") != std::string::npos ? "192" : "256";
        return {std::nullopt, "privacy \"" + Shown(name) + "\" is ambiguous: write AES-" + bits +
                                  "-Blumenthal for the key extension Net-SNMP calls AES" + bits +
                                  " (the one offered; AES" + bits + "C, Cisco's, is not)"};
    }
    if (upper == "AES192C" || upper == "AES256C" || upper == "AES-192-C" || upper == "AES-256-C" ||
        upper == "AES-192-REEDER" || upper == "AES-256-REEDER") {
        return {std::nullopt, "privacy \"" + Shown(name) +
                                  "\" (Cisco's key extension) is not supported: use AES-128 "
                                  "or AES-256-Blumenthal"};
    }
    if (upper == "DES" || upper == "3DES") {
        return {std::nullopt, "privacy \"" + Shown(name) +
                                  "\" is not supported (broken, and outside OpenSSL 3's default "
                                  "provider): use AES-128 or better"};
    }
    return {std::nullopt,
            "unknown privacy protocol \"" + Shown(name) + "\" (known: " + kPrivProtocolNames + ")"};
}

// A value as written, or the text it refers to.
std::optional<std::string> Resolve(std::string_view value, std::string& error) {
    // Prefixes are tested on the value as written and what they yield is not resolved again.
    // "text:" is the way to write a literal that starts with another prefix: "text:env:X" gives
    // "env:X".
    if (value.starts_with("env:")) {
        const std::string name(value.substr(4));
        // An empty name skips getenv and is reported as not set. A variable that is set but empty
        // passes here as an empty string, so length rules are left to Finish.
        const char* found = name.empty() ? nullptr : std::getenv(name.c_str());
        if (found == nullptr) {
            error = "the environment variable " + Shown(name) + " is not set";
            return std::nullopt;
        }
        return std::string(found);
    }
    if (value.starts_with("file:")) {
        const std::string path(value.substr(5));
        PrivateFileRead read = ReadRegularFile(path);
        if (!read.ok) {
            error = "cannot read " + Shown(path) + ": " + read.error;
            return std::nullopt;
        }
        // Only one line end is dropped, the one an editor adds: "secret\n\n" keeps its first
        // newline, and other trailing blanks remain part of the value.
        if (read.content.ends_with("\r\n")) {
            read.content.resize(read.content.size() - 2);
        } else if (read.content.ends_with('\n')) {
            read.content.pop_back();
        }
        return std::move(read.content);
    }
    if (value.starts_with("text:")) {
        return std::string(value.substr(5));
    }
    return std::string(value);
}

// One profile as its lines gave it, before it is checked whole.
struct Draft {
    // The line of the [name] header, for errors about the profile as a whole; lines holds the line
    // of each key, for errors about one value.
    int line = 0;
    std::map<std::string, std::string> values;
    std::map<std::string, int> lines;
};

const std::set<std::string>& Keys() {
    static const std::set<std::string> keys = {"community",       "user",    "auth",
                                               "auth-passphrase", "privacy", "privacy-passphrase",
                                               "upload-password"};
    return keys;
}

// Checks one profile and fills credentials, returning an empty text on success or the reason for
// refusal. On refusal credentials may be partly filled, so the caller must drop it.
std::string Finish(const std::string& name, const Draft& draft, Credentials& credentials,
                   std::vector<std::string>& warnings) {
    const auto has = [&](const char* key) { return draft.values.contains(key); };
    // Only for keys the profile gives: lines.at throws for a missing one. Errors about a missing
    // key use where instead.
    const auto at = [&](const char* key) {
        return "line " + std::to_string(draft.lines.at(key)) + ": ";
    };
    const std::string where = "profile " + name + " (line " + std::to_string(draft.line) + "): ";
    // Equal answers mean that both keys are given or neither is; each is refused, so below exactly
    // one of them is present.
    if (has("community") == has("user")) {
        return where + "give either community (SNMPv2c) or user (SNMPv3)";
    }
    // Taken before the two kinds part, since a community and a user may both come with an upload
    // password.
    if (has("upload-password")) {
        credentials.password = draft.values.at("upload-password");
    }
    if (has("community")) {
        for (const char* key : {"auth", "auth-passphrase", "privacy", "privacy-passphrase"}) {
            if (has(key)) {
                return at(key) + key + " belongs to an SNMPv3 user, not to a community";
            }
        }
        credentials.community = draft.values.at("community");
        return {};
    }
    SnmpV3Credentials v3;
    v3.user = draft.values.at("user");
    if (v3.user.empty() || v3.user.size() > 32) {
        return at("user") + "a user name has 1 to 32 characters";
    }
    // privacy-passphrase is not in this list because whether it is needed depends on the privacy
    // protocol, which is read further down.
    for (const char* key : {"auth", "auth-passphrase", "privacy"}) {
        if (!has(key)) {
            return where + "an SNMPv3 user needs " + key +
                   (std::string(key) == "privacy" ? " (AES-128, or none for authNoPriv)" : "");
        }
    }
    const auto auth = AuthByName(draft.values.at("auth"));
    if (!auth) {
        return at("auth") + "unknown authentication protocol \"" + Shown(draft.values.at("auth")) +
               "\" (known: " + kAuthProtocolNames + ")";
    }
    v3.auth = *auth;
    if (*auth == SnmpAuthProtocol::Md5) {
        warnings.push_back("profile " + name +
                           " authenticates with MD5, which is broken: use SHA-256 or better");
    }
    v3.authPassphrase = draft.values.at("auth-passphrase");
    // The length is that of the resolved value in bytes, so a short passphrase from a file or
    // variable is refused too.
    if (v3.authPassphrase.size() < kMinPassphrase) {
        return at("auth-passphrase") + "a passphrase has at least 8 characters";
    }
    const PrivChoice priv = PrivByName(draft.values.at("privacy"));
    if (!priv.protocol) {
        return at("privacy") + priv.refusal;
    }
    v3.priv = *priv.protocol;
    // A passphrase beside "none" is refused rather than ignored, so that nobody takes the profile
    // to be encrypted.
    if (v3.priv == SnmpPrivProtocol::None) {
        if (has("privacy-passphrase")) {
            return at("privacy-passphrase") + "privacy is none: no privacy passphrase is used";
        }
    } else {
        if (!has("privacy-passphrase")) {
            return where + "privacy " + Shown(draft.values.at("privacy")) +
                   " needs privacy-passphrase";
        }
        v3.privPassphrase = draft.values.at("privacy-passphrase");
        if (v3.privPassphrase.size() < kMinPassphrase) {
            return at("privacy-passphrase") + "a passphrase has at least 8 characters";
        }
    }
    // Set only after every check has passed, so credentials does not receive a half-checked user.
    credentials.v3 = std::move(v3);
    return {};
}

}  // namespace

// Returns null for an unknown name, and also for an empty one when no default is set, as parsed
// profiles have no empty names. The pointer leads into this object's own map and must not outlive
// it.
const Credentials* CredentialProfiles::Find(const std::string& name) const {
    const std::string& wanted = name.empty() ? defaultProfile : name;
    const auto found = profiles.find(wanted);
    return found != profiles.end() ? &found->second : nullptr;
}

CredentialsLoad ParseCredentials(std::string_view text) {
    CredentialsLoad load;
    CredentialProfiles profiles;
    std::map<std::string, Draft> drafts;
    std::vector<std::string> order;
    std::string current;
    int defaultLine = 0;
    int lineNumber = 0;
    // Reads lineNumber by reference when called, so the message names the line being parsed at
    // that moment.
    const auto fail = [&](const std::string& why) {
        load.error = "line " + std::to_string(lineNumber) + ": " + why;
        return load;
    };
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        // Trimming also removes the '\r' of a CRLF line end. A last line without '\n' works too:
        // end is npos and substr takes all that is left.
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // '#' starts a comment only at the start of a line; later in a line it belongs to the
        // value, so a passphrase may contain it.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // A lone "[" fails the first test, so the substr length, size minus 2, cannot wrap
            // below zero.
            if (line.back() != ']' || !IsProfileName(Trim(line.substr(1, line.size() - 2)))) {
                return fail("a profile starts with [name] (letters, digits, . _ -)");
            }
            current = std::string(Trim(line.substr(1, line.size() - 2)));
            if (drafts.contains(current)) {
                return fail("profile " + current + " is given twice");
            }
            drafts[current].line = lineNumber;
            order.push_back(current);
            continue;
        }
        // The first '=' separates key and value, so a value may itself contain '='.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected key = value");
        }
        const std::string key(Trim(line.substr(0, equals)));
        const std::string_view value = Trim(line.substr(equals + 1));
        // Empty only before the first header, because IsProfileName refuses an empty name.
        if (current.empty()) {
            if (key != "default") {
                return fail("only default = PROFILE stands before the first [profile]");
            }
            if (!IsProfileName(value)) {
                return fail("default names a profile (letters, digits, . _ -)");
            }
            profiles.defaultProfile = std::string(value);
            defaultLine = lineNumber;
            continue;
        }
        if (!Keys().contains(key)) {
            return fail("unknown key \"" + Shown(key) +
                        "\" (known: community, user, auth, auth-passphrase, privacy, "
                        "privacy-passphrase, upload-password)");
        }
        Draft& draft = drafts[current];
        // Tested before Resolve, so a repeated key does not cause another file or variable to be
        // read.
        if (draft.values.contains(key)) {
            return fail(key + " is given twice in profile " + current);
        }
        std::string error;
        auto resolved = Resolve(value, error);
        if (!resolved) {
            return fail(key + ": " + error);
        }
        draft.values[key] = std::move(*resolved);
        draft.lines[key] = lineNumber;
    }
    // Goes by order, not by the map, which is sorted by name: errors and warnings then follow the
    // order of the file.
    for (const std::string& name : order) {
        Credentials credentials;
        credentials.profile = name;
        if (std::string error = Finish(name, drafts[name], credentials, profiles.warnings);
            !error.empty()) {
            load.error = std::move(error);
            return load;
        }
        profiles.profiles.emplace(name, std::move(credentials));
    }
    if (!profiles.defaultProfile.empty() && !profiles.profiles.contains(profiles.defaultProfile)) {
        // Parsing has moved on to the last line, so the number is set back for fail to point at
        // the default line.
        lineNumber = defaultLine;
        return fail("default names no profile of this file: " + profiles.defaultProfile);
    }
    load.profiles = std::move(profiles);
    return load;
}

// A read failure is passed on as it is, without a line number, because no line has been parsed
// yet.
CredentialsLoad LoadCredentialsFile(const std::string& path) {
    const PrivateFileRead read = ReadPrivateFile(path);
    if (!read.ok) {
        return {std::nullopt, read.error};
    }
    return ParseCredentials(read.content);
}

}  // namespace plinvar
