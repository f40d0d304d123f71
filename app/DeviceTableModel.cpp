#include "app/DeviceTableModel.h"

#include <QApplication>
#include <QMetaObject>
#include <QString>
#include <QStyle>

#include "app/DeviceColumns.h"
#include "devices/ProgressText.h"

namespace plinvar {

namespace {

// A finished row's mark, from the style, so a failed device stands out from an upgraded one.
QVariant OutcomeIcon(RowOutcome outcome) {
    switch (outcome) {
        case RowOutcome::None:
            break;
        case RowOutcome::Good:
            return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        case RowOutcome::Attention:
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        case RowOutcome::Failed:
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    }
    return {};
}

QString FromTableText(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

}  // namespace

DeviceTableModel::DeviceTableModel(DeviceTable& table, QObject* parent)
    : QAbstractTableModel(parent), m_table(table) {
    DeviceRowSnapshot row;
    for (int i = 0; m_table.GetRow(i, row); ++i) {
        m_rows.push_back(row);
    }
    m_table.SetObserver(this);
}

DeviceTableModel::~DeviceTableModel() {
    // Takes the table's lock, so no notification is still running once this returns; calls
    // already posted die with this object.
    m_table.SetObserver(nullptr);
}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kDeviceColumnCount;
}

QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()) ||
        index.column() >= kDeviceColumnCount) {
        return {};
    }
    const DeviceRowSnapshot& row = m_rows[static_cast<std::size_t>(index.row())];
    const ProgressState& progress = row.progress;
    const bool isProgress = index.column() == COLUMN_PROGRESS;
    switch (role) {
        case Qt::DisplayRole:
            if (!isProgress) {
                return FromTableText(row.texts[static_cast<std::size_t>(index.column())]);
            }
            [[fallthrough]];
        case ProgressTextRole:
            if (!isProgress || !progress.shown || !progress.textShown) {
                return QString();
            }
            // Never a printf-style format: the caption may carry a device's own message.
            return FromTableText(FormatProgressText(progress.caption, progress.percent));
        case ProgressShownRole:
            return isProgress ? QVariant(progress.shown) : QVariant();
        case ProgressPercentRole:
            return isProgress ? QVariant(static_cast<int>(progress.percent)) : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::ToolTipRole:
            // A narrow column cuts its text; the tip shows it whole.
            return data(index, Qt::DisplayRole);
        case Qt::DecorationRole:
            return index.column() == COLUMN_ADDRESS ? OutcomeIcon(progress.outcome) : QVariant();
        default:
            return {};
    }
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kDeviceColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(kDeviceColumns[static_cast<std::size_t>(section)].header);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

// The three notifications below run with the table's lock held, on any thread: they copy
// what they need and post it, nothing more.

void DeviceTableModel::CellChanged(int row, int column, const DeviceRowSnapshot& data) {
    QMetaObject::invokeMethod(
        this, [this, row, column, copy = data] { ApplyCell(row, column, copy); },
        Qt::QueuedConnection);
}

void DeviceTableModel::RowInserted(int row) {
    QMetaObject::invokeMethod(
        this, [this, row] { ApplyInsert(row); }, Qt::QueuedConnection);
}

void DeviceTableModel::AllRowsRemoved() {
    QMetaObject::invokeMethod(
        this, [this] { ApplyRemoveAll(); }, Qt::QueuedConnection);
}

void DeviceTableModel::ApplyCell(int row, int column, const DeviceRowSnapshot& data) {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return;  // a row that a later removal has already taken away
    }
    DeviceRowSnapshot& kept = m_rows[static_cast<std::size_t>(row)];
    const bool outcomeChanged = kept.progress.outcome != data.progress.outcome;
    kept = data;
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed);
    if (outcomeChanged) {
        const QModelIndex marked = index(row, COLUMN_ADDRESS);
        emit dataChanged(marked, marked);
    }
}

void DeviceTableModel::ApplyInsert(int row) {
    // A new row holds only its address. Read it now, outside the table's lock; should the
    // table have moved on meanwhile, the changes still queued behind this one bring the copy
    // up to date again.
    DeviceRowSnapshot inserted;
    m_table.GetRow(row, inserted);
    const int at = std::min(row, static_cast<int>(m_rows.size()));
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(m_rows.begin() + at, std::move(inserted));
    endInsertRows();
}

void DeviceTableModel::ApplyRemoveAll() {
    if (m_rows.empty()) {
        return;
    }
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(m_rows.size()) - 1);
    m_rows.clear();
    endRemoveRows();
}

}  // namespace plinvar
