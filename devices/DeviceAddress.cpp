/*
 * Turns the text of an IPv4 address into a number with its canonical text, or into the reason it
 * was refused, and turns the number back into text or a socket endpoint. CheckDeviceAddress holds
 * the rules and ParseDeviceAddress merely drops the reason. The number stays in host byte order
 * until DeviceEndpoint converts it.
 */
#include "devices/DeviceAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace plinvar {

namespace {

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The range from '\t' to '\r' also takes in line feed, vertical tab and form feed, whatever the
// locale.
bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

AddressCheck Fault(AddressFault fault) {
    AddressCheck check;
    check.fault = fault;
    return check;
}

}  // namespace

AddressCheck CheckDeviceAddress(std::string_view text) {
    if (text.empty()) {
        return Fault(AddressFault::Empty);
    }
    if (std::any_of(text.begin(), text.end(), IsAsciiSpace)) {
        return Fault(AddressFault::Space);
    }
    // First the shape (four runs of digits, three dots), then each number, so that a host
    // name is called a name and not a number too large.
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    for (std::size_t begin = 0;;) {
        const std::size_t dot = text.find('.', begin);
        // At the last part `dot` is npos; the length is then huge and substr cuts it at the end of
        // the text.
        const std::string_view part = text.substr(begin, dot - begin);
        // The count is tested before the store below, so a fifth part is refused instead of
        // written past the array.
        if (count == parts.size() || part.empty() ||
            !std::all_of(part.begin(), part.end(), IsAsciiDigit)) {
            return Fault(AddressFault::NotDottedQuad);
        }
        parts[count++] = part;
        if (dot == std::string_view::npos) {
            break;
        }
        begin = dot + 1;
    }
    if (count != parts.size()) {
        return Fault(AddressFault::NotDottedQuad);
    }
    std::uint32_t value = 0;
    for (const std::string_view part : parts) {
        if (part.size() > 1 && part.front() == '0') {
            return Fault(AddressFault::LeadingZero);
        }
        // At most three digits reach the conversion, so `number` cannot pass 999 and never wraps.
        if (part.size() > 3) {
            return Fault(AddressFault::NumberTooLarge);
        }
        unsigned number = 0;
        for (const char digit : part) {
            number = number * 10 + static_cast<unsigned>(digit - '0');
        }
        if (number > 255) {
            return Fault(AddressFault::NumberTooLarge);
        }
        value = (value << 8) | number;
    }
    AddressCheck check;
    check.address = DeviceAddress{value, std::string(text)};
    return check;
}

std::optional<DeviceAddress> ParseDeviceAddress(std::string_view text) {
    return CheckDeviceAddress(text).address;
}

UdpEndpoint DeviceEndpoint(const DeviceAddress& address, std::uint16_t port) {
    return UdpEndpoint{htonl(address.value), port};
}

std::string FormatDeviceAddress(std::uint32_t value) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((value >> shift) & 0xffu);
        if (shift > 0) {
            text += '.';
        }
    }
    return text;
}

}  // namespace plinvar
