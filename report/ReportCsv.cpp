#include <type_traits>
#include <variant>

#include "report/ReportFormats.h"

namespace plinvar {

namespace {

// The columns of the first report format, up to ended_at.
constexpr std::size_t kFirstVersionColumns = 10;
// The columns of the first run's record, up to carried_over.
constexpr std::size_t kFirstRecordColumns = 11;

// The last column of a run's record: blanks that keep each row's size fixed, so a row is
// rewritten in place. Rows without an address (the run's own, skipped lines) name no device.
constexpr std::string_view kPaddingColumn = "padding";

// A spreadsheet runs a cell that starts with one of these as a formula (or, after a tab or
// a carriage return, may), and cells carry text from devices and device lists.
bool StartsFormula(std::string_view cell) {
    const std::size_t first = cell.find_first_not_of('\'');
    if (first == std::string_view::npos) {
        return false;
    }
    const char c = cell[first];
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// One apostrophe before a cell that would start a formula, even behind apostrophes of its
// own: "=1" becomes "'=1", "'=1" becomes "''=1", and reading takes exactly one off again.
std::string Defused(const std::string& cell) {
    return StartsFormula(cell) ? "'" + cell : cell;
}

void Restore(std::string& cell) {
    if (!cell.empty() && cell.front() == '\'' && StartsFormula(cell)) {
        cell.erase(0, 1);
    }
}

// RFC 4180: a cell with a comma, a quote or a line break is quoted, its quotes doubled.
std::string Quoted(const std::string& cell) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        return cell;
    }
    std::string out = "\"";
    for (const char c : cell) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string Header() {
    std::string header;
    for (const ReportColumn& column : ReportColumns()) {
        header += header.empty() ? "" : ",";
        header += column.name;
    }
    return header;
}

// Reads RFC 4180 records; a quoted cell may hold line breaks. Lines end in CRLF or LF.
class CsvReader {
public:
    explicit CsvReader(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_at >= m_text.size(); }
    int Line() const { return m_line; }

    // The next record's cells; false with `error` set when it is malformed.
    bool Record(std::vector<std::string>& cells, std::string& error) {
        cells.clear();
        for (;;) {
            std::string& cell = cells.emplace_back();
            if (!(Peek() == '"' ? QuotedCell(cell, error) : PlainCell(cell, error))) {
                return false;
            }
            if (Peek() == ',') {
                ++m_at;
                continue;
            }
            if (!AtEnd()) {  // the end of the line, checked by the cell
                m_at += Peek() == '\r' ? 2 : 1;
                ++m_line;
            }
            return true;
        }
    }

private:
    char Peek(std::size_t ahead = 0) const {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0';
    }
    bool AtLineEnd() const { return Peek() == '\n' || (Peek() == '\r' && Peek(1) == '\n'); }
    bool AtCellEnd() const { return AtEnd() || Peek() == ',' || AtLineEnd(); }
    std::string Where() const { return "line " + std::to_string(m_line) + ": "; }

    bool PlainCell(std::string& cell, std::string& error) {
        while (!AtCellEnd()) {
            const char c = m_text[m_at++];
            if (c == '"' || c == '\r') {
                error = Where() + (c == '"' ? "a quote inside a cell that does not start with one"
                                            : "a carriage return outside quotes");
                return false;
            }
            cell += c;
        }
        return true;
    }

    bool QuotedCell(std::string& cell, std::string& error) {
        const int startLine = m_line;
        ++m_at;
        for (;;) {
            if (AtEnd()) {
                error = "line " + std::to_string(startLine) +
                        ": a quoted cell is not closed before the end of the file";
                return false;
            }
            const char c = m_text[m_at++];
            if (c == '"' && Peek() == '"') {
                ++m_at;
            } else if (c == '"') {
                if (!AtCellEnd()) {
                    error = Where() + "text after the closing quote of a cell";
                    return false;
                }
                return true;
            } else if (c == '\n') {
                ++m_line;
            }
            cell += c;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    int m_line = 1;
};

}  // namespace

namespace {

std::string Row(const ReportEntry& entry) {
    std::string out;
    bool first = true;
    for (const ReportColumn& column : ReportColumns()) {
        out += first ? "" : ",";
        first = false;
        out += Quoted(Defused(column.get(entry).value_or("")));
    }
    return out;
}

std::string SettingText(const ReportSetting& setting) {
    return std::visit(
        [](const auto& value) -> std::string {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<Value, bool>) {
                return value ? "yes" : "no";
            } else {
                return std::to_string(value);
            }
        },
        setting.value);
}

}  // namespace

std::string ReportToCsv(const std::vector<ReportEntry>& entries) {
    std::string out = Header() + "\r\n";
    for (const ReportEntry& entry : entries) {
        out += Row(entry) + "\r\n";
    }
    return out;
}

std::string RunRecordHeadCsv(const ReportRun& run) {
    // The run's row tells in its outcome whether the run ended, and in its reason how, with
    // the settings; the image in its description and digest.
    ReportEntry row;
    row.description = run.program + " run, image " + run.imageName;
    row.outcome = run.complete ? "run_ended" : "run_not_ended";
    row.reason = run.complete && run.exitStatus ? "exit status " + std::to_string(*run.exitStatus)
                                                : std::string("the run has not ended");
    for (const ReportSetting& setting : run.settings) {
        row.reason += "; " + setting.name + " " + SettingText(setting);
    }
    row.imageSha256 = run.imageSha256;
    row.startedAt = run.startedAt;
    row.endedAt = run.endedAt;
    std::string out = Header() + "," + std::string(kPaddingColumn) + "\r\n" + Row(row) + ",";
    for (const ReportImage& image : run.images) {
        ReportEntry imageRow;
        imageRow.description = "image " + image.name + " for " + image.model;
        imageRow.outcome = "run_image";
        imageRow.reason = image.expectVersion ? "expect_version " + *image.expectVersion : "";
        imageRow.imageSha256 = image.sha256;
        imageRow.model = image.model;
        imageRow.image = image.name;
        out += "\r\n" + Row(imageRow) + ",";
    }
    for (const ReportSkippedLine& line : run.skippedLines) {
        ReportEntry skipped;
        skipped.description = "line " + std::to_string(line.line);
        skipped.outcome = "skipped_line";
        skipped.reason = line.reason;
        out += "\r\n" + Row(skipped) + ",";
    }
    return out;
}

std::string RunRecordDeviceCsv(const ReportEntry& entry) {
    return Row(entry) + ",";
}

std::string ReportFromCsv(std::string_view text, std::vector<ReportEntry>& entries,
                          bool* runRecord) {
    // A spreadsheet that saves the file again may put a byte order mark in front.
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    CsvReader reader(text);
    std::vector<std::string> cells;
    std::string error;
    if (!reader.Record(cells, error)) {
        return error;
    }
    // Reports written before the last columns were added stop short of them: those are read
    // with the columns they have, the rest left empty.
    const std::span<const ReportColumn> all = ReportColumns();
    const bool padded = !cells.empty() && cells.back() == kPaddingColumn;
    const std::size_t known = cells.size() - (padded ? 1 : 0);
    bool matches = padded ? known >= kFirstRecordColumns && known <= all.size()
                          : known >= kFirstVersionColumns && known <= all.size();
    for (std::size_t i = 0; matches && i < known; ++i) {
        matches = cells[i] == all[i].name;
    }
    if (!matches) {
        return "line 1: not a Plinvar report: the first line must be " + Header();
    }
    const std::span<const ReportColumn> columns = all.first(known);
    if (runRecord != nullptr) {
        *runRecord = padded;
    }
    while (!reader.AtEnd()) {
        const int line = reader.Line();
        if (!reader.Record(cells, error)) {
            return error;
        }
        if (cells.size() == 1 && cells.front().empty()) {
            continue;  // an empty line
        }
        const std::string where = "line " + std::to_string(line) + ": ";
        const std::size_t expected = columns.size() + (padded ? 1 : 0);
        if (cells.size() != expected) {
            return where + std::to_string(cells.size()) + " cells where a device has " +
                   std::to_string(expected);
        }
        if (padded && cells.front().empty()) {
            continue;  // the run's row or a skipped line: no device
        }
        ReportEntry entry;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            Restore(cells[i]);
            if (columns[i].required && cells[i].empty()) {
                return where + "\"" + columns[i].name + "\" is empty";
            }
            columns[i].set(entry,
                           cells[i].empty() ? std::nullopt : std::optional<std::string>(cells[i]));
        }
        entries.push_back(std::move(entry));
    }
    return {};
}

}  // namespace plinvar
