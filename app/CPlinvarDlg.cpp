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
#include <QSettings>
#include <QStringList>

#include "app/AppIcon.h"
#include "app/AppInfo.h"
#include "app/CAboutDlg.h"
#include "app/CampaignSettingsDialog.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/DialogUnits.h"
#include "app/FilePicker.h"
#include "app/ProgressDelegate.h"
#include "app/RunController.h"
#include "app/RunSummary.h"
#include "app/RunTexts.h"
#include "devices/DeviceList.h"
#include "platform/EchoSocket.h"
#include "platform/SameFile.h"
#include "run/NetworkDeviceServices.h"
#include "run/UpgradeRun.h"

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

CPlinvarDlg::CPlinvarDlg(DialogServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    if (services.picker == nullptr) {
        m_ownPicker = std::make_unique<DialogFilePicker>();
        services.picker = m_ownPicker.get();
    }
    m_picker = services.picker;
    if (services.settings == nullptr) {
        m_ownSettings =
            std::make_unique<QSettings>(QStringLiteral("plinvar"), QStringLiteral("plinvar"));
        services.settings = m_ownSettings.get();
    }
    m_settings = services.settings;
    if (!services.makeServices && !services.makeServicesFor) {
        services.makeServicesFor = [](const TransferOptions& options) {
            NetworkSettings network;
            network.upload.options = options;
            return MakeNetworkServices(network);
        };
    }
    Clock& clock = services.clock != nullptr ? *services.clock : m_systemClock;
    if (!services.echoAllowed) {
        services.echoAllowed = [] { return FindEchoSocketKind() != EchoSocketKind::None; };
    }

    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(ApplicationIcon());
    m_controller = std::make_unique<RunController>(clock, std::move(services.makeServices),
                                                   services.timing, services.echoAllowed);
    m_controller->SetServicesFor(std::move(services.makeServicesFor));
    m_controller->SetKeepHistory(services.keepHistory);
    m_controller->SetCampaign(LoadCampaignSettings(*m_settings));
    m_model = std::make_unique<DeviceTableModel>(*m_controller);
    BuildControls();
    connect(m_controller.get(), &RunController::ListReplaced, m_model.get(),
            &DeviceTableModel::Reset);
    connect(m_controller.get(), &RunController::EntryChanged, m_model.get(),
            &DeviceTableModel::EntryChanged);
    connect(m_controller.get(), &RunController::DeviceTaken, this, &CPlinvarDlg::ShowDeviceTaken);
    connect(m_controller.get(), &RunController::RunStateChanged, this, [this] {
        RefreshButtonCaption();
        ShowRunStatus();
    });
    RefreshPathFields();
    ShowCampaignLine();
    m_firmwareField->setFocus(Qt::OtherFocusReason);
}

CPlinvarDlg::~CPlinvarDlg() {
    // The view lets go of the model before the model goes, and the model of the controller.
    m_view->setModel(nullptr);
    m_model.reset();
    m_controller.reset();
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
    m_settingsAction = new QAction(QString::fromUtf8(kCampaignSettingsCommand), this);
    m_settingsAction->setObjectName(QStringLiteral("settingsAction"));
    connect(m_settingsAction, &QAction::triggered, this, &CPlinvarDlg::ShowCampaignSettings);
    insertAction(m_aboutAction, m_settingsAction);
    m_view->addActions({m_exportAction, m_retryAction, separator, m_settingsAction, m_aboutAction});
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    RefreshResultActions();

    // The campaign settings the next run takes, under the table; the whole line in its tip.
    m_campaignLine = new QLabel(this);
    m_campaignLine->setObjectName(QStringLiteral("campaignLine"));
    place(m_campaignLine, 7, 228, 388, 10);
    m_campaignLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    setFixedSize(du.Size(402, 241));
}

bool CPlinvarDlg::IsRunning() const {
    return m_controller->IsRunning();
}

std::string CPlinvarDlg::FirmwarePath() const {
    return m_controller->FirmwarePath();
}

std::string CPlinvarDlg::DeviceListPath() const {
    return m_controller->DeviceListPath();
}

void CPlinvarDlg::ChooseFirmware() {
    const std::optional<QString> chosen = m_picker->Choose(this, FileKind::Firmware);
    if (!chosen) {
        return;
    }
    m_controller->ChooseFirmware(ToLocal8Bit(*chosen));
    RefreshPathFields();
}

void CPlinvarDlg::ChooseDeviceList() {
    const std::optional<QString> chosen = m_picker->Choose(this, FileKind::DeviceList);
    if (!chosen) {
        return;
    }
    ShowLoadReport(m_controller->LoadList(ToLocal8Bit(*chosen)));
    RefreshPathFields();
}

void CPlinvarDlg::StartStop() {
    // The button: a list without devices is refused even during a run; otherwise it stops
    // the run under way or starts one.
    std::optional<StartRefusal> refusal;
    if (m_controller->Devices().empty()) {
        refusal = StartRefusal::NoDevices;
    } else if (m_controller->IsRunning()) {
        m_controller->Stop();
    } else {
        refusal = m_controller->Start();
    }
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

void CPlinvarDlg::RetryFailedDevices() {
    if (m_controller->IsRunning() || !m_controller->HaveResults()) {
        return;
    }
    const RunCounts toRetry = m_controller->RetryCounts();
    if (toRetry.devices == 0) {
        return;
    }
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    FromLocal8Bit(RetryQuestion(toRetry)), QMessageBox::Yes | QMessageBox::Cancel,
                    this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Retry"));
    box.setDefaultButton(QMessageBox::Yes);
    if (const RunPolicy& policy = m_controller->Campaign().policy;
        policy.expectVersion && policy.skipCurrent) {
        box.setInformativeText(FromLocal8Bit(RetrySkipsCurrentNote(*policy.expectVersion)));
    }
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    const std::optional<StartRefusal> refusal = m_controller->RetryFailed();
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

void CPlinvarDlg::ShowStartRefusal(StartRefusal refusal) {
    if (const std::string message = RefusalMessage(refusal); !message.empty()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        FromLocal8Bit(message), QMessageBox::Ok, this);
        box.exec();
    }
}

void CPlinvarDlg::ExportResults() {
    if (m_controller->IsRunning() || !m_controller->HaveResults()) {
        return;
    }
    const std::optional<QString> chosen = m_picker->Choose(this, FileKind::ResultsExport);
    if (!chosen) {
        return;
    }
    const std::string path = ToLocal8Bit(*chosen);
    // The results never take the place of the files the run is made of.
    std::optional<std::string> error;
    if (IsSameFile(path, m_controller->FirmwarePath())) {
        error = ExportOverInputMessage(kExportOverFirmware, path);
    } else if (IsSameFile(path, m_controller->DeviceListPath())) {
        error = ExportOverInputMessage(kExportOverDeviceList, path);
    } else if (const auto failed = WriteReportFile(path, ResultEntries(), ReportFormat::Csv)) {
        error = "cannot write the report " + path + ": " + *failed;
    }
    if (error) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        FromLocal8Bit(*error), QMessageBox::Ok, this);
        box.exec();
    }
}

std::vector<ReportEntry> CPlinvarDlg::ResultEntries() const {
    return m_controller->ResultEntries();
}

void CPlinvarDlg::ShowDeviceTaken(int entry) {
    const int row = m_model->RowOf(entry);
    if (row >= 0) {
        m_view->scrollTo(m_model->index(row, COLUMN_ADDRESS), QAbstractItemView::EnsureVisible);
    }
}

void CPlinvarDlg::ShowRunStatus() {
    if (!m_controller->IsRunning() && !m_controller->HaveResults()) {
        return;  // no run yet: the list's own note stays
    }
    m_loadStatus->hide();
    m_runStatus->setText(FromLocal8Bit(m_controller->StatusLine()));
    m_runStatus->setToolTip(FromLocal8Bit(m_controller->StatusTip()));
    m_runStatus->show();
}

void CPlinvarDlg::RefreshResultActions() {
    const bool idle = m_controller == nullptr || !m_controller->IsRunning();
    const bool haveResults = m_controller != nullptr && m_controller->HaveResults();
    m_exportAction->setEnabled(idle && haveResults);
    m_retryAction->setEnabled(idle && haveResults);
    if (m_settingsAction != nullptr) {
        m_settingsAction->setEnabled(idle);
    }
}

void CPlinvarDlg::ShowCampaignSettings() {
    if (m_controller->IsRunning()) {
        return;  // a run keeps the settings it started with
    }
    CampaignSettingsDialog dialog(m_controller->Campaign(), this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const CampaignSettings chosen = dialog.Settings();
    m_controller->SetCampaign(chosen);
    SaveCampaignSettings(*m_settings, chosen);
    ShowCampaignLine();
}

void CPlinvarDlg::ShowCampaignLine() {
    const QString line = QString::fromStdString(CampaignSettingsLine(m_controller->Campaign()));
    m_campaignLine->setText(line);
    m_campaignLine->setToolTip(line);
}

void CPlinvarDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CPlinvarDlg::done(int result) {
    if (m_controller && m_controller->IsRunning()) {
        // One stray key must not end a run: the close box, Escape and Enter all ask first.
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                        QString::fromLatin1(kQuestionStopAndClose),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            return;
        }
        m_controller->Stop();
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
    m_firmwareField->setText(FromLocal8Bit(m_controller->FirmwarePath()));
    m_deviceListField->setText(FromLocal8Bit(m_controller->DeviceListPath()));
}

void CPlinvarDlg::RefreshButtonCaption() {
    if (m_controller) {
        m_startStopButton->setText(
            QString::fromLatin1(m_controller->IsRunning() ? kCaptionStop : kCaptionStart));
    }
    RefreshResultActions();
}

void CPlinvarDlg::ShowLoadReport(const DeviceList& report) {
    m_runStatus->hide();
    if (!report.opened) {
        m_loadStatus->setText(QStringLiteral("The device list could not be read."));
        m_loadStatus->setToolTip(
            FromLocal8Bit(CleanOwnField(m_controller->DeviceListPath()) + ": " + report.error));
        m_loadStatus->show();
        return;
    }
    if (report.skipped.empty() && report.warnings.empty() && !report.readableByOthers) {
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
    // Other users may read every credential of the list: said first, as ssh does for a key.
    const std::string path = CleanOwnField(m_controller->DeviceListPath());
    if (report.readableByOthers) {
        text = FromLocal8Bit(ReadableListWarning(path)) +
               (text.isEmpty() ? QString() : QStringLiteral(" ")) + text;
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
