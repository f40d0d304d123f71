// What the window tells and keeps of a run: the status line, the results export, the retry
// of the devices that did not succeed, and the current device kept in view.
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "AppTestSupport.h"
#include "app/CPlinvarDlg.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableView.h"
#include "app/RunSummary.h"
#include "app/RunTexts.h"
#include "fakes/ChildProcess.h"
#include "fakes/FakeClock.h"
#include "report/RunReport.h"

using namespace plinvar;
using namespace plinvar::test;
using namespace std::chrono_literals;

namespace {

// Devices that answer at once as a test scripts them: "<address>-old" before the upload and
// "<address>-new" after it; silent ones never answer, refusing ones reject the upload.
struct Script {
    std::mutex mutex;
    std::set<std::string> silent;
    std::set<std::string> refusing;
    std::vector<std::string> queried;  // every address asked for its version, in order
    std::set<std::string> uploaded;

    std::vector<std::string> Queried() {
        std::lock_guard lock(mutex);
        return queried;
    }
};

class ScriptedServices final : public DeviceServices {
public:
    explicit ScriptedServices(Script& script) : m_script(script) {}

    std::optional<std::string> QueryFirmwareVersion(const DeviceAddress& device, const std::string&,
                                                    const StopSignal&) override {
        const std::string& address = device.text;
        std::lock_guard lock(m_script.mutex);
        m_script.queried.push_back(address);
        if (m_script.silent.count(address) > 0) {
            return std::nullopt;
        }
        return address + (m_script.uploaded.count(address) > 0 ? "-new" : "-old");
    }
    bool OpenEchoProbe() override { return false; }
    bool EchoOnce(const DeviceAddress&, const StopSignal&) override { return false; }
    void CloseEchoProbe() override {}
    UploadOutcome Upload(std::span<const unsigned char>, const DeviceAddress& device,
                         std::string_view fileName, const UploadProgress&,
                         const StopSignal&) override {
        const std::string& address = device.text;
        std::lock_guard lock(m_script.mutex);
        if (m_script.refusing.count(address) > 0) {
            // The device names the file it was asked for, password and all.
            return {UploadResult::Rejected,
                    "Access violation, \"no\" 100% for " + std::string(fileName)};
        }
        m_script.uploaded.insert(address);
        return {UploadResult::Ok, {}};
    }

private:
    Script& m_script;
};

struct Window {
    Window() {
        DialogServices services;
        services.timing.fixedRestartPauses = 0;
        services.timing.responsePause = 0ms;
        Open(std::move(services));
    }
    // A window whose runs keep the protocol's waits on a clock of the test's, without echo.
    explicit Window(Clock& clock) {
        DialogServices services;
        services.clock = &clock;
        services.echoAllowed = [] { return false; };
        Open(std::move(services));
    }
    void Open(DialogServices services) {
        services.picker = &picker;
        services.makeServices = [this] { return std::make_unique<ScriptedServices>(script); };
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
            action->trigger();
        } else {
            Child<QPushButton>("startStopButton")->click();
        }
        const bool ended = QTest::qWaitFor(
            [&] { return !dialog->IsRunning() && Status().contains(Q(":")); }, 20000);
        QCoreApplication::processEvents();  // the table's last changes reach the view
        return ended;
    }

    QueuedPicker picker;
    Script script;
    std::unique_ptr<CPlinvarDlg> dialog;
};

// sha256sum of the test image, 2,048 times "x".
constexpr const char* kImageSha256 =
    "1d1801f753ccd9fa57966c46f360585caf83337a394a5f238d4e4e7d6005788d";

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

    void contextMenuOffersExportAndRetryOnlyWithResults() {
        Window window;
        DeviceTableView* view = window.View();
        QCOMPARE(view->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList texts;
        for (QAction* action : view->actions()) {
            texts << action->text();
        }
        QCOMPARE(texts, (QStringList{Q("Export results..."), Q("Retry failed devices"), QString(),
                                     Q("&About Plinvar...")}));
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
        window.script.refusing = {"127.0.4.32"};
        window.script.silent = {"127.0.4.33"};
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
    }

    // Retry takes exactly the devices that did not succeed, and the others keep their results.
    void retryTakesOnlyTheDevicesThatDidNotSucceed() {
        Window window;
        window.script.refusing = {"127.0.4.32"};
        window.script.silent = {"127.0.4.33"};
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        QVERIFY(window.Run());
        const auto firstRun = window.script.Queried();

        window.script.refusing.clear();  // the first retry upgrades the refusing device
        QVERIFY(window.Run(window.Child<QAction>("retryAction")));
        const auto afterRetry = window.script.Queried();
        QCOMPARE(
            std::set<std::string>(afterRetry.begin() + static_cast<std::ptrdiff_t>(firstRun.size()),
                                  afterRetry.end()),
            (std::set<std::string>{"127.0.4.32", "127.0.4.33"}));
        QVERIFY2(QRegularExpression(Q("^2 devices in \\d+ s: 1 upgraded, 1 not verified$"))
                     .match(window.Status())
                     .hasMatch(),
                 qPrintable(window.Status()));
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q("Upgrade complete"));
        QCOMPARE(window.Cell(1, COLUMN_PROGRESS), Q("Upgrade complete"));

        // Only the silent device is left.
        const std::size_t before = window.script.Queried().size();
        QVERIFY(window.Run(window.Child<QAction>("retryAction")));
        const auto all = window.script.Queried();
        QCOMPARE(
            std::set<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            std::set<std::string>{"127.0.4.33"});
        const std::vector<ReportEntry> entries = window.dialog->ResultEntries();
        QCOMPARE(Q(entries[0].outcome), Q("upgraded"));
        QCOMPARE(Q(entries[1].outcome), Q("upgraded"));
        QCOMPARE(Q(entries[2].outcome), Q("not_verified"));
    }

    // A wait says how long it has lasted, by the run's clock, and its cell is redrawn once a
    // second while the run goes; a run without echo says so on its status line.
    void waitingRowShowsTheTimeSpent() {
        FakeClock clock;
        clock.HoldPauses();  // the restart wait holds until Stop
        Window window(clock);
        window.Load(m_dir.File("three.dlst"), m_dir.File("image.bin"));
        auto* model = window.View()->model();
        QSignalSpy redrawn(model, &QAbstractItemModel::dataChanged);
        window.Child<QPushButton>("startStopButton")->click();
        QVERIFY(QTest::qWaitFor(
            [&] { return window.Cell(0, COLUMN_PROGRESS) == Q(kStageRestarting) + Q(" 0 s"); },
            5000));
        QCOMPARE(window.Status(), Q(kStatusNoEcho));
        QCOMPARE(window.Child<QLabel>("runStatus")->toolTip(),
                 Q("Upgrading device 1 of 3 ...\n") + Q(kStatusNoEcho));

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
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q("Upgrade ... 42 s"));
        clock.Advance(28s);
        QCOMPARE(window.Cell(0, COLUMN_PROGRESS), Q("Upgrade ... 1 min 10 s"));
        QCOMPARE(window.Cell(1, COLUMN_PROGRESS), QString());  // not taken up yet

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
