/*
 * Turns the run controller's ledger of devices into the rows, tips, marks and sort keys of a
 * table. No shown text is kept: for a valid index, data() builds the row afresh from the ledger
 * through Row and RowFor, which hands devices of a pass to PassRowFor. The state the model does
 * keep is mainly a pair of index maps between table rows and ledger entries, built by Reset.
 * EntryChanged, FollowRunState and a one-second timer announce which cells to ask for again, so a
 * change in the ledger shows only once one of them has spoken.
 */
#include "app/DeviceTableModel.h"

#include <QApplication>
#include <QString>
#include <QStyle>

#include "app/DeviceColumns.h"
#include "app/RunController.h"
#include "app/RunTexts.h"
#include "present/ReadOnlyWords.h"
#include "run/DevicePlan.h"

namespace plinvar {

namespace {

// A finished row's mark, from the style, so a failed device stands out from an upgraded one.
QVariant MarkIcon(const std::optional<Severity>& mark) {
    // No mark and Severity::None both end in an empty variant, which the view draws as no icon.
    if (!mark) {
        return {};
    }
    switch (*mark) {
        case Severity::Good:
            return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        case Severity::Warning:
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        case Severity::Failure:
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
        case Severity::None:
            break;
    }
    return {};
}

QString FromText(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

std::string VersionCell(bool read, const std::optional<std::string>& version,
                        const CredentialMask& mask) {
    // Keeps two cases apart: a version not read yet leaves the cell empty, while one that was read
    // but not found shows kNoVersion.
    if (!read) {
        return {};
    }
    return version ? mask.Clean(*version) : std::string(kNoVersion);
}

}  // namespace

DeviceTableModel::DeviceTableModel(const RunController& controller, QObject* parent)
    : QAbstractTableModel(parent), m_controller(controller) {
    // Fills the index maps from what the ledger already holds, before a view can ask for rows.
    Reset();
    m_waitClock.setInterval(1000);
    connect(&m_waitClock, &QTimer::timeout, this, &DeviceTableModel::RefreshWaits);
    connect(&m_controller, &RunController::RunStateChanged, this,
            &DeviceTableModel::FollowRunState);
}

void DeviceTableModel::FollowRunState() {
    const bool busy = m_controller.IsRunning() || m_controller.IsReading();
    // Acts only when busy flips, since the words of rows not taken up depend on whether a run or a
    // reading is under way. A signal that leaves busy as it was repaints nothing.
    if (busy != m_wasBusy && !m_entries.empty()) {
        // Rows the run has not taken up change their words with it; told row by row, as every
        // change is, so a view or proxy never takes a range for a reset.
        for (int row = 0; row < static_cast<int>(m_entries.size()); ++row) {
            const QModelIndex cell = index(row, COLUMN_PROGRESS);
            emit dataChanged(cell, cell);
        }
    }
    m_wasBusy = busy;
    // The clock serves runs only, not readings. It is left alone when already active, because
    // starting it again would begin its second anew at each signal.
    if (!m_controller.IsRunning()) {
        m_waitClock.stop();
    } else if (!m_waitClock.isActive()) {
        m_waitClock.start();
    }
}

void DeviceTableModel::RefreshWaits() {
    const std::vector<LedgerEntry>& entries = m_controller.Ledger().Entries();
    for (std::size_t row = 0; row < m_entries.size(); ++row) {
        const LedgerEntry& entry = entries[m_entries[row]];
        // The time left in these rows shrinks without any event from the device, so the clock has
        // to announce them. A device with an outcome no longer waits and is passed over.
        if (entry.state && IsWaitingStage(entry.state->stage) && !entry.state->outcome) {
            const QModelIndex cell = index(static_cast<int>(row), COLUMN_PROGRESS);
            emit dataChanged(cell, cell);
        }
    }
}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no rows beneath its cells, so a valid parent gets 0; the same goes for the
    // columns.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kDeviceColumnCount;
}

DeviceRow DeviceTableModel::RowFor(std::size_t index, const LedgerEntry& entry) const {
    DeviceRow row;
    row.address = CleanOwnField(entry.address.text);
    row.description = CleanOwnField(entry.description);
    // The order of the cases matters: a pass comes first, then a record without live state, then a
    // device not taken up, and last the live state. A device in the shown pass is therefore worded
    // by the pass even if it also has a state from a run.
    if (m_controller.InPass(index)) {
        return PassRowFor(index, std::move(row));
    }
    const bool running = m_controller.IsRunning();
    // Live state outranks the record, so an entry from an opened record is shown by its new state
    // once it has one.
    if (!entry.state && entry.recorded) {
        // As the opened record tells it: what it read is shown, what it lacks stays empty.
        const ReportEntry& recorded = *entry.recorded;
        const Outcome outcome = RunLedger::OutcomeOf(entry);
        row.oldVersion = CleanOwnField(recorded.oldVersion.value_or(""));
        row.newVersion = CleanOwnField(recorded.newVersion.value_or(""));
        row.percent = 100;
        row.progressText = RecordedCaption(recorded, outcome);
        row.progressTip = RecordedTip(recorded, m_controller.RecordName());
        row.mark = FactsOf(outcome).severity;
        return row;
    }
    if (!entry.state) {
        // An empty bar until a run takes the device up; a run's own rows say they wait.
        if (entry.inRun && (running || m_controller.HaveResults())) {
            row.progressText = running ? kRowWaitingTurn : kRowNotStarted;
        }
        return row;
    }
    const DeviceState& device = *entry.state;
    const CredentialMask& mask = m_controller.Mask();
    row.oldVersion = VersionCell(device.oldVersionRead, device.oldVersion, mask);
    row.newVersion = VersionCell(device.newVersionRead, device.newVersion, mask);
    row.oldVersionTip = VersionTip(device.oldVersionRead, device.oldVersion, false);
    row.newVersionTip = VersionTip(device.newVersionRead, device.newVersion, true);
    // A run going on is not enough, as the state may be left from an earlier one: with entry.run 1
    // and current run 2, a device without an outcome is shown as stopped, not as in progress. The
    // version cells filled above stay.
    const bool underWay = running && entry.run == m_controller.Ledger().CurrentRun();
    if (!device.outcome && !underWay) {
        // Nothing waits any more on a device the stopped run was on.
        row.percent = 100;
        row.progressText = kStageStopped;
        row.mark = Severity::Warning;
        return row;
    }
    row.percent = device.percent;
    row.progressText = ProgressCaption(device, mask, m_controller.RunTime());
    if (const auto left = m_controller.WaitLeftOf(device)) {
        row.progressText += WaitLeftText(*left);
    }
    // Made after the time left is appended, so the tip is given the same text as the cell.
    row.progressTip = ProgressTip(device, row.progressText);
    if (device.outcome) {
        row.mark = FactsOf(*device.outcome).severity;
    }
    return row;
}

// Takes a row of the table, not a ledger index; the two differ as soon as an unlisted entry comes
// before the row. A row out of range gives a default DeviceRow.
DeviceRow DeviceTableModel::Row(int row) const {
    if (row < 0 || row >= static_cast<int>(m_entries.size())) {
        return {};
    }
    const std::size_t index = m_entries[static_cast<std::size_t>(row)];
    return RowFor(index, m_controller.Ledger().Entries()[index]);
}

namespace {

// How a row of a pass is marked: what needs a look before a run stands out.
std::optional<Severity> InventoryMark(VersionState state) {
    switch (state) {
        case VersionState::Current:
            return Severity::Good;
        case VersionState::Answered:
            return std::nullopt;
        case VersionState::OtherVersion:
            return Severity::Warning;
        case VersionState::Unreachable:
        case VersionState::Refused:
        case VersionState::LocalError:
            return Severity::Failure;
    }
    return std::nullopt;
}

// Differs from InventoryMark on an unreachable device, which is a failure there but only a warning
// here. A device that would be upgraded gets no mark, as that is the ordinary case.
std::optional<Severity> PlanMark(Plan plan) {
    switch (plan) {
        case Plan::WouldUpgrade:
            return std::nullopt;
        case Plan::Current:
            return Severity::Good;
        case Plan::Unreachable:
            return Severity::Warning;  // a run still sends it the image
        case Plan::Refused:
        case Plan::LocalError:
        case Plan::WrongModel:
            return Severity::Failure;
    }
    return std::nullopt;
}

}  // namespace

// Expects a row that already has its address and description, and fills in the rest for a check or
// a plan. The new version and the percentage keep their defaults, as a pass installs nothing.
DeviceRow DeviceTableModel::PassRowFor(std::size_t index, DeviceRow row) const {
    const VersionRead* read = m_controller.PassReadOf(index);
    // Null means there is no result for this device; whether the pass is still reading decides if
    // the row says it is being read or was not read.
    if (read == nullptr) {
        row.progressText = m_controller.IsReading() ? kRowReadingVersion : kRowNotRead;
        return row;
    }
    const CredentialMask& mask = m_controller.Mask();
    const RunPolicy& policy = m_controller.PassPolicy();
    // Stays empty when no version came back, so each use below picks its own form: kNoVersion in
    // the cell, an empty text for the plan's words, and the empty optional itself for the
    // inventory's words.
    const std::optional<std::string> shown =
        read->version ? std::optional(mask.Clean(*read->version)) : std::nullopt;
    row.oldVersion = shown.value_or(kNoVersion);
    row.oldVersionTip = VersionTip(true, read->version, false);
    std::string prefix;
    if (m_controller.ShownPass() == PassKind::Plan) {
        const DevicePlan planned = PlanFor(*read, policy);
        row.progressText =
            PlanWords(planned, *read, shown.value_or(""),
                      mask.Clean(ReportedModelText(read->model)), policy, kSkipCurrentSetting);
        row.mark = PlanMark(planned.plan);
        prefix = kPlanLinePrefix;
        // The wave a run would take it up in, first, as the dry run's column gives it.
        if (const auto wave = m_controller.PassWaveOf(index)) {
            std::string column = "wave ";
            column += std::to_string(*wave);
            column += ": ";
            row.progressText.insert(0, column);
        }
    } else {
        const VersionState state = InventoryStateOf(*read, policy.expectVersion);
        row.progressText = InventoryWords(state, *read, shown, policy.expectVersion);
        row.mark = InventoryMark(state);
        prefix = kCheckLinePrefix;
    }
    // Joined last, so that a plan's tip includes the wave too: kPlanLinePrefix, then "wave 2: ",
    // then the plan's words.
    row.progressTip = prefix + row.progressText;
    return row;
}

// The row is built once for each call and every role reads from it, so an answer's text and mark
// cannot come from different moments of the ledger.
QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_entries.size()) ||
        index.column() >= kDeviceColumnCount) {
        return {};
    }
    const DeviceRow row = Row(index.row());
    const bool isProgress = index.column() == COLUMN_PROGRESS;
    switch (role) {
        case Qt::ToolTipRole: {
            // A narrow column cuts its text; the tip shows it whole, and says what it means
            // where the words are short.
            const std::string* tip = nullptr;
            switch (index.column()) {
                case COLUMN_PROGRESS:
                    tip = &row.progressTip;
                    break;
                case COLUMN_OLD_VERSION:
                    tip = &row.oldVersionTip;
                    break;
                case COLUMN_NEW_VERSION:
                    tip = &row.newVersionTip;
                    break;
                default:
                    break;
            }
            if (tip != nullptr && !tip->empty()) {
                return FromText(*tip);
            }
            // Address and description have no tip of their own and come here, as does a progress
            // or version cell whose tip is empty.
            return data(index, Qt::DisplayRole);
        }
        case Qt::DisplayRole:
            switch (index.column()) {
                case COLUMN_ADDRESS:
                    return FromText(row.address);
                case COLUMN_DESCRIPTION:
                    return FromText(row.description);
                case COLUMN_PROGRESS:
                    return FromText(row.progressText);
                case COLUMN_OLD_VERSION:
                    return FromText(row.oldVersion);
                case COLUMN_NEW_VERSION:
                    return FromText(row.newVersion);
                default:
                    return {};
            }
        case ProgressTextRole:
            // The progress roles answer in the Progress column only; elsewhere an invalid variant
            // says there is nothing to draw.
            return isProgress ? FromText(row.progressText) : QVariant();
        case ProgressShownRole:
            return isProgress ? QVariant(row.progressShown) : QVariant();
        case ProgressPercentRole:
            return isProgress ? QVariant(row.percent) : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::DecorationRole:
            // The icon sits beside the address although the mark comes from the progress, whereas
            // MarkRole gives the mark in any column.
            return index.column() == COLUMN_ADDRESS ? MarkIcon(row.mark) : QVariant();
        case MarkRole:
            return row.mark ? QVariant(static_cast<int>(*row.mark)) : QVariant();
        case SortRole:
            return SortKey(index.row(), index.column(), row);
        default:
            return {};
    }
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers and sections out of range go to the base class, which also keeps the array
    // lookups below within bounds.
    if (orientation != Qt::Horizontal || section < 0 || section >= kDeviceColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) {
        const DeviceColumnInfo& column = kDeviceColumns[static_cast<std::size_t>(section)];
        // The long form of a version header is its tip, so "O" becomes "Old version" and "N"
        // becomes "New version"; the other columns keep their header either way.
        const bool isVersion = section == COLUMN_OLD_VERSION || section == COLUMN_NEW_VERSION;
        return QString::fromLatin1(isVersion && m_longVersionHeaders ? column.tip : column.header);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role == Qt::ToolTipRole) {
        return QString::fromLatin1(kDeviceColumns[static_cast<std::size_t>(section)].tip);
    }
    return {};
}

QVariant DeviceTableModel::SortKey(int row, int column, const DeviceRow& shown) const {
    switch (column) {
        case COLUMN_ADDRESS: {
            // By number, so 10.0.0.9 comes before 10.0.0.10.
            const LedgerEntry& entry =
                m_controller.Ledger().Entries()[m_entries[static_cast<std::size_t>(row)]];
            // Given as a number rather than a text, so DeviceSortModel passes it to the base class
            // instead of its collator.
            return QVariant::fromValue<qulonglong>(entry.address.value);
        }
        case COLUMN_PROGRESS: {
            ProgressSortKey key;
            // Lower ranks come first in ascending order, before the percentage is looked at: a
            // failed row at 100 percent precedes a warned one at 20. Rows with no mark keep the
            // key's default rank.
            if (shown.mark == Severity::Failure) {
                key.rank = 0;
            } else if (shown.mark == Severity::Warning) {
                key.rank = 1;
            } else if (shown.mark == Severity::Good) {
                key.rank = 3;
            }
            key.percent = shown.percent;
            key.words = FromText(shown.progressText);
            return QVariant::fromValue(key);
        }
        case COLUMN_DESCRIPTION:
            return FromText(shown.description);
        case COLUMN_OLD_VERSION:
            return FromText(shown.oldVersion);
        case COLUMN_NEW_VERSION:
            return FromText(shown.newVersion);
        default:
            return {};
    }
}

void DeviceTableModel::SetLongVersionHeaders(bool longHeaders) {
    if (longHeaders != m_longVersionHeaders) {
        m_longVersionHeaders = longHeaders;
        emit headerDataChanged(Qt::Horizontal, COLUMN_OLD_VERSION, COLUMN_NEW_VERSION);
    }
}

// Gives -1 both for an entry number outside the map and for an entry that is not listed, so
// callers need a single test.
int DeviceTableModel::RowOf(int entry) const {
    if (entry < 0 || entry >= static_cast<int>(m_rows.size())) {
        return -1;
    }
    return m_rows[static_cast<std::size_t>(entry)];
}

// Rebuilds both maps together, as each must stay the inverse of the other. With entries 0 and 2
// listed and 1 not, m_entries becomes {0, 2} and m_rows {0, -1, 1}. The begin and end calls must
// enclose the change, because views and proxies drop their indexes on them.
void DeviceTableModel::Reset() {
    beginResetModel();
    m_entries.clear();
    const std::vector<LedgerEntry>& entries = m_controller.Ledger().Entries();
    m_rows.assign(entries.size(), -1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].listed) {
            m_rows[i] = static_cast<int>(m_entries.size());
            m_entries.push_back(i);
        }
    }
    endResetModel();
}

void DeviceTableModel::EntryChanged(int entry) {
    // m_rows has a place for each entry known at the last Reset, listed or not, so a number past
    // its end means the ledger has grown and the maps are out of date.
    if (entry >= static_cast<int>(m_rows.size())) {
        Reset();  // a device the ledger learnt of just now
        return;
    }
    const int row = RowOf(entry);
    // The whole row is announced, since one event can alter the versions, the progress and the
    // icon beside the address. An unlisted entry has no row to announce.
    if (row >= 0) {
        emit dataChanged(index(row, 0), index(row, kDeviceColumnCount - 1));
    }
}

}  // namespace plinvar
