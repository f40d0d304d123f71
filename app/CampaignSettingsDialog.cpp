#include "app/CampaignSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "cmdline/CommandLine.h"
#include "cmdline/OptionTable.h"
#include "run/JudgeVersionAnswer.h"
#include "run/OutcomeReason.h"
#include "text/SafeText.h"
#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

constexpr auto kLongest = std::chrono::milliseconds(RunPolicy::kLongestDeviceTimeout);

QString U(const char* text) {
    return QString::fromUtf8(text);
}

// A spin box whose lowest value stands for "none".
QSpinBox* NoneOrNumber(QWidget* parent, const char* name, int low, int high, const char* none) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(U(name));
    box->setRange(low - 1, high);
    box->setSpecialValueText(U(none));
    box->setAccelerated(true);
    return box;
}

}  // namespace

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

    m_blockSize =
        NoneOrNumber(this, "blockSizeSpin", tftp::kMinBlockSize, tftp::kMaxBlockSize, "none (512)");
    m_blockSize->setToolTip(U("Ask devices for blocks of this many bytes (8 to 65464)"));
    form->addRow(U("TFTP &block size:"), m_blockSize);
    m_windowSize = NoneOrNumber(this, "windowSizeSpin", 1, tftp::kMaxWindowSize, "none (1)");
    m_windowSize->setToolTip(U("Ask devices for windows of this many blocks (1 to 65535)"));
    form->addRow(U("TFTP &window size:"), m_windowSize);

    m_problem = new QLabel(this);
    m_problem->setObjectName(U("settingsProblem"));
    m_problem->setWordWrap(true);

    m_buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { Show(CampaignSettings{}); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(m_buttons);

    connect(m_timeLimit, &QLineEdit::textChanged, this, &CampaignSettingsDialog::Refresh);
    connect(m_expectVersion, &QLineEdit::textChanged, this, &CampaignSettingsDialog::Refresh);
    Show(current);
}

void CampaignSettingsDialog::Show(const CampaignSettings& settings) {
    const RunPolicy& policy = settings.policy;
    m_parallel->setValue(policy.parallel);
    m_timeLimit->setText(policy.deviceTimeout
                             ? QString::fromStdString(DurationText(*policy.deviceTimeout))
                             : QString());
    m_expectVersion->setText(QString::fromStdString(policy.expectVersion.value_or("")));
    m_skipCurrent->setChecked(policy.skipCurrent);
    m_maxFailures->setValue(policy.maxFailures.value_or(m_maxFailures->minimum()));
    m_blockSize->setValue(settings.transfer.blockSize.value_or(m_blockSize->minimum()));
    m_windowSize->setValue(settings.transfer.windowSize.value_or(m_windowSize->minimum()));
    Refresh();
}

bool CampaignSettingsDialog::ReadTimeLimit(std::optional<std::chrono::milliseconds>& limit) const {
    const std::string text = m_timeLimit->text().trimmed().toStdString();
    limit.reset();
    if (text.empty()) {
        return true;
    }
    limit = ParseDuration(text, kLongest);
    return limit.has_value();
}

CampaignSettings CampaignSettingsDialog::Settings() const {
    CampaignSettings settings;
    RunPolicy& policy = settings.policy;
    policy.parallel = m_parallel->value();
    ReadTimeLimit(policy.deviceTimeout);
    if (!m_expectVersion->text().isEmpty()) {
        policy.expectVersion = m_expectVersion->text().toStdString();
        policy.skipCurrent = m_skipCurrent->isChecked();
    }
    auto optional = [](const QSpinBox* box) {
        return box->value() == box->minimum() ? std::nullopt : std::optional<int>(box->value());
    };
    policy.maxFailures = optional(m_maxFailures);
    settings.transfer.blockSize = optional(m_blockSize);
    settings.transfer.windowSize = optional(m_windowSize);
    return settings;
}

void CampaignSettingsDialog::Refresh() {
    m_skipCurrent->setEnabled(!m_expectVersion->text().isEmpty());
    std::optional<std::chrono::milliseconds> limit;
    QString problem;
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
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty() && IsValid(Settings()));
}

}  // namespace plinvar
