/*
 * Polls an upload's two counters from a thread of its own and writes the percentage into the
 * device's table row. The constructor sets the caption and starts Run, which loops until 100
 * percent, End, or a sent count above the total. The destructor joins, so the table, gate,
 * counters and clock must outlive the object.
 */
#include "run/ProgressMonitor.h"

#include "devices/DeviceTable.h"
#include "run/RunTexts.h"

namespace plinvar {

std::int32_t UploadPercent(std::int32_t blocksSent, std::int32_t blockTotal) {
    if (blockTotal <= 0) {
        return 0;
    }
    // Widened to 64 bits because 100 times the count overflows 32 bits from 21,474,837 blocks on;
    // the division rounds down.
    return static_cast<std::int32_t>(std::int64_t{100} * blocksSent / blockTotal);
}

ProgressMonitor::ProgressMonitor(DeviceTable& table, const WriteGate& gate, int row,
                                 BlockCounters counters, Clock& clock,
                                 std::chrono::milliseconds poll)
    : m_table(table), m_gate(gate), m_row(row), m_counters(counters), m_clock(clock), m_poll(poll) {
    // Shown before the upload begins, so the row never reads an old stage text meanwhile.
    m_table.SetProgressCaption(m_row, kStageUploading, &m_gate);
    m_thread = std::thread([this] { Run(); });
}

ProgressMonitor::~ProgressMonitor() {
    Join();
}

void ProgressMonitor::Join() {
    End();
    // No longer joinable after a first Join, so the destructor may follow an explicit call.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ProgressMonitor::Run() {
    for (;;) {
        const std::int32_t sent = m_counters.blocksSent.load(std::memory_order_relaxed);
        const std::int32_t total = m_counters.blockTotal.load(std::memory_order_relaxed);
        if (sent > total) {
            return;
        }
        const std::int32_t percent = UploadPercent(sent, total);
        if (m_end.IsRaised()) {
            return;
        }
        m_table.SetProgressPercent(m_row, percent, &m_gate);
        if (percent >= 100 || !m_clock.Pause(m_poll, m_end)) {
            return;
        }
    }
}

}  // namespace plinvar
