#pragma once

#include <optional>
#include <string>

namespace plinvar {

// How one device's turn in a run ended. Credentials are never part of it.
struct DeviceOutcome {
    int row = -1;
    std::string address;
    std::optional<std::string> oldVersion;  // none: not readable before the upload
    std::optional<std::string> newVersion;  // none: not readable afterwards, or no upgrade
    bool uploaded = false;                  // the image went through whole
    std::string failure;                    // the row's failure text; empty when none
};

// What a run tells the window or the command line. Everything but ShowMessage may be called
// on the run's worker thread, with the run's lock held: implementations return at once and
// do not call back into the run (a window posts the change to its own thread, and then
// shows the caption that matches the run's state at that moment).
class RunFrontEnd {
public:
    virtual ~RunFrontEnd() = default;
    // A refusal of Start/Stop, on the thread that pressed the button.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void SetButtonCaption(const std::string& caption) = 0;
    virtual void DeviceStarted(int /*row*/, const std::string& /*address*/) {}
    virtual void DeviceFinished(const DeviceOutcome& /*outcome*/) {}
    // The run passed its last row (not called for a stopped run).
    virtual void RunFinished() {}
};

}  // namespace plinvar
