/*
 * Keeps what is known of devices in m_entries, with m_index leading from an address to its
 * position there. BeginRun marks the devices of a run, Apply replaces a device's state as events
 * arrive, and the queries read the result. m_counts is adjusted step by step through Count, so an
 * entry of the run has to be counted out before a change to it and counted in again after.
 * Whatever reorders m_entries must also rebuild m_index and carry m_lastTaken over.
 */
#include "run/RunLedger.h"

#include "run/ExitStatus.h"

namespace plinvar {

// The new vector and index are built beside the old ones because Find still reads the old index
// while entries are moved across. m_counts stays right untouched, since entries in the run are
// carried over whether listed or not.
void RunLedger::SetList(const std::vector<Device>& devices) {
    std::vector<LedgerEntry> entries;
    entries.reserve(devices.size());
    std::unordered_map<std::uint32_t, std::size_t> index;
    index.reserve(devices.size());
    for (const Device& device : devices) {
        LedgerEntry entry;
        if (const auto known = Find(device.address)) {
            entry = std::move(m_entries[*known]);
        }
        entry.address = device.address;
        entry.description = device.description;
        entry.listed = true;
        index.emplace(device.address.value, entries.size());
        entries.push_back(std::move(entry));
    }
    // Devices a run touched stay on record, so nothing a run did is forgotten.
    for (LedgerEntry& entry : m_entries) {
        // Entries moved above are already in the new index and are passed over; an unlisted one
        // with no state, run or record is dropped.
        if (index.count(entry.address.value) == 0 &&
            (entry.state || entry.inRun || entry.recorded)) {
            entry.listed = false;
            index.emplace(entry.address.value, entries.size());
            entries.push_back(std::move(entry));
        }
    }
    // Positions change with the new order, so the last device taken is remembered by address and
    // looked up again once the new index is in place.
    const std::optional<DeviceAddress> lastTaken =
        m_lastTaken ? std::optional(m_entries[*m_lastTaken].address) : std::nullopt;
    m_entries = std::move(entries);
    m_index = std::move(index);
    m_lastTaken = lastTaken ? Find(*lastTaken) : std::nullopt;
}

// m_run changes before anything is counted: RunOutcomeOf compares against it, so states left by
// earlier runs count as NotStarted without being erased.
void RunLedger::BeginRun(RunId run, const std::vector<DeviceAddress>& devices,
                         const std::vector<WaveSize>& waves) {
    m_run = run;
    m_runOpen = true;
    m_lastTaken.reset();
    m_halt.reset();
    for (LedgerEntry& entry : m_entries) {
        entry.inRun = false;
        entry.wave = 0;
    }
    m_counts = {};
    AddToRun(devices);
    if (!waves.empty()) {
        const std::vector<int> of = WaveOfEach(waves, static_cast<int>(devices.size()));
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // AddToRun has given each of these addresses an entry, so Find cannot come back empty.
            m_entries[*Find(devices[i])].wave = of[i];
        }
    }
}

void RunLedger::TakeRecord(const std::vector<ReportEntry>& entries) {
    // The record is now what is known: of the last run here nothing is left to count.
    for (LedgerEntry& entry : m_entries) {
        entry.state.reset();
        entry.recorded.reset();
        entry.run = 0;
        entry.inRun = false;
    }
    m_counts = {};
    m_lastTaken.reset();
    for (const ReportEntry& recorded : entries) {
        if (const auto address = ParseDeviceAddress(recorded.address)) {
            // An address not yet known gets an unlisted entry; when a record names one twice, the
            // later entry stands.
            LedgerEntry& entry = m_entries[Ensure(*address, recorded.description)];
            entry.recorded = recorded;
        }
    }
}

void RunLedger::AddToRun(const std::vector<DeviceAddress>& devices) {
    for (const DeviceAddress& address : devices) {
        LedgerEntry& entry = m_entries[Ensure(address, {})];
        // An address given twice, or already in the run, is counted once.
        if (!entry.inRun) {
            entry.inRun = true;
            Count(entry, 1);
        }
    }
}

std::optional<std::size_t> RunLedger::Apply(const RunEvent& event) {
    if (event.run != m_run) {
        return std::nullopt;
    }
    if (event.kind == RunEventKind::RunFinished || event.kind == RunEventKind::RunStopped) {
        m_runOpen = false;
        return std::nullopt;
    }
    if (event.kind == RunEventKind::RunHalted) {
        m_halt = event.halt;
        return std::nullopt;
    }
    if (event.kind == RunEventKind::RunBegan || event.kind == RunEventKind::WindowWait ||
        event.kind == RunEventKind::WaveEnded) {
        return std::nullopt;
    }
    const DeviceState& state = event.device;
    const std::size_t at = Ensure(state.address, state.description);
    LedgerEntry& entry = m_entries[at];
    // The old outcome is counted out before the state changes. With three devices not started,
    // taking one up moves it from NotStarted to Interrupted, as its state has no outcome yet;
    // ending upgraded moves it on to Upgraded, and the total stays 3. A device new to the run is
    // only added.
    if (entry.inRun) {
        Count(entry, -1);
    }
    entry.state = state;
    entry.run = event.run;
    entry.inRun = true;
    // A state without a wave leaves the one BeginRun assigned.
    if (state.wave != 0) {
        entry.wave = state.wave;
    }
    Count(entry, 1);
    if (event.kind == RunEventKind::DeviceTaken) {
        m_lastTaken = at;
    }
    return at;
}

std::optional<std::size_t> RunLedger::Find(const DeviceAddress& address) const {
    const auto found = m_index.find(address.value);
    return found != m_index.end() ? std::optional(found->second) : std::nullopt;
}

Outcome RunLedger::OutcomeOf(const LedgerEntry& entry) {
    if (!entry.state && entry.recorded) {
        // A code this version does not know, or a turn the record never saw end, is no
        // success: the device is retried.
        const std::string& code = entry.recorded->outcome;
        return OutcomeFromCode(code).value_or(
            code == kUploadedCode ? Outcome::InterruptedAfterUpload : Outcome::Interrupted);
    }
    if (!entry.state) {
        return Outcome::NotStarted;
    }
    return entry.state->outcome.value_or(Outcome::Interrupted);
}

Outcome RunLedger::RunOutcomeOf(const LedgerEntry& entry) const {
    return entry.run == m_run ? OutcomeOf(entry) : Outcome::NotStarted;
}

void RunLedger::Count(const LedgerEntry& entry, int sign) {
    m_counts.devices += sign;
    m_counts.byOutcome[static_cast<std::size_t>(RunOutcomeOf(entry))] += sign;
}

std::vector<DeviceAddress> RunLedger::ToRetry() const {
    std::vector<DeviceAddress> addresses;
    for (const LedgerEntry& entry : m_entries) {
        // Being known is not enough: a failed device that has left the list is retried only if it
        // belongs to the run.
        const bool known = entry.state || entry.recorded || entry.inRun;
        if (known && (entry.listed || entry.inRun) && !IsSuccess(OutcomeOf(entry))) {
            addresses.push_back(entry.address);
        }
    }
    return addresses;
}

std::vector<std::size_t> RunLedger::ChangedByTheEnd() const {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const LedgerEntry& entry = m_entries[i];
        if (!entry.inRun) {
            continue;
        }
        const bool taken = entry.run == m_run && entry.state;
        if ((taken && !entry.state->outcome) || (!taken && m_halt)) {
            changed.push_back(i);
        }
    }
    return changed;
}

int RunLedger::ExitStatus(int interruptSignal) const {
    // A run without devices does not count as a success.
    const RunCounts counts = Counts();
    return ExitStatusFor(interruptSignal,
                         counts.devices > 0 && counts.Succeeded() == counts.devices);
}

// May grow m_entries, which invalidates references to entries taken before the call; the returned
// index stays good until SetList reorders them.
std::size_t RunLedger::Ensure(const DeviceAddress& address, const std::string& description) {
    if (const auto known = Find(address)) {
        return *known;
    }
    LedgerEntry entry;
    entry.address = address;
    entry.description = description;
    entry.listed = false;
    m_index.emplace(address.value, m_entries.size());
    m_entries.push_back(std::move(entry));
    return m_entries.size() - 1;
}

}  // namespace plinvar
