/*
 * Maps report entries to named columns and moves whole reports between memory and disk. Each
 * column pairs a getter with a setter, where an absent value stands for an empty text or wave 0 in
 * the plain fields. A write settles the format, renders all entries to one text and replaces the
 * file in one step. A read loads the text up to a fixed bound, then parses it by the path's
 * ending. Errors travel as text, with none or an empty one meaning success.
 */
#include "report/RunReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "report/ReportFormats.h"

namespace plinvar {

namespace {

// Far above any fleet's report; a bound so that a wrong path (a device, a huge file) gets
// a message instead of filling the memory.
constexpr std::size_t kLargestReport = 256u << 20;

using OptionalText = std::optional<std::string>;

// For columns where empty means "does not apply": the getter gives none, and the setter's
// value_or("") turns none back into empty, so the entry survives the round trip.
OptionalText NoneWhenEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : OptionalText(text);
}

// A wave number as a report holds it; anything else is no wave.
int WaveNumber(const OptionalText& text) {
    int wave = 0;
    // Nine digits at most keep the sum below within a 32-bit int: 999999999 fits, while ten digits
    // could overflow.
    if (!text || text->empty() || text->size() > 9) {
        return 0;
    }
    // Digits only, so a sign, a space or a decimal point makes the whole text no wave. "12" goes
    // 0, 1, 12.
    for (const char c : *text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        wave = wave * 10 + (c - '0');
    }
    return wave;
}

// clang-format off
constexpr ReportColumn kColumns[] = {
    {"address", false, true,
     [](const ReportEntry& e) { return OptionalText(e.address); },
     [](ReportEntry& e, OptionalText v) { e.address = v.value_or(""); }},
    {"description", false, false,
     [](const ReportEntry& e) { return OptionalText(e.description); },
     [](ReportEntry& e, OptionalText v) { e.description = v.value_or(""); }},
    {"old_version", true, false,
     [](const ReportEntry& e) { return e.oldVersion; },
     [](ReportEntry& e, OptionalText v) { e.oldVersion = std::move(v); }},
    {"new_version", true, false,
     [](const ReportEntry& e) { return e.newVersion; },
     [](ReportEntry& e, OptionalText v) { e.newVersion = std::move(v); }},
    {"outcome", false, true,
     [](const ReportEntry& e) { return OptionalText(e.outcome); },
     [](ReportEntry& e, OptionalText v) { e.outcome = v.value_or(""); }},
    {"failure", true, false,
     [](const ReportEntry& e) { return NoneWhenEmpty(e.failure); },
     [](ReportEntry& e, OptionalText v) { e.failure = v.value_or(""); }},
    {"reason", false, false,
     [](const ReportEntry& e) { return OptionalText(e.reason); },
     [](ReportEntry& e, OptionalText v) { e.reason = v.value_or(""); }},
    {"image_sha256", false, false,
     [](const ReportEntry& e) { return OptionalText(e.imageSha256); },
     [](ReportEntry& e, OptionalText v) { e.imageSha256 = v.value_or(""); }},
    {"started_at", true, false,
     [](const ReportEntry& e) { return NoneWhenEmpty(e.startedAt); },
     [](ReportEntry& e, OptionalText v) { e.startedAt = v.value_or(""); }},
    {"ended_at", true, false,
     [](const ReportEntry& e) { return NoneWhenEmpty(e.endedAt); },
     [](ReportEntry& e, OptionalText v) { e.endedAt = v.value_or(""); }},
    {"carried_over", true, false,
     [](const ReportEntry& e) { return NoneWhenEmpty(e.carriedOver); },
     [](ReportEntry& e, OptionalText v) { e.carriedOver = v.value_or(""); }},
    {"wave", true, false,
     [](const ReportEntry& e) { return e.wave > 0 ? OptionalText(std::to_string(e.wave)) : std::nullopt; },
     [](ReportEntry& e, OptionalText v) { e.wave = WaveNumber(v); },
     true},
    {"model", true, false,
     [](const ReportEntry& e) { return NoneWhenEmpty(e.model); },
     [](ReportEntry& e, OptionalText v) { e.model = v.value_or(""); }},
    {"image", true, false,
     [](const ReportEntry& e) { return NoneWhenEmpty(e.image); },
     [](ReportEntry& e, OptionalText v) { e.image = v.value_or(""); }},
};
// clang-format on

bool IsCsvPath(const std::string& path) {
    constexpr std::string_view kCsv = ".csv";
    // Keeps the subtraction below from wrapping around on a path shorter than the ending.
    if (path.size() < kCsv.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kCsv.size(); ++i) {
        const char c = path[path.size() - kCsv.size() + i];
        // Setting bit 0x20 turns an ASCII capital into its small letter ('C' 0x43 becomes 'c'
        // 0x63) and leaves "." as it is, which has the bit already. "a.CSV" matches from index 1
        // on.
        if ((c | 0x20) != kCsv[i]) {
            return false;
        }
    }
    return true;
}

// Lets a unique_ptr own the stream, so each early return in ReadWhole closes it.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, or the reason it cannot be read.
std::string ReadWhole(const std::string& path, std::string& text) {
    std::string error;
    UniqueFd opened = OpenRegularFile(path, error);
    if (!opened.IsValid()) {
        return error;
    }
    // If fdopen fails, the descriptor still belongs to `opened`, which closes it. Once it succeeds
    // the stream owns it, and the Release below prevents a second close.
    const std::unique_ptr<std::FILE, FileCloser> file(::fdopen(opened.Get(), "rb"));
    if (!file) {
        return std::strerror(errno);
    }
    opened.Release();  // the stream closes it now
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // Checked after each block, so the text passes the bound by less than one buffer (64 KiB)
        // before the read is given up.
        if (text.size() > kLargestReport) {
            return "larger than any report";
        }
        // A short count means the end of the file or a read error; ferror after the loop tells
        // them apart, so a half-read file is not taken for a whole one.
        if (got < sizeof buffer) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        return std::strerror(errno);
    }
    return {};
}

}  // namespace

std::span<const ReportColumn> ReportColumns() {
    // A view of a static table: it stays valid for the whole program and keeps the table's order.
    return kColumns;
}

std::string FormatReportTime(std::chrono::system_clock::time_point time) {
    // The epoch itself doubles as "never set", so it gives empty text and not a date in 1970.
    if (time == std::chrono::system_clock::time_point{}) {
        return {};
    }
    using namespace std::chrono;
    // Both steps round down, which keeps the milliseconds between 0 and 999 even before the epoch:
    // -1 ms becomes second -1 plus 999 ms, printed as 23:59:59.999.
    const auto milliseconds = floor<std::chrono::milliseconds>(time.time_since_epoch());
    const auto seconds = floor<std::chrono::seconds>(milliseconds);
    const std::time_t whole = seconds.count();
    std::tm parts{};
    // gmtime_r gives null when the year does not fit its field; such a time reads as unset.
    if (::gmtime_r(&whole, &parts) == nullptr) {
        return {};
    }
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>((milliseconds - seconds).count()));
    return text;
}

ReportFormat ResolveReportFormat(const std::string& path, ReportFormat format) {
    if (format == ReportFormat::FromPath) {
        return IsCsvPath(path) ? ReportFormat::Csv : ReportFormat::Json;
    }
    return format;
}

std::optional<std::string> WriteReportFile(const std::string& path,
                                           const std::vector<ReportEntry>& entries,
                                           ReportFormat format, std::size_t* size) {
    format = ResolveReportFormat(path, format);
    const std::string text =
        format == ReportFormat::Csv ? ReportToCsv(entries) : ReportToJson(entries);
    // Set before the file is replaced, so the caller gets the size of the rendered text even when
    // the write then fails.
    if (size != nullptr) {
        *size = text.size();
    }
    return ReplaceFileAtomically(path, text);
}

LoadedReport ReadReportFile(const std::string& path) {
    LoadedReport report;
    std::string text;
    std::string error = ReadWhole(path, text);
    if (error.empty()) {
        error = IsCsvPath(path) ? ReportFromCsv(text, report.entries, &report.runRecord)
                                : ReportFromJson(text, report.entries, &report.runRecord);
    }
    // A parser may have filled some entries before it met the error; they are dropped, so a failed
    // read never passes for a shorter report. `runRecord` is not reset, so look at `error` first.
    if (!error.empty()) {
        report.entries.clear();
        report.error = error;
    }
    return report;
}

}  // namespace plinvar
