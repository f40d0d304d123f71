#include "app/CPlinvarDlg.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include "app/AppIcon.h"
#include "app/AppInfo.h"
#include "app/CAboutDlg.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/DialogUnits.h"
#include "app/FilePicker.h"
#include "app/ProgressDelegate.h"
#include "app/ResultsExport.h"
#include "app/RunSummary.h"
#include "app/RunTexts.h"
#include "devices/DeviceCredentials.h"
#include "devices/DeviceList.h"
#include "run/NetworkDeviceServices.h"
#include "run/RunCodes.h"
#include "run/UpgradeRun.h"
#include "transfer/FirmwareImage.h"
#include "transfer/ImageDigest.h"

namespace plinvar {

namespace {

std::string ToLocal8Bit(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString FromLocal8Bit(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

// Skipped lines listed in the tooltip; a longer list ends with a count of the rest.
constexpr std::size_t kMostSkippedLinesListed = 40;

}  // namespace

// The run's way back to the window: told from any thread that events wait, it posts their
// reading to the window's thread.
class CPlinvarDlg::RunNews final : public RunObserver {
public:
    explicit RunNews(CPlinvarDlg& dialog) : m_dialog(dialog) {}

    void RunEventsWaiting() override {
        QMetaObject::invokeMethod(
            &m_dialog, [dialog = &m_dialog] { dialog->ApplyRunEvents(); }, Qt::QueuedConnection);
    }

private:
    CPlinvarDlg& m_dialog;
};

CPlinvarDlg::CPlinvarDlg(DialogServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    if (services.picker == nullptr) {
        m_ownPicker = std::make_unique<DialogFilePicker>();
        services.picker = m_ownPicker.get();
    }
    m_picker = services.picker;
    if (!services.makeServices) {
        services.makeServices = MakeNetworkServices();
    }
    Clock& clock = services.clock != nullptr ? *services.clock : m_systemClock;

    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(ApplicationIcon());
    m_model = std::make_unique<DeviceTableModel>(m_table);
    BuildControls();

    m_runNews = std::make_unique<RunNews>(*this);
    m_run = std::make_unique<UpgradeRun>(
        RunEnvironment{m_table, m_access, m_firmwarePath, *m_runNews, clock,
                       std::move(services.makeServices), services.timing});
    RefreshPathFields();
    m_firmwareField->setFocus(Qt::OtherFocusReason);
}

CPlinvarDlg::~CPlinvarDlg() {
    // The run's threads use the table, the access table, the firmware path and the front
    // end: stop them and wait for their end while all of these still exist.
    m_run.reset();
    m_view->setModel(nullptr);
    m_model.reset();
}

void CPlinvarDlg::BuildControls() {
    const DialogUnits du(font());
    auto place = [&du](QWidget* widget, int x, int y, int width, int height) {
        widget->setGeometry(du.Rect(x, y, width, height));
    };
    auto label = [&](const char* text, int x, int y, int width, int height) {
        auto* widget = new QLabel(QString::fromUtf8(text), this);
        widget->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        place(widget, x, y, width, height);
        // A label never cuts its text: in a wider font it may reach towards the field.
        widget->resize(std::max(widget->width(), widget->sizeHint().width()), widget->height());
        return widget;
    };
    auto button = [&](const char* text, const char* name, int x, int y) {
        auto* widget = new QPushButton(QString::fromUtf8(text), this);
        widget->setObjectName(QString::fromUtf8(name));
        // No button is the default one, not even for a moment when it has the focus;
        // Enter on a focused button is handled by the window.
        widget->setAutoDefault(false);
        widget->setDefault(false);
        place(widget, x, y, 50, 14);
        return widget;
    };

    // Created in the order the Tab key walks them.
    label("Firmware:", 17, 11, 33, 8);
    label("Devices files:", 7, 29, 43, 8);
    m_firmwareField = new QLineEdit(this);
    m_firmwareField->setObjectName(QStringLiteral("firmwareField"));
    place(m_firmwareField, 56, 7, 271, 14);
    m_deviceListField = new QLineEdit(this);
    m_deviceListField->setObjectName(QStringLiteral("deviceListField"));
    place(m_deviceListField, 56, 26, 271, 14);
    m_firmwareButton = button("Open file...", "firmwareButton", 334, 7);
    m_deviceListButton = button("Open file...", "deviceListButton", 334, 25);

    m_view = new DeviceTableView(this);
    m_view->setObjectName(QStringLiteral("deviceTable"));
    place(m_view, 7, 63, 388, 161);
    m_view->setModel(m_model.get());
    m_view->setItemDelegateForColumn(COLUMN_PROGRESS, new ProgressDelegate(m_view));
    for (int column = 0; column < kDeviceColumnCount; ++column) {
        m_view->horizontalHeader()->resizeSection(
            column, kDeviceColumns[static_cast<std::size_t>(column)].widthPixels);
    }

    m_startStopButton = button("Start", "startStopButton", 334, 46);

    // Tells the operator about device list lines that gave no row, in the free space left
    // of the Start/Stop button; the details are in its tooltip.
    m_loadStatus = new QLabel(this);
    m_loadStatus->setObjectName(QStringLiteral("loadStatus"));
    place(m_loadStatus, 7, 48, 320, 10);
    m_loadStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_loadStatus->hide();
    // The run's count in the same place: a run's news is newer than the list's.
    m_runStatus = new QLabel(this);
    m_runStatus->setObjectName(QStringLiteral("runStatus"));
    place(m_runStatus, 7, 48, 320, 10);
    m_runStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_runStatus->hide();

    connect(m_firmwareButton, &QPushButton::clicked, this, &CPlinvarDlg::ChooseFirmware);
    connect(m_deviceListButton, &QPushButton::clicked, this, &CPlinvarDlg::ChooseDeviceList);
    connect(m_startStopButton, &QPushButton::clicked, this, &CPlinvarDlg::StartStop);

    // There is no window menu to extend here: About is on the window's context menu and on
    // the help key.
    m_aboutAction = new QAction(QString::fromUtf8(kAboutCommand), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    m_aboutAction->setShortcut(QKeySequence::HelpContents);
    m_aboutAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_aboutAction, &QAction::triggered, this, &CPlinvarDlg::ShowAbout);
    addAction(m_aboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    m_exportAction = new QAction(QString::fromUtf8(kExportResultsCommand), this);
    m_exportAction->setObjectName(QStringLiteral("exportAction"));
    connect(m_exportAction, &QAction::triggered, this, &CPlinvarDlg::ExportResults);
    m_retryAction = new QAction(QString::fromUtf8(kRetryFailedCommand), this);
    m_retryAction->setObjectName(QStringLiteral("retryAction"));
    connect(m_retryAction, &QAction::triggered, this, &CPlinvarDlg::RetryFailedDevices);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    m_view->addActions({m_exportAction, m_retryAction, separator, m_aboutAction});
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    RefreshResultActions();

    setFixedSize(du.Size(402, 231));
}

bool CPlinvarDlg::IsRunning() const {
    return m_run->IsRunning();
}

void CPlinvarDlg::ChooseFirmware() {
    const std::optional<QString> chosen = m_picker->Choose(this, FileKind::Firmware);
    if (!chosen) {
        return;
    }
    m_firmwarePath.Set(ToLocal8Bit(*chosen));
    RefreshPathFields();
}

void CPlinvarDlg::ChooseDeviceList() {
    std::optional<std::string> path;
    if (const std::optional<QString> chosen = m_picker->Choose(this, FileKind::DeviceList)) {
        path = ToLocal8Bit(*chosen);
    }
    const std::optional<DeviceListReport> report =
        plinvar::ChooseDeviceList(path, m_deviceListPath, m_table, m_access);
    if (!report) {
        return;
    }
    // Other devices now: nothing known of the old ones applies to them.
    ForgetResults();
    ShowLoadReport(*report);
    RefreshPathFields();
}

void CPlinvarDlg::ForgetResults() {
    m_results.clear();
    m_haveResults = false;
    m_runStatus->hide();
    RefreshResultActions();
}

void CPlinvarDlg::StartStop() {
    // The button: a table without rows is refused even during a run; otherwise it stops the
    // run under way or starts one.
    std::optional<StartRefusal> refusal;
    if (m_table.GetDeviceCount() == 0) {
        refusal = StartRefusal::NoDevices;
    } else if (m_run->IsRunning()) {
        m_run->Stop();
        ApplyRunEvents();
    } else {
        refusal = StartRun({});
    }
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

void CPlinvarDlg::RetryFailedDevices() {
    if (m_run->IsRunning() || !m_haveResults) {
        return;
    }
    RunPolicy policy;
    policy.onlyAddresses.emplace();
    for (int row = 0; row < m_table.GetDeviceCount(); ++row) {
        const DeviceState* device = LastResult(row);
        if (!IsSuccessOutcome(OutcomeName(device != nullptr ? device->verdict : std::nullopt,
                                          device != nullptr))) {
            policy.onlyAddresses->insert(m_table.GetCellText(row, COLUMN_ADDRESS));
        }
    }
    if (policy.onlyAddresses->empty()) {
        return;
    }
    const std::optional<StartRefusal> refusal = StartRun(std::move(policy));
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

std::optional<StartRefusal> CPlinvarDlg::StartRun(RunPolicy policy) {
    std::unordered_set<std::string> addresses;
    if (policy.onlyAddresses) {
        addresses = *policy.onlyAddresses;
    } else {
        for (int row = 0; row < m_table.GetDeviceCount(); ++row) {
            addresses.insert(m_table.GetCellText(row, COLUMN_ADDRESS));
        }
    }
    const bool everyDevice = !policy.onlyAddresses;
    if (std::optional<StartRefusal> refusal = m_run->Start(std::move(policy))) {
        return refusal;
    }
    // The run's news is pulled on this thread after this returns, so none is lost here. A
    // run of every device replaces all results; a retry only those of the devices it takes.
    if (everyDevice) {
        m_results.clear();
    }
    m_runAddresses = std::move(addresses);
    m_runTaken = 0;
    m_runStarted = std::chrono::steady_clock::now();
    // The digest of the file as it is when the run starts, for the export.
    const LoadedImage image = ReadFirmwareImage(m_firmwarePath.Get());
    m_runImageSha256 = image.bytes ? Sha256Hex(*image.bytes) : std::string();
    ShowRunStatus(RunProgressLine(0, static_cast<int>(m_runAddresses.size())));
    RefreshResultActions();
    return std::nullopt;
}

void CPlinvarDlg::ShowStartRefusal(StartRefusal refusal) {
    if (const std::string message = RefusalMessage(refusal); !message.empty()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        FromLocal8Bit(message), QMessageBox::Ok, this);
        box.exec();
    }
}

void CPlinvarDlg::ExportResults() {
    if (m_run->IsRunning() || !m_haveResults) {
        return;
    }
    const std::optional<QString> chosen = m_picker->Choose(this, FileKind::ResultsExport);
    if (!chosen) {
        return;
    }
    const std::optional<std::string> error =
        WriteReportFile(ToLocal8Bit(*chosen), ResultEntries(), ReportFormat::Csv);
    if (error) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        FromLocal8Bit(*error), QMessageBox::Ok, this);
        box.exec();
    }
}

std::vector<ReportEntry> CPlinvarDlg::ResultEntries() const {
    CredentialMask shown;
    for (int row = 0; row < m_table.GetDeviceCount(); ++row) {
        const DeviceCredentials credentials =
            LookUpCredentials(m_access, m_table.GetCellText(row, COLUMN_ADDRESS));
        shown.AddSecret(credentials.community);
        shown.AddSecret(credentials.password);
    }
    std::vector<ReportEntry> entries;
    for (int row = 0; row < m_table.GetDeviceCount(); ++row) {
        entries.push_back(ResultEntry(m_table.GetCellText(row, COLUMN_ADDRESS),
                                      m_table.GetCellText(row, COLUMN_DESCRIPTION), LastResult(row),
                                      m_runImageSha256, shown));
    }
    return entries;
}

const DeviceState* CPlinvarDlg::LastResult(int row) const {
    if (row < 0 || row >= static_cast<int>(m_results.size())) {
        return nullptr;
    }
    const std::optional<RowResult>& result = m_results[static_cast<std::size_t>(row)];
    if (!result || result->address != m_table.GetCellText(row, COLUMN_ADDRESS)) {
        return nullptr;
    }
    return &result->device;
}

void CPlinvarDlg::ApplyRunEvents() {
    if (!m_run) {
        return;
    }
    for (const RunEvent& event : m_run->TakeEvents()) {
        ApplyRunEvent(event);
    }
    RefreshButtonCaption();
}

void CPlinvarDlg::ApplyRunEvent(const RunEvent& event) {
    const DeviceState& device = event.device;
    const int row = device.row;
    if (row >= 0 && m_table.GetCellText(row, COLUMN_ADDRESS) != device.address) {
        return;  // a list loaded since holds another device in that row
    }
    // Each device event carries the device's facts so far; the run's last event names only
    // the row it was on, whose facts are kept from before.
    const bool aboutDevice =
        event.kind != RunEventKind::RunStopped && event.kind != RunEventKind::RunFinished;
    if (row >= 0 && aboutDevice) {
        if (static_cast<std::size_t>(row) >= m_results.size()) {
            m_results.resize(static_cast<std::size_t>(row) + 1);
        }
        m_results[static_cast<std::size_t>(row)] = RowResult{device.address, device, event.run};
    }
    switch (event.kind) {
        case RunEventKind::DeviceTaken:
            ++m_runTaken;
            ShowRunStatus(RunProgressLine(m_runTaken, static_cast<int>(m_runAddresses.size())));
            m_view->scrollTo(m_model->index(row, COLUMN_ADDRESS), QAbstractItemView::EnsureVisible);
            m_table.SetProgressCaption(row, std::string());
            m_table.SetCellText(row, COLUMN_OLD_VERSION, std::string());
            m_table.SetCellText(row, COLUMN_NEW_VERSION, std::string());
            break;
        case RunEventKind::VersionRead: {
            const bool isNew = event.which == VersionSlot::New;
            const auto& version = isNew ? device.newVersion : device.oldVersion;
            m_table.SetCellText(row, isNew ? COLUMN_NEW_VERSION : COLUMN_OLD_VERSION,
                                version.value_or(kNoVersion));
            break;
        }
        case RunEventKind::StageChanged:
            m_table.SetProgressCaption(row, StageCaption(device));
            m_table.SetProgressPercent(row, device.percent);
            break;
        case RunEventKind::UploadPercent:
            m_table.SetProgressPercent(row, device.percent);
            break;
        case RunEventKind::DeviceDone:
            if (device.verdict == Verdict::InterruptedAfterUpload) {
                m_table.SetProgressCaption(row, kStageStoppedAfterUpload);
                m_table.SetProgressPercent(row, 100);
            }
            m_table.SetRowOutcome(row, OutcomeOf(device));
            break;
        case RunEventKind::RunStopped:
            // Nothing waits any more on the row the run was on.
            if (row >= 0) {
                m_table.SetProgressCaption(row, kStageStopped);
                m_table.SetProgressPercent(row, 100);
                m_table.SetRowOutcome(row, RowOutcome::Attention);
            }
            ShowRunSummary(event.run, true);
            break;
        case RunEventKind::RunFinished:
            ShowRunSummary(event.run, false);
            break;
    }
}

void CPlinvarDlg::ShowRunSummary(RunId run, bool stopped) {
    // The devices the run was to take, and any it took besides (from a list loaded during
    // the run); those it did not reach count as not started.
    std::vector<DeviceTally> devices;
    for (int row = 0; row < m_table.GetDeviceCount(); ++row) {
        const DeviceState* device = LastResult(row);
        const bool taken =
            device != nullptr && m_results[static_cast<std::size_t>(row)]->run == run;
        if (taken) {
            devices.push_back({device->verdict, true});
        } else if (m_runAddresses.count(m_table.GetCellText(row, COLUMN_ADDRESS)) > 0) {
            devices.push_back({std::nullopt, false});
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_runStarted);
    ShowRunStatus(RunSummaryLine(devices, elapsed, stopped));
    m_haveResults = true;
    RefreshResultActions();
}

void CPlinvarDlg::ShowRunStatus(const std::string& text) {
    m_loadStatus->hide();
    m_runStatus->setText(FromLocal8Bit(text));
    m_runStatus->show();
}

void CPlinvarDlg::RefreshResultActions() {
    const bool idle = m_run == nullptr || !m_run->IsRunning();
    m_exportAction->setEnabled(idle && m_haveResults);
    m_retryAction->setEnabled(idle && m_haveResults);
}

void CPlinvarDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CPlinvarDlg::done(int result) {
    if (m_run && m_run->IsRunning()) {
        // One stray key must not end a run: the close box, Escape and Enter all ask first.
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                        QString::fromLatin1(kQuestionStopAndClose),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            return;
        }
        m_run->Stop();
        ApplyRunEvents();
    }
    QDialog::done(result);
}

void CPlinvarDlg::keyPressEvent(QKeyEvent* event) {
    // Enter presses the push button that has the focus and does nothing in a path field, where
    // it ends a typed path; anywhere else it closes the window, as Escape does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        if (auto* button = qobject_cast<QPushButton*>(focus);
            button != nullptr && button->window() == this) {
            button->click();
        } else if (focus != m_firmwareField && focus != m_deviceListField) {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CPlinvarDlg::RefreshPathFields() {
    m_firmwareField->setText(FromLocal8Bit(m_firmwarePath.Get()));
    m_deviceListField->setText(FromLocal8Bit(m_deviceListPath.Get()));
}

void CPlinvarDlg::RefreshButtonCaption() {
    if (m_run) {
        m_startStopButton->setText(
            QString::fromLatin1(m_run->IsRunning() ? kCaptionStop : kCaptionStart));
    }
    RefreshResultActions();
}

void CPlinvarDlg::ShowLoadReport(const DeviceListReport& report) {
    if (!report.opened) {
        m_loadStatus->setText(QStringLiteral("The device list could not be read."));
        m_loadStatus->setToolTip(FromLocal8Bit(m_deviceListPath.Get()));
        m_loadStatus->show();
        return;
    }
    if (report.skipped.empty() && report.warnings.empty()) {
        m_loadStatus->clear();
        m_loadStatus->setToolTip(QString());
        m_loadStatus->hide();
        return;
    }
    const auto count = static_cast<qsizetype>(report.skipped.size());
    const auto warned = static_cast<qsizetype>(report.warnings.size());
    QString text;
    if (count > 0) {
        text = count == 1 ? QStringLiteral("1 line of the device list was skipped.")
                          : QStringLiteral("%1 lines of the device list were skipped.").arg(count);
    }
    if (warned > 0) {
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) +
                (warned == 1 ? QStringLiteral("1 line has a warning.")
                             : QStringLiteral("%1 lines have warnings.").arg(warned));
    }
    m_loadStatus->setText(text);
    // Skipped lines and warnings together, in the order of their lines.
    std::vector<std::pair<int, QString>> notes;
    for (const SkippedLine& line : report.skipped) {
        notes.emplace_back(line.lineNumber, FromLocal8Bit(DescribeSkippedLine(line)));
    }
    for (const WarnedLine& line : report.warnings) {
        notes.emplace_back(line.lineNumber, QString::fromLatin1(DescribeLineWarning(line.warning)));
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList lines;
    for (std::size_t i = 0; i < notes.size() && i < kMostSkippedLinesListed; ++i) {
        lines << QStringLiteral("Line %1: %2").arg(notes[i].first).arg(notes[i].second);
    }
    if (notes.size() > kMostSkippedLinesListed) {
        lines << QStringLiteral("and %1 more")
                     .arg(static_cast<qsizetype>(notes.size() - kMostSkippedLinesListed));
    }
    m_loadStatus->setToolTip(lines.join(QLatin1Char('\n')));
    m_loadStatus->show();
}

}  // namespace plinvar
