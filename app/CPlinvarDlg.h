#pragma once

#include <QDialog>
#include <memory>

#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"
#include "devices/SharedPath.h"
#include "run/Clock.h"
#include "run/DeviceServices.h"
#include "run/RunEvents.h"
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

// What the window reaches the outside world through. The defaults are the real ones: the
// platform's open-file dialog and the network.
struct DialogServices {
    FilePicker* picker = nullptr;        // not owned; null: the platform's open-file dialog
    DeviceServicesFactory makeServices;  // empty: the network with its standard settings
    Clock* clock = nullptr;              // not owned; null: the system clock
    RunTiming timing = {};
};

// The main window: the two path fields with their pickers, the device table and the
// Start/Stop button. It owns the device table, the access table, both paths and the run.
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

    DeviceTable& Table() { return m_table; }
    const AccessTable& Access() const { return m_access; }
    std::string FirmwarePath() const { return m_firmwarePath.Get(); }
    std::string DeviceListPath() const { return m_deviceListPath.Get(); }
    bool IsRunning() const;

    // Closing the window, by any way, stops a run first.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class RunNews;

    void BuildControls();
    void RefreshPathFields();
    void RefreshButtonCaption();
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
    QAction* m_aboutAction = nullptr;

    // Declared last so they go first: the run before the observer it reports to, and the
    // model (which detaches from the table) before the table.
    std::unique_ptr<DeviceTableModel> m_model;
    std::unique_ptr<RunNews> m_runNews;
    std::unique_ptr<UpgradeRun> m_run;
};

}  // namespace plinvar
