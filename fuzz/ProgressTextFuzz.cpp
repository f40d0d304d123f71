// The progress caption comes partly from devices (their ERROR messages are shown through
// it), so the formatter must take any bytes: never read past the caption, never grow it
// without bound, and show an escaped message exactly as it came.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/ProgressText.h"
#include "fuzz/FuzzCheck.h"

namespace {

std::int32_t TakePercent(const std::uint8_t*& data, std::size_t& size) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) {
        bits = (bits << 8) | *data;
    }
    return static_cast<std::int32_t>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::int32_t percent = TakePercent(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The text as a caption: "%d" is the only sequence that grows, to at most ten digits.
    const std::string shown = plinvar::FormatProgressText(text, percent);
    if (percent <= 0) {
        FUZZ_CHECK(shown.empty());
    } else if (text.empty()) {
        FUZZ_CHECK(shown == std::to_string(percent) + "%");
    } else {
        FUZZ_CHECK(shown.size() <= 5 * text.size());
        if (text.find('%') == std::string::npos) {
            FUZZ_CHECK(shown == text);
        }
    }

    // The text as a device's message: escaped, it shows unchanged at every positive percent.
    const std::string caption = plinvar::EscapeForCaption(text);
    FUZZ_CHECK(caption.size() ==
               text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '%')));
    if (!text.empty()) {
        const std::int32_t positive =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(percent) % 0x7fffffffU) + 1;
        FUZZ_CHECK(plinvar::FormatProgressText(caption, positive) == text);
        FUZZ_CHECK(plinvar::FormatProgressText(caption, -positive).empty());
    }
    return 0;
}
