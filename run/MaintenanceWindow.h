#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace plinvar {

// A time of day, in this machine's local time or at a fixed offset from UTC.
struct DayTime {
    int minutes = 0;                   // since midnight
    std::optional<int> offsetMinutes;  // east of UTC; none: local time

    friend bool operator==(const DayTime&, const DayTime&) = default;
};

// "02:00-04:00", "22:00-02:00 UTC", "02:00-04:00 +01:00": a window that opens every day; it
// may cross midnight.
struct WindowOption {
    DayTime opens;
    DayTime closes;

    friend bool operator==(const WindowOption&, const WindowOption&) = default;
};

// "04:00" (its next coming), "2026-12-18T04:00" or "2026-12-18 04:00", each with an
// optional zone as for a window.
struct DeadlineOption {
    DayTime time;
    std::optional<int> year, month, day;  // all or none

    friend bool operator==(const DeadlineOption&, const DeadlineOption&) = default;
};

std::optional<WindowOption> ParseWindow(std::string_view text, std::string& error);
std::optional<DeadlineOption> ParseDeadline(std::string_view text, std::string& error);

// The stretch of time a run may take devices up in.
struct RunWindow {
    std::chrono::system_clock::time_point opens;
    std::chrono::system_clock::time_point closes;

    friend bool operator==(const RunWindow&, const RunWindow&) = default;
};

// The window a run started at `now` works in: the daily window it is in, else the next one
// to open, ended at the deadline if that comes first; none when neither is given.
std::optional<RunWindow> ResolveRunWindow(const std::optional<WindowOption>& window,
                                          const std::optional<DeadlineOption>& deadline,
                                          std::chrono::system_clock::time_point now);

}  // namespace plinvar
