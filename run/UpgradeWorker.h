#pragma once

#include <optional>
#include <string>

#include "run/RunContext.h"

namespace plinvar {

struct UploadSession;
class DeviceServices;

// Removes line feeds from both ends of a version text (nothing else is trimmed).
std::string TrimLineFeeds(const std::string& text);

// The per-device sequence of one run, walking the table from its first row until the row
// index passes the last row or the run is stopped. Runs on the run's own thread.
class UpgradeWorker {
public:
    explicit UpgradeWorker(RunContext& context) : m_context(context) {}
    void Run();

private:
    struct Credentials {
        std::string community;
        std::string password;
    };

    void UpgradeDevice(int row, DeviceServices& services, bool echoAvailable,
                       UploadSession& session);
    void UpgradeSequence(int row, const std::string& address, const Credentials& credentials,
                         DeviceServices& services, bool echoAvailable, DeviceOutcome& outcome);
    void WaitForRestart(const std::string& address, DeviceServices& services, bool echoAvailable);
    bool WaitForResponse(const std::string& address, const Credentials& credentials,
                         DeviceServices& services);
    // Reads a version into column "O" or "N"; returns what was read.
    std::optional<std::string> ReadVersion(int row, int column, const std::string& address,
                                           const Credentials& credentials,
                                           DeviceServices& services);
    // A full bar reading the text.
    void ShowStage(int row, const std::string& caption);
    Credentials LookUpCredentials(const std::string& address) const;
    bool Stopped() const { return m_context.stop.IsRaised(); }

    RunContext& m_context;
};

}  // namespace plinvar
