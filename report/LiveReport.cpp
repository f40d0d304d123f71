#include "report/LiveReport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"
#include "report/ReportFormats.h"

namespace plinvar {

namespace {

// The least room: a device's entry when it ends is about 400 bytes; the header grows at the
// end by its time and exit status, and by the skipped lines of a long list.
constexpr std::size_t kLeastSlot = 512;
constexpr std::size_t kLeastHeader = 1024;
constexpr std::size_t kHeaderGrowth = 128;

// A file written whole goes to the file system in pieces of about this size, and a stop is
// looked at between pieces and every so many entries as their texts are made: a stop before
// the first device ends the write within moments at any fleet size.
constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kEntriesBetweenChecks = 1024;

// What follows the padding: in JSON the devices' list opens after the header; a slot ends
// with the separator (a blank for the last) and a line feed. A CSV row ends with CRLF.
constexpr std::string_view kJsonHeaderEnd = ",\"devices\":[\n";
constexpr std::string_view kJsonEnd = "]}\n";
constexpr std::size_t kSlotEnd = 2;

std::size_t PowerOfTwoFrom(std::size_t least, std::size_t at) {
    while (at < least) {
        at *= 2;
    }
    return at;
}

}  // namespace

LiveReport::LiveReport(std::string path, ReportFormat format)
    : m_path(std::move(path)), m_format(ResolveReportFormat(m_path, format)) {}

std::string LiveReport::Head(const ReportRun& run) const {
    return m_format == ReportFormat::Csv ? RunRecordHeadCsv(run) : RunRecordHeadJson(run);
}

std::string LiveReport::Entry(const ReportEntry& entry) const {
    return m_format == ReportFormat::Csv ? RunRecordDeviceCsv(entry) : RunRecordDeviceJson(entry);
}

std::string LiveReport::HeaderBlock(const std::string& head) const {
    std::string block = head;
    if (m_format == ReportFormat::Csv) {
        block.append(m_headerSize - head.size() - 2, ' ');
        return block + "\r\n";
    }
    block.append(m_headerSize - head.size() - kJsonHeaderEnd.size(), ' ');
    return block.append(kJsonHeaderEnd);
}

std::string LiveReport::Slot(const std::string& entry, bool last) const {
    std::string slot = entry;
    slot.append(m_slotSize - entry.size() - kSlotEnd, ' ');
    if (m_format == ReportFormat::Csv) {
        return slot + "\r\n";
    }
    return slot + (last ? " \n" : ",\n");
}

bool LiveReport::Lay(const ReportRun& run, const std::vector<ReportEntry>& entries,
                     const StopSignal* stop, std::string& head, std::vector<std::string>& texts) {
    head = Head(run);
    texts.clear();
    texts.reserve(entries.size());
    std::size_t longest = 0;
    for (const ReportEntry& entry : entries) {
        if (texts.size() % kEntriesBetweenChecks == 0 && Stopped(stop)) {
            return false;
        }
        texts.push_back(Entry(entry));
        longest = std::max(longest, texts.back().size());
    }
    // Room to grow by half again: an entry not started is shorter than the one that ends it.
    const std::size_t slotNeed = longest + kSlotEnd;
    m_slotSize = PowerOfTwoFrom(slotNeed + slotNeed / 2, std::max(m_slotSize, kLeastSlot));
    const std::size_t headerEnd = m_format == ReportFormat::Csv ? 2 : kJsonHeaderEnd.size();
    m_headerSize = PowerOfTwoFrom(head.size() + headerEnd + kHeaderGrowth,
                                  std::max(m_headerSize, kLeastHeader));
    // Slots start at a multiple of their size, so none straddles a block of the disk.
    m_headerSize = std::max(m_headerSize, m_slotSize);
    m_count = entries.size();
    return true;
}

FilePieces LiveReport::Pieces(const std::string& head, const std::vector<std::string>& texts,
                              const StopSignal* stop) {
    // A piece holds whole slots, about a megabyte of them: few writes, and a stop is heard
    // between any two.
    const std::size_t slotsAPiece = std::max<std::size_t>(1, kPieceSize / m_slotSize);
    return [this, &head, &texts, stop, slotsAPiece, next = std::size_t{0}, started = false,
            ended = false, buffer = std::string()](std::string_view& piece) mutable {
        if (Stopped(stop)) {
            return false;
        }
        buffer.clear();
        if (!started) {
            buffer = HeaderBlock(head);
            started = true;
        }
        for (const std::size_t until = std::min(texts.size(), next + slotsAPiece); next < until;
             ++next) {
            buffer += Slot(texts[next], next + 1 == texts.size());
        }
        if (next == texts.size() && !ended) {
            if (m_format != ReportFormat::Csv) {
                buffer += kJsonEnd;
            }
            ended = true;
        }
        m_bytesWritten += buffer.size();
        piece = buffer;
        return true;
    };
}

bool LiveReport::Stopped(const StopSignal* stop) {
    if (stop != nullptr && stop->IsRaised()) {
        m_cutShort = true;
    }
    return m_cutShort;
}

std::optional<std::string> LiveReport::Write(const ReportRun& run,
                                             const std::vector<ReportEntry>& entries,
                                             const StopSignal* stop) {
    m_file.Reset();
    m_cutShort = false;
    std::string head;
    std::vector<std::string> texts;
    if (!Lay(run, entries, stop, head, texts)) {
        return std::string(kWriteGivenUp);
    }
    m_syncs += 2;  // the file, then its folder
    auto error = ReplaceFileAtomically(m_path, Pieces(head, texts, stop), &m_file);
    if (!error) {
        m_run = run;
    }
    return error;
}

NewFileResult LiveReport::Create(const ReportRun& run, const std::vector<ReportEntry>& entries,
                                 std::string& error, const StopSignal* stop) {
    m_file.Reset();
    m_cutShort = false;
    std::string head;
    std::vector<std::string> texts;
    if (!Lay(run, entries, stop, head, texts)) {
        error = kWriteGivenUp;
        return NewFileResult::Failed;
    }
    m_syncs += 2;
    const NewFileResult result =
        WriteNewPrivateFile(m_path, Pieces(head, texts, stop), error, &m_file);
    if (result == NewFileResult::Written) {
        m_run = run;
    }
    return result;
}

std::optional<std::string> LiveReport::WriteAt(std::uint64_t offset, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::pwrite(m_file.Get(), text.data() + done, text.size() - done,
                                       static_cast<off_t>(offset + done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return std::string(wrote == 0 ? std::strerror(EIO) : std::strerror(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    m_bytesWritten += text.size();
    return std::nullopt;
}

std::optional<std::string> LiveReport::Change(
    const ReportRun* run, const Changed& changed, std::size_t count,
    const std::function<std::vector<ReportEntry>()>& all) {
    bool whole = !m_file.IsValid() || count != m_count;
    const std::size_t headerEnd = m_format == ReportFormat::Csv ? 2 : kJsonHeaderEnd.size();
    std::string head;
    if (!whole && run != nullptr) {
        head = Head(*run);
        whole = head.size() + headerEnd > m_headerSize;
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; !whole && i < changed.size(); ++i) {
        texts.push_back(Entry(changed[i].second));
        whole = changed[i].first >= m_count || texts.back().size() + kSlotEnd > m_slotSize;
    }
    if (whole) {
        return Write(run != nullptr ? *run : m_run, all());
    }
    // Each write leaves a whole header or a whole slot: the file parses between any two. The
    // slots are on disk before the header changes, so a header that says the run ended never
    // stands beside a device still shown in flight.
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const std::size_t index = changed[i].first;
        if (auto error =
                WriteAt(m_headerSize + index * m_slotSize, Slot(texts[i], index + 1 == m_count))) {
            return error;
        }
    }
    if (run != nullptr) {
        if (!changed.empty()) {
            if (auto error = Sync()) {
                return error;
            }
        }
        if (auto error = WriteAt(0, HeaderBlock(head))) {
            return error;
        }
        m_run = *run;
    }
    return Sync();
}

std::optional<std::string> LiveReport::Sync() {
    ++m_syncs;
    if (::fdatasync(m_file.Get()) != 0) {
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

}  // namespace plinvar
