#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/DeviceTableObserver.h"
#include "run/RunFrontEnd.h"

namespace plinvar {

// What the run's threads report, copied so the main thread can print it at its own pace.
struct RunEvent {
    enum class Kind { CellChanged, DeviceStarted, DeviceFinished, RunFinished, Message };
    Kind kind = Kind::CellChanged;
    int row = -1;
    int column = -1;
    DeviceRowSnapshot data;  // CellChanged: the row after the change
    std::string text;        // DeviceStarted: the address; Message: the text
    DeviceOutcome outcome;   // DeviceFinished
};

// Handed from the run's threads to the main thread. Push never blocks for long, so it may
// be called with the table's or the run's lock held. The wake descriptor is readable while
// events wait.
class EventQueue {
public:
    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void Push(RunEvent event);
    std::vector<RunEvent> TakeAll();
    int WakeDescriptor() const { return m_pipe[0]; }

private:
    std::mutex m_mutex;
    std::vector<RunEvent> m_events;
    int m_pipe[2] = {-1, -1};
};

// Listens to the device table and to the run and queues what they say, nothing more: both
// call it with their locks held.
class RunEventForwarder final : public DeviceTableObserver, public RunFrontEnd {
public:
    explicit RunEventForwarder(EventQueue& queue) : m_queue(queue) {}

    void CellChanged(int row, int column, const DeviceRowSnapshot& data) override;
    void RowInserted(int /*row*/) override {}
    void AllRowsRemoved() override {}

    void ShowMessage(const std::string& text) override;
    void SetButtonCaption(const std::string& /*caption*/) override {}
    void DeviceStarted(int row, const std::string& address) override;
    void DeviceFinished(const DeviceOutcome& outcome) override;
    void RunFinished() override;

private:
    EventQueue& m_queue;
};

}  // namespace plinvar
