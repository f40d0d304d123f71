/*
 * Reads device lists: the file is opened and read within a size bound, its text is cut into lines,
 * and each line becomes a device, a skipped entry with a reason, or nothing. ParseDeviceLine
 * judges a line on its own, without knowing its number, the other lines or the profiles.
 * ReadDeviceList adds what needs that context: the byte-order mark, the lookup of named profiles
 * and the merging of repeated addresses. LoadDeviceList and ParseDeviceList both end there, so a
 * file and a text in memory follow the same rules.
 */
#include "devices/DeviceList.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include "devices/DeviceAddress.h"
#include "platform/BoundedRead.h"
#include "platform/FileAccess.h"
#include "platform/RegularFile.h"

namespace plinvar {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// isspace is undefined for negative values, which bytes above 127 are where char is signed; hence
// the cast.
bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

ParsedLine Skip(SkipReason reason) {
    ParsedLine parsed;
    parsed.kind = LineKind::Skipped;
    parsed.skipReason = reason;
    return parsed;
}

// The switch names each fault and has no default, so a compiler can warn when a new one is added;
// the return after it serves values outside the enum.
SkipReason SkipReasonFor(AddressFault fault) {
    switch (fault) {
        case AddressFault::Empty:
            return SkipReason::EmptyAddress;
        case AddressFault::Space:
            return SkipReason::AddressWithSpace;
        case AddressFault::LeadingZero:
            return SkipReason::AddressLeadingZero;
        case AddressFault::NumberTooLarge:
            return SkipReason::AddressNumberTooLarge;
        case AddressFault::NotDottedQuad:
            return SkipReason::AddressNotIPv4;
    }
    return SkipReason::AddressNotIPv4;
}

bool IsProfileNameByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// address:description:@name, or none when the third field does not start with "@" (then the
// line is one of too few ":", as it always was).
std::optional<ParsedLine> ParseProfileLine(std::string_view line) {
    // The caller has counted exactly two ":" in the line, so both searches succeed and the
    // positions need no check against npos.
    const std::size_t firstColon = line.find(':');
    const std::size_t secondColon = line.find(':', firstColon + 1);
    std::string_view named = line.substr(secondColon + 1);
    while (!named.empty() && IsSpace(named.front())) {
        named.remove_prefix(1);
    }
    if (named.empty() || named.front() != '@') {
        return std::nullopt;
    }
    named.remove_prefix(1);
    while (!named.empty() && IsSpace(named.back())) {
        named.remove_suffix(1);
    }
    // The address is judged after the "@" has been seen. A line with two ":" and no "@" is
    // therefore reported for its missing ":" even when its address is bad too.
    const AddressCheck address = CheckDeviceAddress(line.substr(0, firstColon));
    if (!address.address) {
        return Skip(SkipReasonFor(address.fault));
    }
    // Counts everything behind the first ":", the second ":" and any blanks around the name
    // included, as the four-field form does.
    if (line.size() - firstColon - 1 > kMaxRemainderLength) {
        return Skip(SkipReason::RemainderTooLong);
    }
    // An empty name passes, since all_of is true for an empty range: a bare "@" asks for the
    // default profile. White space inside the name fails here, because only the ends were trimmed.
    if (named.size() > 64 || !std::all_of(named.begin(), named.end(), IsProfileNameByte)) {
        return Skip(SkipReason::BadProfileName);
    }
    ParsedLine parsed;
    parsed.kind = LineKind::Device;
    parsed.device.address = *address.address;
    parsed.device.description =
        std::string(line.substr(firstColon + 1, secondColon - firstColon - 1));
    // Just the name is stored. Community and password stay empty until ReadDeviceList puts the
    // profile's credentials in their place.
    parsed.device.credentials.profile = std::string(named);
    return parsed;
}

}  // namespace

std::string LargerThanAnyListText() {
    // The shift by 20 turns bytes into MiB, so the text follows the constant: 64 << 20 bytes reads
    // as 64.
    return "more than " + std::to_string(kLargestDeviceList >> 20) +
           " MiB, larger than any device list";
}

const char* DescribeSkipReason(SkipReason reason) {
    switch (reason) {
        case SkipReason::TooFewColons:
            return "fewer than three ':' (a device line is address:description:community:password)";
        case SkipReason::TooManyColons:
            return "more than three ':' (an IPv6 address, or a ':' in the description or "
                   "credentials)";
        case SkipReason::EmptyAddress:
            return "no address";
        case SkipReason::AddressWithSpace:
            return "white space in or around the address";
        case SkipReason::AddressLeadingZero:
            return "a number in the address has a leading zero";
        case SkipReason::AddressNumberTooLarge:
            return "a number in the address is larger than 255";
        case SkipReason::AddressNotIPv4:
            return "the address is not an IPv4 address of four numbers joined by dots (host "
                   "names are not accepted)";
        case SkipReason::RemainderTooLong:
            return "line longer than 1023 characters after the address";
        case SkipReason::AccessStringTooLong:
            return "community and password longer than 511 characters";
        case SkipReason::Duplicate:
            return "address listed before; this line's credentials apply";
        case SkipReason::BadProfileName:
            return "\"@\" is followed by no profile name (letters, digits, . _ -)";
        case SkipReason::UnknownProfile:
            return "names a credentials profile that the credentials file does not hold (or "
                   "\"@\" and the file has no default)";
        case SkipReason::ProfileWithoutFile:
            return "names a credentials profile, but no credentials file is in use";
    }
    return "";
}

// These codes are kept apart from the sentences above, so wording can change without breaking
// programs that compare codes. They are not derived from the enumerator names either:
// RemainderTooLong gives "line_too_long".
const char* SkipReasonCode(SkipReason reason) {
    switch (reason) {
        case SkipReason::TooFewColons:
            return "too_few_colons";
        case SkipReason::TooManyColons:
            return "too_many_colons";
        case SkipReason::EmptyAddress:
            return "empty_address";
        case SkipReason::AddressWithSpace:
            return "address_with_space";
        case SkipReason::AddressLeadingZero:
            return "address_leading_zero";
        case SkipReason::AddressNumberTooLarge:
            return "address_number_too_large";
        case SkipReason::AddressNotIPv4:
            return "address_not_ipv4";
        case SkipReason::RemainderTooLong:
            return "line_too_long";
        case SkipReason::AccessStringTooLong:
            return "credentials_too_long";
        case SkipReason::Duplicate:
            return "duplicate";
        case SkipReason::BadProfileName:
            return "bad_profile_name";
        case SkipReason::UnknownProfile:
            return "unknown_profile";
        case SkipReason::ProfileWithoutFile:
            return "profile_without_credentials_file";
    }
    return "";
}

std::string DescribeSkippedLine(const SkippedLine& line) {
    // A duplicate is the one reason whose text needs `earlierLine`; for the others that field
    // keeps its default of 0.
    if (line.reason != SkipReason::Duplicate) {
        return DescribeSkipReason(line.reason);
    }
    return "address of line " + std::to_string(line.earlierLine) + " again; its credentials apply";
}

const char* DescribeLineWarning(LineWarning warning) {
    switch (warning) {
        case LineWarning::TextAfterPassword:
            return "text after the password is ignored (the password ends at the first space)";
    }
    return "";
}

ParsedLine ParseDeviceLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // all_of is true for an empty line, so front() is reached only when there is a first
    // character. The "#" must be that very character: a line with a blank before it is parsed as a
    // device line.
    if (std::all_of(line.begin(), line.end(), IsSpace) || line.front() == '#') {
        return {};
    }
    const auto colons = std::count(line.begin(), line.end(), ':');
    // Two ":" can mean a profile line. If the third field has no "@", ParseProfileLine gives none
    // and the line falls through to the too-few check below.
    if (colons == 2) {
        if (auto named = ParseProfileLine(line)) {
            return *named;
        }
    }
    if (colons < 3) {
        return Skip(SkipReason::TooFewColons);
    }
    if (colons > 3) {
        return Skip(SkipReason::TooManyColons);
    }
    const std::size_t firstColon = line.find(':');
    // White space before the address or between it and the ":" is part of the text checked, so it
    // is refused and not trimmed.
    const AddressCheck address = CheckDeviceAddress(line.substr(0, firstColon));
    if (!address.address) {
        return Skip(SkipReasonFor(address.fault));
    }
    const std::string_view remainder = line.substr(firstColon + 1);
    if (remainder.size() > kMaxRemainderLength) {
        return Skip(SkipReason::RemainderTooLong);
    }
    // The remainder holds two more ":"; the description runs to the first of them and the
    // access string is the first word after it, which takes in the last ":".
    const std::size_t secondColon = remainder.find(':');
    const std::string_view credentials = remainder.substr(secondColon + 1);
    // Blanks between the second ":" and the access string are skipped. With nothing but blanks
    // there, both iterators reach the end and the access string is empty, which still gives a
    // device with empty credentials.
    const auto accessBegin = std::find_if_not(credentials.begin(), credentials.end(), IsSpace);
    const auto accessEnd = std::find_if(accessBegin, credentials.end(), IsSpace);
    const std::string_view accessString(accessBegin, accessEnd);
    if (accessString.size() > kMaxAccessStringLength) {
        return Skip(SkipReason::AccessStringTooLong);
    }
    ParsedLine parsed;
    parsed.kind = LineKind::Device;
    parsed.device.address = *address.address;
    parsed.device.description = std::string(remainder.substr(0, secondColon));
    parsed.device.credentials = SplitAccessString(accessString);
    if (!std::all_of(accessEnd, credentials.end(), IsSpace)) {
        parsed.warning = LineWarning::TextAfterPassword;
    }
    return parsed;
}

namespace {

// `profiles` may be null, which means that no credentials file is in use. `opened` is set even for
// an empty stream, so an empty list differs from one that could not be read.
DeviceList ReadDeviceList(std::istream& file, const CredentialProfiles* profiles) {
    DeviceList list;
    list.opened = true;

    // Where each listed address stands in `devices`, and the line that gave it.
    struct Listed {
        std::size_t index;
        int lineNumber;
    };
    // Keyed by the numeric address. An index is kept instead of a pointer because `devices` moves
    // its elements as it grows.
    std::unordered_map<std::uint32_t, Listed> listed;
    std::string line;
    for (int lineNumber = 1; std::getline(file, line); ++lineNumber) {
        std::string_view text = line;
        // The mark is dropped before parsing; left in place it would become part of the first
        // address, or hide a "#" at the start.
        if (lineNumber == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            text.remove_prefix(kByteOrderMark.size());
        }
        ParsedLine parsed = ParseDeviceLine(text);
        if (parsed.kind == LineKind::Skipped) {
            list.skipped.push_back({lineNumber, parsed.skipReason});
            continue;
        }
        if (parsed.kind != LineKind::Device) {
            continue;
        }
        // The profile is resolved before the address is entered in `listed`. A line whose profile
        // is unknown thus neither claims the address nor replaces the credentials of an earlier
        // line.
        if (const auto& named = parsed.device.credentials.profile) {
            const Credentials* found = profiles != nullptr ? profiles->Find(*named) : nullptr;
            if (found == nullptr) {
                list.skipped.push_back({lineNumber, profiles != nullptr
                                                        ? SkipReason::UnknownProfile
                                                        : SkipReason::ProfileWithoutFile});
                continue;
            }
            // Replaces the whole struct, `profile` included, so `named` no longer refers to the
            // name the line gave.
            parsed.device.credentials = *found;
        }
        // Comes before the duplicate test, so a repeated address with text after its password is
        // listed under both `warnings` and `skipped`.
        if (parsed.warning) {
            list.warnings.push_back({lineNumber, *parsed.warning});
        }
        const auto [earlier, isNew] =
            listed.emplace(parsed.device.address.value, Listed{list.devices.size(), lineNumber});
        if (!isNew) {
            // The later line's credentials are the ones the device is asked with.
            list.devices[earlier->second.index].credentials = std::move(parsed.device.credentials);
            list.skipped.push_back({lineNumber, SkipReason::Duplicate, earlier->second.lineNumber});
            continue;
        }
        // The description comes from the first line with this address; later ones change just the
        // credentials.
        list.devices.push_back(std::move(parsed.device));
    }
    return list;
}

}  // namespace

DeviceList LoadDeviceList(const std::string& path, const CredentialProfiles* profiles,
                          const StopSignal* stop) {
    DeviceList list;
    std::string error;
    const UniqueFd file = OpenRegularFile(path, error);
    if (!file.IsValid()) {
        // On this and the other early returns `opened` stays false and `error` says why, which is
        // how a caller tells failure from an empty list.
        list.error = error;
        return list;
    }
    std::string text;
    // What was read before a failure, a stop or the size bound is thrown away; a partly read list
    // is never parsed.
    switch (ReadBounded(file.Get(), kLargestDeviceList, stop, text, error)) {
        case BoundedRead::Whole:
            break;
        case BoundedRead::TooLarge:
            list.error = LargerThanAnyListText();
            return list;
        case BoundedRead::Stopped:
            list.error = "the load was stopped";
            return list;
        case BoundedRead::Failed:
            list.error = error;
            return list;
    }
    list = ParseDeviceList(text, profiles);
    // Must follow the parse, because the assignment above replaces the whole struct and would
    // reset the flag.
    list.readableByOthers = OthersMayRead(path);
    return list;
}

DeviceList ParseDeviceList(const std::string& text, const CredentialProfiles* profiles) {
    std::istringstream input(text);
    return ReadDeviceList(input, profiles);
}

}  // namespace plinvar
