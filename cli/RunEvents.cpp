/*
 * Carries events from the run's threads to the thread that takes them. RunEventForwarder copies
 * each callback's arguments into an event and pushes it to the EventQueue, a vector under a mutex
 * with a pipe beside it that is readable while events wait.
 */
#include "cli/RunEvents.h"

#include <fcntl.h>
#include <unistd.h>

namespace plinvar {

EventQueue::EventQueue() {
    // If this fails, both descriptors stay -1: events are still queued, but nothing wakes the
    // reader.
    if (::pipe(m_pipe) == 0) {
        for (int fd : m_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
}

EventQueue::~EventQueue() {
    for (int fd : m_pipe) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void EventQueue::Push(RunEvent event) {
    std::lock_guard lock(m_mutex);
    const bool wasEmpty = m_events.empty();
    m_events.push_back(std::move(event));
    // Only the push into an empty queue writes, so 100 pushes before a TakeAll leave one byte and
    // the pipe does not fill up.
    if (wasEmpty && m_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(m_pipe[1], &byte, 1);
    }
}

std::vector<RunEvent> EventQueue::TakeAll() {
    std::lock_guard lock(m_mutex);
    if (m_pipe[0] >= 0) {
        char buffer[64];
        // Emptied under the same lock as the events; otherwise a byte written by a Push in between
        // could be lost while its event waits.
        while (::read(m_pipe[0], buffer, sizeof buffer) > 0) {
        }
    }
    std::vector<RunEvent> events;
    // Leaves the queue empty, which makes the next Push write its byte again.
    events.swap(m_events);
    return events;
}

void RunEventForwarder::CellChanged(int row, int column, const DeviceRowSnapshot& data) {
    RunEvent event;
    event.kind = RunEvent::Kind::CellChanged;
    event.row = row;
    event.column = column;
    event.data = data;
    m_queue.Push(std::move(event));
}

void RunEventForwarder::ShowMessage(const std::string& text) {
    RunEvent event;
    event.kind = RunEvent::Kind::Message;
    event.text = text;
    m_queue.Push(std::move(event));
}

void RunEventForwarder::DeviceStarted(int row, const std::string& address) {
    RunEvent event;
    event.kind = RunEvent::Kind::DeviceStarted;
    event.row = row;
    event.text = address;
    m_queue.Push(std::move(event));
}

void RunEventForwarder::DeviceFinished(const DeviceOutcome& outcome) {
    RunEvent event;
    event.kind = RunEvent::Kind::DeviceFinished;
    event.row = outcome.row;
    event.outcome = outcome;
    m_queue.Push(std::move(event));
}

void RunEventForwarder::RunFinished() {
    RunEvent event;
    event.kind = RunEvent::Kind::RunFinished;
    m_queue.Push(std::move(event));
}

}  // namespace plinvar
