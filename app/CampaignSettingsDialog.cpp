/*
 * Lets the user edit the campaign settings, and keeps OK disabled while they cannot be used. Show
 * fills the widgets from a settings object and Settings reads them back, so a new setting has to
 * be added to both. Changes to the text fields and the image table lead to Refresh, which names
 * the first problem found and enables or disables dependent fields. Settings leaves out a time
 * limit or waves it cannot parse, so Refresh has to look at those texts itself and cannot rely on
 * IsValid alone.
 */
#include "app/CampaignSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "cmdline/CommandLine.h"
#include "cmdline/OptionTable.h"
#include "run/JudgeVersionAnswer.h"
#include "text/DurationText.h"
#include "text/SafeText.h"
#include "transfer/FirmwareImage.h"
#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

// One limit for the tooltip, the parser and the refusal, so that the three cannot disagree.
constexpr auto kLongest = std::chrono::milliseconds(RunPolicy::kLongestDeviceTimeout);

QString U(const char* text) {
    return QString::fromUtf8(text);
}

// A spin box whose lowest value stands for "none".
QSpinBox* NoneOrNumber(QWidget* parent, const char* name, int low, int high, const char* none) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(U(name));
    // The range starts one below the lowest real value to make room for "none": a low of 1 gives a
    // minimum of 0, and a low of 0 gives -1, which leaves 0 usable as a number.
    box->setRange(low - 1, high);
    // QSpinBox shows this text in place of the number while the box is at its minimum.
    box->setSpecialValueText(U(none));
    box->setAccelerated(true);
    return box;
}

// The columns of the images by model.
enum ImageColumn { kImageModel, kImageFile, kImageSha256, kImageExpect, kImageColumns };

// A cell that was never given an item has a null one and reads as empty, just like a blank cell.
QString CellText(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item == nullptr ? QString() : item->text().trimmed();
}

}  // namespace

// The order matters: all widgets are made first, then the signals are connected, and the values
// are filled in last. Refresh touches the fields, the problem label and the buttons, so it must
// not run before they all exist.
CampaignSettingsDialog::CampaignSettingsDialog(const CampaignSettings& current, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(U("Campaign settings"));
    auto* form = new QFormLayout;

    m_parallel = new QSpinBox(this);
    m_parallel->setObjectName(U("parallelSpin"));
    m_parallel->setRange(1, RunPolicy::kMostInFlight);
    m_parallel->setToolTip(U("How many devices are upgraded at once (1 to 256)"));
    form->addRow(U("&Devices at once:"), m_parallel);

    m_timeLimit = new QLineEdit(this);
    m_timeLimit->setObjectName(U("timeLimitField"));
    m_timeLimit->setPlaceholderText(U("none"));
    // The range in the tooltip is worded from the same bounds that ReadTimeLimit parses against.
    m_timeLimit->setToolTip(
        U("A device whose turn takes longer fails; ") +
        QString::fromStdString(OptionRangeText(OptionKind::Duration, 1, kLongest.count(), {})) +
        U("; empty for none"));
    form->addRow(U("&Time limit per device:"), m_timeLimit);

    m_expectVersion = new QLineEdit(this);
    m_expectVersion->setObjectName(U("expectVersionField"));
    m_expectVersion->setPlaceholderText(U("none"));
    m_expectVersion->setToolTip(
        U("A device counts as upgraded only when it reports this version afterwards"));
    form->addRow(U("&Expected version:"), m_expectVersion);
    m_skipCurrent = new QCheckBox(U("&Skip devices that already report it"), this);
    m_skipCurrent->setObjectName(U("skipCurrentBox"));
    form->addRow(QString(), m_skipCurrent);

    m_maxFailures = NoneOrNumber(this, "maxFailuresSpin", 1, RunPolicy::kMostFailuresCap, "none");
    m_maxFailures->setToolTip(U("Take up no more devices once this many did not succeed"));
    form->addRow(U("Stop after &failures:"), m_maxFailures);

    // Here 0 is a limit of its own, a stop as soon as the failure share rises above 0%, and "none"
    // sits at -1.
    m_failurePercent = NoneOrNumber(this, "failurePercentSpin", 0, 100, "none");
    m_failurePercent->setSuffix(U("%"));
    m_failurePercent->setToolTip(
        U("Take up no more devices once more than this share of those taken up did not succeed"));
    form->addRow(U("Stop above failure &share:"), m_failurePercent);

    AddRolloutFields(*form);
    AddTransferFields(*form);
    AddCredentialsRow(*form);
    // Made before the connections below, because it creates m_models and m_imagesByModel.
    QGroupBox* byModel = MakeImagesByModelBox();

    m_problem = new QLabel(this);
    m_problem->setObjectName(U("settingsProblem"));
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText);  // it repeats what was typed

    m_buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only refills the widgets, models and images included; the dialog stays open, and the user
    // can still cancel.
    connect(m_buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { Show(CampaignSettings{}); });

    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    columns->addLayout(form);
    // The image box takes the spare width, since its table has to show long paths.
    columns->addWidget(byModel, 1);
    layout->addLayout(columns);
    layout->addWidget(m_problem);
    layout->addWidget(m_buttons);

    // The fields that hold free text need checking on each change. The spin boxes are not
    // connected, as their ranges already limit what can be entered.
    connect(m_timeLimit, &QLineEdit::textChanged, this, &CampaignSettingsDialog::Refresh);
    connect(m_expectVersion, &QLineEdit::textChanged, this, &CampaignSettingsDialog::Refresh);
    connect(m_credentials, &QLineEdit::textChanged, this, &CampaignSettingsDialog::Refresh);
    for (QLineEdit* field : {m_waves, m_window, m_deadline}) {
        connect(field, &QLineEdit::textChanged, this, &CampaignSettingsDialog::Refresh);
    }
    connect(m_models, &QPlainTextEdit::textChanged, this, &CampaignSettingsDialog::Refresh);
    connect(m_imagesByModel, &QTableWidget::itemChanged, this, &CampaignSettingsDialog::Refresh);
    // Comes last so that its closing Refresh sets the problem text and the OK button for the
    // initial values too.
    Show(current);
}

// Creates the fields for waves, window and deadline. The success share and the pause depend on
// waves, and the no-wait box on a window or a deadline; Refresh enables them accordingly and
// Settings ignores them otherwise.
void CampaignSettingsDialog::AddRolloutFields(QFormLayout& form) {
    m_waves = new QLineEdit(this);
    m_waves->setObjectName(U("wavesField"));
    m_waves->setPlaceholderText(U("none: one wave"));
    m_waves->setToolTip(
        U("Wave sizes in list order, counts or percentages of the list, the last "
          "one repeating, such as 1,10%,100%"));
    form.addRow(U("&Waves:"), m_waves);
    m_waveSuccess = new QSpinBox(this);
    m_waveSuccess->setObjectName(U("waveSuccessSpin"));
    // There is no "none" here: a share always applies once there are waves, and 0 lets the next
    // wave start whatever the result.
    m_waveSuccess->setRange(0, 100);
    m_waveSuccess->setSuffix(U("%"));
    m_waveSuccess->setToolTip(
        U("The share of a wave's devices that must end upgraded or already "
          "current for the next wave to start"));
    form.addRow(U("Wave &success needed:"), m_waveSuccess);
    m_pauseBetweenWaves = new QCheckBox(U("As&k before each next wave"), this);
    m_pauseBetweenWaves->setObjectName(U("pauseBetweenWavesBox"));
    form.addRow(QString(), m_pauseBetweenWaves);

    m_window = new QLineEdit(this);
    m_window->setObjectName(U("maintenanceWindowField"));
    m_window->setPlaceholderText(U("none, such as 02:00-04:00"));
    m_window->setToolTip(
        U("Take up only devices whose longest turn ends inside this daily window: "
          "HH:MM-HH:MM in local time, or with UTC or an offset such as +01:00"));
    form.addRow(U("Maintenance &window:"), m_window);
    m_deadline = new QLineEdit(this);
    m_deadline->setObjectName(U("deadlineField"));
    m_deadline->setPlaceholderText(U("none, such as 04:00"));
    m_deadline->setToolTip(
        U("Take up only devices whose longest turn ends before this time: "
          "HH:MM or YYYY-MM-DDTHH:MM, with an optional time zone"));
    form.addRow(U("&Deadline:"), m_deadline);
    m_noWait = new QCheckBox(U("Started outside the window, do &not wait for it"), this);
    m_noWait->setObjectName(U("noWaitBox"));
    form.addRow(QString(), m_noWait);
}

// Both boxes use their lowest position for "none", in which case the option stays unset in the
// policy instead of being set to the number in brackets.
void CampaignSettingsDialog::AddTransferFields(QFormLayout& form) {
    m_blockSize =
        NoneOrNumber(this, "blockSizeSpin", tftp::kMinBlockSize, tftp::kMaxBlockSize, "none (512)");
    m_blockSize->setToolTip(U("Ask devices for blocks of this many bytes (8 to 65464)"));
    form.addRow(U("TFTP &block size:"), m_blockSize);
    m_windowSize = NoneOrNumber(this, "windowSizeSpin", 1, tftp::kMaxWindowSize, "none (1)");
    m_windowSize->setToolTip(U("Ask devices for windows of this many blocks (1 to 65535)"));
    form.addRow(U("TFTP &window size:"), m_windowSize);
}

void CampaignSettingsDialog::AddCredentialsRow(QFormLayout& form) {
    // Only the file's path is shown and kept; its passphrases stay in the file.
    m_credentials = new QLineEdit(this);
    m_credentials->setObjectName(U("credentialsField"));
    m_credentials->setPlaceholderText(U("none"));
    m_credentials->setToolTip(
        U("Profiles that device list lines name as address:description:@NAME (SNMPv3 users, "
          "communities, upload passwords); the file must be yours with mode 0600 or stricter"));
    auto* choose = new QPushButton(U("C&hoose..."), this);
    choose->setObjectName(U("chooseCredentialsButton"));
    // The button only fills in the field, so a path can be typed or chosen and takes the same way
    // through Refresh.
    connect(choose, &QPushButton::clicked, this, &CampaignSettingsDialog::ChooseCredentials);
    auto* credentialsRow = new QHBoxLayout;
    credentialsRow->addWidget(m_credentials, 1);
    credentialsRow->addWidget(choose);
    // A row of two widgets: the label's mnemonic needs its buddy named.
    auto* credentialsLabel = new QLabel(U("&Credentials file:"), this);
    // QFormLayout makes the buddy link itself only for a row with a single widget; here the row is
    // a layout.
    credentialsLabel->setBuddy(m_credentials);
    form.addRow(credentialsLabel, credentialsRow);
}

// Builds the group box and returns it for the constructor to place. The widgets inside are
// children of the box, and the box of the dialog, so Qt deletes them along with it.
QGroupBox* CampaignSettingsDialog::MakeImagesByModelBox() {
    // The right image for each model: plinvar-cli's --model for the chosen image, and its
    // campaign file's images by model for the others.
    auto* byModel = new QGroupBox(U("Images by model"), this);
    auto* byModelLayout = new QVBoxLayout(byModel);
    auto* modelsLabel = new QLabel(U("&Models the chosen image is for, one a line:"), byModel);
    m_models = new QPlainTextEdit(byModel);
    m_models->setObjectName(U("modelsField"));
    m_models->setPlaceholderText(U("none: every device gets the chosen image"));
    m_models->setToolTip(
        U("Flash only devices of these models; the others get nothing and end as wrong model. "
          "Digits and dots (.1.3.6.1.4.1.32473.2) are a prefix of the device's sysObjectID.0; "
          "anything else is a pattern of its whole sysDescr.0 (* and ?, letters in either "
          "case)"));
    // Otherwise Tab would type a tab character into the list and keyboard users could not leave
    // the field with it.
    m_models->setTabChangesFocus(true);
    // Room for four lines plus the frame and a small margin: a line spacing of 15 and a frame of 1
    // give 60 + 2 + 8 = 70 pixels.
    m_models->setFixedHeight(m_models->fontMetrics().lineSpacing() * 4 +
                             2 * m_models->frameWidth() + 8);
    modelsLabel->setBuddy(m_models);
    auto* imagesLabel = new QLabel(U("Further images, each for a model:"), byModel);
    m_imagesByModel = new QTableWidget(0, kImageColumns, byModel);
    m_imagesByModel->setObjectName(U("imagesByModelTable"));
    // The titles must stand in the order of ImageColumn, by which the cells are filled and read.
    m_imagesByModel->setHorizontalHeaderLabels(
        {U("Model"), U("Image file"), U("SHA-256"), U("Expected version")});
    // The file's name is what tells images apart: a long path gives way on its left.
    QHeaderView* header = m_imagesByModel->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Set after the general mode, which covers all sections and would undo it.
    header->setSectionResizeMode(kImageFile, QHeaderView::Stretch);
    // Only wide enough for the title: a full digest is cut and shows its last digits, and the user
    // can drag the column wider.
    header->resizeSection(kImageSha256, header->fontMetrics().horizontalAdvance(U("SHA-256 ....")));
    header->resizeSection(kImageExpect,
                          header->fontMetrics().horizontalAdvance(U("Expected version ..")));
    m_imagesByModel->setWordWrap(false);
    m_imagesByModel->setTextElideMode(Qt::ElideLeft);
    m_imagesByModel->verticalHeader()->hide();
    // Measured in characters of the header's font, so the minimum grows with the font size.
    m_imagesByModel->setMinimumWidth(
        header->fontMetrics().horizontalAdvance(QString(64, QLatin1Char('x'))));
    m_imagesByModel->setToolTip(
        U("Devices of the model get the image; its SHA-256 (optional) must match the file, and "
          "the expected version (optional) replaces the one above for them"));
    auto* addImage = new QPushButton(U("&Add image..."), byModel);
    addImage->setObjectName(U("addModelImageButton"));
    connect(addImage, &QPushButton::clicked, this, &CampaignSettingsDialog::AddModelImage);
    auto* removeImage = new QPushButton(U("&Remove image"), byModel);
    removeImage->setObjectName(U("removeModelImageButton"));
    connect(removeImage, &QPushButton::clicked, this, [this] {
        // The current row is -1 when no cell is current, and there is nothing to remove then.
        if (const int row = m_imagesByModel->currentRow(); row >= 0) {
            m_imagesByModel->removeRow(row);
            // Removing a row does not emit itemChanged, so the check has to be started by hand;
            // the removed row may have been the problem.
            Refresh();
        }
    });
    auto* imageButtons = new QHBoxLayout;
    imageButtons->addWidget(addImage);
    imageButtons->addWidget(removeImage);
    imageButtons->addStretch(1);
    byModelLayout->addWidget(modelsLabel);
    byModelLayout->addWidget(m_models);
    byModelLayout->addWidget(imagesLabel);
    byModelLayout->addWidget(m_imagesByModel, 1);
    byModelLayout->addLayout(imageButtons);
    return byModel;
}

// Sets every widget, so nothing of the earlier content stays. Each text that changes already
// starts a Refresh on half-filled fields; the call at the end settles the result, and it is needed
// as well when no text changed.
void CampaignSettingsDialog::Show(const CampaignSettings& settings) {
    const RunPolicy& policy = settings.policy;
    m_parallel->setValue(policy.parallel);
    // The text goes back through ParseDuration when it is read, so DurationText has to write a
    // form that ParseDuration accepts.
    m_timeLimit->setText(policy.deviceTimeout
                             ? QString::fromStdString(DurationText(*policy.deviceTimeout))
                             : QString());
    m_expectVersion->setText(QString::fromStdString(policy.expectVersion.value_or("")));
    m_skipCurrent->setChecked(policy.skipCurrent);
    // An unset option puts the box at its minimum, which shows "none"; Settings turns the minimum
    // back into unset.
    m_maxFailures->setValue(policy.maxFailures.value_or(m_maxFailures->minimum()));
    m_blockSize->setValue(settings.policy.transfer.blockSize.value_or(m_blockSize->minimum()));
    m_windowSize->setValue(settings.policy.transfer.windowSize.value_or(m_windowSize->minimum()));
    m_credentials->setText(QString::fromLocal8Bit(settings.credentialsPath));
    m_failurePercent->setValue(policy.maxFailurePercent.value_or(m_failurePercent->minimum()));
    m_waves->setText(QString::fromStdString(WavesText(policy.waves)));
    m_waveSuccess->setValue(policy.waveSuccessPercent);
    m_pauseBetweenWaves->setChecked(policy.pauseBetweenWaves);
    m_window->setText(QString::fromStdString(settings.window));
    m_deadline->setText(QString::fromStdString(settings.deadline));
    // The box asks the opposite of what the policy stores, here and in Settings.
    m_noWait->setChecked(!policy.waitForWindow);
    QStringList models;
    for (const std::string& model : settings.models) {
        models << QString::fromStdString(model);
    }
    // One model a line, the same separator at which Settings splits the text.
    m_models->setPlainText(models.join(QLatin1Char('\n')));
    ShowImagesByModel(settings);
    Refresh();
}

// Replaces all rows of the table. It does not check them; Show does so by calling Refresh
// afterwards.
void CampaignSettingsDialog::ShowImagesByModel(const CampaignSettings& settings) {
    // Each setItem would emit itemChanged and run Refresh on a row with cells still missing. The
    // blocker lasts until the end of the function and so also covers the tooltips set below.
    const QSignalBlocker quiet(m_imagesByModel);
    m_imagesByModel->setRowCount(0);
    for (const NamedModelImage& image : settings.imagesByModel) {
        const int row = m_imagesByModel->rowCount();
        m_imagesByModel->insertRow(row);
        // The table takes ownership of the items, so they are not deleted here.
        m_imagesByModel->setItem(row, kImageModel,
                                 new QTableWidgetItem(QString::fromStdString(image.model)));
        m_imagesByModel->setItem(row, kImageFile,
                                 new QTableWidgetItem(QString::fromLocal8Bit(image.path)));
        m_imagesByModel->setItem(row, kImageSha256,
                                 new QTableWidgetItem(QString::fromStdString(image.sha256)));
        m_imagesByModel->setItem(
            row, kImageExpect,
            new QTableWidgetItem(QString::fromStdString(image.expectVersion.value_or(""))));
    }
    m_imagesByModel->resizeColumnToContents(kImageModel);
    // Long paths are cut on the left in the cell, so the whole path is offered as a tooltip.
    for (int row = 0; row < m_imagesByModel->rowCount(); ++row) {
        m_imagesByModel->item(row, kImageFile)
            ->setToolTip(m_imagesByModel->item(row, kImageFile)->text());
    }
}

void CampaignSettingsDialog::AddModelImage() {
    const QString chosen = QFileDialog::getOpenFileName(this, U("Image for a model"));
    // An empty name means the file dialog was cancelled, and the table stays as it was.
    if (chosen.isEmpty()) {
        return;
    }
    // The count before the insertion is the index of the new last row.
    const int row = m_imagesByModel->rowCount();
    {
        // Keeps Refresh from running for each new cell. The block ends before editing starts, so
        // that the model the user types is noticed.
        const QSignalBlocker quiet(m_imagesByModel);
        m_imagesByModel->insertRow(row);
        // Every cell gets an item, so that the calls to item() for this row below do not return
        // null.
        for (int column = 0; column < kImageColumns; ++column) {
            m_imagesByModel->setItem(row, column, new QTableWidgetItem);
        }
        m_imagesByModel->item(row, kImageFile)->setText(chosen);
    }
    // The model comes next: the row is refused until it names one.
    m_imagesByModel->setCurrentCell(row, kImageModel);
    m_imagesByModel->editItem(m_imagesByModel->item(row, kImageModel));
    // The signals were blocked while the row was filled, so the new row is checked here; it is
    // reported as a problem until it has a model.
    Refresh();
}

void CampaignSettingsDialog::ChooseCredentials() {
    const QString chosen =
        QFileDialog::getOpenFileName(this, U("Credentials file"), m_credentials->text());
    // Cancelling keeps the path that was there. A new path needs no call to Refresh, since setText
    // emits textChanged.
    if (!chosen.isEmpty()) {
        m_credentials->setText(chosen);
    }
}

// Tells two kinds of missing limit apart: an empty field gives true with no limit, text that does
// not parse gives false with no limit. "0", below the least time allowed, or words are for
// ParseDuration to judge.
bool CampaignSettingsDialog::ReadTimeLimit(std::optional<std::chrono::milliseconds>& limit) const {
    const std::string text = m_timeLimit->text().trimmed().toStdString();
    limit.reset();
    if (text.empty()) {
        return true;
    }
    limit = ParseDuration(text, kLongest);
    return limit.has_value();
}

// Reads the widgets into a fresh object and never fails: a time limit or waves that do not parse
// are left unset, while other text is passed on as typed for IsValid to refuse. The two
// expectedFor fields have no widget and come back empty.
CampaignSettings CampaignSettingsDialog::Settings() const {
    CampaignSettings settings;
    RunPolicy& policy = settings.policy;
    policy.parallel = m_parallel->value();
    ReadTimeLimit(policy.deviceTimeout);
    // Not trimmed, unlike the other fields; Refresh checks the same untrimmed text, so both see
    // the same version. A disabled skip box may still be ticked, which is why it is read only when
    // there is a version.
    if (!m_expectVersion->text().isEmpty()) {
        policy.expectVersion = m_expectVersion->text().toStdString();
        policy.skipCurrent = m_skipCurrent->isChecked();
    }
    // A box at its minimum shows "none". For the failure share, whose minimum is -1, a value of 0
    // therefore comes back as a real 0.
    auto optional = [](const QSpinBox* box) {
        return box->value() == box->minimum() ? std::nullopt : std::optional<int>(box->value());
    };
    policy.maxFailures = optional(m_maxFailures);
    policy.maxFailurePercent = optional(m_failurePercent);
    std::string error;
    if (auto waves = ParseWaves(m_waves->text().trimmed().toStdString(), error)) {
        policy.waves = std::move(*waves);
        policy.waveSuccessPercent = m_waveSuccess->value();
        policy.pauseBetweenWaves = m_pauseBetweenWaves->isChecked();
    }
    settings.window = m_window->text().trimmed().toStdString();
    settings.deadline = m_deadline->text().trimmed().toStdString();
    // A tick left in the disabled box must not count, or settings without a window and a deadline
    // would fail IsValid.
    policy.waitForWindow =
        (settings.window.empty() && settings.deadline.empty()) || !m_noWait->isChecked();
    settings.policy.transfer.blockSize = optional(m_blockSize);
    settings.policy.transfer.windowSize = optional(m_windowSize);
    // Encoded as local 8-bit like every path in the settings, the reverse of what Show does.
    settings.credentialsPath = m_credentials->text().trimmed().toLocal8Bit().toStdString();
    for (const QString& line : m_models->toPlainText().split(QLatin1Char('\n'))) {
        // Blank lines are skipped, so a line feed at the end does not add an empty model, which
        // would be refused.
        if (!line.trimmed().isEmpty()) {
            settings.models.push_back(line.trimmed().toStdString());
        }
    }
    for (int row = 0; row < m_imagesByModel->rowCount(); ++row) {
        NamedModelImage image;
        image.model = CellText(m_imagesByModel, row, kImageModel).toStdString();
        image.path = CellText(m_imagesByModel, row, kImageFile).toLocal8Bit().toStdString();
        const std::string sha256 = CellText(m_imagesByModel, row, kImageSha256).toStdString();
        // Either case, kept in lower case as an image's digest is.
        image.sha256 = Sha256From(sha256).value_or(sha256);
        if (const QString expect = CellText(m_imagesByModel, row, kImageExpect);
            !expect.isEmpty()) {
            image.expectVersion = expect.toStdString();
        }
        // A row with neither model nor file is dropped even if its other cells are filled. A row
        // with just one of the two is kept, so that the missing half gets reported.
        if (!image.model.empty() || !image.path.empty()) {
            settings.imagesByModel.push_back(std::move(image));
        }
    }
    return settings;
}

// Shows one problem at a time: each check runs only while none has been found, so the order of the
// checks decides which is named first. Widgets are enabled or disabled in any case, and their
// values are left as they are, so clearing a field and typing it again brings back the choices
// that depend on it.
void CampaignSettingsDialog::Refresh() {
    m_skipCurrent->setEnabled(!m_expectVersion->text().isEmpty());
    std::optional<std::chrono::milliseconds> limit;
    QString problem;
    // The version is looked at only when the time limit is fine, through the else branch below.
    if (!ReadTimeLimit(limit)) {
        // The words plinvar-cli uses for the same refusal.
        problem = QString::fromStdString(
            OptionValueRefusal("The time limit", OptionKind::Duration, 1, kLongest.count(), {},
                               CleanOwnField(m_timeLimit->text().trimmed().toStdString())));
    } else if (const std::string version = m_expectVersion->text().toStdString();
               !version.empty()) {
        if (const auto refusal = ExpectedVersionRefusal(version)) {
            problem = QString::fromStdString("The expected version " + *refusal);
        }
    }
    if (const std::string path = m_credentials->text().trimmed().toLocal8Bit().toStdString();
        problem.isEmpty() && !path.empty()) {
        // Read now, as a run would read it, so a file others may read is refused here.
        if (const auto refusal = CredentialsFileRefusal(path)) {
            problem = QString::fromLocal8Bit(*refusal);
            // The refusal starts with "cannot use", so there is a first letter to raise for a
            // sentence standing alone.
            problem[0] = problem[0].toUpper();
        }
    }
    const bool waved = !m_waves->text().trimmed().isEmpty();
    m_waveSuccess->setEnabled(waved);
    m_pauseBetweenWaves->setEnabled(waved);
    m_noWait->setEnabled(!m_window->text().trimmed().isEmpty() ||
                         !m_deadline->text().trimmed().isEmpty());
    // The words plinvar-cli's own checks use.
    std::string error;
    // Empty waves are no problem and are not parsed. The parser runs last in the condition, so
    // error holds its message when the branch is taken.
    if (problem.isEmpty() && waved && !ParseWaves(m_waves->text().trimmed().toStdString(), error)) {
        problem = U("Waves: ") + QString::fromStdString(error);
    }
    if (const std::string window = m_window->text().trimmed().toStdString();
        problem.isEmpty() && !window.empty() && !ParseWindow(window, error)) {
        problem = U("Maintenance window: ") + QString::fromStdString(error);
    }
    if (const std::string deadline = m_deadline->text().trimmed().toStdString();
        problem.isEmpty() && !deadline.empty() && !ParseDeadline(deadline, error)) {
        problem = U("Deadline: ") + QString::fromStdString(error);
    }
    if (problem.isEmpty()) {
        // Judged on the object Settings builds, after trimming, skipped blank lines and digests
        // brought to one form, so what is checked is what the caller would get.
        if (const auto refusal = ModelSettingsRefusal(Settings())) {
            problem = QString::fromStdString(*refusal);
        }
    }
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    // Both conditions are needed: the problem text covers fields that Settings would quietly leave
    // unset, and IsValid covers rules that have no wording here.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty() && IsValid(Settings()));
}

}  // namespace plinvar
