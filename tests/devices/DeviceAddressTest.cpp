/*
 * Checks that a device address has exactly one accepted spelling, four decimal numbers without
 * leading zeros, blanks or anything around them. Accepted texts must survive a round trip through
 * their 32-bit value, and refused ones must name the fault that a user is shown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "devices/DeviceAddress.h"

namespace plinvar {
namespace {

TEST(DeviceAddress, OnlyCanonicalDottedQuadsAreAccepted) {
    struct Accepted {
        std::string text;
        std::uint32_t value;
    };
    const Accepted accepted[] = {
        {"10.0.0.1", 0x0a000001u},        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xffffffffu}, {"192.0.2.10", 0xc000020au},
        {"127.0.0.200", 0x7f0000c8u},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        const auto address = ParseDeviceAddress(c.text);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->value, c.value);
        EXPECT_EQ(address->text, c.text);
        EXPECT_EQ(FormatDeviceAddress(c.value), c.text);
    }

    struct Refused {
        std::string text;
        AddressFault fault;
    };
    // Where two faults apply, the row fixes which one is told: "127.0.0.0310" is also above 255
    // but counts as a leading zero. The rows with a NUL pass their length, 9, since the literal
    // would otherwise end at the NUL and the first would turn into a valid address.
    const Refused refused[] = {
        {"", AddressFault::Empty},
        {" 10.0.0.1", AddressFault::Space},
        {"10.0.0.1\t", AddressFault::Space},
        {"10.0. 0.1", AddressFault::Space},
        {"10.0.0.010", AddressFault::LeadingZero},  // 8 to inet_aton, 10 to others
        {"127.0.0.0310", AddressFault::LeadingZero},
        {"00.0.0.1", AddressFault::LeadingZero},
        {"10.0.0.256", AddressFault::NumberTooLarge},
        {"10.0.0.1000", AddressFault::NumberTooLarge},
        {"10.0.0.4294967297", AddressFault::NumberTooLarge},  // wraps to 1 in 32 bits
        {"2130706633", AddressFault::NotDottedQuad},
        {"127.1", AddressFault::NotDottedQuad},
        {"10.0.0", AddressFault::NotDottedQuad},
        {"10.0.0.1.5", AddressFault::NotDottedQuad},
        {"10.0.0.1.", AddressFault::NotDottedQuad},
        {".10.0.0.1", AddressFault::NotDottedQuad},
        {"10..0.1", AddressFault::NotDottedQuad},
        {"0x7f.0.0.1", AddressFault::NotDottedQuad},
        {"+1.2.3.4", AddressFault::NotDottedQuad},
        {"localhost", AddressFault::NotDottedQuad},
        {"router.lab", AddressFault::NotDottedQuad},
        {"::1", AddressFault::NotDottedQuad},
        {"::ffff:10.0.0.1", AddressFault::NotDottedQuad},
        {std::string("10.0.0.1\0", 9), AddressFault::NotDottedQuad},
        {std::string("10.0\0.0.1", 9), AddressFault::NotDottedQuad},
        {"10.0.0.\xEF\xBC\x91", AddressFault::NotDottedQuad},  // a full-width digit one
        {"\xEF\xBB\xBF"
         "10.0.0.1",
         AddressFault::NotDottedQuad},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const AddressCheck check = CheckDeviceAddress(c.text);
        EXPECT_FALSE(check.address.has_value());
        EXPECT_EQ(check.fault, c.fault);
        // The call without a reason must refuse the same texts as the one that gives it.
        EXPECT_FALSE(ParseDeviceAddress(c.text).has_value());
    }
}

}  // namespace
}  // namespace plinvar
