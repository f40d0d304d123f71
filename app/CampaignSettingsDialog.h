#pragma once

#include <QDialog>

#include "app/CampaignSettings.h"

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

namespace plinvar {

// "Campaign settings": the values of plinvar-cli's campaign and transfer options, in the same
// ranges, for the window's runs. OK is offered only while every field holds a value the run
// takes; a field that does not says why beneath the fields.
class CampaignSettingsDialog final : public QDialog {
    Q_OBJECT

public:
    explicit CampaignSettingsDialog(const CampaignSettings& current, QWidget* parent = nullptr);

    // The settings as the fields stand; meaningful when they are valid (OK enabled).
    CampaignSettings Settings() const;
    void Show(const CampaignSettings& settings);

private:
    // The fields of the waves and the maintenance window, of the TFTP options, the
    // credentials file's row, and the box of images by model.
    void AddRolloutFields(QFormLayout& form);
    void AddTransferFields(QFormLayout& form);
    void AddCredentialsRow(QFormLayout& form);
    QGroupBox* MakeImagesByModelBox();
    // Enables OK and the skip box for what the fields hold, and says what is wrong.
    void Refresh();
    void ChooseCredentials();
    // Adds a row for an image chosen in a file dialog; its model is typed in the row.
    void AddModelImage();
    void ShowImagesByModel(const CampaignSettings& settings);
    // The time limit field read: none when empty; false when it holds no duration.
    bool ReadTimeLimit(std::optional<std::chrono::milliseconds>& limit) const;

    QSpinBox* m_parallel = nullptr;
    QLineEdit* m_timeLimit = nullptr;
    QLineEdit* m_expectVersion = nullptr;
    QCheckBox* m_skipCurrent = nullptr;
    QSpinBox* m_maxFailures = nullptr;
    QSpinBox* m_failurePercent = nullptr;
    QLineEdit* m_waves = nullptr;
    QSpinBox* m_waveSuccess = nullptr;
    QCheckBox* m_pauseBetweenWaves = nullptr;
    QLineEdit* m_window = nullptr;
    QLineEdit* m_deadline = nullptr;
    QCheckBox* m_noWait = nullptr;
    QSpinBox* m_blockSize = nullptr;
    QSpinBox* m_windowSize = nullptr;
    QLineEdit* m_credentials = nullptr;
    QPlainTextEdit* m_models = nullptr;
    QTableWidget* m_imagesByModel = nullptr;
    QLabel* m_problem = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

}  // namespace plinvar
