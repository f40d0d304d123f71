/*
 * Checks the campaign settings, carries them to and from QSettings, and words them for the window.
 * Loading replaces a number, version, wave list, window or deadline that does not fit by its
 * default, while the models, the images by model and the credentials path come through as written.
 * IsValid judges the whole object and relies on ModelSettingsRefusal, whose last check runs on the
 * list NamedImagesOf builds. Loading and saving must stay mirror images of each other: the same
 * group, keys and text encoding for each value.
 */
#include "app/CampaignSettings.h"

#include <QSettings>

#include "devices/CredentialsFile.h"
#include "run/JudgeVersionAnswer.h"
#include "text/DurationText.h"
#include "text/SafeText.h"
#include "transfer/FirmwareImage.h"
#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

// QSettings keys, in a group of their own.
constexpr const char* kGroup = "campaign";
// These names are what is stored, so renaming one makes every value kept under the old name read
// as missing.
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
// Holds the opposite of RunPolicy::waitForWindow, so that a missing value means waiting, the
// default.
constexpr const char* kNoWait = "noWait";
constexpr const char* kModels = "models";
constexpr const char* kImagesByModel = "imagesByModel";
// The keys from here on belong to one entry of the array under kImagesByModel, not to the group
// itself.
constexpr const char* kImageModel = "model";
constexpr const char* kImageFile = "file";
constexpr const char* kImageSha256 = "sha256";
constexpr const char* kImageExpectVersion = "expectVersion";

// Whether the text is a window (or a deadline) plinvar-cli takes; empty is none.
bool WindowFits(const std::string& text) {
    // The parser wants a place for its message; only whether it succeeded matters here.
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

// Both ends are included. Working in long long lets int options and millisecond counts share the
// check without narrowing.
bool Within(long long value, long long low, long long high) {
    return value >= low && value <= high;
}

// A whole number kept under `name`, when it is one and lies within [low, high].
std::optional<long long> ReadNumber(QSettings& store, const char* name, long long low,
                                    long long high) {
    // A missing or non-numeric value leaves ok false. One out of range is not moved to the nearest
    // bound: with a range of 1 to 100, a stored 101 gives none, and the caller falls back to its
    // default.
    bool ok = false;
    const long long value = store.value(Key(name)).toLongLong(&ok);
    return ok && Within(value, low, high) ? std::optional<long long>(value) : std::nullopt;
}

}  // namespace

// Beyond the ranges, some settings hold only together: skipping current devices needs an expected
// version, a pause needs waves, and not waiting needs a window or a deadline. The policy's own
// window and imagesByModel must still be empty, because the settings carry them as text and names,
// and RunWindowOf and NamedImagesOf derive what a run uses. An unset option passes; a set one must
// fit.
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
           (policy.waitForWindow || !settings.window.empty() || !settings.deadline.empty()) &&
           !ModelSettingsRefusal(settings) && policy.imagesByModel.empty();
}

// Checks go from the narrow to the joint, and the first failure is the one reported: the models by
// themselves, each further image by itself, then both lists together.
std::optional<std::string> ModelSettingsRefusal(const CampaignSettings& settings) {
    constexpr const char* kImages = "Images by model";
    std::vector<NamedModelImage> models;
    for (const std::string& model : settings.models) {
        // The path stays empty because only the model names are judged in this step.
        models.push_back({model, {}, {}, std::nullopt});
    }
    if (auto refusal = ModelImagesRefusal(models, "Models")) {
        return refusal;
    }
    for (const NamedModelImage& image : settings.imagesByModel) {
        // This has to come before the joint check below, where an empty path means the chosen
        // image.
        if (image.path.empty()) {
            return std::string(kImages) + ": the image for " + CleanOwnField(image.model) +
                   " has no file";
        }
        // An empty optional compares unequal to the string, so this refuses both a digest that
        // does not parse and one not already in the form Sha256From returns. An empty digest is
        // allowed and means none was given.
        if (!image.sha256.empty() && Sha256From(image.sha256) != image.sha256) {
            return std::string(kImages) + ": the SHA-256 of " + CleanOwnField(image.path) +
                   " is not 64 hexadecimal digits";
        }
        if (image.expectVersion) {
            if (const auto refusal = ExpectedVersionRefusal(*image.expectVersion)) {
                return std::string(kImages) + ": the expected version of " +
                       CleanOwnField(image.path) + " " + *refusal;
            }
        }
    }
    // Without this check the further images would be silently left out, since NamedImagesOf
    // returns nothing when there are no models.
    if (!settings.imagesByModel.empty() && settings.models.empty()) {
        return std::string(kImages) +
               ": name the models the chosen image is for as well (Models); a device of a model "
               "no image is for gets nothing";
    }
    // The chosen image stands in by an empty path, which no further image has by now.
    return ModelImagesRefusal(NamedImagesOf(settings, {}), kImages);
}

// With models A and B and one further image for C, the result is A and B with firmwarePath, then C
// with its own file. The entries for the chosen image carry no digest and no version of their own.
std::vector<NamedModelImage> NamedImagesOf(const CampaignSettings& settings,
                                           const std::string& firmwarePath) {
    std::vector<NamedModelImage> named;
    // No models means the chosen image goes to every device, which an empty list stands for.
    if (settings.models.empty()) {
        return named;
    }
    for (const std::string& model : settings.models) {
        named.push_back({model, firmwarePath, {}, std::nullopt});
    }
    named.insert(named.end(), settings.imagesByModel.begin(), settings.imagesByModel.end());
    return named;
}

// A window or deadline that does not parse counts as not set, and its message is dropped; IsValid
// is where such text gets refused. The time is passed in, so both values are resolved against the
// same moment.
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
    // Every key below is relative to this group until endGroup, so a return in between would leave
    // the caller's store inside it.
    store.beginGroup(Key(kGroup));
    CampaignSettings settings;
    RunPolicy& policy = settings.policy;
    // One device at a time is the default, both for a missing number and for one out of range.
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
        // Read only beside a version that fits: IsValid refuses skipCurrent without one, and the
        // image it was set for means nothing without it.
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
    // Paths are kept in the local 8-bit encoding the file system calls take, while other text is
    // UTF-8. SaveCampaignSettings converts back with fromLocal8Bit.
    settings.credentialsPath =
        store.value(Key(kCredentialsFile)).toString().toLocal8Bit().toStdString();
    // Zero is a real value here, a stop at the first failed share above 0%, so it must not be
    // taken for none.
    if (const auto share = ReadNumber(store, kMaxFailurePercent, 0, 100)) {
        policy.maxFailurePercent = static_cast<int>(*share);
    }
    std::string error;
    // The success share and the pause are read only with waves that parse. Otherwise all three
    // keep their defaults, and no pause is left without waves to pause between.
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
    // A stored noWait counts only when a window or a deadline survived the checks above, so those
    // have to be read first. With neither, waiting stays on, as IsValid demands.
    policy.waitForWindow = (settings.window.empty() && settings.deadline.empty()) ||
                           !store.value(Key(kNoWait)).toBool();
    // Taken over unchecked, even when a name is unusable; ModelSettingsRefusal reports it later.
    for (const QString& model : store.value(Key(kModels)).toStringList()) {
        settings.models.push_back(model.toStdString());
    }
    // Gives 0 when no array was stored, and the loop is then skipped.
    const int images = store.beginReadArray(Key(kImagesByModel));
    for (int i = 0; i < images; ++i) {
        // Selects the entry that the short keys below refer to, so it must come before they are
        // read.
        store.setArrayIndex(i);
        NamedModelImage image;
        image.model = store.value(Key(kImageModel)).toString().toStdString();
        image.path = store.value(Key(kImageFile)).toString().toLocal8Bit().toStdString();
        image.sha256 = store.value(Key(kImageSha256)).toString().toStdString();
        // Presence is asked for separately, because an absent version means the common expected
        // version applies, while an empty stored one is kept as set and refused later.
        if (store.contains(Key(kImageExpectVersion))) {
            image.expectVersion = store.value(Key(kImageExpectVersion)).toString().toStdString();
        }
        settings.imagesByModel.push_back(std::move(image));
    }
    store.endArray();
    store.endGroup();
    return settings;
}

// Writes each value that differs from its default and removes the others, so that loading what was
// saved gives the same settings back, provided they passed IsValid. What is stored under other
// groups is left alone.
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
    // The fallback after value_or is never stored: it is used only when the option is unset, and
    // then the key is removed. The same goes for the other optional values below.
    put(kDeviceTimeoutMs,
        static_cast<qlonglong>(policy.deviceTimeout.value_or(std::chrono::milliseconds(0)).count()),
        !policy.deviceTimeout);
    put(kMaxFailures, policy.maxFailures.value_or(0), !policy.maxFailures);
    put(kExpectVersion, QString::fromStdString(policy.expectVersion.value_or(std::string())),
        !policy.expectVersion);
    put(kSkipCurrent, policy.skipCurrent, !policy.skipCurrent);
    // Kept only along with an expected version, matching the condition under which they are
    // loaded.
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
    // Removed without waves even when it is not 100, since loading would not read it then.
    put(kWaveSuccess, policy.waveSuccessPercent,
        policy.waves.empty() || policy.waveSuccessPercent == 100);
    put(kPauseBetweenWaves, policy.pauseBetweenWaves, !policy.pauseBetweenWaves);
    put(kMaintenanceWindow, QString::fromStdString(settings.window), settings.window.empty());
    put(kDeadline, QString::fromStdString(settings.deadline), settings.deadline.empty());
    // The key exists only when the run should not wait, so the value written can be a plain true.
    put(kNoWait, true, policy.waitForWindow);
    QStringList models;
    for (const std::string& model : settings.models) {
        models << QString::fromStdString(model);
    }
    put(kModels, models, models.isEmpty());
    // Written whole each time: an image removed leaves no entry behind.
    store.remove(Key(kImagesByModel));
    if (!settings.imagesByModel.empty()) {
        store.beginWriteArray(Key(kImagesByModel), static_cast<int>(settings.imagesByModel.size()));
        for (int i = 0; i < static_cast<int>(settings.imagesByModel.size()); ++i) {
            const NamedModelImage& image = settings.imagesByModel[static_cast<std::size_t>(i)];
            // Moves to the entry before its keys are written; without it, every image would land
            // in the same place.
            store.setArrayIndex(i);
            store.setValue(Key(kImageModel), QString::fromStdString(image.model));
            store.setValue(Key(kImageFile), QString::fromLocal8Bit(image.path));
            // The digest and the version are optional. Leaving the key out is enough, as the whole
            // array was removed beforehand and no older value can show through.
            if (!image.sha256.empty()) {
                store.setValue(Key(kImageSha256), QString::fromStdString(image.sha256));
            }
            if (image.expectVersion) {
                store.setValue(Key(kImageExpectVersion),
                               QString::fromStdString(*image.expectVersion));
            }
        }
        store.endArray();
    }
    store.endGroup();
    // Writes to permanent storage now instead of leaving it to a later moment chosen by QSettings.
    store.sync();
}

// Collects one part for each setting that differs from its default, in a fixed order, and joins
// them at the end. Text that came from the user or a file passes through CleanOwnField before it
// is shown.
std::string CampaignSettingsLine(const CampaignSettings& settings) {
    const RunPolicy& policy = settings.policy;
    std::vector<std::string> parts;
    // The images by model, as plinvar-cli's opening line names them.
    if (!settings.models.empty()) {
        parts.push_back("chosen image" + ForModelsText(settings.models));
    }
    for (const NamedModelImage& image : settings.imagesByModel) {
        // Only the file name is shown: "/srv/images/a.bin" becomes "a.bin", and a path without a
        // slash is used whole.
        const std::size_t slash = image.path.rfind('/');
        std::string part =
            CleanOwnField(slash == std::string::npos ? image.path : image.path.substr(slash + 1));
        part += ForModelsText({image.model});
        if (image.expectVersion) {
            part += ", expect " + CleanOwnField(*image.expectVersion);
        }
        parts.push_back(std::move(part));
    }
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
        // One failure gives "stop after 1 failure", five give "stop after 5 failures".
        parts.push_back("stop after " + std::to_string(*policy.maxFailures) +
                        (*policy.maxFailures == 1 ? " failure" : " failures"));
    }
    if (policy.maxFailurePercent) {
        parts.push_back("stop above " + std::to_string(*policy.maxFailurePercent) + "% failures");
    }
    if (!policy.waves.empty()) {
        // Waves of 1,10% with 90 percent needed and a pause read "waves 1,10%, each 90%, asked
        // between"; at 100 percent the middle piece is left out.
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
    // The credentials, window and model parts count as well, so this sentence appears only when
    // not one of the settings above added anything.
    if (parts.empty()) {
        return "One device at a time, plain TFTP";
    }
    std::string line;
    for (const std::string& part : parts) {
        // The separator goes in front of each part but the first, so the line neither starts nor
        // ends with one.
        line += (line.empty() ? "" : " \u00b7 ") + part;
    }
    return line;
}

// Loads the file in full to find out, so each call reads the disk. The profiles are dropped on
// return, and only the path and the load's error go into the text.
std::optional<std::string> CredentialsFileRefusal(const std::string& path) {
    const CredentialsLoad load = LoadCredentialsFile(path);
    if (load.profiles) {
        return std::nullopt;
    }
    return CredentialsRefusalText(path, load.error);
}

// Separate from the load so that a caller which has already loaded the file can word its error
// without reading it again.
std::string CredentialsRefusalText(const std::string& path, const std::string& error) {
    return "cannot use the credentials file " + CleanOwnField(path) + ": " + CleanOwnField(error);
}

}  // namespace plinvar
