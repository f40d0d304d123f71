#pragma once

#include <QDialog>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"
#include "devices/SharedPath.h"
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

namespace plinvar {

struct DeviceListReport;
class DeviceTableModel;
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
    RunTiming timing = {};
};

// The main window: the two path fields with their pickers, the device table and the
// Start/Stop button, a status line above the table, and on the table's context menu the
// export of the results and a retry of the devices that did not succeed. It owns the device
// table, the access table, both paths and the run.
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
    // Writes every row's last result to a CSV file the operator names.
    void ExportResults();
    // Starts a run of only the devices whose last result was no success.
    void RetryFailedDevices();

    DeviceTable& Table() { return m_table; }
    const AccessTable& Access() const { return m_access; }
    std::string FirmwarePath() const { return m_firmwarePath.Get(); }
    std::string DeviceListPath() const { return m_deviceListPath.Get(); }
    bool IsRunning() const;
    // The results export of the rows as they stand.
    std::vector<ReportEntry> ResultEntries() const;

    // Closing the window, by any way, stops a run first.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class RunNews;

    // A row's last news from a run, kept with the device it was about.
    struct RowResult {
        std::string address;
        DeviceState device;
        RunId run = 0;
    };

    void BuildControls();
    void RefreshPathFields();
    void RefreshButtonCaption();
    // Enables the context menu's run commands for what there is to export or retry.
    void RefreshResultActions();
    std::optional<StartRefusal> StartRun(RunPolicy policy);
    void ShowStartRefusal(StartRefusal refusal);
    void ShowRunStatus(const std::string& text);
    void ShowRunSummary(RunId run, bool stopped);
    // The row's last news, if it is about the device the row holds now.
    const DeviceState* LastResult(int row) const;
    void ForgetResults();
    // Shows what the run told since the last call, in the device table.
    void ApplyRunEvents();
    void ApplyRunEvent(const RunEvent& event);
    void ShowLoadReport(const DeviceListReport& report);

    DeviceTable m_table;
    AccessTable m_access;
    SharedPath m_firmwarePath;
    SharedPath m_deviceListPath;
    SystemClock m_systemClock;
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
    QAction* m_aboutAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_retryAction = nullptr;

    // What the window knows of the runs since the device list was loaded.
    std::vector<std::optional<RowResult>> m_results;  // by row
    bool m_haveResults = false;                       // a run has ended since the list was loaded
    std::unordered_set<std::string> m_runAddresses;   // the devices the last run was to take
    int m_runTaken = 0;                               // devices the last run took up
    std::chrono::steady_clock::time_point m_runStarted{};
    std::string m_runImageSha256;  // of the firmware file chosen for the last run

    // Declared last so they go first: the run before the observer it reports to, and the
    // model (which detaches from the table) before the table.
    std::unique_ptr<DeviceTableModel> m_model;
    std::unique_ptr<RunNews> m_runNews;
    std::unique_ptr<UpgradeRun> m_run;
};

}  // namespace plinvar
