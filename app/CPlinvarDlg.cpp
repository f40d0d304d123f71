#include "app/CPlinvarDlg.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <cctype>

#include "app/AppIcon.h"
#include "app/AppInfo.h"
#include "app/AppSettings.h"
#include "app/CAboutDlg.h"
#include "app/CampaignSettingsDialog.h"
#include "app/DeviceColumns.h"
#include "app/DeviceSortModel.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/DialogUnits.h"
#include "app/ElidedLabel.h"
#include "app/FilePicker.h"
#include "app/ProgressDelegate.h"
#include "app/RecentFolders.h"
#include "app/RunController.h"
#include "app/RunSummary.h"
#include "app/RunTexts.h"
#include "app/WindowOptions.h"
#include "devices/DeviceList.h"
#include "platform/EchoSocket.h"
#include "present/ImageWords.h"
#include "present/ReportOverInput.h"
#include "report/ReportLock.h"
#include "run/NetworkDeviceServices.h"
#include "run/UpgradeRun.h"
#include "text/SafeText.h"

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

// The window's default size, the layout's own, and the least it can be made, in dialog units.
constexpr int kDefaultWidth = 402;
constexpr int kDefaultHeight = 231;
constexpr int kLeastWidth = 330;
constexpr int kLeastHeight = 150;

// The local files of a drag, in their order; none when anything else is dragged.
std::vector<std::string> DraggedFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (data == nullptr || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            return {};
        }
        files.push_back(ToLocal8Bit(url.toLocalFile()));
    }
    return files;
}

}  // namespace

CPlinvarDlg::CPlinvarDlg(DialogServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint) {
    if (services.settings == nullptr) {
        m_ownSettings = OpenAppSettings();
        services.settings = m_ownSettings.get();
    }
    m_settings = services.settings;
    if (services.picker == nullptr) {
        m_ownPicker = std::make_unique<DialogFilePicker>(*m_settings);
        services.picker = m_ownPicker.get();
    }
    m_picker = services.picker;
    if (!services.makeServices) {
        services.makeServices = MakeNetworkServices();
    }
    Clock& clock = services.clock != nullptr ? *services.clock : m_systemClock;
    if (!services.echoAllowed) {
        services.echoAllowed = [] { return FindEchoSocketKind() != EchoSocketKind::None; };
    }

    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(ApplicationIcon());
    m_controller = std::make_unique<RunController>(clock, std::move(services.makeServices),
                                                   services.timing, services.echoAllowed);
    m_controller->SetKeepHistory(services.keepHistory);
    m_controller->SetCampaign(LoadCampaignSettings(*m_settings));
    m_model = std::make_unique<DeviceTableModel>(*m_controller);
    BuildControls();
    connect(m_controller.get(), &RunController::ListReplaced, m_model.get(),
            &DeviceTableModel::Reset);
    connect(m_controller.get(), &RunController::EntryChanged, m_model.get(),
            &DeviceTableModel::EntryChanged);
    connect(m_controller.get(), &RunController::ListReplaced, this, &CPlinvarDlg::FitColumns);
    connect(m_controller.get(), &RunController::EntryChanged, this, &CPlinvarDlg::FitVersionsOf);
    connect(m_view->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (!m_fittingColumns) {
                    KeepColumnWidth(column, width);
                }
            });
    FitColumns();
    connect(m_controller.get(), &RunController::DeviceTaken, this, &CPlinvarDlg::ShowDeviceTaken);
    connect(m_controller.get(), &RunController::RunStateChanged, this, [this] {
        if (m_controller->IsRunning()) {
            m_resultsExported = false;  // a new run's results are in no file yet
        }
        RefreshButtonCaption();
        ShowRunStatus();
        ShowCampaignLine();  // the run's own answer on echo, once it gave it
    });
    // Asked once the batch that ended the wave is on screen, outside the controller's own call.
    connect(m_controller.get(), &RunController::WaveEnded, this, &CPlinvarDlg::AskForNextWave,
            Qt::QueuedConnection);
    setAcceptDrops(true);
    RefreshPathFields();
    RefreshButtonCaption();
    ShowCampaignLine();
    ShowFileFacts();
    m_firmwareField->setFocus(Qt::OtherFocusReason);
}

CPlinvarDlg::~CPlinvarDlg() {
    // The view lets go of the model before the model goes, and the model of the controller.
    m_view->setModel(nullptr);
    m_sorted->setSourceModel(nullptr);
    m_model.reset();
    m_controller.reset();
}

namespace {

// A push button that is never the default one, not even for a moment when it has the focus:
// Enter on a focused button is handled by the window.
QPushButton* MakeButton(QWidget* parent, const char* text, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A path field: shown, selected and copied, never typed into, since a typed path that nothing
// reads would only mislead.
QLineEdit* MakePathField(QWidget* parent, const char* name, const char* placeholder) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromUtf8(name));
    field->setReadOnly(true);
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    return field;
}

ElidedLabel* MakeLine(QWidget* parent, const char* name) {
    auto* line = new ElidedLabel(parent);
    line->setObjectName(QString::fromUtf8(name));
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return line;
}

}  // namespace

void CPlinvarDlg::BuildControls() {
    // Created in the order the Tab key walks them.
    m_firmwareLabel = new QLabel(QStringLiteral("Firmware:"), this);
    m_deviceListLabel = new QLabel(QStringLiteral("Devices files:"), this);
    m_firmwareField = MakePathField(this, "firmwareField",
                                    "No firmware file: Open file..., or drop a .bin file here");
    m_deviceListField = MakePathField(this, "deviceListField",
                                      "No device list: Open file..., or drop a .dlst file here");
    m_firmwareButton = MakeButton(this, "Open file...", "firmwareButton");
    m_deviceListButton = MakeButton(this, "Open file...", "deviceListButton");
    // What the chosen files hold, and the digest the image must have when one is pasted: a
    // published SHA-256 that does not match is a wrong or damaged download.
    m_fileFacts = MakeLine(this, "fileFacts");
    m_expectedDigestField = new QLineEdit(this);
    m_expectedDigestField->setObjectName(QStringLiteral("expectedDigestField"));
    m_expectedDigestField->setPlaceholderText(QStringLiteral("Expected SHA-256"));
    m_expectedDigestField->setToolTip(
        QStringLiteral("Paste the image's published SHA-256: Start and Plan refuse an image "
                       "whose digest differs."));
    m_checkButton = MakeButton(this, kCheckVersionsCommand, "checkVersionsButton");
    m_planButton = MakeButton(this, kPlanCommand, "planButton");
    BuildDeviceTable();
    m_startStopButton = MakeButton(this, "Start", "startStopButton");

    // Tells the operator about device list lines that gave no row, and why a chosen firmware
    // file cannot be sent, in the free space left of the Start/Stop button; the details are
    // in its tooltip.
    m_loadStatus = MakeLine(this, "loadStatus");
    m_loadStatus->hide();
    // The run's count in the same place: a run's news is newer than the list's.
    m_runStatus = MakeLine(this, "runStatus");
    m_runStatus->hide();
    // The campaign settings the next run takes, under the table; the whole line in its tip.
    m_campaignLine = MakeLine(this, "campaignLine");

    connect(m_firmwareButton, &QPushButton::clicked, this, &CPlinvarDlg::ChooseFirmware);
    connect(m_deviceListButton, &QPushButton::clicked, this, &CPlinvarDlg::ChooseDeviceList);
    connect(m_startStopButton, &QPushButton::clicked, this, &CPlinvarDlg::StartStop);
    connect(m_checkButton, &QPushButton::clicked, this, &CPlinvarDlg::CheckVersions);
    connect(m_planButton, &QPushButton::clicked, this, &CPlinvarDlg::PlanRun);
    connect(m_expectedDigestField, &QLineEdit::textChanged, this, &CPlinvarDlg::ShowFileFacts);
    BuildActions();
    LayOutControls();
}

void CPlinvarDlg::BuildDeviceTable() {
    m_view = new DeviceTableView(this);
    m_view->setObjectName(QStringLiteral("deviceTable"));
    m_sorted = new DeviceSortModel(this);
    m_sorted->setSourceModel(m_model.get());
    m_view->setModel(m_sorted);
    m_view->setItemDelegateForColumn(COLUMN_PROGRESS, new ProgressDelegate(m_view));
    QHeaderView* header = m_view->horizontalHeader();
    for (int column = 0; column < kDeviceColumnCount; ++column) {
        header->resizeSection(column, kDeviceColumns[static_cast<std::size_t>(column)].widthPixels);
    }
    // The progress words are the longest texts: their column takes whatever width is spare.
    // The others fit what they hold (FitColumns), or the width the operator gave them.
    header->setSectionResizeMode(COLUMN_PROGRESS, QHeaderView::Stretch);
    connect(m_view, &DeviceTableView::Resized, this, &CPlinvarDlg::FitColumns);
}

void CPlinvarDlg::BuildActions() {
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
    m_openReportAction = new QAction(QString::fromUtf8(kOpenReportCommand), this);
    m_openReportAction->setObjectName(QStringLiteral("openReportAction"));
    connect(m_openReportAction, &QAction::triggered, this, &CPlinvarDlg::OpenReport);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    m_settingsAction = new QAction(QString::fromUtf8(kCampaignSettingsCommand), this);
    m_settingsAction->setObjectName(QStringLiteral("settingsAction"));
    connect(m_settingsAction, &QAction::triggered, this, &CPlinvarDlg::ShowCampaignSettings);
    insertAction(m_aboutAction, m_settingsAction);
    m_view->addActions({m_exportAction, m_openReportAction, m_retryAction, separator,
                        m_settingsAction, m_aboutAction});
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    RefreshResultActions();
}

void CPlinvarDlg::LayOutControls() {
    // The layout's proportions in dialog units, so the window keeps them with any font: the
    // fields, the status line and the table take the width beyond the default size, the table
    // the height too; the buttons keep their column right of the fields.
    const DialogUnits du(font());
    auto* files = new QGridLayout;
    files->setContentsMargins(0, 0, du.X(11), 0);
    files->setHorizontalSpacing(du.X(7));
    files->setVerticalSpacing(du.Y(5));
    files->setColumnMinimumWidth(0, du.X(42));
    files->setColumnStretch(1, 1);
    for (QLabel* label : {m_firmwareLabel, m_deviceListLabel}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    files->addWidget(m_firmwareLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    files->addWidget(m_firmwareField, 0, 1);
    files->addWidget(m_firmwareButton, 0, 2);
    files->addWidget(m_deviceListLabel, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    files->addWidget(m_deviceListField, 1, 1);
    files->addWidget(m_deviceListButton, 1, 2);
    auto* facts = new QHBoxLayout;
    facts->setSpacing(du.X(4));
    facts->addWidget(m_fileFacts, 1);
    facts->addWidget(m_expectedDigestField);
    m_expectedDigestField->setFixedWidth(du.X(80));
    // What reads the devices and writes nothing sits with the files it is about, Plan above
    // Start: the status line below keeps its whole width for the campaign's counts.
    facts->addSpacing(du.X(3));
    facts->addWidget(m_checkButton);
    files->addLayout(facts, 2, 1);
    files->addWidget(m_planButton, 2, 2);
    // The list's notes and the run's count share one place left of the button.
    m_statusRow = new QHBoxLayout;
    m_statusRow->setSpacing(du.X(4));
    auto* status = new QGridLayout;
    status->setContentsMargins(0, 0, 0, 0);
    for (ElidedLabel* line : {m_loadStatus, m_runStatus}) {
        // Placed while hidden too: what a line cuts, and so its tip, is known before it shows.
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
        status->addWidget(line, 0, 0);
    }
    m_statusRow->addLayout(status, 1);
    files->addLayout(m_statusRow, 3, 0, 1, 2);
    files->addWidget(m_startStopButton, 3, 2);
    for (QWidget* fixed :
         {static_cast<QWidget*>(m_firmwareField), static_cast<QWidget*>(m_deviceListField),
          static_cast<QWidget*>(m_firmwareButton), static_cast<QWidget*>(m_deviceListButton),
          static_cast<QWidget*>(m_startStopButton), static_cast<QWidget*>(m_checkButton),
          static_cast<QWidget*>(m_planButton), static_cast<QWidget*>(m_expectedDigestField)}) {
        fixed->setFixedHeight(du.Y(14));
    }
    for (QPushButton* button :
         {m_firmwareButton, m_deviceListButton, m_planButton, m_startStopButton}) {
        button->setMinimumWidth(du.X(50));
    }
    m_fileFacts->setFixedHeight(du.Y(10));
    m_campaignLine->setFixedHeight(du.Y(10));

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(6));
    window->setSpacing(0);
    window->addLayout(files);
    window->addSpacing(du.Y(3));
    window->addWidget(m_view, 1);
    window->addSpacing(du.Y(3));
    window->addWidget(m_campaignLine);

    m_view->setMinimumSize(du.Size(120, 40));
    setMinimumSize(du.Size(kLeastWidth, kLeastHeight));
    resize(du.Size(kDefaultWidth, kDefaultHeight));
    // Placed now, not at the first show: what a line cuts and its tip depend on its width.
    window->activate();
}

namespace {

// QSettings keys of the widths the operator set.
QString ColumnWidthKey(int column) {
    return QStringLiteral("columns/width%1").arg(column);
}

// The least room the stretching Progress column and the description keep.
constexpr int kLeastProgressWidth = 150;
constexpr int kLeastDescriptionWidth = 120;

}  // namespace

void CPlinvarDlg::KeepColumnWidth(int column, int width) {
    if (column == COLUMN_PROGRESS) {
        return;  // it takes what the others leave
    }
    m_settings->setValue(ColumnWidthKey(column), width);
}

std::optional<int> CPlinvarDlg::KeptColumnWidth(int column) const {
    bool ok = false;
    const int width = m_settings->value(ColumnWidthKey(column)).toInt(&ok);
    return ok && width > 0 ? std::optional<int>(width) : std::nullopt;
}

int CPlinvarDlg::CellWidth(const QString& text, bool withMark) const {
    const QStyle* style = m_view->style();
    // The item view's own margins: the focus frame's on both sides of the text, and of the
    // mark, with a pixel each, as the style lays a cell out.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    int width = m_view->fontMetrics().horizontalAdvance(text) + 2 * margin + 2;
    if (withMark) {
        width += m_view->iconSize().isValid()
                     ? m_view->iconSize().width()
                     : style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_view);
        width += 2 * margin;
    }
    return width;
}

void CPlinvarDlg::FitColumns() {
    if (m_view == nullptr || m_controller == nullptr) {
        return;
    }
    QHeaderView* header = m_view->horizontalHeader();
    const QFontMetrics headerMetrics = header->fontMetrics();
    const QStyle* style = header->style();
    const int headerPadding = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                              style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 4;
    auto headerWidth = [&](const char* text) {
        return headerMetrics.horizontalAdvance(QString::fromLatin1(text)) + headerPadding;
    };
    QString widestAddress;
    QString widestDescription;
    int addressWidth = 0;
    int descriptionWidth = 0;
    for (const LedgerEntry& entry : m_controller->Ledger().Entries()) {
        if (!entry.listed) {
            continue;
        }
        const QString address = FromLocal8Bit(CleanOwnField(entry.address.text));
        const int width = m_view->fontMetrics().horizontalAdvance(address);
        if (width > addressWidth) {
            addressWidth = width;
            widestAddress = address;
        }
        const QString description = FromLocal8Bit(CleanOwnField(entry.description));
        const int descriptionAdvance = m_view->fontMetrics().horizontalAdvance(description);
        if (descriptionAdvance > descriptionWidth) {
            descriptionWidth = descriptionAdvance;
            widestDescription = description;
        }
    }
    const int address = std::max(CellWidth(widestAddress, true),
                                 headerWidth(kDeviceColumns[COLUMN_ADDRESS].header));
    const int shortVersion = std::max(m_versionContentWidth, headerWidth("O"));
    const int longVersion =
        std::max(m_versionContentWidth, headerWidth(kDeviceColumns[COLUMN_OLD_VERSION].tip));
    const int room = m_view->viewport()->width();
    const std::optional<int> keptAddress = KeptColumnWidth(COLUMN_ADDRESS);
    const int addressShown = keptAddress.value_or(address);
    const bool longHeaders =
        room >= addressShown + kLeastDescriptionWidth + kLeastProgressWidth + 2 * longVersion;
    const int version = longHeaders ? longVersion : shortVersion;
    const int oldShown = KeptColumnWidth(COLUMN_OLD_VERSION).value_or(version);
    const int newShown = KeptColumnWidth(COLUMN_NEW_VERSION).value_or(version);
    // The description its text, within what Progress leaves it.
    const int spare = room - addressShown - oldShown - newShown - kLeastProgressWidth;
    const int description =
        KeptColumnWidth(COLUMN_DESCRIPTION)
            .value_or(std::clamp(CellWidth(widestDescription, false), kLeastDescriptionWidth,
                                 std::max(kLeastDescriptionWidth, spare)));

    m_fittingColumns = true;
    header->setMinimumSectionSize(std::min(headerWidth("O"), header->minimumSectionSize()));
    header->resizeSection(COLUMN_ADDRESS, addressShown);
    header->resizeSection(COLUMN_DESCRIPTION, description);
    header->resizeSection(COLUMN_OLD_VERSION, oldShown);
    header->resizeSection(COLUMN_NEW_VERSION, newShown);
    m_model->SetLongVersionHeaders(longHeaders &&
                                   std::min(oldShown, newShown) >=
                                       headerWidth(kDeviceColumns[COLUMN_OLD_VERSION].tip));
    m_fittingColumns = false;
}

void CPlinvarDlg::FitVersionsOf(int entry) {
    const auto& entries = m_controller->Ledger().Entries();
    if (entry < 0 || static_cast<std::size_t>(entry) >= entries.size() ||
        (!entries[static_cast<std::size_t>(entry)].state &&
         !entries[static_cast<std::size_t>(entry)].recorded)) {
        return;
    }
    const DeviceRow row = m_model->Row(m_model->RowOf(entry));
    const int widest = std::max(CellWidth(FromLocal8Bit(row.oldVersion), false),
                                CellWidth(FromLocal8Bit(row.newVersion), false));
    if (widest > m_versionContentWidth) {
        m_versionContentWidth = widest;
        FitColumns();
    }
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
    if (const std::optional<QString> chosen = m_picker->Choose(this, FileKind::Firmware, {})) {
        LoadFirmware(*chosen);
    }
}

void CPlinvarDlg::ChooseDeviceList() {
    if (const std::optional<QString> chosen = m_picker->Choose(this, FileKind::DeviceList, {})) {
        LoadList(*chosen);
    }
}

void CPlinvarDlg::OpenFiles(const std::string& firmwarePath, const std::string& deviceListPath) {
    // Full paths, as the pickers give: the fields show where a file is, whatever the folder
    // the program was started in.
    auto full = [](const std::string& path) {
        return QFileInfo(FromLocal8Bit(path)).absoluteFilePath();
    };
    if (!deviceListPath.empty()) {
        LoadList(full(deviceListPath));
    }
    if (!firmwarePath.empty()) {
        LoadFirmware(full(firmwarePath));
    }
}

void CPlinvarDlg::LoadFirmware(const QString& path) {
    if (m_controller->IsRunningByModel()) {
        // Taken now, it would be shown as the run's image while the run sends another.
        QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                        QString::fromLatin1(kFirmwareDuringRunByModel), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("firmwareDuringRunByModel"));
        box.exec();
        return;
    }
    RememberFolder(*m_settings, FileKind::Firmware, path);
    m_controller->ChooseFirmware(ToLocal8Bit(path));
    RefreshPathFields();
    RefreshButtonCaption();
    ShowFileNotes();
    ShowFileFacts();
}

void CPlinvarDlg::LoadList(const QString& path) {
    if (!MayReplaceListOfRun()) {
        return;
    }
    RememberFolder(*m_settings, FileKind::DeviceList, path);
    const std::string localPath = ToLocal8Bit(path);
    ShowLoadReport(localPath, m_controller->LoadList(localPath));
    RefreshPathFields();
    RefreshButtonCaption();
    ShowFileFacts();
}

void CPlinvarDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Taken only when it is one firmware file, one device list or one of each.
    const std::vector<std::string> files = DraggedFiles(event->mimeData());
    if (!files.empty() && SortGivenFiles(files).error.empty()) {
        event->acceptProposedAction();
    }
}

void CPlinvarDlg::dropEvent(QDropEvent* event) {
    const GivenFiles given = SortGivenFiles(DraggedFiles(event->mimeData()));
    if (!given.error.empty()) {
        return;
    }
    event->acceptProposedAction();
    // Opened once the drop is over: loading a list during a run asks first, and the one
    // dragging must not wait for that answer.
    QMetaObject::invokeMethod(
        this,
        [this, firmware = given.firmwarePath, list = given.deviceListPath] {
            OpenFiles(firmware, list);
        },
        Qt::QueuedConnection);
}

void CPlinvarDlg::AskForNextWave(const QString& results, int nextWave) {
    if (!m_controller->IsRunning()) {
        return;  // stopped meanwhile: nothing waits for the answer
    }
    const QString next = QStringLiteral("Start wave %1").arg(nextWave);
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    results + QStringLiteral("\n\n") + next + QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("nextWaveQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(next);
    box.button(QMessageBox::No)->setText(QStringLiteral("Stop here"));
    box.setDefaultButton(QMessageBox::No);
    m_controller->ContinueAfterWave(box.exec() == QMessageBox::Yes);
}

bool CPlinvarDlg::MayReplaceListOfRun() {
    if (!m_controller->IsRunning()) {
        return true;
    }
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    QString::fromLatin1(kQuestionLoadListDuringRun),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void CPlinvarDlg::StartStop() {
    // The button: a list without devices is refused even during a run; otherwise it stops
    // the run under way or starts one.
    std::optional<StartRefusal> refusal;
    if (m_controller->Devices().empty()) {
        refusal = StartRefusal::NoDevices;
    } else if (m_controller->IsRunning()) {
        m_controller->Stop();
    } else if (m_controller->IsReading()) {
        m_controller->StopPass();
    } else if (m_controller->Image() == nullptr) {
        refusal = m_controller->Start();  // refused: no firmware
    } else if (ImageFitsCampaign() && ImageDigestMatches() && SettleExpectedVersion() &&
               ConfirmStart()) {
        refusal = m_controller->Start();
    }
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

void CPlinvarDlg::RetryFailedDevices() {
    if (m_controller->IsRunning() ||
        (!m_controller->HaveResults() && m_controller->OpenedRecordName().empty())) {
        return;
    }
    const RunCounts toRetry = m_controller->RetryCounts();
    if (toRetry.devices == 0) {
        return;
    }
    if (m_controller->Image() != nullptr &&
        (!ImageFitsCampaign() || !ImageDigestMatches() || !SettleExpectedVersion())) {
        return;
    }
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    FromLocal8Bit(RetryQuestion(toRetry)), QMessageBox::Yes | QMessageBox::Cancel,
                    this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Retry"));
    box.setDefaultButton(QMessageBox::Yes);
    QStringList notes;
    if (const RunPolicy& policy = m_controller->Campaign().policy;
        policy.expectVersion && policy.skipCurrent) {
        notes << FromLocal8Bit(RetrySkipsCurrentNote(*policy.expectVersion));
    }
    // Devices of the opened report that the list lacks have no credentials here.
    if (const auto missing = m_controller->RetryMissingFromList(); !missing.empty()) {
        notes << FromLocal8Bit(MissingFromListText(missing) + ".");
    }
    box.setInformativeText(notes.join(QLatin1Char('\n')));
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    const std::optional<StartRefusal> refusal = m_controller->RetryFailed();
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

void CPlinvarDlg::CheckVersions() {
    if (m_controller->IsRunning() || m_controller->IsReading()) {
        return;
    }
    const std::optional<StartRefusal> refusal = m_controller->CheckVersions();
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

void CPlinvarDlg::PlanRun() {
    if (m_controller->IsRunning() || m_controller->IsReading()) {
        return;
    }
    // Planned as Start would run: the same files, the same refusals before any device.
    std::optional<StartRefusal> refusal;
    if (m_controller->Devices().empty()) {
        refusal = StartRefusal::NoDevices;
    } else if (m_controller->Image() == nullptr) {
        refusal = StartRefusal::NoFirmware;
    } else if (ImageFitsCampaign() && ImageDigestMatches() && SettleExpectedVersion()) {
        refusal = m_controller->PlanRun();
    }
    RefreshButtonCaption();
    if (refusal) {
        ShowStartRefusal(*refusal);
    }
}

bool CPlinvarDlg::ImageDigestMatches() {
    const QString pasted = m_expectedDigestField->text().trimmed();
    if (pasted.isEmpty()) {
        return true;
    }
    const std::optional<std::string> expected = Sha256From(ToLocal8Bit(pasted));
    const FirmwareImage* image = m_controller->Image();
    std::string why;
    if (!expected) {
        why = kExpectedDigestUnusable;
    } else if (image != nullptr && !image->problem && image->sha256 != *expected) {
        why = ImageDigestMismatch(m_controller->FirmwarePath(), image->sha256, *expected);
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        why += '.';
    } else {
        return true;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), FromLocal8Bit(why),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("digestRefusal"));
    box.exec();
    return false;
}

void CPlinvarDlg::ShowFileFacts() {
    QStringList facts;
    if (!m_controller->DeviceListPath().empty()) {
        facts << FromLocal8Bit(
            ListCountText(m_controller->Devices().size(), m_controller->ListSkippedLines().size()));
    }
    QString tip;
    if (const FirmwareImage* image = m_controller->Image(); image != nullptr && !image->problem) {
        std::string words = ImageSizeAndDigest(image->size, image->sha256);
        const QString pasted = m_expectedDigestField->text().trimmed();
        if (!pasted.isEmpty()) {
            const std::optional<std::string> expected = Sha256From(ToLocal8Bit(pasted));
            words += !expected                    ? kDigestPastedUnusable
                     : *expected == image->sha256 ? kDigestAsExpected
                                                  : kDigestNotExpected;
        }
        facts << FromLocal8Bit(words);
        tip = FromLocal8Bit(CleanOwnField(m_controller->FirmwarePath()) + ": " + words);
    }
    const QString text = facts.join(QStringLiteral(" \u00b7 "));
    m_fileFacts->SetTextAndTip(text, tip.isEmpty() ? text : tip);
}

void CPlinvarDlg::ShowStartRefusal(StartRefusal refusal) {
    const std::string message = refusal == StartRefusal::DevicesHeld
                                    ? HeldDevicesMessage(m_controller->HeldElsewhere())
                                : refusal == StartRefusal::ImagesUnusable
                                    ? ImagesRefusalMessage(m_controller->ImagesRefusal())
                                    : RefusalMessage(refusal);
    if (!message.empty()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        FromLocal8Bit(message), QMessageBox::Ok, this);
        box.exec();
    }
}

bool CPlinvarDlg::ImageFitsCampaign() {
    const std::optional<std::string> problem = m_controller->ImageProblem();
    if (!problem) {
        return true;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    FromLocal8Bit(FirmwareProblemNote(*problem)), QMessageBox::Ok, this);
    box.exec();
    return false;
}

bool CPlinvarDlg::SettleExpectedVersion() {
    CampaignSettings campaign = m_controller->Campaign();
    const FirmwareImage* image = m_controller->Image();
    if (!campaign.policy.expectVersion || image == nullptr ||
        campaign.expectedForSha256 == image->sha256) {
        return true;
    }
    const std::string& expected = *campaign.policy.expectVersion;
    const std::string imageName = QFileInfo(FromLocal8Bit(m_controller->FirmwarePath()))
                                      .fileName()
                                      .toLocal8Bit()
                                      .toStdString();
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    FromLocal8Bit(ExpectedVersionQuestion(expected, imageName)),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setInformativeText(FromLocal8Bit(ExpectedVersionOrigin(
        expected, campaign.expectedForName, campaign.expectedForSha256, imageName, image->sha256)));
    box.button(QMessageBox::Yes)->setText(FromLocal8Bit(ExpectAnswer(expected)));
    box.button(QMessageBox::No)->setText(QString::fromLatin1(kAnswerNoExpectedVersion));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes) {
        // Kept for this image from now on: the question is not asked again for it.
        campaign.expectedForSha256 = image->sha256;
        campaign.expectedForName = imageName;
    } else if (answer == QMessageBox::No) {
        campaign.policy.expectVersion.reset();
        campaign.policy.skipCurrent = false;
        campaign.expectedForSha256.clear();
        campaign.expectedForName.clear();
    } else {
        return false;
    }
    m_controller->SetCampaign(campaign);
    SaveCampaignSettings(*m_settings, campaign);
    ShowCampaignLine();
    return true;
}

bool CPlinvarDlg::ConfirmStart() {
    const bool unexported = m_controller->HaveResults() && !m_resultsExported;
    const int tookImage = m_controller->DevicesThatTookImage();
    if (!unexported && tookImage == 0) {
        return true;
    }
    const std::string imageName = QFileInfo(FromLocal8Bit(m_controller->FirmwarePath()))
                                      .fileName()
                                      .toLocal8Bit()
                                      .toStdString();
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    FromLocal8Bit(StartQuestion(static_cast<int>(m_controller->Devices().size()),
                                                imageName, m_controller->Image()->sha256)),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    QStringList why;
    if (tookImage > 0) {
        why << FromLocal8Bit(AlreadyTookImageNote(tookImage));
    }
    if (unexported) {
        why << FromLocal8Bit(UnexportedResultsNote(m_controller->History().path));
    }
    box.setInformativeText(why.join(QLatin1Char('\n')));
    box.button(QMessageBox::Yes)->setText(QString::fromLatin1(kCaptionStart));
    // Enter in the question keeps things as they are.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

bool CPlinvarDlg::ExportResults() {
    const bool inventory = m_controller->ShownPass().has_value();
    if (m_controller->IsRunning() || m_controller->IsReading() ||
        (!m_controller->HaveResults() && m_controller->OpenedRecordName().empty() && !inventory)) {
        return false;
    }
    const std::optional<QString> chosen =
        m_picker->Choose(this, FileKind::ResultsExport, SuggestedExportName());
    if (!chosen) {
        return false;
    }
    RememberFolder(*m_settings, FileKind::ResultsExport, *chosen);
    const std::string path = ToLocal8Bit(*chosen);
    // The results never take the place of the files the run is made of, nor of a report
    // another run is keeping: held while written, as plinvar-cli holds its report.
    std::optional<std::string> error;
    LockAttempt lock = LockReport(path);
    if (lock.held) {
        error = ReportKeptMessage(path, lock.holder);
    } else if (const auto input = InputUnderReport(path, m_controller->FirmwarePath(),
                                                   m_controller->DeviceListPath())) {
        error = ExportOverInputMessage(
            *input == RunInputFile::FirmwareImage ? kExportOverFirmware : kExportOverDeviceList,
            path);
    } else if (const auto failed =
                   inventory
                       // As plinvar-cli's --check --report writes it, in the format its name says.
                       ? WriteReportFile(path, m_controller->InventoryEntries())
                       : WriteReportFile(path, ResultEntries(), ReportFormat::Csv)) {
        error = "cannot write the report " + path + ": " + *failed;
    }
    if (error) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        FromLocal8Bit(*error), QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    if (!inventory) {
        m_resultsExported = true;
    }
    return true;
}

QString CPlinvarDlg::SuggestedExportName() const {
    // The list's name and the time, so exports of several runs sort and never meet.
    QString list = QFileInfo(FromLocal8Bit(m_controller->DeviceListPath())).completeBaseName();
    if (list.isEmpty()) {
        list = QStringLiteral("devices");
    }
    const bool inventory = m_controller->ShownPass().has_value();
    return list + (inventory ? QStringLiteral("-inventory-") : QStringLiteral("-results-")) +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss")) +
           QStringLiteral(".csv");
}

std::vector<ReportEntry> CPlinvarDlg::ResultEntries() const {
    return m_controller->ResultEntries();
}

void CPlinvarDlg::ShowDeviceTaken(int entry) {
    const int row = m_model->RowOf(entry);
    if (row >= 0) {
        m_view->scrollTo(m_sorted->mapFromSource(m_model->index(row, COLUMN_ADDRESS)),
                         QAbstractItemView::EnsureVisible);
    }
}

void CPlinvarDlg::ShowRunStatus() {
    if (!m_controller->IsRunning() && !m_controller->HaveResults() &&
        m_controller->OpenedRecordName().empty() && !m_controller->ShownPass()) {
        return;  // no run yet: the list's own note stays
    }
    m_loadStatus->hide();
    m_runStatus->SetTextAndTip(FromLocal8Bit(m_controller->StatusLine()),
                               FromLocal8Bit(m_controller->StatusTip()));
    m_runStatus->show();
}

void CPlinvarDlg::RefreshResultActions() {
    const bool idle =
        m_controller == nullptr || (!m_controller->IsRunning() && !m_controller->IsReading());
    const bool haveResults =
        m_controller != nullptr && (m_controller->HaveResults() || m_controller->ShownPass());
    const bool opened = m_controller != nullptr && !m_controller->OpenedRecordName().empty();
    m_exportAction->setEnabled(idle && (haveResults || opened));
    m_retryAction->setEnabled(idle &&
                              ((m_controller != nullptr && m_controller->HaveResults()) || opened));
    m_openReportAction->setEnabled(idle);
    if (m_settingsAction != nullptr) {
        m_settingsAction->setEnabled(idle);
    }
}

void CPlinvarDlg::OpenReport() {
    if (m_controller->IsRunning()) {
        return;
    }
    const std::optional<QString> chosen = m_picker->Choose(this, FileKind::Report, {});
    if (!chosen) {
        return;
    }
    RememberFolder(*m_settings, FileKind::Report, *chosen);
    if (const auto refusal = m_controller->OpenRecord(ToLocal8Bit(*chosen))) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        FromLocal8Bit(*refusal), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // The opened record is in a file already: nothing here is left unsaved.
    m_resultsExported = true;
    for (std::size_t entry = 0; entry < m_controller->Ledger().Entries().size(); ++entry) {
        FitVersionsOf(static_cast<int>(entry));
    }
    FitColumns();
    ShowRunStatus();
    RefreshResultActions();
}

void CPlinvarDlg::ShowCampaignSettings() {
    if (m_controller->IsRunning()) {
        return;  // a run keeps the settings it started with
    }
    CampaignSettingsDialog dialog(m_controller->Campaign(), this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    CampaignSettings chosen = dialog.Settings();
    const CampaignSettings& before = m_controller->Campaign();
    if (chosen.policy.expectVersion && chosen.policy.expectVersion == before.policy.expectVersion) {
        chosen.expectedForSha256 = before.expectedForSha256;
        chosen.expectedForName = before.expectedForName;
    } else if (const FirmwareImage* image = m_controller->Image();
               chosen.policy.expectVersion && image != nullptr && !image->problem) {
        // A version typed now is the one this image brings.
        chosen.expectedForSha256 = image->sha256;
        chosen.expectedForName = QFileInfo(FromLocal8Bit(m_controller->FirmwarePath()))
                                     .fileName()
                                     .toLocal8Bit()
                                     .toStdString();
    }
    const bool otherCredentials = chosen.credentialsPath != before.credentialsPath;
    m_controller->SetCampaign(chosen);
    SaveCampaignSettings(*m_settings, chosen);
    ShowCampaignLine();
    // The list's profile lines are read again with the file now chosen.
    if (otherCredentials && !m_controller->DeviceListPath().empty()) {
        const std::string listPath = m_controller->DeviceListPath();
        ShowLoadReport(listPath, m_controller->LoadList(listPath));
        RefreshPathFields();
    }
    // The block size may now fit the image, or no longer.
    RefreshButtonCaption();
    ShowFileNotes();
}

void CPlinvarDlg::ShowCampaignLine() {
    const LongestWait longest = m_controller->LongestWaitNow();
    const QString line = QString::fromStdString(CampaignSettingsLine(m_controller->Campaign()) +
                                                " \u00b7 " + LongestWaitText(longest));
    m_campaignLine->SetTextAndTip(line, QString::fromStdString(LongestWaitTip(longest)));
}

void CPlinvarDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CPlinvarDlg::done(int result) {
    if (m_controller && m_controller->IsReading()) {
        m_controller->StopPass();  // it writes nothing: nothing to ask
    }
    if (m_controller && m_controller->IsRunning()) {
        // One stray key must not end a run: the close box and Escape ask first.
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                        QString::fromLatin1(kQuestionStopAndClose),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            return;
        }
        m_controller->Stop();
    } else if (m_controller && m_controller->HaveResults() && !m_resultsExported) {
        // The results live only in this window: one key must not throw them away.
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                        FromLocal8Bit(UnsavedResultsQuestion(m_controller->History().path)),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.button(QMessageBox::Save)->setText(QString::fromLatin1(kAnswerExport));
        box.button(QMessageBox::Discard)->setText(QString::fromLatin1(kAnswerCloseAnyway));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        const int answer = box.exec();
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !ExportResults())) {
            return;
        }
    }
    QDialog::done(result);
}

void CPlinvarDlg::keyPressEvent(QKeyEvent* event) {
    // Enter presses the push button that has the focus and nothing else: it never closes the
    // window, as a dialog's default button would, and never starts or stops a run: a key
    // pressed out of habit after a run must not flash the devices again.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
            button != nullptr && button->window() == this && button != m_startStopButton) {
            button->click();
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
        // A pass that reads versions is stopped with the same button as a run.
        const bool running = m_controller->IsRunning() || m_controller->IsReading();
        m_startStopButton->setText(QString::fromLatin1(running ? kCaptionStop : kCaptionStart));
        const FirmwareImage* image = m_controller->Image();
        const std::optional<std::string> problem = m_controller->ImageProblem();
        const bool ready = image != nullptr && !problem && !m_controller->Devices().empty();
        m_startStopButton->setEnabled(running || ready);
        QString tip;
        if (!running && problem) {
            tip = FromLocal8Bit(FirmwareProblemNote(*problem));
        } else if (!running && !ready) {
            tip = QString::fromLatin1(kStartNeedsFiles);
        }
        m_startStopButton->setToolTip(tip);
        // Check versions needs only the list; Plan what Start needs.
        m_checkButton->setEnabled(!running && !m_controller->Devices().empty());
        m_planButton->setEnabled(!running && ready);
        m_planButton->setToolTip(running ? QString() : tip);
    }
    RefreshResultActions();
}

void CPlinvarDlg::ShowLoadReport(const std::string& path, const DeviceList& report) {
    m_runStatus->hide();
    m_listNote.clear();
    m_listTip.clear();
    if (!report.opened) {
        m_listNote = QStringLiteral("The device list could not be read.");
        m_listTip = FromLocal8Bit(CleanOwnField(path) + ": " + report.error);
        ShowFileNotes();
        return;
    }
    const std::vector<std::string>& credentialsNotes = m_controller->CredentialsNotes();
    if (report.skipped.empty() && report.warnings.empty() && !report.readableByOthers &&
        credentialsNotes.empty()) {
        ShowFileNotes();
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
    if (report.readableByOthers) {
        text = FromLocal8Bit(ReadableListWarning(CleanOwnField(path))) +
               (text.isEmpty() ? QString() : QStringLiteral(" ")) + text;
    }
    // The credentials file first: a file that could not be used explains the skipped lines.
    if (!credentialsNotes.empty()) {
        QString words = FromLocal8Bit(credentialsNotes.front());
        words[0] = words[0].toUpper();
        text =
            words + QStringLiteral(".") + (text.isEmpty() ? QString() : QStringLiteral(" ")) + text;
    }
    m_listNote = text;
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
    for (const std::string& note : credentialsNotes) {
        lines << FromLocal8Bit(note);
    }
    for (std::size_t i = 0; i < notes.size() && i < kMostSkippedLinesListed; ++i) {
        lines << QStringLiteral("Line %1: %2").arg(notes[i].first).arg(notes[i].second);
    }
    if (notes.size() > kMostSkippedLinesListed) {
        lines << QStringLiteral("and %1 more")
                     .arg(static_cast<qsizetype>(notes.size() - kMostSkippedLinesListed));
    }
    m_listTip = lines.join(QLatin1Char('\n'));
    ShowFileNotes();
}

void CPlinvarDlg::ShowFileNotes() {
    QString text = m_listNote;
    if (const std::optional<std::string> problem = m_controller->ImageProblem()) {
        // Why Start cannot be pressed, where the operator looks.
        const QString firmware = FromLocal8Bit(FirmwareProblemNote(*problem));
        text = text.isEmpty() ? firmware : firmware + QStringLiteral(" ") + text;
    }
    if (text.isEmpty()) {
        m_loadStatus->SetTextAndTip(QString(), QString());
        m_loadStatus->hide();
        return;
    }
    m_runStatus->hide();
    m_loadStatus->SetTextAndTip(text, m_listTip);
    m_loadStatus->show();
}

}  // namespace plinvar
