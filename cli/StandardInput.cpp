/*
 * Turns the result of one bounded read into either the text or nothing, with an error message
 * unless the read was stopped.
 */
#include "cli/StandardInput.h"

#include "devices/DeviceList.h"
#include "platform/BoundedRead.h"

namespace plinvar {

std::optional<std::string> ReadStandardInput(int input, const StopSignal& stop,
                                             std::string& error) {
    std::string text;
    std::string why;
    switch (ReadBounded(input, kLargestDeviceList, &stop, text, why)) {
        case BoundedRead::Whole:
            return text;
        case BoundedRead::TooLarge:
            error = "standard input holds " + LargerThanAnyListText();
            return std::nullopt;
        // error stays as the caller passed it, so a stopped read does not report itself as a
        // failure.
        case BoundedRead::Stopped:
            return std::nullopt;
        case BoundedRead::Failed:
            error = "cannot read standard input: " + why;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace plinvar
