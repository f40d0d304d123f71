#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plinvar {

// One size of the waves a campaign is taken up in: a count of devices, or a percentage of
// the campaign's devices.
struct WaveSize {
    int value = 0;
    bool percent = false;

    friend bool operator==(const WaveSize&, const WaveSize&) = default;
};

// "1,10%,100%": the sizes in list order, the last one repeating until the list is through
// (the shape of Ansible's `serial`). None with `error` set for text that is no such list.
std::optional<std::vector<WaveSize>> ParseWaves(std::string_view text, std::string& error);
// The list again, as ParseWaves reads it.
std::string WavesText(const std::vector<WaveSize>& waves);
// "80%" or "80": a whole percentage from 0 to 100. None with `error` set otherwise.
std::optional<int> ParsePercent(std::string_view text, std::string& error);

// The devices in each wave of a campaign of `devices`: a percentage is of all of them,
// rounded down and at least one; the last size repeats; the last wave holds what is left.
// No sizes: one wave of every device.
std::vector<int> WaveSizes(const std::vector<WaveSize>& waves, int devices);
// The wave (from 1) of each of the campaign's devices, in list order.
std::vector<int> WaveOfEach(const std::vector<WaveSize>& waves, int devices);

// Whether a wave met its success threshold: at least `percent` % of its devices succeeded.
bool WaveMet(int succeeded, int devices, int percent);
// Whether more than `percent` % of the devices taken up so far have failed.
bool FailureShareExceeded(int failed, int taken, int percent);

}  // namespace plinvar
