#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FilePieces.h"
#include "platform/PrivateFiles.h"
#include "platform/StopSignal.h"
#include "platform/UniqueFd.h"
#include "report/RunReport.h"

namespace plinvar {

// The record of a run as a file that is whole and true at every moment, read alone by any
// JSON or CSV reader: a header block for the run (its "complete" says whether the run ended),
// then one slot of the same size for each device, each holding the device's entry padded
// with blanks. A change rewrites the header or a device's slot in place and then flushes the
// file once, so what a change costs does not grow with the fleet. A kill never tears a
// write; a slot of at most 4 KiB lies within one 4 KiB block of the disk, which most disks
// write whole on a power cut. When an entry or the header outgrows its room, the file is
// written whole again (atomically: a temporary file renamed over it) with twice the room,
// which happens a few times a run at most.
class LiveReport {
public:
    LiveReport(std::string path, ReportFormat format);

    // Writes the whole file in place of whatever is at the path (ReplaceFileAtomically: a
    // link stays a link, an existing file keeps its owner and mode). The error, or none. A
    // raised `stop` gives the write up (CutShort) and leaves the path as it was.
    std::optional<std::string> Write(const ReportRun& run, const std::vector<ReportEntry>& entries,
                                     const StopSignal* stop = nullptr);
    // Writes the whole file as a new private file that replaces nothing (WriteNewPrivateFile);
    // a raised `stop` gives it up and leaves nothing behind.
    NewFileResult Create(const ReportRun& run, const std::vector<ReportEntry>& entries,
                         std::string& error, const StopSignal* stop = nullptr);
    // The last whole write was given up for a stop.
    bool CutShort() const { return m_cutShort; }

    // Rewrites in place the entries at the given indexes and then the header (when `run` is
    // given), flushing the file once (twice when both changed: the entries first). `count` is how
    // many entries the record now has; `all` gives every entry, asked for only when the file must
    // be written whole (the count changed, or an entry outgrew its slot). The error, or none.
    using Changed = std::vector<std::pair<std::size_t, ReportEntry>>;
    std::optional<std::string> Change(const ReportRun* run, const Changed& changed,
                                      std::size_t count,
                                      const std::function<std::vector<ReportEntry>()>& all);

    const std::string& Path() const { return m_path; }
    // What the bench counts: bytes handed to the file system and flushes to disk.
    std::uint64_t BytesWritten() const { return m_bytesWritten; }
    std::uint64_t Syncs() const { return m_syncs; }

private:
    // Makes the entries' texts and sizes the header and the slots for them; false when
    // `stop` was raised first.
    bool Lay(const ReportRun& run, const std::vector<ReportEntry>& entries, const StopSignal* stop,
             std::string& head, std::vector<std::string>& texts);
    // The whole file, header first, a piece of slots at a time, given up at a stop.
    FilePieces Pieces(const std::string& head, const std::vector<std::string>& texts,
                      const StopSignal* stop);
    bool Stopped(const StopSignal* stop);
    std::string HeaderBlock(const std::string& head) const;
    std::string Slot(const std::string& entry, bool last) const;
    std::string Head(const ReportRun& run) const;
    std::string Entry(const ReportEntry& entry) const;
    std::optional<std::string> WriteAt(std::uint64_t offset, const std::string& text);
    std::optional<std::string> Sync();

    std::string m_path;
    ReportFormat m_format;
    UniqueFd m_file;  // the file last written whole, for the writes in place
    ReportRun m_run;  // the header as on disk
    std::size_t m_headerSize = 0;
    std::size_t m_slotSize = 0;
    std::size_t m_count = 0;
    std::uint64_t m_bytesWritten = 0;
    std::uint64_t m_syncs = 0;
    bool m_cutShort = false;
};

}  // namespace plinvar
