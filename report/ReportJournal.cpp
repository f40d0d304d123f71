#include "report/ReportJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "platform/UniqueFd.h"
#include "report/ReportFormats.h"

namespace plinvar {

namespace {

// One entry as a one-line report: JSON has no line break outside strings but the ones the
// writer puts between devices.
std::string Line(const ReportEntry& entry) {
    std::string text = ReportToJson({entry});
    std::replace(text.begin(), text.end(), '\n', ' ');
    text.back() = '\n';
    return text;
}

}  // namespace

std::string JournalPathFor(const std::string& reportPath) {
    return reportPath + ".journal";
}

ReportJournal::ReportJournal(std::string reportPath) : m_path(JournalPathFor(reportPath)) {}

std::optional<std::string> ReportJournal::Append(const std::vector<ReportEntry>& entries) {
    std::string text;
    for (const ReportEntry& entry : entries) {
        text += Line(entry);
    }
    const UniqueFd file(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!file.IsValid()) {
        return std::strerror(errno);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(file.Get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return std::strerror(errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    m_bytesWritten += text.size();
    ++m_syncs;
    if (::fdatasync(file.Get()) != 0) {
        return std::strerror(errno);
    }
    m_bytes += text.size();
    return std::nullopt;
}

void ReportJournal::Clear() {
    ::unlink(m_path.c_str());
    m_bytes = 0;
}

std::optional<std::string> ApplyReportJournal(const std::string& reportPath,
                                              std::vector<ReportEntry>& entries) {
    std::ifstream journal(JournalPathFor(reportPath), std::ios::binary);
    if (!journal) {
        return std::nullopt;  // no journal: the report is whole
    }
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        at.emplace(entries[i].address, i);
    }
    std::string line;
    while (std::getline(journal, line)) {
        if (journal.eof()) {
            break;  // no line feed: the write it belonged to never finished
        }
        std::vector<ReportEntry> changed;
        if (const std::string error = ReportFromJson(line, changed); !error.empty()) {
            return "its journal: " + error;
        }
        for (ReportEntry& entry : changed) {
            const auto [found, added] = at.emplace(entry.address, entries.size());
            if (added) {
                entries.push_back(std::move(entry));
            } else {
                entries[found->second] = std::move(entry);
            }
        }
    }
    return std::nullopt;
}

}  // namespace plinvar
