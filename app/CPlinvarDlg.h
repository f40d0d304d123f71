#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "report/RunReport.h"
#include "run/Clock.h"
#include "run/DeviceServices.h"
#include "run/RunEvents.h"
#include "run/RunPolicy.h"
#include "run/RunTiming.h"

class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;

namespace plinvar {

struct DeviceList;
class DeviceTableModel;
class RunController;
class DeviceTableView;
class FilePicker;
class UpgradeRun;
enum class StartRefusal;

// What the window reaches the outside world through. The defaults are the real ones: the
// platform's open-file dialog and the network.
struct DialogServices {
    FilePicker* picker = nullptr;        // not owned; null: the platform's open-file dialog
    DeviceServicesFactory makeServices;  // empty: the network with its standard settings
    Clock* clock = nullptr;              // not owned; null: the system clock
    std::function<bool()> echoAllowed;   // empty: whether this system lets us send ICMP echo
    RunTiming timing = {};
    // A run's services for the campaign's TFTP options. Empty: `makeServices` if given (the
    // options are then its business), else the network with its standard settings.
    std::function<DeviceServicesFactory(const TransferOptions&)> makeServicesFor;
    QSettings* settings = nullptr;  // not owned; null: the user's settings of plinvar
    bool keepHistory = true;        // each run's report goes to the history folder
};

// The main window: the two path fields with their pickers, the device table and the
// Start/Stop button, a status line above the table, and on the table's context menu the
// export of the results and a retry of the devices that did not succeed. What it starts,
// stops and shows is the run controller's; the window owns the controller.
class CPlinvarDlg final : public QDialog {
    Q_OBJECT

public:
    explicit CPlinvarDlg(DialogServices services = {}, QWidget* parent = nullptr);
    // Stops a run still under way and waits for its threads before anything they use goes.
    ~CPlinvarDlg() override;

    void ChooseFirmware();
    void ChooseDeviceList();
    void StartStop();
    void ShowAbout();
    // Opens the campaign settings; what is chosen there is kept and used from the next run.
    void ShowCampaignSettings();
    // Writes every row's last result to a CSV file the operator names.
    void ExportResults();
    // Asks, naming how many devices and their outcomes, then starts a run of only the devices
    // whose last result was no success, with the campaign settings.
    void RetryFailedDevices();

    const RunController& Controller() const { return *m_controller; }
    const DeviceTableModel& Model() const { return *m_model; }
    std::string FirmwarePath() const;
    std::string DeviceListPath() const;
    bool IsRunning() const;
    // The results export of the rows as they stand.
    std::vector<ReportEntry> ResultEntries() const;

    // Closing the window, by any way, stops a run first.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void RefreshPathFields();
    void RefreshButtonCaption();
    // Enables the context menu's run commands for what there is to export or retry.
    void RefreshResultActions();
    void ShowStartRefusal(StartRefusal refusal);
    void ShowRunStatus();
    void ShowDeviceTaken(int entry);
    void ShowLoadReport(const DeviceList& list);
    void ShowCampaignLine();

    SystemClock m_systemClock;
    std::unique_ptr<QSettings> m_ownSettings;
    QSettings* m_settings = nullptr;
    std::unique_ptr<FilePicker> m_ownPicker;
    FilePicker* m_picker = nullptr;

    QLineEdit* m_firmwareField = nullptr;
    QLineEdit* m_deviceListField = nullptr;
    QPushButton* m_firmwareButton = nullptr;
    QPushButton* m_deviceListButton = nullptr;
    DeviceTableView* m_view = nullptr;
    QPushButton* m_startStopButton = nullptr;
    QLabel* m_loadStatus = nullptr;
    QLabel* m_runStatus = nullptr;
    QLabel* m_campaignLine = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_retryAction = nullptr;

    // Declared last so they go first: the view's model before the controller it reads.
    std::unique_ptr<RunController> m_controller;
    std::unique_ptr<DeviceTableModel> m_model;
};

}  // namespace plinvar
