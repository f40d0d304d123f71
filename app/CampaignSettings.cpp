#include "app/CampaignSettings.h"

#include <QSettings>

#include "devices/CredentialsFile.h"
#include "run/JudgeVersionAnswer.h"
#include "text/DurationText.h"
#include "text/SafeText.h"
#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

// QSettings keys, in a group of their own.
constexpr const char* kGroup = "campaign";
constexpr const char* kParallel = "parallel";
constexpr const char* kDeviceTimeoutMs = "deviceTimeoutMs";
constexpr const char* kMaxFailures = "maxFailures";
constexpr const char* kExpectVersion = "expectVersion";
constexpr const char* kSkipCurrent = "skipCurrent";
constexpr const char* kExpectedForSha256 = "expectedForSha256";
constexpr const char* kExpectedForName = "expectedForName";
constexpr const char* kBlockSize = "blockSize";
constexpr const char* kWindowSize = "windowSize";
constexpr const char* kCredentialsFile = "credentialsFile";
constexpr const char* kMaxFailurePercent = "maxFailurePercent";
constexpr const char* kWaves = "waves";
constexpr const char* kWaveSuccess = "waveSuccess";
constexpr const char* kPauseBetweenWaves = "pauseBetweenWaves";
constexpr const char* kMaintenanceWindow = "maintenanceWindow";
constexpr const char* kDeadline = "deadline";
constexpr const char* kNoWait = "noWait";

// Whether the text is a window (or a deadline) plinvar-cli takes; empty is none.
bool WindowFits(const std::string& text) {
    std::string error;
    return text.empty() || ParseWindow(text, error).has_value();
}
bool DeadlineFits(const std::string& text) {
    std::string error;
    return text.empty() || ParseDeadline(text, error).has_value();
}

QString Key(const char* name) {
    return QString::fromLatin1(name);
}

bool Within(long long value, long long low, long long high) {
    return value >= low && value <= high;
}

// A whole number kept under `name`, when it is one and lies within [low, high].
std::optional<long long> ReadNumber(QSettings& store, const char* name, long long low,
                                    long long high) {
    bool ok = false;
    const long long value = store.value(Key(name)).toLongLong(&ok);
    return ok && Within(value, low, high) ? std::optional<long long>(value) : std::nullopt;
}

}  // namespace

bool IsValid(const CampaignSettings& settings) {
    const RunPolicy& policy = settings.policy;
    const auto longest = std::chrono::milliseconds(RunPolicy::kLongestDeviceTimeout).count();
    return Within(policy.parallel, 1, RunPolicy::kMostInFlight) &&
           (!policy.deviceTimeout || Within(policy.deviceTimeout->count(), 1, longest)) &&
           (!policy.maxFailures || Within(*policy.maxFailures, 1, RunPolicy::kMostFailuresCap)) &&
           (!policy.expectVersion || !ExpectedVersionRefusal(*policy.expectVersion)) &&
           (!policy.skipCurrent || policy.expectVersion) &&
           (!settings.policy.transfer.blockSize ||
            Within(*settings.policy.transfer.blockSize, tftp::kMinBlockSize,
                   tftp::kMaxBlockSize)) &&
           (!settings.policy.transfer.windowSize ||
            Within(*settings.policy.transfer.windowSize, 1, tftp::kMaxWindowSize)) &&
           !settings.policy.transfer.sendSize &&
           (!policy.maxFailurePercent || Within(*policy.maxFailurePercent, 0, 100)) &&
           Within(policy.waveSuccessPercent, 0, 100) &&
           (!policy.pauseBetweenWaves || !policy.waves.empty()) && WindowFits(settings.window) &&
           DeadlineFits(settings.deadline) && !policy.window &&
           (policy.waitForWindow || !settings.window.empty() || !settings.deadline.empty());
}

std::optional<RunWindow> RunWindowOf(const CampaignSettings& settings,
                                     std::chrono::system_clock::time_point now) {
    std::string error;
    const std::optional<WindowOption> window =
        settings.window.empty() ? std::nullopt : ParseWindow(settings.window, error);
    const std::optional<DeadlineOption> deadline =
        settings.deadline.empty() ? std::nullopt : ParseDeadline(settings.deadline, error);
    return ResolveRunWindow(window, deadline, now);
}

CampaignSettings LoadCampaignSettings(QSettings& store) {
    store.beginGroup(Key(kGroup));
    CampaignSettings settings;
    RunPolicy& policy = settings.policy;
    policy.parallel =
        static_cast<int>(ReadNumber(store, kParallel, 1, RunPolicy::kMostInFlight).value_or(1));
    if (const auto ms =
            ReadNumber(store, kDeviceTimeoutMs, 1,
                       std::chrono::milliseconds(RunPolicy::kLongestDeviceTimeout).count())) {
        policy.deviceTimeout = std::chrono::milliseconds(*ms);
    }
    if (const auto cap = ReadNumber(store, kMaxFailures, 1, RunPolicy::kMostFailuresCap)) {
        policy.maxFailures = static_cast<int>(*cap);
    }
    // A version no answer could match (a hand-edited line feed, say) reads as none.
    if (const std::string version = store.value(Key(kExpectVersion)).toString().toStdString();
        !ExpectedVersionRefusal(version)) {
        policy.expectVersion = version;
        policy.skipCurrent = store.value(Key(kSkipCurrent)).toBool();
        settings.expectedForSha256 = store.value(Key(kExpectedForSha256)).toString().toStdString();
        settings.expectedForName = store.value(Key(kExpectedForName)).toString().toStdString();
    }
    if (const auto size = ReadNumber(store, kBlockSize, tftp::kMinBlockSize, tftp::kMaxBlockSize)) {
        settings.policy.transfer.blockSize = static_cast<int>(*size);
    }
    if (const auto size = ReadNumber(store, kWindowSize, 1, tftp::kMaxWindowSize)) {
        settings.policy.transfer.windowSize = static_cast<int>(*size);
    }
    settings.credentialsPath =
        store.value(Key(kCredentialsFile)).toString().toLocal8Bit().toStdString();
    if (const auto share = ReadNumber(store, kMaxFailurePercent, 0, 100)) {
        policy.maxFailurePercent = static_cast<int>(*share);
    }
    std::string error;
    if (auto waves = ParseWaves(store.value(Key(kWaves)).toString().toStdString(), error)) {
        policy.waves = std::move(*waves);
        policy.waveSuccessPercent =
            static_cast<int>(ReadNumber(store, kWaveSuccess, 0, 100).value_or(100));
        policy.pauseBetweenWaves = store.value(Key(kPauseBetweenWaves)).toBool();
    }
    if (std::string window = store.value(Key(kMaintenanceWindow)).toString().toStdString();
        WindowFits(window)) {
        settings.window = std::move(window);
    }
    if (std::string deadline = store.value(Key(kDeadline)).toString().toStdString();
        DeadlineFits(deadline)) {
        settings.deadline = std::move(deadline);
    }
    policy.waitForWindow = (settings.window.empty() && settings.deadline.empty()) ||
                           !store.value(Key(kNoWait)).toBool();
    store.endGroup();
    return settings;
}

void SaveCampaignSettings(QSettings& store, const CampaignSettings& settings) {
    store.beginGroup(Key(kGroup));
    // A default is kept as no value, so a later default of the program applies to it.
    auto put = [&store](const char* name, const QVariant& value, bool isDefault) {
        if (isDefault) {
            store.remove(Key(name));
        } else {
            store.setValue(Key(name), value);
        }
    };
    const RunPolicy& policy = settings.policy;
    put(kParallel, policy.parallel, policy.parallel == 1);
    put(kDeviceTimeoutMs,
        static_cast<qlonglong>(policy.deviceTimeout.value_or(std::chrono::milliseconds(0)).count()),
        !policy.deviceTimeout);
    put(kMaxFailures, policy.maxFailures.value_or(0), !policy.maxFailures);
    put(kExpectVersion, QString::fromStdString(policy.expectVersion.value_or(std::string())),
        !policy.expectVersion);
    put(kSkipCurrent, policy.skipCurrent, !policy.skipCurrent);
    put(kExpectedForSha256, QString::fromStdString(settings.expectedForSha256),
        !policy.expectVersion || settings.expectedForSha256.empty());
    put(kExpectedForName, QString::fromStdString(settings.expectedForName),
        !policy.expectVersion || settings.expectedForName.empty());
    put(kBlockSize, settings.policy.transfer.blockSize.value_or(0),
        !settings.policy.transfer.blockSize);
    put(kWindowSize, settings.policy.transfer.windowSize.value_or(0),
        !settings.policy.transfer.windowSize);
    put(kCredentialsFile, QString::fromLocal8Bit(settings.credentialsPath),
        settings.credentialsPath.empty());
    put(kMaxFailurePercent, policy.maxFailurePercent.value_or(0), !policy.maxFailurePercent);
    put(kWaves, QString::fromStdString(WavesText(policy.waves)), policy.waves.empty());
    put(kWaveSuccess, policy.waveSuccessPercent,
        policy.waves.empty() || policy.waveSuccessPercent == 100);
    put(kPauseBetweenWaves, policy.pauseBetweenWaves, !policy.pauseBetweenWaves);
    put(kMaintenanceWindow, QString::fromStdString(settings.window), settings.window.empty());
    put(kDeadline, QString::fromStdString(settings.deadline), settings.deadline.empty());
    put(kNoWait, true, policy.waitForWindow);
    store.endGroup();
    store.sync();
}

std::string CampaignSettingsLine(const CampaignSettings& settings) {
    const RunPolicy& policy = settings.policy;
    std::vector<std::string> parts;
    if (policy.parallel != 1) {
        parts.push_back(std::to_string(policy.parallel) + " at a time");
    }
    if (policy.deviceTimeout) {
        parts.push_back("limit " + DurationText(*policy.deviceTimeout));
    }
    if (policy.expectVersion) {
        parts.push_back("expect " + CleanOwnField(*policy.expectVersion) +
                        (policy.skipCurrent ? ", skip current" : ""));
    }
    if (policy.maxFailures) {
        parts.push_back("stop after " + std::to_string(*policy.maxFailures) +
                        (*policy.maxFailures == 1 ? " failure" : " failures"));
    }
    if (policy.maxFailurePercent) {
        parts.push_back("stop above " + std::to_string(*policy.maxFailurePercent) + "% failures");
    }
    if (!policy.waves.empty()) {
        parts.push_back("waves " + WavesText(policy.waves) +
                        (policy.waveSuccessPercent != 100
                             ? ", each " + std::to_string(policy.waveSuccessPercent) + "%"
                             : std::string()) +
                        (policy.pauseBetweenWaves ? ", asked between" : ""));
    }
    if (!settings.window.empty()) {
        parts.push_back("window " + CleanOwnField(settings.window));
    }
    if (!settings.deadline.empty()) {
        parts.push_back("deadline " + CleanOwnField(settings.deadline));
    }
    if (!policy.waitForWindow) {
        parts.push_back("no wait");
    }
    if (settings.policy.transfer.blockSize) {
        parts.push_back("blksize " + std::to_string(*settings.policy.transfer.blockSize));
    }
    if (settings.policy.transfer.windowSize) {
        parts.push_back("windowsize " + std::to_string(*settings.policy.transfer.windowSize));
    }
    if (!settings.credentialsPath.empty()) {
        const std::size_t slash = settings.credentialsPath.rfind('/');
        parts.push_back("credentials " +
                        CleanOwnField(slash == std::string::npos
                                          ? settings.credentialsPath
                                          : settings.credentialsPath.substr(slash + 1)));
    }
    if (parts.empty()) {
        return "One device at a time, plain TFTP";
    }
    std::string line;
    for (const std::string& part : parts) {
        line += (line.empty() ? "" : " \u00b7 ") + part;
    }
    return line;
}

std::optional<std::string> CredentialsFileRefusal(const std::string& path) {
    const CredentialsLoad load = LoadCredentialsFile(path);
    if (load.profiles) {
        return std::nullopt;
    }
    return CredentialsRefusalText(path, load.error);
}

std::string CredentialsRefusalText(const std::string& path, const std::string& error) {
    return "cannot use the credentials file " + CleanOwnField(path) + ": " + CleanOwnField(error);
}

}  // namespace plinvar
