#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/StopSignal.h"
#include "run/Clock.h"

namespace plinvar {

class DeviceTable;
class WriteGate;

// The whole percentage of blocks begun: 29 of 100 give 29, 2 of 3 give 66; 0 for no blocks.
std::int32_t UploadPercent(std::int32_t blocksSent, std::int32_t blockTotal);

// The counters of an upload, written by the upload and read here without a lock.
struct BlockCounters {
    const std::atomic<std::int32_t>& blocksSent;
    const std::atomic<std::int32_t>& blockTotal;
};

// Shows an upload's percentage in its row under "Upload firmware %d%%", polling the block
// counters until it reaches 100 or is ended. Runs on a thread of its own; once End() has
// returned and the thread is joined (the destructor joins), it writes nothing more.
class ProgressMonitor {
public:
    ProgressMonitor(DeviceTable& table, const WriteGate& gate, int row, BlockCounters counters,
                    Clock& clock, std::chrono::milliseconds poll);
    ~ProgressMonitor();
    ProgressMonitor(const ProgressMonitor&) = delete;
    ProgressMonitor& operator=(const ProgressMonitor&) = delete;

    // Wakes the monitor's pause and makes it end; does not wait.
    void End() { m_end.Raise(); }
    // Ends it and waits for its thread.
    void Join();

private:
    void Run();

    DeviceTable& m_table;
    const WriteGate& m_gate;
    const int m_row;
    const BlockCounters m_counters;
    Clock& m_clock;
    const std::chrono::milliseconds m_poll;
    StopSignal m_end;
    std::thread m_thread;
};

}  // namespace plinvar
