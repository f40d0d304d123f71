/*
 * Turns the texts of a maintenance window and a deadline into times of day with a zone, and these
 * into the instants between which a run may work. ParseWindow and ParseDeadline check the text
 * alone and fill the error when they refuse it. ResolveRunWindow then places the parsed times on
 * calendar days around the given instant. Times of day are kept as minutes after midnight, and a
 * zone without an offset means local time throughout.
 */
#include "run/MaintenanceWindow.h"

#include <cctype>
#include <ctime>
#include <vector>

namespace plinvar {

namespace {

using std::chrono::system_clock;

constexpr const char* kZoneHelp =
    "a time zone is UTC, Z or an offset such as +01:00 or -0500; without one, local time";

bool Digits(std::string_view text, std::size_t count) {
    if (text.size() != count) {
        return false;
    }
    for (const char c : text) {
        // The cast matters: isdigit is undefined for a negative char, which a byte of non-ASCII
        // text can be.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// Expects text that Digits has accepted; the callers pass four digits at most, so the value cannot
// overflow.
int Number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "HH:MM", hours 0 to 23.
std::optional<int> ParseClock(std::string_view text) {
    // The length is checked first, which keeps the index and both substr calls in range.
    if (text.size() != 5 || text[2] != ':' || !Digits(text.substr(0, 2), 2) ||
        !Digits(text.substr(3, 2), 2)) {
        return std::nullopt;
    }
    const int hours = Number(text.substr(0, 2));
    const int minutes = Number(text.substr(3, 2));
    if (hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    return hours * 60 + minutes;
}

// "UTC", "Z", "+01:00", "-0500", "UTC+2": minutes east of UTC. Empty text is local time.
bool ParseZone(std::string_view text, std::optional<int>& offset) {
    if (text.empty()) {
        offset.reset();
        return true;
    }
    if (text == "Z" || text == "UTC" || text == "GMT") {
        offset = 0;
        return true;
    }
    // The prefix is dropped only in front of an offset: "UTC+2" goes on as "+2", while "UTC2"
    // fails the sign check below.
    if (text.substr(0, 3) == "UTC" || text.substr(0, 3) == "GMT") {
        text.remove_prefix(3);
    }
    if (text.empty() || (text.front() != '+' && text.front() != '-')) {
        return false;
    }
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    int hours = 0;
    int minutes = 0;
    // One or two digits are whole hours; minutes need the four-digit or the colon form.
    if (Digits(text, 1) || Digits(text, 2)) {
        hours = Number(text);
    } else if (Digits(text, 4)) {
        hours = Number(text.substr(0, 2));
        minutes = Number(text.substr(2, 2));
    } else if (text.size() == 5 && text[2] == ':' && Digits(text.substr(0, 2), 2) &&
               Digits(text.substr(3, 2), 2)) {
        hours = Number(text.substr(0, 2));
        minutes = Number(text.substr(3, 2));
    } else {
        return false;
    }
    if (hours > 14 || minutes > 59) {
        return false;
    }
    // The sign covers hours and minutes together: "-0530" gives -(5 * 60 + 30) = -330.
    offset = sign * (hours * 60 + minutes);
    return true;
}

// Splits "TIME ZONE", "TIMEZONE" ("04:00Z", "04:00+01:00") into its time and its zone.
void SplitZone(std::string_view text, std::size_t timeLength, std::string_view& time,
               std::string_view& zone) {
    // A text that is too short yields a short time, which the callers' checks then refuse.
    time = text.substr(0, std::min(timeLength, text.size()));
    zone = text.size() > timeLength ? text.substr(timeLength) : std::string_view();
    while (!zone.empty() && zone.front() == ' ') {
        zone.remove_prefix(1);
    }
}

// Midnight of the day `days` after the calendar day `civil` (year, month from 1, day), as
// the zone of `time` counts it, plus `time`'s minutes.
system_clock::time_point At(int year, int month, int day, int days, const DayTime& time) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    // The day may fall outside its month and the minutes outside the hour: timegm and mktime carry
    // both over, so day 32 of January becomes 1 February.
    parts.tm_mday = day + days;
    parts.tm_min = time.minutes;
    if (time.offsetMinutes) {
        // Zone time is UTC plus the offset, so the offset is taken away: 04:00+01:00 is 240 - 60 =
        // 180 minutes, 03:00 UTC. A negative result carries back into the day before.
        parts.tm_min -= *time.offsetMinutes;
        return system_clock::from_time_t(::timegm(&parts));
    }
    parts.tm_isdst = -1;  // the local rules say whether summer time applies that day
    return system_clock::from_time_t(std::mktime(&parts));
}

// The calendar day of `now` in the zone of `time`.
std::tm DayOf(system_clock::time_point now, const DayTime& time) {
    std::time_t seconds = system_clock::to_time_t(now);
    std::tm parts{};
    if (time.offsetMinutes) {
        // Shifting the instant and reading it as UTC gives the zone's own calendar day: 23:30 UTC
        // at +01:00 already belongs to the next day.
        seconds += static_cast<std::time_t>(*time.offsetMinutes) * 60;
        ::gmtime_r(&seconds, &parts);
    } else {
        ::localtime_r(&seconds, &parts);
    }
    return parts;
}

}  // namespace

std::optional<WindowOption> ParseWindow(std::string_view text, std::string& error) {
    std::string_view times;
    std::string_view zone;
    SplitZone(text, 11, times, zone);
    WindowOption window;
    const auto opens =
        times.size() == 11 && times[5] == '-' ? ParseClock(times.substr(0, 5)) : std::nullopt;
    // Parsed only once the opening time has passed, as that proves the text long enough for this
    // substr.
    const auto closes = opens ? ParseClock(times.substr(6, 5)) : std::nullopt;
    if (!opens || !closes) {
        error =
            "a window is HH:MM-HH:MM with an optional time zone, such as 02:00-04:00 or "
            "22:00-01:30 UTC";
        return std::nullopt;
    }
    if (!ParseZone(zone, window.opens.offsetMinutes)) {
        error = std::string("unknown time zone \"") + std::string(zone) + "\": " + kZoneHelp;
        return std::nullopt;
    }
    // ResolveRunWindow tells a window across midnight by its closing before its opening, so equal
    // times would make one of no length.
    if (*opens == *closes) {
        error = "the window opens and closes at the same time";
        return std::nullopt;
    }
    window.opens.minutes = *opens;
    // The one zone written after the window applies to both of its ends.
    window.closes = {*closes, window.opens.offsetMinutes};
    return window;
}

std::optional<DeadlineOption> ParseDeadline(std::string_view text, std::string& error) {
    DeadlineOption deadline;
    std::string_view time = text;
    // Sixteen characters are the least a date with a clock time takes. Text of another shape is
    // left whole and must pass as a clock time.
    if (text.size() >= 16 && text[4] == '-' && text[7] == '-' &&
        (text[10] == 'T' || text[10] == ' ') && Digits(text.substr(0, 4), 4) &&
        Digits(text.substr(5, 2), 2) && Digits(text.substr(8, 2), 2)) {
        deadline.year = Number(text.substr(0, 4));
        deadline.month = Number(text.substr(5, 2));
        deadline.day = Number(text.substr(8, 2));
        time = text.substr(11);
    }
    std::string_view clock;
    std::string_view zone;
    SplitZone(time, 5, clock, zone);
    const std::optional<int> minutes = ParseClock(clock);
    // Month and day are set together above, so a month present means the day can be read too.
    const bool dateFits = !deadline.month || (*deadline.month >= 1 && *deadline.month <= 12 &&
                                              *deadline.day >= 1 && *deadline.day <= 31);
    if (!minutes || !dateFits) {
        error =
            "a deadline is HH:MM or YYYY-MM-DDTHH:MM with an optional time zone, such as "
            "04:00 or 2026-12-18T04:00 UTC";
        return std::nullopt;
    }
    if (!ParseZone(zone, deadline.time.offsetMinutes)) {
        error = std::string("unknown time zone \"") + std::string(zone) + "\": " + kZoneHelp;
        return std::nullopt;
    }
    deadline.time.minutes = *minutes;
    return deadline;
}

std::optional<RunWindow> ResolveRunWindow(const std::optional<WindowOption>& window,
                                          const std::optional<DeadlineOption>& deadline,
                                          system_clock::time_point now) {
    if (!window && !deadline) {
        return std::nullopt;
    }
    // Without a window the run may start at once, and the largest time point stands for no closing
    // time.
    RunWindow resolved{now, system_clock::time_point::max()};
    if (window) {
        const std::tm today = DayOf(now, window->opens);
        // For 22:00-01:30 this compares 90 with 1320, so the closing time is placed on the day
        // after the opening.
        const bool crossesMidnight = window->closes.minutes < window->opens.minutes;
        // The window that opened yesterday may still be open (across midnight); else today's
        // or tomorrow's, whichever closes first after now.
        for (const int days : {-1, 0, 1}) {
            const auto opens =
                At(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, days, window->opens);
            const auto closes = At(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday,
                                   days + (crossesMidnight ? 1 : 0), window->closes);
            // At 00:30, a 22:00-01:30 window matches with yesterday's opening and today's closing.
            // At 05:00, 02:00-04:00 has closed for today, so tomorrow's is taken. A window closing
            // exactly now counts as closed.
            if (closes > now) {
                // A window already open starts from now, so the opening is never in the past.
                resolved = {std::max(opens, now), closes};
                break;
            }
        }
    }
    if (deadline) {
        system_clock::time_point at;
        if (deadline->year) {
            // A dated deadline is taken as written, even when it has already passed; only one
            // without a date moves to the next day.
            at = At(*deadline->year, *deadline->month, *deadline->day, 0, deadline->time);
        } else {
            const std::tm today = DayOf(now, deadline->time);
            at = At(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 0, deadline->time);
            // A deadline falling exactly now counts as passed and moves to tomorrow.
            if (at <= now) {
                at = At(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 1, deadline->time);
            }
        }
        // The deadline can only bring the closing forward; it leaves the opening as it is.
        resolved.closes = std::min(resolved.closes, at);
    }
    return resolved;
}

}  // namespace plinvar
