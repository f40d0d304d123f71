#include "RunFakes.h"

#include <chrono>

namespace plinvar::test {

using namespace std::chrono_literals;

namespace {
constexpr auto kSilentQuery = 30s;  // six sends, 5 s apart
constexpr auto kUnansweredEcho = 1s;
constexpr auto kWaitLimit = 10s;
}  // namespace

class FakeServices final : public DeviceServices {
public:
    explicit FakeServices(FakeNetwork& network) : m_network(network) {}
    std::optional<std::string> QueryFirmwareVersion(const std::string& address,
                                                    const std::string& community,
                                                    const StopSignal& stop) override {
        return m_network.Query(address, community, stop);
    }
    bool OpenEchoProbe() override { return m_network.echoAvailable; }
    bool EchoOnce(const std::string& address, const StopSignal& stop) override {
        return m_network.Echo(address, stop);
    }
    void CloseEchoProbe() override {}
    std::int32_t Upload(UploadSession& session, const std::string& address,
                        const std::string& fileName) override {
        return m_network.Upload(session, address, fileName);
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

std::optional<std::string> FakeNetwork::Query(const std::string& address,
                                              const std::string& community,
                                              const StopSignal& stop) {
    int index;
    {
        std::lock_guard lock(m_mutex);
        index = m_queries[address]++;
        m_communities.push_back(community);
    }
    if ((blockAt == BlockAt::OldVersionQuery && index == 0) ||
        (blockAt == BlockAt::ResponseQuery && index == 1)) {
        Block(stop);
        return std::nullopt;
    }
    if (blockAt == BlockAt::ResponsePause && index == 1) {
        m_clock.HoldPauses();
    }
    const FakeDevice& device = devices.at(address);
    const auto& versions = device.versions;
    const auto answer = versions[std::min<std::size_t>(index, versions.size() - 1)];
    if (!answer) {
        m_clock.Advance(kSilentQuery);
    }
    return answer;
}

bool FakeNetwork::Echo(const std::string& address, const StopSignal& stop) {
    ++m_echoAttempts;
    if (blockAt == BlockAt::EchoAttempt) {
        Block(stop);
        return false;
    }
    if (blockAt == BlockAt::RestartPause) {
        m_clock.HoldPauses();
        return false;
    }
    int attempt;
    {
        std::lock_guard lock(m_mutex);
        attempt = ++m_echoes[address];
    }
    const FakeDevice& device = devices.at(address);
    if (device.echoAnsweredAt != 0 && attempt >= device.echoAnsweredAt) {
        return true;
    }
    m_clock.Advance(kUnansweredEcho);
    return false;
}

std::int32_t FakeNetwork::Upload(UploadSession& session, const std::string& address,
                                 const std::string& fileName) {
    {
        std::lock_guard lock(m_mutex);
        m_uploads.push_back({address, fileName, session.image.size()});
    }
    if (duringUpload) {
        duringUpload(session);
    }
    if (blockAt == BlockAt::Upload) {
        session.blocksSent = 1;
        Block(*session.stop);
        return UPLOAD_STOPPED;
    }
    const FakeDevice& device = devices.at(address);
    session.blocksSent =
        device.blocksReached < 0 ? session.blockTotal.load() : device.blocksReached;
    session.errorText = device.errorText;
    return device.uploadResult;
}

std::vector<UploadRecord> FakeNetwork::Uploads() const {
    std::lock_guard lock(m_mutex);
    return m_uploads;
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

void RecordingFrontEnd::ShowMessage(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(text);
}

void RecordingFrontEnd::SetButtonCaption(const std::string& caption) {
    std::lock_guard lock(m_mutex);
    m_caption = caption;
}

void RecordingFrontEnd::DeviceStarted(int row, const std::string&) {
    std::lock_guard lock(m_mutex);
    m_started.push_back(row);
}

void RecordingFrontEnd::DeviceFinished(const DeviceOutcome& outcome) {
    std::lock_guard lock(m_mutex);
    m_outcomes.push_back(outcome);
}

void RecordingFrontEnd::RunFinished() {
    {
        std::lock_guard lock(m_mutex);
        ++m_finished;
    }
    m_changed.notify_all();
}

std::vector<std::string> RecordingFrontEnd::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::string RecordingFrontEnd::Caption() const {
    std::lock_guard lock(m_mutex);
    return m_caption;
}

std::vector<int> RecordingFrontEnd::StartedRows() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

std::vector<DeviceOutcome> RecordingFrontEnd::Outcomes() const {
    std::lock_guard lock(m_mutex);
    return m_outcomes;
}

void RecordingFrontEnd::Reset() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
    m_started.clear();
    m_outcomes.clear();
    m_finished = 0;
}

bool RecordingFrontEnd::WaitForFinish(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_finished > 0; });
}

void TableLog::CellChanged(int row, int column, const DeviceRowSnapshot& data) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({m_clock.NowMs(), row, column,
                        column == COLUMN_PROGRESS ? data.progress.caption : data.texts[column],
                        data.progress.percent});
}

std::vector<TableEvent> TableLog::Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::int64_t TableLog::CaptionAt(int row, const std::string& caption) const {
    std::lock_guard lock(m_mutex);
    for (const auto& event : m_events) {
        if (event.row == row && event.column == COLUMN_PROGRESS && event.text == caption) {
            return event.atMs;
        }
    }
    return -1;
}

std::size_t TableLog::Count() const {
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

}  // namespace plinvar::test
