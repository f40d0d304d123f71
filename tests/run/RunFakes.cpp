#include "RunFakes.h"

#include <algorithm>
#include <chrono>

namespace plinvar::test {

using namespace std::chrono_literals;

namespace {
constexpr auto kSilentQuery = 30s;  // six sends, 5 s apart
constexpr auto kQueryResend = 5s;
constexpr int kQuerySends = 6;
constexpr auto kUnansweredEcho = 1s;
constexpr auto kWaitLimit = 10s;
}  // namespace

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
        if (reading.version) {
            reading.model = m_network.devices.at(address.text).model;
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

void FakeNetwork::Block(const StopSignal& stop) {
    {
        std::lock_guard lock(m_mutex);
        m_blocked = true;
    }
    m_blockedChanged.notify_all();
    stop.SleepFor(1h);
}

bool FakeNetwork::WaitUntilBlocked() {
    // A held pause has no hook to signal from, so look every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    std::unique_lock lock(m_mutex);
    while (!m_blocked && !m_clock.IsHolding()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        m_blockedChanged.wait_for(lock, 1ms);
    }
    return true;
}

VersionReading FakeNetwork::Read(const DeviceAddress& address, const std::string& community,
                                 const StopSignal& stop) {
    if (beforeEachCall) {
        beforeEachCall("query", address.text);
    }
    const std::map<int, std::string>& failing = devices.at(address.text).queryLocalErrors;
    {
        std::lock_guard lock(m_mutex);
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
        m_queryTimes[address].push_back(m_clock.NowMs());
        m_mostQueriesInFlight = std::max(m_mostQueriesInFlight, ++m_queriesInFlight[address]);
    }
    struct Landed {
        FakeNetwork& network;
        const std::string& address;
        ~Landed() {
            std::lock_guard lock(network.m_mutex);
            --network.m_queriesInFlight[address];
        }
    } landed{*this, address};
    if ((blockAt == BlockAt::OldVersionQuery && index == 0) ||
        (blockAt == BlockAt::ResponseQuery && index == 1)) {
        Block(stop);
        return std::nullopt;
    }
    if (blockAt == BlockAt::ResponsePause && index == 1) {
        m_clock.HoldPauses();
    }
    const FakeDevice& device = devices.at(address);
    if (device.restart && index > 0) {
        return QueryDuringRestart(address);
    }
    const auto& versions = device.versions;
    const auto answer = versions[std::min<std::size_t>(index, versions.size() - 1)];
    if (!answer) {
        m_clock.Advance(kSilentQuery);
    }
    return answer;
}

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
    const FakeDevice::Restart& restart = *devices.at(address).restart;
    const std::int64_t since = atMs - uploadedAt;
    if (since < restart.oldFor.count()) {
        return Phase::Old;
    }
    return since < (restart.oldFor + restart.awayFor).count() ? Phase::Away : Phase::New;
}

// As the real query: the request is sent again every 5 s, six sends in all, and the first
// send the device hears is answered at once.
std::optional<std::string> FakeNetwork::QueryDuringRestart(const std::string& address) {
    const FakeDevice& device = devices.at(address);
    for (int send = 0; send < kQuerySends; ++send) {
        if (send > 0) {
            m_clock.Advance(kQueryResend);
        }
        switch (PhaseAt(address, m_clock.NowMs())) {
            case Phase::Old:
                return device.versions.front();
            case Phase::New:
                return device.restart->newVersion;
            case Phase::Away:
                break;
        }
    }
    m_clock.Advance(kQueryResend);
    return std::nullopt;
}

bool FakeNetwork::EchoDuringRestart(const std::string& address) {
    if (PhaseAt(address, m_clock.NowMs()) != Phase::Away) {
        return true;
    }
    m_clock.Advance(kUnansweredEcho);
    return false;
}

bool FakeNetwork::Echo(const DeviceAddress& deviceAddress, const StopSignal& stop) {
    const std::string& address = deviceAddress.text;
    if (beforeEachCall) {
        beforeEachCall("echo", address);
    }
    ++m_echoAttempts;
    if (blockAt == BlockAt::EchoAttempt) {
        Block(stop);
        return false;
    }
    if (blockAt == BlockAt::RestartPause) {
        m_clock.HoldPauses();
        return false;
    }
    if (devices.at(address).restart) {
        return EchoDuringRestart(address);
    }
    int attempt;
    {
        std::lock_guard lock(m_mutex);
        attempt = ++m_echoes[address];
    }
    const FakeDevice& device = devices.at(address);
    if (attempt <= device.echoUpFor ||
        (device.echoAnsweredAt != 0 && attempt >= device.echoAnsweredAt)) {
        return true;
    }
    m_clock.Advance(kUnansweredEcho);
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
        m_uploads.push_back({address, std::string(fileName), image.size(), options});
    }
    const auto blocks = static_cast<std::int32_t>((image.size() + 511) / 512);
    if (duringUpload) {
        duringUpload(progress);
    }
    if (blockAt == BlockAt::Upload) {
        progress(1, blocks, false);
        Block(stop);
        return {UploadResult::Stopped, {}};
    }
    const FakeDevice& device = devices.at(address);
    progress(blocks, blocks, false);
    if (device.uploadResult == UploadResult::Ok) {
        {
            std::lock_guard lock(m_mutex);
            m_uploadedAt[address] = m_clock.NowMs();
        }
        progress(blocks, blocks, true);
        if (afterLastAcknowledgement) {
            afterLastAcknowledgement();
        }
    }
    return {device.uploadResult, device.deviceMessage, device.localError};
}

std::vector<UploadRecord> FakeNetwork::Uploads() const {
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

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
    const auto found = m_queries.find(address);
    return found == m_queries.end() ? 0 : found->second;
}

void RunLog::Attach(UpgradeRun* run) {
    std::lock_guard lock(m_mutex);
    m_run = run;
}

void RunLog::SetRows(std::vector<std::string> addresses) {
    std::lock_guard lock(m_mutex);
    m_rows = std::move(addresses);
}

void RunLog::RunEventsWaiting() {
    {
        std::lock_guard lock(m_mutex);
        if (m_run == nullptr) {
            return;
        }
        for (RunEvent& event : m_run->TakeEvents()) {
            const auto at = std::find(m_rows.begin(), m_rows.end(), event.device.address.text);
            const int row = at == m_rows.end() ? -1 : static_cast<int>(at - m_rows.begin());
            m_entries.push_back({m_clock.NowMs(), std::move(event), row});
        }
    }
    m_changed.notify_all();
}

std::vector<RunLog::Entry> RunLog::Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::size_t RunLog::Count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::vector<DeviceStage> RunLog::Stages(int row) const {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceStage> stages;
    for (const Entry& entry : m_entries) {
        const RunEvent& event = entry.event;
        if (entry.row == row &&
            (event.kind == RunEventKind::DeviceTaken || event.kind == RunEventKind::StageChanged) &&
            (stages.empty() || stages.back() != event.device.stage)) {
            stages.push_back(event.device.stage);
        }
    }
    return stages;
}

std::int64_t RunLog::StageAt(int row, DeviceStage stage) const {
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries) {
        if (entry.row == row && entry.event.kind != RunEventKind::RunStopped &&
            entry.event.device.stage == stage) {
            return entry.atMs;
        }
    }
    return -1;
}

std::int64_t RunLog::EndedAt(int row, Outcome outcome) const {
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries) {
        if (entry.row == row && entry.event.kind != RunEventKind::RunStopped &&
            entry.event.device.outcome == outcome) {
            return entry.atMs;
        }
    }
    return -1;
}

DeviceState RunLog::Last(int row) const {
    std::lock_guard lock(m_mutex);
    DeviceState last;
    for (const Entry& entry : m_entries) {
        if (entry.row == row && entry.event.kind != RunEventKind::RunStopped) {
            last = entry.event.device;
        }
    }
    return last;
}

std::vector<int> RunLog::StartedRows() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> rows;
    for (const Entry& entry : m_entries) {
        if (entry.event.kind == RunEventKind::DeviceTaken) {
            rows.push_back(entry.row);
        }
    }
    return rows;
}

std::vector<DeviceState> RunLog::Done() const {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceState> done;
    for (const Entry& entry : m_entries) {
        if (entry.event.kind == RunEventKind::DeviceDone) {
            done.push_back(entry.event.device);
        }
    }
    return done;
}

int RunLog::Finished() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) {
        return e.event.kind == RunEventKind::RunFinished;
    }));
}

bool RunLog::WaitForFinish(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] {
        return std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) {
            return e.event.kind == RunEventKind::RunFinished;
        });
    });
}

void RunLog::Reset() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

}  // namespace plinvar::test
