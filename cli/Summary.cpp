#include <algorithm>
#include <array>
#include <csignal>
#include <string>

#include "cli/CliTexts.h"
#include "cli/DisplayWidth.h"
#include "cli/Renderer.h"
#include "present/FailureWords.h"

namespace plinvar {

namespace {

// The order of a recap's groups: what did not work first, then what a person must check, then
// what never happened.
constexpr std::array<Outcome, 7> kAttentionOrder = {
    Outcome::Failed,      Outcome::WrongModel, Outcome::InterruptedAfterUpload,
    Outcome::NotVerified, Outcome::Unchanged,  Outcome::Interrupted,
    Outcome::NotStarted,
};

// A recap lists devices that were never taken up only when there are no more than these.
constexpr std::ptrdiff_t kNotStartedListed = 10;

std::size_t AttentionRank(Outcome outcome) {
    return static_cast<std::size_t>(
        std::find(kAttentionOrder.begin(), kAttentionOrder.end(), outcome) -
        kAttentionOrder.begin());
}

std::string CountsText(const RunView& board, std::chrono::milliseconds elapsed,
                       int interruptSignal) {
    const RunCounts counts = board.Counts();
    std::string text = std::to_string(counts.devices) +
                       (counts.devices == 1 ? " device: " : " devices: ") +
                       std::to_string(counts.Of(Outcome::Upgraded)) + " upgraded, " +
                       std::to_string(counts.Of(Outcome::Unchanged)) + " unchanged, " +
                       std::to_string(counts.Of(Outcome::NotVerified)) + " not verified, " +
                       std::to_string(counts.Of(Outcome::Failed)) + " failed";
    if (const int wrongModel = counts.Of(Outcome::WrongModel); wrongModel > 0) {
        text += ", " + std::to_string(wrongModel) + " wrong model";
    }
    if (const int current = counts.Of(Outcome::AlreadyCurrent); current > 0) {
        text += ", " + std::to_string(current) + " already current";
    }
    if (const int uploaded = counts.Of(Outcome::InterruptedAfterUpload); uploaded > 0) {
        text += ", " + std::to_string(uploaded) + " interrupted after upload (verify them)";
    }
    if (const int notDone = counts.Of(Outcome::Interrupted); notDone > 0) {
        text += ", " + std::to_string(notDone) + " not done";
    }
    if (const int notStarted = counts.Of(Outcome::NotStarted); notStarted > 0) {
        text += ", " + std::to_string(notStarted) + " not started";
    }
    text += " in " + FormatSeconds(elapsed);
    if (const auto cap = board.FailureCap()) {
        const int failed = counts.EndedWithoutSuccess();
        text += "; stopped taking up devices: " + std::to_string(failed) +
                (failed == 1 ? " device" : " devices") + " failed, --max-failures " +
                std::to_string(*cap);
    } else if (const auto& halt = board.Ledger().Halt()) {
        text += "; stopped taking up devices: " + HaltReason(*halt);
    }
    if (interruptSignal == SIGINT) {
        text += " (interrupted)";
    } else if (interruptSignal != 0) {
        text += " (stopped by signal " + std::to_string(interruptSignal) + ")";
    }
    return text;
}

// One device's line of the table, in words.
struct SummaryRow {
    const ShownDevice* shown = nullptr;
    std::string oldVersion;  // "-" when not read
    std::string newVersion;
    Outcome outcome = Outcome::NotStarted;
    std::string outcomeText;  // its words and its reason
};

SummaryRow RowOf(const RunView& board, int row) {
    // Each string is built in place: GCC 12 at -O3 takes an assignment of "-" over one it
    // cannot see the size of for an overlapping copy.
    const DeviceState* device = board.State(row);
    auto cell = [&](VersionSlot which) {
        const bool read = device != nullptr && (which == VersionSlot::New ? device->newVersionRead
                                                                          : device->oldVersionRead);
        return read ? board.VersionText(*device, which) : std::string("-");
    };
    SummaryRow line{&board.Shown(row),
                    cell(VersionSlot::Old),
                    cell(VersionSlot::New),
                    board.OutcomeOf(row),
                    {}};
    line.outcomeText = OutcomeWords(line.outcome);
    if (device != nullptr) {
        if (const std::string reason = board.Reason(*device); !reason.empty()) {
            line.outcomeText += ": " + reason;
        }
    }
    return line;
}

// The table's columns in cells. Without a width limit they are as they always were: versions
// in 12 cells (longer ones push the line on), the outcome unbounded.
struct Columns {
    std::size_t address = 10;
    std::size_t description = 11;  // 0: the column is left out
    std::size_t oldVersion = 12;
    std::size_t newVersion = 12;
    std::size_t outcome = 0;  // 0: no limit

    std::size_t OutcomeAt() const {
        return 2 + address + 2 + (description > 0 ? description + 2 : 0) + oldVersion + 1 +
               newVersion + 1;
    }
};

Columns ColumnsFor(const std::vector<SummaryRow>& rows, std::size_t width) {
    Columns columns;
    std::size_t oldWidth = 3;
    std::size_t newWidth = 3;
    std::size_t outcomeWidth = 7;
    for (const SummaryRow& row : rows) {
        columns.address = std::max(columns.address, DisplayWidth(row.shown->address));
        columns.description = std::min<std::size_t>(
            std::max(columns.description, DisplayWidth(row.shown->description)), 30);
        oldWidth = std::max(oldWidth, DisplayWidth(row.oldVersion));
        newWidth = std::max(newWidth, DisplayWidth(row.newVersion));
        outcomeWidth = std::max(outcomeWidth, DisplayWidth(row.outcomeText));
    }
    if (width == 0) {
        return columns;
    }
    // A terminal: versions as wide as the longest (up to 16), then the description gives way
    // down to 11 cells and, when the outcome would still get fewer than 24, goes.
    columns.oldVersion = std::min<std::size_t>(oldWidth, 16);
    columns.newVersion = std::min<std::size_t>(newWidth, 16);
    auto outcomeRoom = [&] {
        const std::size_t at = columns.OutcomeAt();
        return width > at ? width - at : 0;
    };
    if (outcomeRoom() < outcomeWidth) {
        const std::size_t lack = outcomeWidth - outcomeRoom();
        columns.description =
            std::max<std::size_t>(columns.description > lack ? columns.description - lack : 0,
                                  std::min<std::size_t>(columns.description, 11));
    }
    if (outcomeRoom() < std::min<std::size_t>(outcomeWidth, 24)) {
        columns.description = 0;
    }
    columns.outcome = std::max<std::size_t>(outcomeRoom(), 1);
    return columns;
}

void PrintLine(std::FILE* out, const StyledLine& line, std::size_t width, bool colour) {
    std::fprintf(out, "%s\n", line.Text(width, colour).c_str());
}

void PrintTable(std::FILE* out, const std::vector<SummaryRow>& rows, std::size_t width,
                bool colour) {
    const Columns columns = ColumnsFor(rows, width);
    auto start = [&columns](StyledLine& line, std::string_view address,
                            std::string_view description) {
        line.Add("  ").AddFitted(address, columns.address).Add("  ");
        if (columns.description > 0) {
            line.AddFitted(description, columns.description).Add("  ");
        }
    };
    StyledLine header;
    start(header, "IP address", "Description");
    header.AddPadded("Old", columns.oldVersion).Add(" ");
    header.AddPadded("New", columns.newVersion).Add(" ").Add("Outcome");
    PrintLine(out, header, width, colour);
    for (const SummaryRow& row : rows) {
        StyledLine line;
        start(line, row.shown->address, row.shown->description);
        if (width == 0) {
            line.AddPadded(row.oldVersion, columns.oldVersion).Add(" ");
            line.AddPadded(row.newVersion, columns.newVersion).Add(" ");
        } else {
            line.AddFitted(row.oldVersion, columns.oldVersion).Add(" ");
            line.AddFitted(row.newVersion, columns.newVersion).Add(" ");
        }
        const Tone tone = ToneOf(row.outcome);
        const std::string& outcome = row.outcomeText;
        if (width == 0) {
            PrintLine(out, line.Add(outcome, tone), 0, colour);
            continue;
        }
        // A reason is not cut: it goes on in its column on the lines below.
        const auto parts = WrapToWidth(outcome, columns.outcome);
        PrintLine(out, line.Add(parts.front(), tone), width, colour);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            StyledLine more;
            more.Add(std::string(columns.OutcomeAt(), ' ')).Add(parts[i], tone);
            PrintLine(out, more, width, colour);
        }
    }
}

void PrintWrapped(std::FILE* out, const std::string& text, std::size_t width) {
    if (width == 0) {
        std::fprintf(out, "%s\n", text.c_str());
        return;
    }
    for (const std::string& part : WrapToWidth(text, width)) {
        std::fprintf(out, "%s\n", part.c_str());
    }
}

}  // namespace

std::string FormatSeconds(std::chrono::milliseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}

void WriteSummary(std::FILE* out, const RunView& board, std::chrono::milliseconds elapsed,
                  int interruptSignal, std::size_t width, const OutputLooks& looks) {
    const int devices = board.Rows();
    const bool recap = looks.summary == SummaryDetail::Recap && devices > kSummaryListsAllUpTo;
    std::fprintf(out, "\n%s\n",
                 StyledLine().Add("Summary", Tone::Bold).Text(0, looks.colour).c_str());
    const std::string counts = CountsText(board, elapsed, interruptSignal);
    if (!recap) {
        std::vector<SummaryRow> rows;
        for (int row = 0; row < devices; ++row) {
            rows.push_back(RowOf(board, row));
        }
        PrintTable(out, rows, width, looks.colour);
        PrintWrapped(out, counts, width);
        std::fflush(out);
        return;
    }
    // A recap: the totals, then only the devices that need attention, grouped by outcome (in
    // list order within a group); --summary all lists them all.
    PrintWrapped(out, counts, width);
    std::vector<int> attention;
    for (int row = 0; row < devices; ++row) {
        if (!IsSuccess(board.OutcomeOf(row))) {
            attention.push_back(row);
        }
    }
    std::stable_sort(attention.begin(), attention.end(), [&board](int a, int b) {
        return AttentionRank(board.OutcomeOf(a)) < AttentionRank(board.OutcomeOf(b));
    });
    if (attention.empty()) {
        std::fflush(out);
        return;
    }
    PrintWrapped(out,
                 "Needing attention: " + std::to_string(attention.size()) + " of " +
                     std::to_string(devices) +
                     " devices, by outcome (--summary all lists every device)",
                 width);
    // Devices never taken up (the rest of a list after --max-failures, say) can be hundreds
    // with nothing to tell apart: beyond a few they are only counted.
    const auto notStarted = std::find_if(attention.begin(), attention.end(), [&board](int row) {
        return board.OutcomeOf(row) == Outcome::NotStarted;
    });
    const auto untold = attention.end() - notStarted;
    if (untold > kNotStartedListed) {
        attention.erase(notStarted, attention.end());
    }
    std::vector<SummaryRow> rows;
    for (const int row : attention) {
        rows.push_back(RowOf(board, row));
    }
    if (!rows.empty()) {
        PrintTable(out, rows, width, looks.colour);
    }
    if (untold > kNotStartedListed) {
        PrintWrapped(out, "  and " + std::to_string(untold) + " not started", width);
    }
    std::fflush(out);
}

}  // namespace plinvar
