#pragma once

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/Device.h"
#include "report/RunReport.h"
#include "run/Rollout.h"
#include "run/RunEvents.h"
#include "text/CredentialMask.h"

namespace plinvar {

// One device as the ledger knows it.
struct LedgerEntry {
    DeviceAddress address;
    std::string description;
    // The device's last news, from whichever run told it; none before a run took it up.
    std::optional<DeviceState> state;
    RunId run = 0;       // the run that told `state`
    bool listed = true;  // in the device list as it stands
    bool inRun = false;  // among the devices of the current (or last) run
    int wave = 0;        // its wave in that run, from 1; 0 when the run has no waves
    // What an opened record (a report, a run of the history) says of the device, until a run
    // here tells its state: shown and retried as it stands.
    std::optional<ReportEntry> recorded;
};

// How many devices of a run came to each outcome.
struct RunCounts {
    int devices = 0;
    std::array<int, kOutcomeCount> byOutcome{};

    int Of(Outcome outcome) const { return byOutcome[static_cast<std::size_t>(outcome)]; }
    int Succeeded() const { return Of(Outcome::Upgraded) + Of(Outcome::AlreadyCurrent); }
    // Devices whose turn ended, without success: what the failure cap counts.
    int EndedWithoutSuccess() const {
        return devices - Succeeded() - Of(Outcome::Interrupted) - Of(Outcome::NotStarted);
    }
    // The failure cap (none: no cap) is why devices of a run that was not stopped were left
    // untaken: the summaries of both front ends say so.
    bool FailureCapLeftUntaken(std::optional<int> cap) const {
        return cap && Of(Outcome::NotStarted) > 0 && EndedWithoutSuccess() >= *cap;
    }
};

// The one record of outcomes that every front end draws on: each device's last state, kept
// by address across runs and list reloads, the counts of the current run, the devices still
// to retry, the exit status and the report's entries. It lives on the front end's thread
// and learns only from the run's events.
class RunLedger {
public:
    // The device list as loaded now. Devices already known keep what the ledger knows of them;
    // the order is the list's, followed by devices no longer listed that a run touched.
    void SetList(const std::vector<Device>& devices);
    // A run begins over these devices: from now on they are the run's, counted and reported,
    // and each is not started until the run takes it up. With wave sizes, each device is
    // given its wave, in the order given.
    void BeginRun(RunId run, const std::vector<DeviceAddress>& devices,
                  const std::vector<WaveSize>& waves = {});
    // What an earlier record says of each device it names, in place of everything known so
    // far (the last run's devices and counts included); not during a run. Entries whose
    // address is no device address are left out.
    void TakeRecord(const std::vector<ReportEntry>& entries);
    // A device list loaded during the run gives it more devices to take up.
    void AddToRun(const std::vector<DeviceAddress>& devices);
    // Takes in one event of the current run; the index of the entry it changed, if any. The
    // run's last event (finished or stopped) ends it.
    std::optional<std::size_t> Apply(const RunEvent& event);
    // True from BeginRun until the run's last event.
    bool RunOpen() const { return m_runOpen; }
    // Why the current run took up no further device; none while it may.
    const std::optional<RunHalt>& Halt() const { return m_halt; }

    const std::vector<LedgerEntry>& Entries() const { return m_entries; }
    std::optional<std::size_t> Find(const DeviceAddress& address) const;
    RunId CurrentRun() const { return m_run; }
    // The last device the current run took up; none before the first.
    std::optional<std::size_t> LastTaken() const { return m_lastTaken; }

    // The device's outcome as last known: its last turn's, interrupted for a turn that did not
    // end, an opened record's (interrupted for a code this version does not know), not started
    // when nothing is known of it.
    static Outcome OutcomeOf(const LedgerEntry& entry);
    // Its outcome in the current run: not started until that run takes it up.
    Outcome RunOutcomeOf(const LedgerEntry& entry) const;
    // Kept as events arrive: costs the same at any fleet size.
    RunCounts Counts() const { return m_counts; }
    // The entries of the current run that change when it ends, in ledger order: the devices
    // whose turn has not ended (from in flight to interrupted) and, when the run stopped taking
    // up devices for a reason of its own (RunHalt), those it never took up (they gain it).
    std::vector<std::size_t> ChangedByTheEnd() const;
    // The devices known to have had no success, in ledger order: the listed ones a run here or
    // an opened record names, and the run's. A listed device nothing is known of is not one.
    std::vector<DeviceAddress> ToRetry() const;
    // 0 when every device of the run succeeded; 1 otherwise; 128 + the signal that stopped it.
    int ExitStatus(int interruptSignal) const;

private:
    std::size_t Ensure(const DeviceAddress& address, const std::string& description);
    // Adds (+1) or takes away (-1) what an entry of the run adds to the counts.
    void Count(const LedgerEntry& entry, int sign);

    std::vector<LedgerEntry> m_entries;
    std::unordered_map<std::uint32_t, std::size_t> m_index;  // address value -> entry
    RunId m_run = 0;
    bool m_runOpen = false;
    std::optional<std::size_t> m_lastTaken;
    std::optional<RunHalt> m_halt;
    RunCounts m_counts;  // of the entries in the run, as they stand
};

}  // namespace plinvar
