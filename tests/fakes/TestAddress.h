#pragma once

#include <stdexcept>
#include <string_view>

#include "devices/DeviceAddress.h"

namespace plinvar::test {

// A device address written in a test; a typo stops the test at once.
inline DeviceAddress Address(std::string_view text) {
    const auto address = ParseDeviceAddress(text);
    if (!address) {
        throw std::invalid_argument("not a device address in a test");
    }
    return *address;
}

}  // namespace plinvar::test
