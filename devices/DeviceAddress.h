#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UdpSocket.h"

namespace plinvar {

// A device address in the one form the device list accepts: an IPv4 address written as four
// decimal numbers 0-255 joined by dots, without leading zeros, signs, spaces or anything else
// ("10.0.0.1", "0.0.0.0"). The system resolvers disagree about everything beyond that form:
// inet_aton reads "010" as octal and "2130706433" as one number, the SNMP library resolves
// host names, inet_pton refuses both. Every part that talks to a device takes its address
// from here, so all of them mean the same device by the same line.
struct DeviceAddress {
    std::uint32_t value = 0;  // host byte order: 10.0.0.1 is 0x0a000001
    std::string text;         // the canonical text; two texts name one device only if equal

    friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

// Why a text is not a device address, so the operator can be told what to mend.
enum class AddressFault {
    Empty,
    Space,           // white space anywhere, also around the address
    LeadingZero,     // "010": octal to some resolvers, decimal to others
    NumberTooLarge,  // a number above 255
    NotDottedQuad,   // anything else: names, IPv6, one integer, other characters, NUL
};

struct AddressCheck {
    std::optional<DeviceAddress> address;
    AddressFault fault = AddressFault::NotDottedQuad;  // meaningful when there is no address
};

AddressCheck CheckDeviceAddress(std::string_view text);

// The address a text gives, or none.
std::optional<DeviceAddress> ParseDeviceAddress(std::string_view text);

// A port of the device, for the sockets that talk to it.
UdpEndpoint DeviceEndpoint(const DeviceAddress& address, std::uint16_t port);

// The canonical text of an address in host byte order.
std::string FormatDeviceAddress(std::uint32_t value);

}  // namespace plinvar
