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
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QLabel;
class QSettings;

namespace plinvar {

struct DeviceList;
class DeviceSortModel;
class DeviceTableModel;
class ElidedLabel;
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
    QSettings* settings = nullptr;  // not owned; null: the user's settings of plinvar
    bool keepHistory = true;        // each run's report goes to the history folder
};

// The main window: the two path fields with their pickers, the device table and the
// Start/Stop button, a status line above the table, and on the table's context menu the
// export of the results and a retry of the devices that did not succeed. What it starts,
// stops and shows is the run controller's; the window owns the controller. The path fields
// only show the chosen files: files are chosen with the pickers, by dropping them on the
// window or on the command line.
class CPlinvarDlg final : public QDialog {
    Q_OBJECT

public:
    explicit CPlinvarDlg(DialogServices services = {}, QWidget* parent = nullptr);
    // Stops a run still under way and waits for its threads before anything they use goes.
    ~CPlinvarDlg() override;

    void ChooseFirmware();
    void ChooseDeviceList();
    // Loads the files given on the command line or dropped on the window, as the pickers
    // would; an empty path leaves its file as it is.
    void OpenFiles(const std::string& firmwarePath, const std::string& deviceListPath);
    void StartStop();
    // Check versions and Plan: read every listed device's version, writing nothing to any
    // device, and show in the rows what each runs or what Start would do to it. Stop (the
    // Start/Stop button) ends them.
    void CheckVersions();
    void PlanRun();
    void ShowAbout();
    // Opens the campaign settings; what is chosen there is kept and used from the next run.
    void ShowCampaignSettings();
    // Writes every row's last result to a CSV file the operator names; true when written.
    // After Check versions or Plan, the inventory their reads make, as plinvar-cli's
    // --check --report writes it.
    bool ExportResults();
    // Asks, naming how many devices and their outcomes, then starts a run of only the devices
    // whose last result was no success, with the campaign settings.
    void RetryFailedDevices();
    // Open report...: a report or a run's record from the history into the table, for Retry.
    void OpenReport();

    const RunController& Controller() const { return *m_controller; }
    const DeviceTableModel& Model() const { return *m_model; }
    std::string FirmwarePath() const;
    std::string DeviceListPath() const;
    bool IsRunning() const;
    // The results export of the rows as they stand.
    std::vector<ReportEntry> ResultEntries() const;
    // The name the export offers: the list's name and the time.
    QString SuggestedExportName() const;

    // Closing the window, by any way, asks first during a run and while the last run's
    // results are not exported.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Shows a wave's results and asks whether the next wave starts.
    void AskForNextWave(const QString& results, int nextWave);
    void BuildControls();
    void BuildDeviceTable();
    // The context menus' commands and the help key.
    void BuildActions();
    void LayOutControls();
    void LoadList(const QString& path);
    void LoadFirmware(const QString& path);
    void RefreshPathFields();
    // The button's caption, and whether it can be pressed: Stop always, Start with a usable
    // firmware file and a list of devices.
    void RefreshButtonCaption();
    // Enables the context menu's run commands for what there is to export or retry.
    void RefreshResultActions();
    void ShowStartRefusal(StartRefusal refusal);
    // Before a run or a plan: refuses an image whose SHA-256 is not the one pasted, or a
    // pasted text that is no SHA-256, saying why. True when there is nothing to refuse.
    bool ImageDigestMatches();
    // The chosen image's size and SHA-256, and the list's count of devices and skipped lines.
    void ShowFileFacts();
    // Before a run: refuses an image the campaign's TFTP options cannot carry, saying why.
    bool ImageFitsCampaign();
    // Before a run: an expected version set for another image is kept, dropped or the run
    // cancelled, as the operator answers. False when cancelled.
    bool SettleExpectedVersion();
    // Before a run over the whole list: asks when the last results are in no file yet or
    // devices already took this image here, naming the devices and the image. False when not
    // confirmed.
    bool ConfirmStart();
    void ShowRunStatus();
    void ShowDeviceTaken(int entry);
    // Asks before a list replaces the one a run under way takes its devices from.
    bool MayReplaceListOfRun();
    void ShowLoadReport(const std::string& path, const DeviceList& list);
    // The line above the table for the chosen files: the firmware file's problem, then the
    // list's notes.
    void ShowFileNotes();
    void ShowCampaignLine();
    // Sizes the address, description and version columns to what they hold (an address is
    // never cut, mark and all), unless the operator set a width; Progress takes the rest.
    void FitColumns();
    // Widens the version columns for one row's versions as they are read.
    void FitVersionsOf(int entry);
    // Keeps a width the operator dragged a column to, for this and later sessions.
    void KeepColumnWidth(int column, int width);
    std::optional<int> KeptColumnWidth(int column) const;
    int CellWidth(const QString& text, bool withMark) const;

    SystemClock m_systemClock;
    std::unique_ptr<QSettings> m_ownSettings;
    QSettings* m_settings = nullptr;
    std::unique_ptr<FilePicker> m_ownPicker;
    FilePicker* m_picker = nullptr;

    QLabel* m_firmwareLabel = nullptr;
    QLabel* m_deviceListLabel = nullptr;
    QLineEdit* m_firmwareField = nullptr;
    QLineEdit* m_deviceListField = nullptr;
    QPushButton* m_firmwareButton = nullptr;
    QPushButton* m_deviceListButton = nullptr;
    DeviceTableView* m_view = nullptr;
    QPushButton* m_startStopButton = nullptr;
    QPushButton* m_checkButton = nullptr;
    QPushButton* m_planButton = nullptr;
    ElidedLabel* m_fileFacts = nullptr;
    QLineEdit* m_expectedDigestField = nullptr;
    ElidedLabel* m_loadStatus = nullptr;
    ElidedLabel* m_runStatus = nullptr;
    QHBoxLayout* m_statusRow = nullptr;  // the status line and the commands beside it
    DeviceSortModel* m_sorted = nullptr;
    QString m_listNote;  // what loading the list found
    QString m_listTip;
    bool m_resultsExported = false;  // the last run's results are in a file
    bool m_fittingColumns = false;   // our own resizing, not the operator's
    int m_versionContentWidth = 0;   // the widest version read, in pixels
    ElidedLabel* m_campaignLine = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_retryAction = nullptr;
    QAction* m_openReportAction = nullptr;

    // Declared last so they go first: the view's model before the controller it reads.
    std::unique_ptr<RunController> m_controller;
    std::unique_ptr<DeviceTableModel> m_model;
};

}  // namespace plinvar
