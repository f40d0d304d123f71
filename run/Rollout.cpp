/*
 * Parses wave lists and percentages and does the arithmetic of a campaign run in waves, keeping no
 * state. ParseWaves yields the sizes, WaveSizes turns them into device counts for a given
 * campaign, and WaveOfEach spreads those into one wave number per device. WaveMet and
 * FailureShareExceeded judge results against a percentage.
 */
#include "run/Rollout.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace plinvar {

namespace {

// A whole number written with digits only, at most `most`.
std::optional<int> WholeNumber(std::string_view text, int most) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so the end test refuses "12x", and a
    // number too large for int comes back as an error. The sign test is needed for "-0", which
    // parses as 0. Emptiness is tested before front() is called.
    if (text.empty() || error != std::errc() || at != end || value < 0 || value > most ||
        text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int> ParsePercent(std::string_view text, std::string& error) {
    // One sign is removed, so "80%%" still fails on the second, and "%" alone leaves empty text,
    // which is refused.
    if (!text.empty() && text.back() == '%') {
        text.remove_suffix(1);
    }
    const std::optional<int> value = WholeNumber(text, 100);
    if (!value) {
        error = "a whole percentage from 0 to 100 is expected, such as 80%";
    }
    return value;
}

std::optional<std::vector<WaveSize>> ParseWaves(std::string_view text, std::string& error) {
    // Far more waves than any campaign has; a bound so a typo cannot ask for millions.
    constexpr std::size_t kMostSizes = 100;
    constexpr int kLargestCount = 1'000'000;
    std::vector<WaveSize> waves;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma this takes the rest of the text. A trailing comma, as in "1,", leaves an
        // empty last item, which is refused.
        std::string_view item = text.substr(0, comma);
        WaveSize size;
        if (!item.empty() && item.back() == '%') {
            item.remove_suffix(1);
            size.percent = true;
        }
        const std::optional<int> value = WholeNumber(item, size.percent ? 100 : kLargestCount);
        if (!value || *value == 0) {
            error =
                "each wave is a count of devices (1 or more) or a percentage (1% to 100%), "
                "separated by commas, such as 1,10%,100%";
            return std::nullopt;
        }
        size.value = *value;
        waves.push_back(size);
        if (waves.size() > kMostSizes) {
            error = "at most " + std::to_string(kMostSizes) + " wave sizes are taken";
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            return waves;
        }
        text.remove_prefix(comma + 1);
    }
}

std::string WavesText(const std::vector<WaveSize>& waves) {
    std::string text;
    for (const WaveSize& size : waves) {
        text += text.empty() ? "" : ",";
        text += std::to_string(size.value) + (size.percent ? "%" : "");
    }
    return text;
}

std::vector<int> WaveSizes(const std::vector<WaveSize>& waves, int devices) {
    std::vector<int> sizes;
    int left = devices;
    // The index stops at the last size, which then repeats. For 25 devices and "1,10%" the waves
    // are 1 and then 2 twelve times, since 10% of 25 rounds down to 2. A plain count must be at
    // least 1, as ParseWaves ensures, or left would never shrink.
    for (std::size_t i = 0; left > 0; i = std::min(i + 1, waves.empty() ? 0 : waves.size() - 1)) {
        int size = left;
        if (!waves.empty()) {
            const WaveSize& wave = waves[i];
            // The product is taken in 64 bits so a large campaign cannot overflow it. The minimum
            // of 1 keeps the loop moving when a small share, such as 1% of 30, rounds down to 0.
            size = wave.percent ? std::max<int>(
                                      1, static_cast<int>(std::int64_t{devices} * wave.value / 100))
                                : wave.value;
        }
        size = std::min(size, left);
        sizes.push_back(size);
        left -= size;
    }
    return sizes;
}

std::vector<int> WaveOfEach(const std::vector<WaveSize>& waves, int devices) {
    std::vector<int> of;
    of.reserve(static_cast<std::size_t>(std::max(devices, 0)));
    int wave = 0;
    for (const int size : WaveSizes(waves, devices)) {
        ++wave;
        of.insert(of.end(), static_cast<std::size_t>(size), wave);
    }
    return of;
}

bool WaveMet(int succeeded, int devices, int percent) {
    // Multiplying instead of dividing avoids rounding: at 80% of 7 devices, 6 successes pass (600
    // against 560) and 5 do not. A wave of no devices counts as met.
    return std::int64_t{succeeded} * 100 >= std::int64_t{percent} * devices;
}

bool FailureShareExceeded(int failed, int taken, int percent) {
    // Strictly more: at 20% of 10 taken, 2 failures are still within the share and 3 exceed it.
    // With none taken the answer is false.
    return std::int64_t{failed} * 100 > std::int64_t{percent} * taken;
}

}  // namespace plinvar
