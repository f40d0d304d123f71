#include "app/CampaignSettings.h"

#include <QSettings>

#include "run/JudgeVersionAnswer.h"
#include "run/OutcomeReason.h"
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
           (!settings.transfer.blockSize ||
            Within(*settings.transfer.blockSize, tftp::kMinBlockSize, tftp::kMaxBlockSize)) &&
           (!settings.transfer.windowSize ||
            Within(*settings.transfer.windowSize, 1, tftp::kMaxWindowSize)) &&
           !settings.transfer.sendSize;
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
        settings.transfer.blockSize = static_cast<int>(*size);
    }
    if (const auto size = ReadNumber(store, kWindowSize, 1, tftp::kMaxWindowSize)) {
        settings.transfer.windowSize = static_cast<int>(*size);
    }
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
    put(kBlockSize, settings.transfer.blockSize.value_or(0), !settings.transfer.blockSize);
    put(kWindowSize, settings.transfer.windowSize.value_or(0), !settings.transfer.windowSize);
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
    if (settings.transfer.blockSize) {
        parts.push_back("blksize " + std::to_string(*settings.transfer.blockSize));
    }
    if (settings.transfer.windowSize) {
        parts.push_back("windowsize " + std::to_string(*settings.transfer.windowSize));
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

}  // namespace plinvar
