// What the window tells and keeps of a run: the status line, the results export, the retry
// of the devices that did not succeed, and the current device kept in view.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "AppTestSupport.h"
#include "app/CPlinvarDlg.h"
#include "app/CampaignCounts.h"
#include "app/CampaignSettingsDialog.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/RunController.h"
#include "app/RunSummary.h"
#include "app/RunTexts.h"
#include "fakes/ChildProcess.h"
#include "fakes/FakeClock.h"
#include "report/ReportLock.h"
#include "report/RunReport.h"

using namespace plinvar;
using namespace plinvar::test;
using namespace std::chrono_literals;

namespace {

struct Window {
    Window() {
        DialogServices services;
        services.timing.fixedRestartPauses = 0;
        services.timing.responsePause = 0ms;
        Open(std::move(services));
    }
    // A window that keeps no history, as `plinvar --no-history`.
    explicit Window(bool keepHistory) {
        DialogServices services;
        services.timing.fixedRestartPauses = 0;
        services.timing.responsePause = 0ms;
        services.keepHistory = keepHistory;
        Open(std::move(services));
    }
    // A window whose runs keep the protocol's waits on a clock of the test's. The system is
    // said to allow echo, but the run's services cannot open a probe: the run's word counts.
    explicit Window(Clock& clock) {
        DialogServices services;
        services.clock = &clock;
        services.echoAllowed = [] { return true; };
        network.echoAvailable = false;
        Open(std::move(services));
    }
    void Open(DialogServices services) {
        services.picker = &picker;
        services.settings = &settings.store;
        AnswerAfterAddress(network);
        services.makeServices = network.Factory();
        dialog = std::make_unique<CPlinvarDlg>(std::move(services));
    }

    template <typename T>
    T* Child(const char* name) {
        return dialog->findChild<T*>(Q(name));
    }
    DeviceTableView* View() { return Child<DeviceTableView>("deviceTable"); }
    QString Status() {
        auto* label = Child<QLabel>("runStatus");
        return label->isHidden() ? QString() : label->text();
    }
    QString Cell(int row, int column) {
        return View()->model()->index(row, column).data().toString();
    }

    void Load(const std::string& list, const std::string& image) {
        picker.answers = {Q(list), Q(image)};
        Child<QPushButton>("deviceListButton")->click();
        Child<QPushButton>("firmwareButton")->click();
        QCoreApplication::processEvents();
    }
    // Runs through the action or the button and waits for the run's end.
    bool Run(QAction* action = nullptr) {
        if (action != nullptr) {
            // The retry asks first: the test says yes.
            asked = RunExpectingModal([action] { action->trigger(); }, QMessageBox::Yes);
        } else {
            Child<QPushButton>("startStopButton")->click();
        }
        const bool ended = QTest::qWaitFor(
            [&] { return !dialog->IsRunning() && Status().contains(Q(":")); }, 20000);
        QCoreApplication::processEvents();  // the table's last changes reach the view
        return ended;
    }

    // The device refuses the upload, naming the file it was asked for, password and all.
    void Refuse(const std::string& address) {
        FakeDevice& device = network.devices[address] = NamedAfterAddress(address);
        device.uploadResult = UploadResult::Rejected;
        device.deviceMessage = "Access violation, \"no\" 100% for ";
        device.messageNamesFile = true;
    }
    // The device answers no version query; an upload still goes through.
    void Silence(const std::string& address) { network.devices[address] = SilentDevice(); }
    // Every address written to, in order.
    std::vector<std::string> UploadedTo() const {
        std::vector<std::string> addresses;
        for (const UploadRecord& upload : network.Uploads()) {
            addresses.push_back(upload.address);
        }
        return addresses;
    }

    QueuedPicker picker;
    FakeNetwork network;
    TempSettings settings;
    ModalSeen asked;
    std::unique_ptr<CPlinvarDlg> dialog;
};

// sha256sum of the test image, 2,048 times "x".
constexpr const char* kImageSha256 =
    "1d1801f753ccd9fa57966c46f360585caf83337a394a5f238d4e4e7d6005788d";

// Opens the campaign settings from the context menu, lets `fill` set the dialog's fields and
// presses OK (or Cancel when `accept` is false). What the dialog said about its fields, and
// whether OK was offered, come back.
struct SettingsSeen {
    QString problem;
    bool okEnabled = false;
};
SettingsSeen ChooseSettings(CPlinvarDlg& dialog,
                            const std::function<void(CampaignSettingsDialog&)>& fill,
                            bool accept = true) {
    SettingsSeen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* settings = qobject_cast<CampaignSettingsDialog*>(QApplication::activeModalWidget());
        if (settings == nullptr) {
            return;
        }
        poll.stop();
        fill(*settings);
        auto* problem = settings->findChild<QLabel*>(Q("settingsProblem"));
        seen.problem = problem->isHidden() ? QString() : problem->text();
        auto* buttons = settings->findChild<QDialogButtonBox*>();
        seen.okEnabled = buttons->button(QDialogButtonBox::Ok)->isEnabled();
        if (accept && seen.okEnabled) {
            buttons->button(QDialogButtonBox::Ok)->click();
        } else {
            settings->reject();
        }
    });
    poll.start();
    dialog.findChild<QAction*>(Q("settingsAction"))->trigger();
    return seen;
}

template <typename T>
T* Field(QWidget& parent, const char* name) {
    return parent.findChild<T*>(Q(name));
}

// Sets an environment variable for the life of the object, then puts it back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            names.push_back(item.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<plinvar::Outcome>)

class WindowResultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(WriteFile(m_dir.File("image.bin"), std::string(2048, 'x')));
        // A description that a spreadsheet would run as a formula, with a comma and quotes.
        QVERIFY(
            WriteFile(m_dir.File("three.dlst"),
                      "127.0.4.31:=Rack 1, \"core\":public:pw\n127.0.4.32:Edge:public:s3cret-pw\n"
                      "127.0.4.33:Spare:public:pw\n"));
    }

    void summaryLines_data() {
        QTest::addColumn<std::vector<Outcome>>("devices");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("line");
        using enum Outcome;
        QTest::newRow("one") << std::vector<Outcome>{Upgraded} << 400 << false
                             << Q("1 device in 0 s: 1 upgraded");
        QTest::newRow("every kind, in a fixed order")
            << std::vector<Outcome>{NotStarted,     Interrupted,
                                    Failed,         InterruptedAfterUpload,
                                    NotVerified,    Unchanged,
                                    AlreadyCurrent, Upgraded,
                                    Failed}
            << 59499 << true
            << Q("9 devices, stopped after 59 s: 1 upgraded, 1 already current, 1 unchanged, "
                 "1 not verified, 1 stopped after upload, 2 failed, 1 stopped, 1 not started");
        QTest::newRow("minutes") << std::vector<Outcome>{Upgraded, Failed} << 65000 << false
                                 << Q("2 devices in 1 min 5 s: 1 upgraded, 1 failed");
        QTest::newRow("hours") << std::vector<Outcome>{Failed} << 7'650'000 << false
                               << Q("1 device in 2 h 7 min: 1 failed");
    }

    void summaryLines() {
        QFETCH(std::vector<Outcome>, devices);
        QFETCH(int, elapsedMs);
        QFETCH(bool, stopped);
        QFETCH(QString, line);
        RunCounts counts;
        for (const Outcome outcome : devices) {
            ++counts.devices;
            ++counts.byOutcome[static_cast<std::size_t>(outcome)];
        }
        QCOMPARE(Q(RunSummaryLine(counts, std::chrono::milliseconds(elapsedMs), stopped)), line);
    }

    // The campaign's time left, at the pace of the devices ended so far, once a few have.
    void timeLeft_data() {
        QTest::addColumn<int>("ended");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("elapsedS");
        QTest::addColumn<int>("leftS");  // -1: none told
        QTest::newRow("too few ended") << 2 << 10 << 60 << -1;
        QTest::newRow("at their pace") << 3 << 30 << 60 << 600;
        QTest::newRow("nothing left") << 30 << 0 << 600 << -1;
    }
    void timeLeft() {
        QFETCH(int, ended);
        QFETCH(int, left);
        QFETCH(int, elapsedS);
        QFETCH(int, leftS);
        const auto told = TimeLeft(ended, left, std::chrono::seconds(elapsedS));
        QCOMPARE(told ? static_cast<int>(told->count() / 1000) : -1, leftS);
    }

    void contextMenuOffersExportAndRetryOnlyWithResults() {
        Window window;
        DeviceTableView* view = window.View();
        QCOMPARE(view->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList texts;
        for (QAction* action : view->actions()) {
            texts << action->text();
        }
        QCOMPARE(texts, (QStringList{Q("Export results..."), Q("Open report..."),
                                     Q("Retry failed devices"), QString(),
                                     Q("Campaign settings..."), Q("&About Plinvar...")}));
        auto* exportAction = window.Child<QAction>("exportAction");
        auto* retryAction = window.Child<QAction>("retryAction");
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(!exportAction->isEnabled());
        QVERIFY(!retryAction->isEnabled());
        QVERIFY(window.Run());
        QVERIFY(exportAction->isEnabled());
        QVERIFY(retryAction->isEnabled());
        // The list loaded again: each device keeps its result, so they can still be exported.
        window.picker.answers = {Q(m_dir.File("three.dlst"))};
        window.Child<QPushButton>("deviceListButton")->click();
        QVERIFY(exportAction->isEnabled());
        QVERIFY(retryAction->isEnabled());
        QCOMPARE(window.Status(), QString());
    }

    // Export: every row's last result, in the report's columns, as CSV; a failed write says
    // why and keeps the window as it was.
    void exportWritesEveryRowsLastResult() {
        Window window;
        window.Refuse("127.0.4.32");
        window.Silence("127.0.4.33");
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        QVERIFY2(QRegularExpression(Q("^3 devices in \\d+ s: 1 upgraded, 1 not verified, "
                                      "1 failed$"))
                     .match(window.Status())
                     .hasMatch(),
                 qPrintable(window.Status()));

        const std::string path = m_dir.File("results.csv");
        window.picker.answers = {Q(path)};
        window.Child<QAction>("exportAction")->trigger();
        QCOMPARE(window.picker.asked.back(), FileKind::ResultsExport);
        const LoadedReport report = ReadReportFile(path);
        QCOMPARE(Q(report.error), QString());
        QCOMPARE(report.entries.size(), std::size_t{3});
        const QRegularExpression time(Q("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        for (const ReportEntry& entry : report.entries) {
            QCOMPARE(Q(entry.imageSha256), Q(kImageSha256));
            QVERIFY2(time.match(Q(entry.startedAt)).hasMatch(), entry.startedAt.c_str());
            QVERIFY2(time.match(Q(entry.endedAt)).hasMatch(), entry.endedAt.c_str());
            QVERIFY(entry.startedAt <= entry.endedAt);
        }
        const ReportEntry& upgraded = report.entries[0];
        QCOMPARE(Q(upgraded.address), Q("127.0.4.31"));
        QCOMPARE(Q(upgraded.description), Q("=Rack 1, \"core\""));
        QCOMPARE(upgraded.oldVersion, std::optional<std::string>("127.0.4.31-old"));
        QCOMPARE(upgraded.newVersion, std::optional<std::string>("127.0.4.31-new"));
        QCOMPARE(Q(upgraded.outcome), Q("upgraded"));
        QCOMPARE(Q(upgraded.failure), QString());
        QCOMPARE(Q(upgraded.reason), QString());  // plinvar-cli's words: none are needed
        const ReportEntry& refused = report.entries[1];
        QCOMPARE(Q(refused.outcome), Q("failed"));
        QCOMPARE(Q(refused.failure), Q("rejected"));
        QCOMPARE(Q(refused.reason), Q("Access violation, \"no\" 100% for admin_***"));
        QCOMPARE(refused.oldVersion, std::optional<std::string>("127.0.4.32-old"));
        QCOMPARE(refused.newVersion, std::nullopt);
        const ReportEntry& silent = report.entries[2];
        QCOMPARE(Q(silent.outcome), Q("not_verified"));
        QCOMPARE(Q(silent.failure), Q("no_response"));
        QCOMPARE(Q(silent.reason), Q("Device not response"));
        QCOMPARE(silent.oldVersion, std::nullopt);
        QCOMPARE(silent.newVersion, std::nullopt);
        // A spreadsheet shows the description as text.
        QVERIFY(ReadFile(path).find(",\"'=Rack 1, \"\"core\"\"\",") != std::string::npos);
        QCOMPARE(ReadFile(path).find("s3cret"), std::string::npos);

        // Any name gets CSV; a folder cannot be written over.
        window.picker.answers = {Q(m_dir.File("results.txt"))};
        window.Child<QAction>("exportAction")->trigger();
        QCOMPARE(ReadFile(m_dir.File("results.txt")), ReadFile(path));
        window.picker.answers = {Q(m_dir.Path())};
        const ModalSeen seen =
            RunExpectingModal([&] { window.Child<QAction>("exportAction")->trigger(); });
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, Q("cannot write the report " + m_dir.Path() + ": Is a directory"));
        QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Warning));
        // Never over the run's own files, however the path is spelt.
        const std::string image = ReadFile(m_dir.File("image.bin"));
        const std::string list = ReadFile(m_dir.File("three.dlst"));
        std::filesystem::create_symlink(m_dir.File("three.dlst"), m_dir.File("list-link"));
        const struct {
            std::string chosen;
            std::string says;
        } inputs[] = {
            {m_dir.File("image.bin"), "it is the firmware file of the run"},
            {m_dir.Path() + "/./image.bin", "it is the firmware file of the run"},
            {m_dir.File("list-link"), "it is the device list of the run"},
        };
        for (const auto& input : inputs) {
            window.picker.answers = {Q(input.chosen)};
            const ModalSeen box =
                RunExpectingModal([&] { window.Child<QAction>("exportAction")->trigger(); });
            QVERIFY(box.seen);
            QCOMPARE(box.text, Q("cannot write the results to " + input.chosen + ": " + input.says +
                                 "; choose another file"));
            QCOMPARE(box.icon, static_cast<int>(QMessageBox::Warning));
        }
        QCOMPARE(ReadFile(m_dir.File("image.bin")), image);
        QCOMPARE(ReadFile(m_dir.File("three.dlst")), list);
        // Cancelled: nothing is written.
        window.picker.answers = {std::nullopt};
        window.Child<QAction>("exportAction")->trigger();
        QCOMPARE(ReadReportFile(path).entries.size(), std::size_t{3});
        // Nor over a report that another run keeps: the box names its process.
        LockAttempt keeper = LockReport(path);
        QVERIFY(keeper.lock.has_value());
        const std::string kept = ReadFile(path);
        window.picker.answers = {Q(path)};
        const ModalSeen held =
            RunExpectingModal([&] { window.Child<QAction>("exportAction")->trigger(); });
        QVERIFY(held.seen);
        QCOMPARE(held.text, Q("the report " + path + " is kept by another run (process " +
                              std::to_string(::getpid()) +
                              "): wait for it to end, or choose another report file"));
        QCOMPARE(ReadFile(path), kept);
    }

    // Retry takes exactly the devices that did not succeed, and the others keep their results.
    void retryTakesOnlyTheDevicesThatDidNotSucceed() {
        Window window;
        window.Refuse("127.0.4.32");
        window.Silence("127.0.4.33");
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        const auto firstRun = window.network.Queried();

        window.network.devices.erase("127.0.4.32");  // the first retry upgrades the refusing device
        QVERIFY(window.Run(window.Child<QAction>("retryAction")));
        const auto afterRetry = window.network.Queried();
        QCOMPARE(
            std::set<std::string>(afterRetry.begin() + static_cast<std::ptrdiff_t>(firstRun.size()),
                                  afterRetry.end()),
            (std::set<std::string>{"127.0.4.32", "127.0.4.33"}));
        // The retry's own summary, then the whole campaign's.
        QVERIFY2(
            QRegularExpression(Q("^2 devices in \\d+ s: 1 upgraded, 1 not verified \u00b7 all 3: "
                                 "2 upgraded, 1 not verified$"))
                .match(window.Status())
                .hasMatch(),
            qPrintable(window.Status()));
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q("Upgrade complete"));
        QCOMPARE(window.Cell(1, COLUMN_PROGRESS), Q("Upgrade complete"));

        // Only the silent device is left.
        const std::size_t before = window.network.Queried().size();
        QVERIFY(window.Run(window.Child<QAction>("retryAction")));
        const auto all = window.network.Queried();
        QCOMPARE(
            std::set<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            std::set<std::string>{"127.0.4.33"});
        const std::vector<ReportEntry> entries = window.dialog->ResultEntries();
        QCOMPARE(Q(entries[0].outcome), Q("upgraded"));
        QCOMPARE(Q(entries[1].outcome), Q("upgraded"));
        QCOMPARE(Q(entries[2].outcome), Q("not_verified"));
    }

    // A report read back after a restart: its outcomes in the rows, Retry of exactly the listed
    // devices it names as not done, and the retry's record carrying the others over, as
    // plinvar-cli --retry-failed does.
    void openReportThenRetryCarriesTheOthersOver() {
        TempDir state;
        const ScopedEnvironment stateHome("XDG_STATE_HOME", QByteArray(state.Path().c_str()));
        auto entry = [](const char* address, const char* outcome, const char* reason) {
            ReportEntry e;
            e.address = address;
            e.outcome = outcome;
            e.reason = reason;
            e.oldVersion = "1.0";
            return e;
        };
        const std::string report = m_dir.File("wave1.json");
        QCOMPARE(WriteReportFile(report, {entry("127.0.4.31", "upgraded", "Upgraded"),
                                          entry("127.0.4.40", "failed", "No reply"),
                                          entry("127.0.4.32", "failed", "Upload rejected: no"),
                                          entry("127.0.4.33", "in_progress", "")}),
                 std::nullopt);
        Window window;
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        window.picker.answers = {Q(report)};
        window.Child<QAction>("openReportAction")->trigger();
        QCOMPARE(window.picker.asked.back(), FileKind::Report);
        QCOMPARE(window.Status(),
                 Q("Report wave1.json: 3 devices: 1 upgraded, 1 failed, 1 stopped; "
                   "1 device to retry is not in the device list"));
        QVERIFY(window.Child<QLabel>("runStatus")
                    ->toolTip()
                    .endsWith(Q("\n1 device to retry is not in the device list: 127.0.4.40")));
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q("Upgrade complete"));
        QCOMPARE(window.Cell(0, COLUMN_OLD_VERSION), Q("1.0"));
        QCOMPARE(window.Cell(1, COLUMN_PROGRESS), Q("Upload rejected: no"));
        QCOMPARE(window.View()->model()->index(1, COLUMN_PROGRESS).data(Qt::ToolTipRole).toString(),
                 Q("Upload rejected: no (from the report wave1.json)"));
        QCOMPARE(window.Cell(2, COLUMN_PROGRESS), Q("Stopped"));
        QVERIFY(window.Child<QAction>("retryAction")->isEnabled());

        QVERIFY(window.Run(window.Child<QAction>("retryAction")));
        QCOMPARE(window.asked.text, Q("Retry 2 devices: 1 failed, 1 stopped?"));
        QCOMPARE(window.asked.informative,
                 Q("1 device to retry is not in the device list: 127.0.4.40."));
        const auto queried = window.network.Queried();
        QCOMPARE(std::set<std::string>(queried.begin(), queried.end()),
                 (std::set<std::string>{"127.0.4.32", "127.0.4.33"}));
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q("Upgrade complete"));  // as the report had it
        QCOMPARE(window.Cell(1, COLUMN_NEW_VERSION), Q("127.0.4.32-new"));

        // The retry's record is the campaign's: the report's order, the others carried over.
        const std::vector<std::string> kept = FolderNames(state.Path() + "/plinvar/runs");
        QCOMPARE(kept.size(), std::size_t{1});
        const LoadedReport record = ReadReportFile(state.Path() + "/plinvar/runs/" + kept[0]);
        QCOMPARE(Q(record.error), QString());
        QStringList rows;
        for (const ReportEntry& e : record.entries) {
            rows << Q(e.address + " " + e.outcome + " " + e.carriedOver);
        }
        QCOMPARE(rows, (QStringList{Q("127.0.4.31 upgraded wave1.json"),
                                    Q("127.0.4.40 failed wave1.json"), Q("127.0.4.32 upgraded "),
                                    Q("127.0.4.33 upgraded ")}));

        // Only the device the list lacks is left, and no retry can run it.
        QCOMPARE(window.dialog->Controller().RetryCounts().devices, 0);
    }

    // A report another run still keeps, or one that is no run's record, is refused in the
    // command line's words, and the table stays as it was.
    void openReportRefusesAKeptOrUnusableReport() {
        const std::string report = m_dir.File("kept.json");
        ReportEntry failed;
        failed.address = "127.0.4.32";
        failed.outcome = "failed";
        QCOMPARE(WriteReportFile(report, {failed}), std::nullopt);
        Window window;
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        {
            LockAttempt held = LockReport(report);
            QVERIFY(held.lock);
            window.picker.answers = {Q(report)};
            const ModalSeen refused =
                RunExpectingModal([&] { window.Child<QAction>("openReportAction")->trigger(); });
            // The words plinvar-cli uses for the same refusal.
            QCOMPARE(refused.text, Q(ReportKeptMessage(report, getpid())));
            QVERIFY(
                refused.text.contains(Q(": wait for it to end, or choose another report file")));
        }
        ReportEntry current = failed;
        current.outcome = "current";
        const std::string inventory = m_dir.File("inventory.csv");
        QCOMPARE(WriteReportFile(inventory, {current}), std::nullopt);
        window.picker.answers = {Q(inventory)};
        const ModalSeen unusable =
            RunExpectingModal([&] { window.Child<QAction>("openReportAction")->trigger(); });
        QVERIFY2(unusable.text.startsWith(
                     Q("Cannot use the report " + inventory + ": it is an inventory (--check)")),
                 qPrintable(unusable.text));
        QCOMPARE(window.Cell(1, COLUMN_PROGRESS), QString());
        QVERIFY(!window.Child<QAction>("retryAction")->isEnabled());
    }

    // The line under the buttons names only what differs from the defaults, in the CLI's
    // units; what is kept in the settings file is read back only within the CLI's ranges.
    void campaignSettingsLineAndStore() {
        struct Case {
            CampaignSettings settings;
            const char* line;
        };
        CampaignSettings all;
        all.policy.parallel = 2;
        all.policy.deviceTimeout = 10min;
        all.policy.expectVersion = "2.4";
        all.policy.skipCurrent = true;
        all.policy.maxFailures = 5;
        all.policy.transfer.blockSize = 1428;
        CampaignSettings some;
        some.policy.expectVersion = "2.4";
        some.policy.maxFailures = 1;
        some.policy.deviceTimeout = 90s;
        some.policy.transfer.windowSize = 16;
        const Case cases[] = {
            {CampaignSettings{}, "One device at a time, plain TFTP"},
            {all,
             "2 at a time \u00b7 limit 10m \u00b7 expect 2.4, skip current \u00b7 stop "
             "after 5 failures \u00b7 blksize 1428"},
            {some, "limit 90s \u00b7 expect 2.4 \u00b7 stop after 1 failure \u00b7 windowsize 16"},
        };
        for (const Case& c : cases) {
            QCOMPARE(Q(CampaignSettingsLine(c.settings)), Q(c.line));
            QVERIFY(IsValid(c.settings));
            TempSettings kept;
            SaveCampaignSettings(kept.store, c.settings);
            QVERIFY(LoadCampaignSettings(kept.store) == c.settings);
        }

        // A hand-edited file: every value out of its range reads as the default.
        TempSettings edited;
        edited.store.setValue(Q("campaign/parallel"), 257);
        edited.store.setValue(Q("campaign/deviceTimeoutMs"), 86'400'001LL);
        edited.store.setValue(Q("campaign/maxFailures"), 0);
        edited.store.setValue(Q("campaign/skipCurrent"), true);          // without a version
        edited.store.setValue(Q("campaign/expectVersion"), Q("2.4\n"));  // no answer matches
        edited.store.setValue(Q("campaign/blockSize"), 7);
        edited.store.setValue(Q("campaign/windowSize"), Q("many"));
        QVERIFY(LoadCampaignSettings(edited.store) == CampaignSettings{});
        edited.store.setValue(Q("campaign/parallel"), 256);
        edited.store.setValue(Q("campaign/deviceTimeoutMs"), 86'400'000LL);
        edited.store.setValue(Q("campaign/blockSize"), 65464);
        const CampaignSettings highest = LoadCampaignSettings(edited.store);
        QCOMPARE(highest.policy.parallel, 256);
        QCOMPARE(highest.policy.deviceTimeout, std::optional<std::chrono::milliseconds>(24h));
        QCOMPARE(highest.policy.transfer.blockSize, std::optional<int>(65464));
        QVERIFY(!highest.policy.skipCurrent);
    }

    // Chosen in the dialog, shown under the buttons, kept for the next window; a time limit
    // the run cannot take is refused in the CLI's words, and Cancel changes nothing.
    void campaignSettingsAreChosenShownAndKept() {
        auto window = std::make_unique<Window>();
        auto* line = window->Child<QLabel>("campaignLine");
        // The settings, then how long a device that never comes back may hold its place with
        // them.
        const auto shown = [&window](const char* settings) {
            return Q(settings) + Q(" \u00b7 ") +
                   Q(LongestWaitText(window->dialog->Controller().LongestWaitNow()));
        };
        QCOMPARE(line->text(), shown("One device at a time, plain TFTP"));

        const SettingsSeen refused = ChooseSettings(*window->dialog, [](QWidget& d) {
            Field<QLineEdit>(d, "timeLimitField")->setText(Q("25h"));
        });
        QVERIFY(!refused.okEnabled);
        QCOMPARE(refused.problem, Q("The time limit takes a duration such as 90s, 10m or 2h, up "
                                    "to 24h, not '25h'"));
        QCOMPARE(line->text(), shown("One device at a time, plain TFTP"));
        // Answers lose their line feeds: a version with one would fail every device it wrote.
        const SettingsSeen unmatchable = ChooseSettings(*window->dialog, [](QWidget& d) {
            Field<QLineEdit>(d, "expectVersionField")->setText(Q("2.4\n"));
        });
        QVERIFY(!unmatchable.okEnabled);
        QCOMPARE(unmatchable.problem,
                 Q("The expected version holds a line feed or another control character, which "
                   "no device's answer can match"));
        QCOMPARE(line->text(), shown("One device at a time, plain TFTP"));

        const SettingsSeen chosen = ChooseSettings(*window->dialog, [](QWidget& d) {
            QVERIFY(!Field<QCheckBox>(d, "skipCurrentBox")->isEnabled());  // no version yet
            Field<QSpinBox>(d, "parallelSpin")->setValue(2);
            Field<QLineEdit>(d, "timeLimitField")->setText(Q("10m"));
            Field<QLineEdit>(d, "expectVersionField")->setText(Q("2.4"));
            QVERIFY(Field<QCheckBox>(d, "skipCurrentBox")->isEnabled());
            Field<QCheckBox>(d, "skipCurrentBox")->setChecked(true);
            Field<QSpinBox>(d, "maxFailuresSpin")->setValue(5);
            Field<QSpinBox>(d, "blockSizeSpin")->setValue(1428);
        });
        QVERIFY(chosen.okEnabled);
        QCOMPARE(chosen.problem, QString());
        const QString expected =
            Q("2 at a time \u00b7 limit 10m \u00b7 expect 2.4, skip current "
              "\u00b7 stop after 5 failures \u00b7 blksize 1428 \u00b7 longest wait per device "
              "10 min 0 s");
        QCOMPARE(line->text(), expected);
        QVERIFY2(line->toolTip().contains(Q("The time limit per device ends it after 10 min 0 s")),
                 qPrintable(line->toolTip()));
        QCOMPARE(window->dialog->Controller().Campaign().policy.parallel, 2);

        // Cancel keeps what was chosen, whatever the fields held.
        ChooseSettings(
            *window->dialog, [](QWidget& d) { Field<QSpinBox>(d, "parallelSpin")->setValue(7); },
            false);
        QCOMPARE(line->text(), expected);

        // The next window starts with them; Restore Defaults brings back one at a time.
        window->dialog.reset();
        window->Open({});
        line = window->Child<QLabel>("campaignLine");
        QCOMPARE(line->text(), expected);
        ChooseSettings(*window->dialog, [](QWidget& d) {
            d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::RestoreDefaults)->click();
        });
        QCOMPARE(line->text(), shown("One device at a time, plain TFTP"));
        QVERIFY(window->dialog->Controller().Campaign() == CampaignSettings{});
    }

    // The credentials file is picked in the campaign settings, refused in the CLI's words
    // unless it is the user's own with mode 0600, kept as a path only; the list's profile
    // lines are then read, and no passphrase is shown anywhere.
    void credentialsFileIsPickedAndItsProfilesRead() {
        const std::string credentials = m_dir.File("fleet.conf");
        QVERIFY(WriteFile(credentials,
                          "default = core\n[core]\nuser = ops\nauth = SHA-256\n"
                          "auth-passphrase = authpass-window\nprivacy = AES-128\n"
                          "privacy-passphrase = privpass-window\n"
                          "upload-password = upload-window\n"));
        QVERIFY(::chmod(credentials.c_str(), 0644) == 0);
        QVERIFY(WriteFile(m_dir.File("profiled.dlst"),
                          "127.0.4.41:Core 1:@core\n127.0.4.42:Core 2:@\n"));
        Window window;
        window.Load(m_dir.File("profiled.dlst"), m_dir.File("image.bin"));
        // Without a credentials file the profile lines give no device, and the window says why.
        QCOMPARE(window.View()->model()->rowCount(), 0);

        const SettingsSeen open = ChooseSettings(*window.dialog, [&](QWidget& d) {
            Field<QLineEdit>(d, "credentialsField")->setText(QString::fromStdString(credentials));
        });
        QVERIFY(!open.okEnabled);
        QVERIFY2(
            open.problem.startsWith(Q("Cannot use the credentials file " + credentials + ": ")) &&
                open.problem.contains(Q("0600")),
            qPrintable(open.problem));

        QVERIFY(::chmod(credentials.c_str(), 0600) == 0);
        const SettingsSeen chosen = ChooseSettings(*window.dialog, [&](QWidget& d) {
            Field<QLineEdit>(d, "credentialsField")->setText(QString::fromStdString(credentials));
        });
        QVERIFY(chosen.okEnabled);
        // Only the file's name, then the line's usual end.
        QCOMPARE(window.Child<QLabel>("campaignLine")->text().section(Q(" \u00b7 "), 0, 0),
                 Q("credentials fleet.conf"));
        // The list was read again with the file: both lines are devices now.
        QCOMPARE(window.View()->model()->rowCount(), 2);
        QCOMPARE(window.Cell(1, COLUMN_DESCRIPTION), Q("Core 2"));
        QVERIFY(window.Child<QLabel>("loadStatus")->isHidden());

        // Kept as a path: the settings file names it and holds none of its secrets.
        window.settings.store.sync();
        const std::string kept = ReadFile(window.settings.dir.File("plinvar.conf"));
        QVERIFY(kept.find("fleet.conf") != std::string::npos);
        // Not one text of the window or of the dialog shows a passphrase.
        std::string shown;
        for (const QWidget* widget : window.dialog->findChildren<QWidget*>()) {
            shown += widget->toolTip().toStdString();
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                shown += label->text().toStdString();
            }
        }
        for (const std::string& text : {kept, shown}) {
            for (const char* secret : {"authpass-window", "privpass-window", "upload-window"}) {
                QVERIFY2(text.find(secret) == std::string::npos, secret);
            }
        }

        // Gone by the next load: the list note says so and the profile lines wait for it.
        QVERIFY(::unlink(credentials.c_str()) == 0);
        window.Load(m_dir.File("profiled.dlst"), m_dir.File("image.bin"));
        QCOMPARE(window.View()->model()->rowCount(), 0);
        auto* note = window.Child<QLabel>("loadStatus");
        QVERIFY2(note->text().startsWith(Q("Cannot use the credentials file ")),
                 qPrintable(note->text()));
    }

    // Three devices two at a time: two rows progress at once, each redrawn on its own, the
    // third waits its turn; the TFTP options reach the run's services; the run leaves its
    // report in the history.
    void severalRowsProgressAtOnceAndTheRunIsKept() {
        TempDir state;
        const ScopedEnvironment stateHome("XDG_STATE_HOME", QByteArray(state.Path().c_str()));
        Window window;
        ChooseSettings(*window.dialog, [](QWidget& d) {
            Field<QSpinBox>(d, "parallelSpin")->setValue(2);
            Field<QSpinBox>(d, "blockSizeSpin")->setValue(1428);
            Field<QSpinBox>(d, "windowSizeSpin")->setValue(16);
        });
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        window.network.blockAt = BlockAt::Upload;  // every upload waits half-way
        QAbstractItemModel* model = window.View()->model();
        // A row in its upload, as the table draws it.
        auto inFlight = [model](int row) {
            return model->index(row, COLUMN_PROGRESS).data().toString() ==
                       Q("Upload firmware 50%") &&
                   model->index(row, COLUMN_PROGRESS)
                           .data(DeviceTableModel::ProgressPercentRole)
                           .toInt() == 50;
        };
        window.Child<QPushButton>("startStopButton")->click();
        QVERIFY(QTest::qWaitFor([&] { return inFlight(0) && inFlight(1); }, 10000));
        QVERIFY(!inFlight(2));
        // Without echo (the fake network has none) the count is the first line of the tip.
        QCOMPARE(window.Child<QLabel>("runStatus")->toolTip().section(QLatin1Char('\n'), 0, 0),
                 Q("Upgrading 2 at a time: 2 of 3 devices taken up ... \u00b7 "
                   "2 in flight, 1 waiting"));
        // The run's record follows it: a kill now would leave it saying so.
        const std::string folder = state.Path() + "/plinvar/runs";
        // One record, and beside it its lock while the run keeps it.
        auto record = [&folder] {
            std::vector<std::string> names = FolderNames(folder);
            std::erase_if(names, [](const std::string& name) { return !name.ends_with(".json"); });
            return names.size() == 1 ? folder + "/" + names[0] : std::string();
        };
        auto outcomes = [&record] {
            std::vector<std::string> codes;
            for (const ReportEntry& entry : ReadReportFile(record()).entries) {
                codes.push_back(entry.outcome);
            }
            return codes;
        };
        QVERIFY(!record().empty());
        QVERIFY(ReadFile(record()).find("\"complete\":false") != std::string::npos);
        QVERIFY(outcomes() ==
                (std::vector<std::string>{"in_progress", "in_progress", "not_started"}));
        // A run keeps the settings it started with.
        QVERIFY(!window.Child<QAction>("settingsAction")->isEnabled());
        QCOMPARE(window.Cell(2, COLUMN_PROGRESS), Q("Waiting for its turn"));

        // The first done, the third is taken up while the second still waits.
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        window.network.Release("127.0.4.31");
        QVERIFY(QTest::qWaitFor(
            [&] { return window.Cell(0, COLUMN_PROGRESS) == Q("Upgrade complete") && inFlight(2); },
            10000));
        QVERIFY(inFlight(1));
        QVERIFY(outcomes() == (std::vector<std::string>{"upgraded", "in_progress", "in_progress"}));
        for (const QList<QVariant>& change : changes) {
            QCOMPARE(change.at(0).value<QModelIndex>().row(),
                     change.at(1).value<QModelIndex>().row());
        }
        window.network.Release();
        QVERIFY(QTest::qWaitFor([&] { return !window.dialog->IsRunning(); }, 10000));
        QCoreApplication::processEvents();
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(window.Cell(row, COLUMN_PROGRESS), Q("Upgrade complete"));
        }
        QVERIFY(window.Child<QAction>("settingsAction")->isEnabled());
        QCOMPARE(window.network.MostUploadsInFlight(), 2);
        // Every upload of the run asked for the campaign's TFTP options.
        QCOMPARE(window.network.Uploads().size(), std::size_t{3});
        for (const UploadRecord& upload : window.network.Uploads()) {
            const TransferOptions& options = upload.options;
            QCOMPARE(options.blockSize, std::optional<int>(1428));
            QCOMPARE(options.windowSize, std::optional<int>(16));
            QVERIFY(!options.sendSize);
        }

        // The run's report, as the export has it, in a private file of its own.
        const std::vector<std::string> names = FolderNames(folder);
        QCOMPARE(names.size(), std::size_t{1});
        QVERIFY2(QRegularExpression(Q("^\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ\\.json$"))
                     .match(Q(names[0]))
                     .hasMatch(),
                 names[0].c_str());
        const std::string path = folder + "/" + names[0];
        QCOMPARE(std::filesystem::status(path).permissions(),
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        QCOMPARE(window.dialog->Controller().History().path, path);
        const LoadedReport kept = ReadReportFile(path);
        QCOMPARE(Q(kept.error), QString());
        QVERIFY(kept.entries == window.dialog->ResultEntries());
        QVERIFY(ReadFile(path).find("\"complete\":true,\"exit_status\":0") != std::string::npos);
        QVERIFY(!window.Status().contains(Q("history")));
    }

    // A first wave that falls short leaves the others untaken; the history says why of each,
    // as the window's results do.
    void historyOfAHaltedRunSaysWhyTheRestWereLeft() {
        TempDir state;
        const ScopedEnvironment stateHome("XDG_STATE_HOME", QByteArray(state.Path().c_str()));
        Window window;
        ChooseSettings(*window.dialog,
                       [](QWidget& d) { Field<QLineEdit>(d, "wavesField")->setText(Q("1")); });
        window.Refuse("127.0.4.31");
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());

        QVERIFY(window.UploadedTo() == std::vector<std::string>{"127.0.4.31"});
        const LoadedReport kept = ReadReportFile(window.dialog->Controller().History().path);
        QCOMPARE(Q(kept.error), QString());
        QCOMPARE(kept.entries.size(), std::size_t{3});
        for (const std::size_t row : {std::size_t{1}, std::size_t{2}}) {
            QCOMPARE(Q(kept.entries[row].outcome), Q("not_started"));
            QCOMPARE(Q(kept.entries[row].reason),
                     Q("wave 1 fell short of its success threshold of 100%"));
        }
        QVERIFY(kept.entries == window.dialog->ResultEntries());
    }

    // A record that cannot be kept is told on the status line, with the reason in its tip, and
    // the run's summary is unchanged; a window asked to keep none writes none.
    void historyThatCannotBeKeptIsToldAndCanBeTurnedOff() {
        TempDir state;
        QVERIFY(WriteFile(state.File("file"), ""));
        {
            const ScopedEnvironment stateHome("XDG_STATE_HOME",
                                              QByteArray(state.File("file").c_str()));
            Window window;
            window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
            QVERIFY(window.Run());
            QVERIFY2(QRegularExpression(
                         Q("^3 devices in \\d+ s: 3 upgraded \\(not kept in the history\\)$"))
                         .match(window.Status())
                         .hasMatch(),
                     qPrintable(window.Status()));
            const QString tip = window.Child<QLabel>("runStatus")->toolTip();
            QVERIFY2(tip.endsWith(Q("\nThis run is not kept in the history: ") +
                                  Q(state.File("file")) + Q("/plinvar: Not a directory")),
                     qPrintable(tip));
        }
        const ScopedEnvironment stateHome("XDG_STATE_HOME", QByteArray(state.Path().c_str()));
        Window window(false);
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        QVERIFY(FolderNames(state.Path() + "/plinvar/runs").empty());
        QVERIFY(!window.Status().contains(Q("history")));
    }

    // The retry names what it is about to run and runs nothing unless told to; with an
    // expected version and skip-current, a device now on it is left untouched, as plinvar-cli
    // leaves it.
    void retryAsksAndHonoursSkipCurrent() {
        Window window;
        window.Refuse("127.0.4.32");
        window.Silence("127.0.4.33");
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        const std::size_t asked = window.network.Queried().size();

        auto* retry = window.Child<QAction>("retryAction");
        const ModalSeen declined =
            RunExpectingModal([retry] { retry->trigger(); }, QMessageBox::Cancel);
        QVERIFY(declined.seen);
        QCOMPARE(declined.text, Q("Retry 2 devices: 1 not verified, 1 failed?"));
        QCOMPARE(declined.icon, static_cast<int>(QMessageBox::Question));
        QVERIFY(!window.dialog->IsRunning());
        QCOMPARE(window.network.Queried().size(), asked);

        // .33 took the image in the first run (unverified) and answers now, on the version
        // the campaign expects: it is current and is not written again.
        ChooseSettings(*window.dialog, [](QWidget& d) {
            Field<QLineEdit>(d, "expectVersionField")->setText(Q("127.0.4.33-new"));
            Field<QCheckBox>(d, "skipCurrentBox")->setChecked(true);
        });
        window.network.devices.clear();
        const std::size_t uploadsBefore = window.UploadedTo().size();
        QVERIFY(window.Run(retry));
        QVERIFY(window.asked.seen);
        QCOMPARE(window.asked.text, Q("Retry 2 devices: 1 not verified, 1 failed?"));
        const std::vector<ReportEntry> entries = window.dialog->ResultEntries();
        QCOMPARE(Q(entries[0].outcome), Q("upgraded"));  // not run again
        // Written, and then not on the expected version.
        QCOMPARE(Q(entries[1].outcome), Q("failed"));
        QCOMPARE(Q(entries[1].failure), Q("unexpected_version"));
        QCOMPARE(Q(entries[2].outcome), Q("already_current"));
        // The retry's summary, then the campaign's: every listed device, not only the two.
        QVERIFY2(
            QRegularExpression(Q("^2 devices in \\d+ s: 1 already current, 1 failed \u00b7 all 3: "
                                 "1 upgraded, 1 already current, 1 failed$"))
                .match(window.Status())
                .hasMatch(),
            qPrintable(window.Status()));
        const std::vector<std::string> uploads = window.UploadedTo();
        QCOMPARE(std::vector<std::string>(
                     uploads.begin() + static_cast<std::ptrdiff_t>(uploadsBefore), uploads.end()),
                 std::vector<std::string>{"127.0.4.32"});
    }

    // An expected version belongs to the image it was set for: with another image, Start
    // asks, and runs nothing, keeps the version for the new image, or drops it, as answered.
    void expectedVersionStaysWithItsImage() {
        QVERIFY(WriteFile(m_dir.File("other.bin"), std::string(4096, 'v')));
        Window window;
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        ChooseSettings(*window.dialog, [](QWidget& d) {
            Field<QLineEdit>(d, "expectVersionField")->setText(Q("2.4.0"));
            Field<QCheckBox>(d, "skipCurrentBox")->setChecked(true);
        });
        QCOMPARE(Q(window.dialog->Controller().Campaign().expectedForSha256), Q(kImageSha256));
        // Kept with the settings, image and all.
        QCOMPARE(Q(LoadCampaignSettings(window.settings.store).expectedForName), Q("image.bin"));

        window.picker.answers = {Q(m_dir.File("other.bin"))};
        window.Child<QPushButton>("firmwareButton")->click();
        auto start = [&](int answer) {
            return RunExpectingModal([&] { window.Child<QPushButton>("startStopButton")->click(); },
                                     answer);
        };
        const ModalSeen cancelled = start(QMessageBox::Cancel);
        QCOMPARE(cancelled.text, Q("Expect version 2.4.0 after writing other.bin?"));
        QVERIFY2(
            cancelled.informative.contains(Q("was set for image.bin (SHA-256 1d1801f753cc...)")),
            qPrintable(cancelled.informative));
        QVERIFY(cancelled.buttonTexts.contains(Q("Expect 2.4.0")));
        QVERIFY(cancelled.buttonTexts.contains(Q("Run without it")));
        QVERIFY(!window.dialog->IsRunning());
        QVERIFY(window.network.Queried().empty());

        // Dropped: the run expects nothing, and neither do later sessions.
        const ModalSeen dropped = start(QMessageBox::No);
        QVERIFY(dropped.seen);
        QVERIFY(QTest::qWaitFor([&] { return !window.dialog->IsRunning(); }, 10000));
        QCoreApplication::processEvents();
        const std::vector<ReportEntry> entries = window.dialog->ResultEntries();
        QCOMPARE(entries.size(), std::size_t{3});
        for (const ReportEntry& entry : entries) {
            QCOMPARE(Q(entry.outcome), Q("upgraded"));
        }
        QVERIFY(!window.dialog->Controller().Campaign().policy.expectVersion);
        QVERIFY(!LoadCampaignSettings(window.settings.store).policy.expectVersion);

        // Kept for the new image: asked once, then no more for it.
        ChooseSettings(*window.dialog, [](QWidget& d) {
            Field<QLineEdit>(d, "expectVersionField")->setText(Q("127.0.4.31-new"));
        });
        window.picker.answers = {Q(m_dir.File("image.bin")), Q(m_dir.File("kept.csv"))};
        window.Child<QPushButton>("firmwareButton")->click();
        QVERIFY(window.dialog->ExportResults());  // so that only the version is asked about
        QVERIFY(start(QMessageBox::Yes).seen);
        QVERIFY(QTest::qWaitFor([&] { return !window.dialog->IsRunning(); }, 10000));
        QCOMPARE(Q(window.dialog->Controller().Campaign().expectedForSha256), Q(kImageSha256));
    }

    // A block size the image cannot be sent with: Start is refused before any device, with
    // the reason beside the table and on the button, as plinvar-cli refuses it.
    void imageTooLargeForTheBlockSizeIsRefusedBeforeAnyDevice() {
        // Block numbers stay within 32,767: blocks of 8 bytes carry at most 262,135.
        QVERIFY(WriteFile(m_dir.File("large.bin"), std::string(262'136, 'z')));
        Window window;
        window.Load(m_dir.File("three.dlst"), m_dir.File("large.bin"));
        auto* start = window.Child<QPushButton>("startStopButton");
        QVERIFY(start->isEnabled());
        ChooseSettings(*window.dialog,
                       [](QWidget& d) { Field<QSpinBox>(d, "blockSizeSpin")->setValue(8); });
        const QString why =
            Q("The firmware file cannot be used: 262136 bytes; with block size 8 a firmware "
              "image has at most 262135 bytes.");
        QVERIFY(!start->isEnabled());
        QCOMPARE(start->toolTip(), why);
        auto* note = window.Child<QLabel>("loadStatus");
        QVERIFY(!note->isHidden());
        QVERIFY2(note->text().startsWith(why), qPrintable(note->text()));
        const ModalSeen refused = RunExpectingModal([&] { window.dialog->StartStop(); });
        QCOMPARE(refused.text, why);
        QVERIFY(window.network.Queried().empty());

        // A block size that carries it: Start again.
        ChooseSettings(*window.dialog,
                       [](QWidget& d) { Field<QSpinBox>(d, "blockSizeSpin")->setValue(9); });
        QVERIFY(start->isEnabled());
        QVERIFY(!note->text().contains(Q("firmware")));
    }

    // A run that stopped taking up devices at its failure cap says so, as plinvar-cli does.
    void failureCapIsToldOnTheSummary() {
        Window window;
        ChooseSettings(*window.dialog,
                       [](QWidget& d) { Field<QSpinBox>(d, "maxFailuresSpin")->setValue(1); });
        window.Refuse("127.0.4.31");
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        QVERIFY2(QRegularExpression(Q("^3 devices in \\d+ s: 1 failed, 2 not started; stopped "
                                      "taking up devices after 1 failure$"))
                     .match(window.Status())
                     .hasMatch(),
                 qPrintable(window.Status()));
    }

    // The note above the table gives way to the run's line, so a list that lost lines says
    // so again in the summary, with each line in its tip: its device may never have been run.
    void skippedLinesAreToldInTheSummary() {
        QVERIFY(WriteFile(m_dir.File("typo.dlst"),
                          "127.0.4.31:A:public:pw\n127.0.4.32:B:public:pw\n# spare\n"
                          "127.0.4.300:typo:public3:secret3\n127.0.4.33:C:public:pw\n"));
        Window window;
        window.Load(m_dir.File("typo.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        QVERIFY2(QRegularExpression(Q("^3 devices in \\d+ s: 3 upgraded; 1 line of the device "
                                      "list was skipped$"))
                     .match(window.Status())
                     .hasMatch(),
                 qPrintable(window.Status()));
        const QString tip = window.Child<QLabel>("runStatus")->toolTip();
        QVERIFY2(tip.endsWith(Q("\nLine 4: a number in the address is larger than 255")),
                 qPrintable(tip));
        QVERIFY(!tip.contains(Q("secret3")));
        QCOMPARE(window.dialog->Controller().RunSkippedLines().size(), std::size_t{1});

        // A list without such lines runs without the note. The first run's results are in no
        // file yet, so Start asks first; the test says yes.
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        RunExpectingModal([&] { window.Child<QPushButton>("startStopButton")->click(); },
                          QMessageBox::Yes);
        QVERIFY(QTest::qWaitFor(
            [&] { return !window.dialog->IsRunning() && window.Status().contains(Q(":")); },
            20000));
        QCoreApplication::processEvents();
        QVERIFY2(!window.Status().contains(Q("skipped")), qPrintable(window.Status()));
    }

    // A device the list no longer holds has no credentials: the question counts only the
    // devices the retry can run.
    void retryCountsOnlyListedDevices() {
        QVERIFY(WriteFile(m_dir.File("two.dlst"),
                          "127.0.4.31:=Rack 1:public:pw\n127.0.4.32:Edge:public:s3cret-pw\n"));
        Window window;
        window.Refuse("127.0.4.32");
        window.Silence("127.0.4.33");
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        window.picker.answers = {Q(m_dir.File("two.dlst"))};
        window.Child<QPushButton>("deviceListButton")->click();
        auto* retry = window.Child<QAction>("retryAction");
        const ModalSeen asked =
            RunExpectingModal([retry] { retry->trigger(); }, QMessageBox::Cancel);
        QCOMPARE(asked.text, Q("Retry 1 device: 1 failed?"));
    }

    // A wait says how long it has lasted, by the run's clock, and its cell is redrawn once a
    // second while the run goes; a run without echo says so on its status line, as the run
    // found it rather than as the system was asked before.
    void waitingRowShowsTheTimeSpent() {
        FakeClock clock;
        clock.HoldPauses();  // the restart wait holds until Stop
        Window window(clock);
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        auto* model = window.View()->model();
        QSignalSpy redrawn(model, &QAbstractItemModel::dataChanged);
        window.Child<QPushButton>("startStopButton")->click();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Without echo: the fixed 3 min, then 20 queries of 30 s with 2 s pauses.
                return window.Cell(0, COLUMN_PROGRESS) ==
                       Q(kStageRestarting) + Q(" 0 s, up to 13 min 40 s left");
            },
            5000));
        QCOMPARE(window.Status(), Q(kStatusNoEcho));
        QVERIFY2(window.Child<QLabel>("campaignLine")
                     ->text()
                     .endsWith(Q("longest wait per device 13 min 40 s")),
                 qPrintable(window.Child<QLabel>("campaignLine")->text()));
        QCOMPARE(
            window.Child<QLabel>("runStatus")->toolTip(),
            Q("Upgrading device 1 of 3 ... \u00b7 1 in flight, 2 waiting\n") + Q(kStatusNoEcho));

        clock.Advance(42'900ms);
        redrawn.clear();
        QTest::qWait(1100);
        const auto progressRedrawn = [&] {
            return std::count_if(redrawn.begin(), redrawn.end(), [](const QList<QVariant>& args) {
                const auto from = args.at(0).value<QModelIndex>();
                return from.row() == 0 && from.column() <= COLUMN_PROGRESS &&
                       args.at(1).value<QModelIndex>().column() >= COLUMN_PROGRESS;
            });
        };
        QVERIFY(progressRedrawn() >= 1);
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q("Upgrade ... 42 s, up to 12 min 58 s left"));
        // The fixed caption's tip says plainly what the row waits for.
        QCOMPARE(window.View()->model()->index(0, COLUMN_PROGRESS).data(Qt::ToolTipRole).toString(),
                 Q("Upgrade ... 42 s, up to 12 min 58 s left: image sent; waiting for the device "
                   "to restart (ICMP echo)"));
        clock.Advance(28s);
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS),
                 Q("Upgrade ... 1 min 10 s, up to 12 min 30 s left"));
        QCOMPARE(window.Cell(1, COLUMN_PROGRESS), Q("Waiting for its turn"));

        window.Child<QPushButton>("startStopButton")->click();
        QVERIFY(QTest::qWaitFor([&] { return !window.dialog->IsRunning(); }, 5000));
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q(kStageStoppedAfterUpload));
        redrawn.clear();
        QTest::qWait(1100);
        QCOMPARE(progressRedrawn(), 0);  // nothing waits any more
        clock.ReleasePauses();
    }

    // The run's current row is scrolled into view, down to the last of a long list.
    void tableKeepsTheCurrentDeviceInView() {
        std::string list;
        for (int i = 0; i < 40; ++i) {
            list += "127.0.4." + std::to_string(100 + i) + ":device " + std::to_string(i) +
                    ":public:pw\n";
        }
        QVERIFY(WriteFile(m_dir.File("forty.dlst"), list));
        Window window;
        window.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.dialog.get()));
        window.Load(m_dir.File("forty.dlst"), m_dir.File("image.bin"));
        DeviceTableView* view = window.View();
        auto shown = [view](int row) {
            return view->viewport()->rect().intersects(
                view->visualRect(view->model()->index(row, COLUMN_ADDRESS)));
        };
        QVERIFY(shown(0));
        QVERIFY(!shown(39));
        QVERIFY(window.Run());
        QVERIFY(shown(39));
        QVERIFY(!shown(0));
    }

private:
    TempDir m_dir;
};

QTEST_MAIN(WindowResultsTest)
#include "WindowResultsTest.moc"
