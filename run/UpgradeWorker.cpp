#include "run/UpgradeWorker.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "devices/ProgressText.h"
#include "run/ProgressMonitor.h"
#include "run/RunTexts.h"
#include "transfer/UploadSession.h"

namespace plinvar {

namespace {

constexpr std::size_t kSmallestImage = 512;
constexpr std::size_t kLongestFileName = 247;
constexpr const char* kFileNamePrefix = "admin_";

// The row text for an upload that did not go through, or none for a good upload.
std::optional<std::string> UploadFailureText(std::int32_t result, const std::string& errorText) {
    switch (result) {
        case UPLOAD_OK:
            return std::nullopt;
        case UPLOAD_NO_REPLY:
            return kStageNoResponse;
        case UPLOAD_PEER_ERROR:
            return EscapeForCaption(errorText);
        case UPLOAD_REJECTED:
            return errorText.empty() ? std::string(kStageUploadRejected)
                                     : EscapeForCaption(errorText);
        case UPLOAD_TIMED_OUT:
            return kStageUploadTimedOut;
        case UPLOAD_TOO_SHORT:
            return kStageFirmwareTooShort;
        case UPLOAD_TOO_LARGE:
            return kStageFirmwareTooLarge;
        case UPLOAD_NAME_TOO_LONG:
            return kStagePasswordTooLong;
        default:
            return kStageFirmwareUnreadable;
    }
}

// The text a device's failure leaves in the report: the caption as it reads on screen.
std::string ShownText(const std::string& caption) {
    return FormatProgressText(caption, 100);
}

}  // namespace

std::string TrimLineFeeds(const std::string& text) {
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of('\n');
    return text.substr(first, last - first + 1);
}

void UpgradeWorker::Run() {
    std::unique_ptr<DeviceServices> services = m_context.makeServices();
    const bool echoAvailable = services->OpenEchoProbe();
    UploadSession session;
    session.stop = &m_context.stop;

    for (int row = 0; !Stopped() && row < m_context.table.GetDeviceCount(); ++row) {
        UpgradeDevice(row, *services, echoAvailable, session);
    }
    services->CloseEchoProbe();
    if (!Stopped()) {
        m_context.finish();
    }
}

void UpgradeWorker::UpgradeDevice(int row, DeviceServices& services, bool echoAvailable,
                                  UploadSession& session) {
    DeviceTable& table = m_context.table;
    const WriteGate* gate = &m_context.gate;
    m_context.currentRow = row;
    table.SetProgressCaption(row, std::string(), gate);
    table.SetCellText(row, COLUMN_OLD_VERSION, std::string(), gate);
    table.SetCellText(row, COLUMN_NEW_VERSION, std::string(), gate);
    const std::string address = table.GetCellText(row, COLUMN_ADDRESS);
    m_context.report([&](RunFrontEnd& frontEnd) { frontEnd.DeviceStarted(row, address); });

    DeviceOutcome outcome;
    outcome.row = row;
    outcome.address = address;
    const Credentials credentials = LookUpCredentials(address);
    outcome.oldVersion = ReadVersion(row, COLUMN_OLD_VERSION, address, credentials, services);
    if (Stopped()) {
        return;
    }

    // One path serves the whole device; an image chosen meanwhile applies from the next.
    std::int32_t result = PrepareUpload(session, m_context.firmwarePath.Get());
    const std::string fileName = kFileNamePrefix + credentials.password;
    if (result == UPLOAD_OK && session.image.size() < kSmallestImage) {
        // Offering it would leave the device waiting for a block that never comes.
        result = UPLOAD_TOO_SHORT;
    } else if (result == UPLOAD_OK && fileName.size() > kLongestFileName) {
        result = UPLOAD_NAME_TOO_LONG;
    } else if (result == UPLOAD_OK) {
        ProgressMonitor monitor(table, m_context.gate, row,
                                {session.blocksSent, session.blockTotal}, m_context.clock,
                                m_context.timing.monitorPoll);
        result = services.Upload(session, address, fileName);
        monitor.Join();
    }
    if (Stopped()) {
        return;
    }

    if (const auto failure = UploadFailureText(result, session.errorText)) {
        ShowStage(row, *failure);
        outcome.failure = ShownText(*failure);
    } else {
        outcome.uploaded = true;
        UpgradeSequence(row, address, credentials, services, echoAvailable, outcome);
    }
    if (!Stopped()) {
        m_context.report([&](RunFrontEnd& frontEnd) { frontEnd.DeviceFinished(outcome); });
    }
}

void UpgradeWorker::UpgradeSequence(int row, const std::string& address,
                                    const Credentials& credentials, DeviceServices& services,
                                    bool echoAvailable, DeviceOutcome& outcome) {
    ShowStage(row, kStageUpgrading);
    WaitForRestart(address, services, echoAvailable);
    if (Stopped()) {
        return;
    }
    ShowStage(row, kStageWaitingForResponse);
    const bool answered = WaitForResponse(address, credentials, services);
    if (Stopped()) {
        return;
    }
    // A device that never answered again is not reported as upgraded.
    ShowStage(row, answered ? kStageComplete : kStageNoResponse);
    if (!answered) {
        outcome.failure = kStageNoResponse;
    }
    outcome.newVersion = ReadVersion(row, COLUMN_NEW_VERSION, address, credentials, services);
}

void UpgradeWorker::WaitForRestart(const std::string& address, DeviceServices& services,
                                   bool echoAvailable) {
    const RunTiming& timing = m_context.timing;
    if (!echoAvailable) {
        for (int i = 0; i < timing.fixedRestartPauses; ++i) {
            if (!m_context.clock.Pause(timing.fixedRestartPause, m_context.stop)) {
                return;
            }
        }
        return;
    }
    for (int attempt = 0; attempt < timing.echoAttempts; ++attempt) {
        if (services.EchoOnce(address, m_context.stop) ||
            !m_context.clock.Pause(timing.echoPause, m_context.stop)) {
            return;
        }
    }
}

bool UpgradeWorker::WaitForResponse(const std::string& address, const Credentials& credentials,
                                    DeviceServices& services) {
    const RunTiming& timing = m_context.timing;
    for (int query = 0; query < timing.responseQueries; ++query) {
        const bool answered =
            services.QueryFirmwareVersion(address, credentials.community, m_context.stop)
                .has_value();
        if (!m_context.clock.Pause(timing.responsePause, m_context.stop)) {
            return false;
        }
        if (answered) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> UpgradeWorker::ReadVersion(int row, int column,
                                                      const std::string& address,
                                                      const Credentials& credentials,
                                                      DeviceServices& services) {
    auto version = services.QueryFirmwareVersion(address, credentials.community, m_context.stop);
    if (version) {
        version = TrimLineFeeds(*version);
    }
    m_context.table.SetCellText(row, column, version.value_or(kNoVersion), &m_context.gate);
    return version;
}

void UpgradeWorker::ShowStage(int row, const std::string& caption) {
    m_context.table.SetProgressCaption(row, caption, &m_context.gate);
    m_context.table.SetProgressPercent(row, 100, &m_context.gate);
}

UpgradeWorker::Credentials UpgradeWorker::LookUpCredentials(const std::string& address) const {
    // "community:password"; the password ends at the first white space.
    const std::string access = m_context.access.Lookup(address).value_or(std::string());
    Credentials credentials;
    const std::size_t colon = access.find(':');
    credentials.community = access.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string rest = access.substr(colon + 1);
        const auto end = std::find_if(rest.begin(), rest.end(), [](char c) {
            return std::isspace(static_cast<unsigned char>(c)) != 0;
        });
        credentials.password.assign(rest.begin(), end);
    }
    return credentials;
}

}  // namespace plinvar
