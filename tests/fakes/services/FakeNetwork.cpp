/*
 * Simulates the devices of a test behind the DeviceServices interface, without sending a packet.
 * Each FakeServices object only forwards to one shared FakeNetwork, which counts and records the
 * calls, looks up the device's script and works out the answer. Waiting that a real device would
 * cause is added to the fake clock, while held calls and paced uploads wait in real time and can
 * be stopped. The end of a successful upload is stored per device, and later queries and echoes
 * read it to choose between old and new firmware. m_mutex guards the records and is not recursive,
 * so helpers that lock it are called with it free.
 */
#include "FakeNetwork.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace plinvar::test {

using namespace std::chrono_literals;

namespace {
constexpr auto kSilentQuery = 30s;  // six sends, 5 s apart
constexpr auto kQueryResend = 5s;
constexpr int kQuerySends = 6;
constexpr auto kUnansweredEcho = 1s;
constexpr auto kWaitLimit = 10s;
constexpr auto kReleaseLook = 5ms;
constexpr int kPaceSteps = 20;
}  // namespace

FakeDevice NamedAfterAddress(const std::string& address) {
    FakeDevice device;
    device.versions = {address + "-old", address + "-new"};
    device.versionFollowsUpload = true;
    device.model = {};
    return device;
}

FakeDevice SilentDevice() {
    FakeDevice device;
    device.versions = {std::nullopt};
    return device;
}

// Holds no state of its own, so several runs, each with its own services, see the same devices and
// counts. The network must outlive every object the factory made.
class FakeServices final : public DeviceServices {
public:
    explicit FakeServices(FakeNetwork& network) : m_network(network) {}
    VersionReading ReadFirmwareVersion(const DeviceAddress& address, const Credentials& credentials,
                                       const StopSignal& stop) override {
        return m_network.Read(address, credentials.community, stop);
    }
    VersionReading ReadVersionAndModel(const DeviceAddress& address, const Credentials& credentials,
                                       const StopSignal& stop) override {
        VersionReading reading = ReadFirmwareVersion(address, credentials, stop);
        // The model comes from the device's script without a second query, so Queries() grows by
        // one here, not two.
        if (reading.version) {
            reading.model = m_network.Device(address.text).model;
        }
        return reading;
    }
    bool OpenEchoProbe() override { return m_network.echoAvailable; }
    bool EchoOnce(const DeviceAddress& address, const StopSignal& stop) override {
        return m_network.Echo(address, stop);
    }
    void CloseEchoProbe() override {}
    UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& address,
                         std::string_view fileName, const TransferOptions& options,
                         const UploadProgress& progress, const StopSignal& stop) override {
        return m_network.Upload(image, address, fileName, options, progress, stop);
    }
    DeviceClaim ClaimDevice(const DeviceAddress& address, const StopSignal& stop) override {
        return m_network.locks != nullptr ? m_network.locks->Claim(address, stop) : DeviceClaim();
    }

private:
    FakeNetwork& m_network;
};

DeviceServicesFactory FakeNetwork::Factory() {
    return [this] { return std::make_unique<FakeServices>(*this); };
}

// Returns a copy, so callers can use it after the lock is gone. `unlisted` runs with m_mutex held:
// it must not call back into a network method that locks, or the thread would deadlock.
FakeDevice FakeNetwork::Device(const std::string& address) const {
    std::lock_guard lock(m_mutex);
    if (const auto found = devices.find(address); found != devices.end()) {
        return found->second;
    }
    if (!unlisted) {
        throw std::out_of_range("the test set up no fake device at " + address);
    }
    return unlisted(address);
}

// A release is remembered, not just signalled: a device released before its call arrives is not
// held at all.
bool FakeNetwork::Holds(BlockAt where, const std::string& address) const {
    if (blockAt != where || (!blockOnly.empty() && blockOnly.count(address) == 0)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    return !m_releasedAll && m_released.count(address) == 0;
}

// Expects the caller to have found the call held. The count goes up before the wait starts, so a
// test woken by it knows that the call has arrived.
bool FakeNetwork::Block(const std::string& address, const StopSignal& stop) {
    {
        std::lock_guard lock(m_mutex);
        ++m_timesBlocked;
    }
    m_blockedChanged.notify_all();
    // A release has no hook into the stop signal's wait, so look again every few
    // milliseconds; a stop still wakes the wait at once.
    while (Holds(blockAt, address)) {
        if (!stop.SleepFor(kReleaseLook)) {
            std::lock_guard lock(m_mutex);
            m_sawStop = true;
            return false;
        }
    }
    return true;
}

void FakeNetwork::Release() {
    std::lock_guard lock(m_mutex);
    m_releasedAll = true;
}

void FakeNetwork::Release(const std::string& address) {
    std::lock_guard lock(m_mutex);
    m_released.insert(address);
}

void FakeNetwork::RollBack() {
    std::lock_guard lock(m_mutex);
    // Only answers that depend on an upload go back: versionFollowsUpload devices and scripted
    // restarts. Query and echo counts stay, so a device that answers by count goes on where it
    // was.
    m_uploadedAt.clear();
}

bool FakeNetwork::WaitUntilBlocked() {
    // A held pause has no hook to signal from, so look every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    std::unique_lock lock(m_mutex);
    // m_timesBlocked never goes down, so once a call has blocked this returns true at once, even
    // if that call was released since. wait_for gives up the mutex while it waits, which lets
    // Block count.
    while (m_timesBlocked == 0 && (m_clock == nullptr || !m_clock->IsHolding())) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        m_blockedChanged.wait_for(lock, 1ms);
    }
    return true;
}

int FakeNetwork::TimesBlocked() const {
    std::lock_guard lock(m_mutex);
    return m_timesBlocked;
}

bool FakeNetwork::SawStop() const {
    std::lock_guard lock(m_mutex);
    return m_sawStop;
}

// Failures on this machine are settled here, before Query, so they leave no community and no query
// time. They still use up a query number: with an error set for number 1, the next query is number
// 2 and takes the answer for 2.
VersionReading FakeNetwork::Read(const DeviceAddress& address, const std::string& community,
                                 const StopSignal& stop) {
    if (beforeEachCall) {
        beforeEachCall("query", address.text);
    }
    const FakeDevice device = Device(address.text);
    {
        std::lock_guard lock(m_mutex);
        m_queried.push_back(address.text);
        if (!device.everyQueryLocalError.empty()) {
            ++m_queries[address.text];
            return {std::nullopt, device.everyQueryLocalError};
        }
        const std::map<int, std::string>& failing = device.queryLocalErrors;
        if (const auto found = failing.find(m_queries[address.text]); found != failing.end()) {
            ++m_queries[address.text];
            return {std::nullopt, found->second};
        }
    }
    return {Query(address, community, stop), {}};
}

std::optional<std::string> FakeNetwork::Query(const DeviceAddress& deviceAddress,
                                              const std::string& community,
                                              const StopSignal& stop) {
    const std::string& address = deviceAddress.text;
    int index;
    {
        std::lock_guard lock(m_mutex);
        index = m_queries[address]++;
        m_communities.push_back(community);
        m_queryTimes[address].push_back(NowMs());
        m_mostQueriesInFlight = std::max(m_mostQueriesInFlight, ++m_queriesInFlight[address]);
    }
    // The destructor takes the query off the count on every way out, a stopped one included. It
    // locks m_mutex, so no return below may happen with the mutex held.
    struct Landed {
        FakeNetwork& network;
        const std::string& address;
        ~Landed() {
            std::lock_guard lock(network.m_mutex);
            --network.m_queriesInFlight[address];
        }
    } landed{*this, address};
    if ((index == 0 && Holds(BlockAt::OldVersionQuery, address)) ||
        (index == 1 && Holds(BlockAt::ResponseQuery, address)) ||
        Holds(BlockAt::VersionQuery, address)) {
        if (!Block(address, stop)) {
            // A stopped query looks like silence to the caller, but costs no virtual time.
            return std::nullopt;
        }
    }
    // This holds the clock's pauses, not the query, which goes on to its answer. Holds is not
    // asked, so blockOnly and Release have no effect here.
    if (blockAt == BlockAt::ResponsePause && index == 1) {
        HoldPauses();
    }
    const FakeDevice device = Device(address);
    // The first query is answered from `versions` even when a restart is scripted; later ones
    // follow the restart's phases.
    if (device.restart && index > 0) {
        return QueryDuringRestart(address);
    }
    const auto& versions = device.versions;
    const std::size_t answered =
        device.versionFollowsUpload ? (Uploaded(address) ? 1 : 0) : static_cast<std::size_t>(index);
    // The index stops at the last entry: with two versions, query number 2 gives min(2, 1) = 1,
    // the second one again. `versions` must not be empty, as size() - 1 would wrap around.
    const auto answer = versions[std::min<std::size_t>(answered, versions.size() - 1)];
    if (!answer) {
        Advance(kSilentQuery);
    }
    return answer;
}

bool FakeNetwork::Uploaded(const std::string& address) const {
    std::lock_guard lock(m_mutex);
    return m_uploadedAt.count(address) > 0;
}

// Needs a device with `restart` set. With the upload ended at 10000 ms, oldFor 2 s and awayFor 40
// s, the device is Old up to 11999, Away from 12000 and New from 52000. Before any upload it is
// Old.
FakeNetwork::Phase FakeNetwork::PhaseAt(const std::string& address, std::int64_t atMs) const {
    std::int64_t uploadedAt;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_uploadedAt.find(address);
        if (found == m_uploadedAt.end()) {
            return Phase::Old;
        }
        uploadedAt = found->second;
    }
    const FakeDevice::Restart restart = *Device(address).restart;
    const std::int64_t since = atMs - uploadedAt;
    if (since < restart.oldFor.count()) {
        return Phase::Old;
    }
    return since < (restart.oldFor + restart.awayFor).count() ? Phase::Away : Phase::New;
}

// As the real query: the request is sent again every 5 s, six sends in all, and the first
// send the device hears is answered at once.
std::optional<std::string> FakeNetwork::QueryDuringRestart(const std::string& address) {
    const FakeDevice device = Device(address);
    // A device that comes back 12 s after the first send misses those at 0, 5 and 10 s and answers
    // the one at 15 s.
    for (int send = 0; send < kQuerySends; ++send) {
        if (send > 0) {
            Advance(kQueryResend);
        }
        switch (PhaseAt(address, NowMs())) {
            case Phase::Old:
                return device.versions.front();
            case Phase::New:
                return device.restart->newVersion;
            case Phase::Away:
                break;
        }
    }
    // The wait after the last send: with the five between sends it makes 30 s, the same as
    // kSilentQuery.
    Advance(kQueryResend);
    return std::nullopt;
}

bool FakeNetwork::EchoDuringRestart(const std::string& address) {
    if (PhaseAt(address, NowMs()) != Phase::Away) {
        return true;
    }
    Advance(kUnansweredEcho);
    return false;
}

bool FakeNetwork::Echo(const DeviceAddress& deviceAddress, const StopSignal& stop) {
    const std::string& address = deviceAddress.text;
    if (beforeEachCall) {
        beforeEachCall("echo", address);
    }
    ++m_echoAttempts;
    if (Holds(BlockAt::EchoAttempt, address)) {
        // The result is ignored on purpose of the return below: released or stopped, a held
        // attempt counts as unanswered. It also leaves m_echoes alone, so it does not use up one
        // of the device's scripted attempts.
        Block(address, stop);
        return false;
    }
    if (blockAt == BlockAt::RestartPause) {
        HoldPauses();
        return false;
    }
    const FakeDevice device = Device(address);
    if (device.restart) {
        return EchoDuringRestart(address);
    }
    int attempt;
    {
        std::lock_guard lock(m_mutex);
        attempt = ++m_echoes[address];
    }
    // With echoUpFor 2 and echoAnsweredAt 5, attempts 1 and 2 are answered, 3 and 4 are not, and
    // from 5 on all are. The count runs on over later runs.
    if (attempt <= device.echoUpFor ||
        (device.echoAnsweredAt != 0 && attempt >= device.echoAnsweredAt)) {
        return true;
    }
    Advance(kUnansweredEcho);
    return false;
}

UploadOutcome FakeNetwork::Upload(std::span<const unsigned char> image,
                                  const DeviceAddress& deviceAddress, std::string_view fileName,
                                  const TransferOptions& options, const UploadProgress& progress,
                                  const StopSignal& stop) {
    const std::string& address = deviceAddress.text;
    if (beforeEachCall) {
        beforeEachCall("upload", address);
    }
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the outcome is known, so Uploads() also lists refused and stopped
        // uploads.
        m_uploads.push_back({address, std::string(fileName), image.size(), options});
        m_mostUploadsInFlight = std::max(m_mostUploadsInFlight, ++m_uploadsInFlight);
    }
    struct Landed {
        FakeNetwork& network;
        ~Landed() {
            std::lock_guard lock(network.m_mutex);
            --network.m_uploadsInFlight;
        }
    } landed{*this};
    // Rounds up to whole 512-byte blocks: 1024 bytes make 2, 1025 make 3.
    const auto blocks = static_cast<std::int32_t>((image.size() + 511) / 512);
    if (duringUpload) {
        duringUpload(progress);
    }
    const FakeDevice device = Device(address);
    UploadOutcome outcome = Send(device, blocks, address, progress, stop);
    if (outcome.result != UploadResult::Ok) {
        return outcome;
    }
    // All blocks are sent but the last is not yet acknowledged; a device that refuses gets this
    // far too.
    progress(blocks, blocks, false);
    if (device.uploadResult == UploadResult::Ok) {
        {
            std::lock_guard lock(m_mutex);
            // Set before the final progress call, so whatever that callback or
            // afterLastAcknowledgement asks already finds the upload done. A scripted restart
            // counts from this moment.
            m_uploadedAt[address] = NowMs();
        }
        progress(blocks, blocks, true);
        if (afterLastAcknowledgement) {
            afterLastAcknowledgement();
        }
    }
    std::string message = device.deviceMessage;
    if (device.messageNamesFile) {
        message += fileName;
    }
    return {device.uploadResult, std::move(message), device.localError};
}

// The image's way up to its last block: paced in real time if the device is slow, and held
// part-way if the test holds it. Stopped on the way, it says so; else Ok.
UploadOutcome FakeNetwork::Send(const FakeDevice& device, std::int32_t blocks,
                                const std::string& address, const UploadProgress& progress,
                                const StopSignal& stop) {
    const bool held = Holds(BlockAt::Upload, address);
    // At least one block, so a small image does not report zero: 1 block at 50 percent would round
    // down to 0.
    const std::int32_t heldAt = std::max<std::int32_t>(1, blocks * heldUploadPercent / 100);
    if (device.uploadPace > std::chrono::milliseconds::zero()) {
        const std::int32_t until = held ? heldAt : blocks;
        const std::int32_t step = std::max(1, blocks / kPaceSteps);
        // Stops short of `until`, because that count is reported afterwards, here if held or by
        // Upload if not. 100 blocks go in steps of 5, from 5 to 95; under 40 blocks the step is 1.
        for (std::int32_t sent = step; sent < until; sent += step) {
            progress(sent, blocks, false);
            if (!stop.SleepFor(device.uploadPace)) {
                return {UploadResult::Stopped, {}};
            }
        }
    }
    if (held) {
        progress(heldAt, blocks, false);
        if (!Block(address, stop)) {
            return {UploadResult::Stopped, {}};
        }
    }
    return {UploadResult::Ok, {}};
}

std::vector<UploadRecord> FakeNetwork::Uploads() const {
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

int FakeNetwork::MostUploadsInFlight() const {
    std::lock_guard lock(m_mutex);
    return m_mostUploadsInFlight;
}

// Can be shorter than Queries() says, since queries that failed on this machine are counted but
// have no time.
std::vector<std::int64_t> FakeNetwork::QueryTimes(const std::string& address) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_queryTimes.find(address);
    return found == m_queryTimes.end() ? std::vector<std::int64_t>{} : found->second;
}

int FakeNetwork::MostQueriesInFlight() const {
    std::lock_guard lock(m_mutex);
    return m_mostQueriesInFlight;
}

std::vector<std::string> FakeNetwork::Communities() const {
    std::lock_guard lock(m_mutex);
    return m_communities;
}

int FakeNetwork::Queries(const std::string& address) const {
    std::lock_guard lock(m_mutex);
    // Looks up with find, as operator[] would add an entry and cannot be used in a const method.
    const auto found = m_queries.find(address);
    return found == m_queries.end() ? 0 : found->second;
}

std::vector<std::string> FakeNetwork::Queried() const {
    std::lock_guard lock(m_mutex);
    return m_queried;
}

}  // namespace plinvar::test
