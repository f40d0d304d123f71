// The window as an operator meets it, on a real X server: started with its two files on the
// command line, made larger, a campaign of three simulated devices two at a time, and the
// pictures the README shows. Needs root: the simulated devices serve the standard ports.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "../devsim/DevsimProcess.h"
#include "AppTestSupport.h"
#include "app/AppSettings.h"
#include "app/CPlinvarDlg.h"
#include "app/CampaignSettings.h"
#include "app/CampaignSettingsDialog.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/RunController.h"
#include "app/RunTexts.h"
#include "app/WindowOptions.h"
#include "fakes/ChildProcess.h"
#include "probes/QueryFirmwareVersion.h"
#include "report/RunReport.h"
#include "transfer/FirmwareImage.h"

using namespace plinvar;
using namespace plinvar::test;

namespace {

constexpr const char* kFirstDevice = "127.0.4.200";

// A firmware image the simulated devices take as `version`.
std::string FirmwareImageText(const std::string& version) {
    std::string image = "PLINVAR-TEST VERSION=" + version + " ";
    for (std::size_t i = 0; image.size() < 64 * 1024; ++i) {
        image += static_cast<char>('a' + i % 26);
    }
    return image;
}

// Where the pictures go: PLINVAR_SCREENSHOT_DIR (the README's, from scripts/screenshot.sh),
// else the test's own folder.
QString PictureFolder(const TempDir& dir) {
    const char* chosen = std::getenv("PLINVAR_SCREENSHOT_DIR");
    return QString::fromStdString(chosen != nullptr && *chosen != '\0' ? chosen : dir.Path());
}

}  // namespace

class WindowOnXTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (geteuid() != 0) {
            QSKIP("the simulated devices need root for ports 69 and 161");
        }
        QCOMPARE(QGuiApplication::platformName(), Q("xcb"));
        // As on a first start: settings an earlier run of this test kept (an expected version
        // tied to no image, say) would ask questions no operator of a new desktop sees.
        OpenAppSettings()->clear();
        InitSnmpLibrary();
        QVERIFY(WriteFile(m_dir.File("firmware-2.0.0.bin"), FirmwareImageText("2.0.0")));
        // What the later campaigns send: the devices of the first run are on 2.0.0 by then.
        QVERIFY(WriteFile(m_dir.File("firmware-2.1.0.bin"), FirmwareImageText("2.1.0")));
        // The third device refuses the upload password: the finished run shows a failure.
        QVERIFY(m_devsim.Start({"--count", "3", "--first", kFirstDevice, "--restart-seconds", "0.5",
                                "--fault", "2:wrong-password"},
                               m_dir.File("site.dlst"), m_dir.File("devsim.out")));
    }

    void campaignFromTheCommandLineTwoAtATime() {
        const auto given =
            ReadWindowOptions({m_dir.File("site.dlst"), m_dir.File("firmware-2.0.0.bin")});
        QCOMPARE(given.error, std::string());
        QVERIFY(given.options.has_value());
        CPlinvarDlg dialog;
        dialog.OpenFiles(given.options->firmwarePath, given.options->deviceListPath);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* start = dialog.findChild<QPushButton*>(Q("startStopButton"));
        auto* view = dialog.findChild<DeviceTableView*>(Q("deviceTable"));
        QVERIFY(start != nullptr && view != nullptr);
        QVERIFY(start->isEnabled());
        QCOMPARE(view->model()->rowCount(), 3);

        // The X server gives the window the size asked for, and the progress column the
        // width gained.
        const int progressBefore = view->horizontalHeader()->sectionSize(COLUMN_PROGRESS);
        const QSize larger = dialog.size() + QSize(296, 156);
        dialog.resize(larger);
        QTRY_COMPARE(dialog.windowHandle()->geometry().size(), larger);
        // Progress and Description share the width gained; the columns fill the table.
        QTRY_VERIFY(view->horizontalHeader()->sectionSize(COLUMN_PROGRESS) > progressBefore);
        QTRY_COMPARE(view->horizontalHeader()->length(), view->viewport()->width());

        ChooseTwoAtATime(dialog);
        if (QTest::currentTestFailed()) {
            return;
        }

        // How many rows were on their way at once, seen as the table changes.
        int mostInFlight = 0;
        const DeviceTableModel& model = dialog.Model();
        connect(view->model(), &QAbstractItemModel::dataChanged, this, [&] {
            int inFlight = 0;
            for (int row = 0; row < model.rowCount(); ++row) {
                const DeviceRow shown = model.Row(row);
                // Rows not taken up yet say so: they are not in flight.
                inFlight += !shown.mark && !shown.progressText.empty() &&
                                    shown.progressText != kRowWaitingTurn
                                ? 1
                                : 0;
            }
            mostInFlight = std::max(mostInFlight, inFlight);
        });
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(mostInFlight == 2, 30000);
        Picture(dialog, "window-x11-running.png");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), 120000);
        QCoreApplication::processEvents();
        QCOMPARE(mostInFlight, 2);

        for (int row = 0; row < 3; ++row) {
            const DeviceRow shown = model.Row(row);
            QCOMPARE(shown.oldVersion.empty(), false);
            if (row < 2) {
                QCOMPARE(shown.progressText, std::string("Upgrade complete"));
                QCOMPARE(shown.newVersion, std::string("2.0.0"));
            } else {
                QVERIFY2(shown.progressText.find("Access violation") != std::string::npos,
                         shown.progressText.c_str());
            }
        }
        Picture(dialog, "window-x11-finished.png");
        dialog.hide();
    }

    // At the default size, with every row marked, no address is cut; the status line counts the
    // campaign as it goes, a retry wave's included; a column the operator drags keeps its width
    // when the window is opened again.
    void columnsAndLiveCountsAcrossARetryWave() {
        TwoAtATimeExpectingNothing();
        int draggedTo = 0;
        {
            CPlinvarDlg dialog;
            dialog.OpenFiles(m_dir.File("firmware-2.1.0.bin"), m_dir.File("site.dlst"));
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto* view = dialog.findChild<DeviceTableView*>(Q("deviceTable"));
            auto* status = dialog.findChild<QLabel*>(Q("runStatus"));
            QStringList lines;  // every status line the run showed, in order
            connect(&dialog.Controller(), &RunController::RunStateChanged, this,
                    [&] { lines << status->text(); });
            dialog.findChild<QPushButton*>(Q("startStopButton"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), 120000);
            QCoreApplication::processEvents();
            // Two taken up at once, the third waiting, counted as the run goes.
            QVERIFY2(
                !lines.filter(QRegularExpression(Q("\u00b7 2 in flight, 1 waiting"))).isEmpty(),
                qPrintable(lines.join(Q("\n"))));
            QVERIFY2(QRegularExpression(Q("^3 devices in \\d+ s: 2 upgraded, 1 failed$"))
                         .match(status->text())
                         .hasMatch(),
                     qPrintable(status->text()));
            ExpectNoAddressCut(*view);

            // The failed device again: the counts are the campaign's, not only the wave's.
            lines.clear();
            const ModalSeen asked = RunExpectingModal(
                [&] { dialog.findChild<QAction*>(Q("retryAction"))->trigger(); }, QMessageBox::Yes);
            QCOMPARE(asked.text, Q("Retry 1 device: 1 failed?"));
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), 60000);
            QCoreApplication::processEvents();
            QVERIFY2(
                !lines.filter(QRegularExpression(Q("\u00b7 2 upgraded, 1 (in flight|waiting)")))
                     .isEmpty(),
                qPrintable(lines.join(Q("\n"))));
            QVERIFY2(QRegularExpression(
                         Q("^1 device in \\d+ s: 1 failed \u00b7 all 3: 2 upgraded, 1 failed$"))
                         .match(status->text())
                         .hasMatch(),
                     qPrintable(status->text()));

            // The operator drags the address column's right edge 40 px to the right.
            QHeaderView* header = view->horizontalHeader();
            const int before = header->sectionSize(COLUMN_ADDRESS);
            const int edge = header->sectionViewportPosition(COLUMN_ADDRESS) + before - 1;
            const QPoint from(edge, header->height() / 2);
            QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
            QTest::mouseMove(header->viewport(), from + QPoint(20, 0));
            QTest::mouseMove(header->viewport(), from + QPoint(40, 0));
            QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, from + QPoint(40, 0));
            draggedTo = header->sectionSize(COLUMN_ADDRESS);
            QVERIFY2(draggedTo > before + 30, qPrintable(QString::number(draggedTo)));
            dialog.hide();
        }
        // A new window, as after a restart of the program.
        CPlinvarDlg again;
        again.OpenFiles(m_dir.File("firmware-2.1.0.bin"), m_dir.File("site.dlst"));
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTRY_COMPARE(again.findChild<DeviceTableView*>(Q("deviceTable"))
                         ->horizontalHeader()
                         ->sectionSize(COLUMN_ADDRESS),
                     draggedTo);
        again.hide();
        OpenAppSettings()->remove(Q("columns"));
    }

    // A report read back into a new window: its rows as the report tells them, and Retry takes
    // up only the device it names as failed.
    void openReportThenRetry() {
        auto entry = [](int index, const char* outcome) {
            ReportEntry e;
            e.address = "127.0.4." + std::to_string(200 + index);
            e.outcome = outcome;
            e.reason = outcome;
            e.oldVersion = "1.0.0";
            return e;
        };
        const std::string report = m_dir.File("wave1.json");
        QCOMPARE(WriteReportFile(report,
                                 {entry(0, "upgraded"), entry(1, "upgraded"), entry(2, "failed")}),
                 std::nullopt);
        TwoAtATimeExpectingNothing();
        QueuedPicker picker;
        DialogServices services;
        services.picker = &picker;
        CPlinvarDlg dialog(std::move(services));
        dialog.OpenFiles(m_dir.File("firmware-2.1.0.bin"), m_dir.File("site.dlst"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const DeviceTableModel& model = dialog.Model();
        QCOMPARE(model.Row(2).progressText, std::string());
        picker.answers = {Q(report)};
        dialog.findChild<QAction*>(Q("openReportAction"))->trigger();
        auto* status = dialog.findChild<QLabel*>(Q("runStatus"));
        QCOMPARE(status->text(), Q("Report wave1.json: 3 devices: 2 upgraded, 1 failed"));
        QCOMPARE(model.Row(0).progressText, std::string(kStageComplete));
        QCOMPARE(model.Row(2).progressText, std::string("failed"));

        const ModalSeen asked = RunExpectingModal(
            [&] { dialog.findChild<QAction*>(Q("retryAction"))->trigger(); }, QMessageBox::Yes);
        QCOMPARE(asked.text, Q("Retry 1 device: 1 failed?"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), 60000);
        QCoreApplication::processEvents();
        // The two the report had done were left alone; the third was run (and fails again).
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(model.Row(row).progressTip,
                     std::string("upgraded (from the report wave1.json)"));
        }
        QVERIFY2(model.Row(2).progressText.find("Access violation") != std::string::npos,
                 model.Row(2).progressText.c_str());
        QVERIFY2(QRegularExpression(
                     Q("^1 device in \\d+ s: 1 failed \u00b7 all 3: 2 upgraded, 1 failed$"))
                     .match(status->text())
                     .hasMatch(),
                 qPrintable(status->text()));
        dialog.hide();
    }

    // Before flashing, against the simulated devices: Check versions fills each row with the
    // version it runs, Plan with what Start would do, and a pasted digest of another image
    // refuses Plan and Start before any device is asked.
    void checkPlanAndDigestBeforeFlashing() {
        TwoAtATimeExpectingNothing();
        CPlinvarDlg dialog;
        dialog.OpenFiles(m_dir.File("firmware-2.1.0.bin"), m_dir.File("site.dlst"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const DeviceTableModel& model = dialog.Model();
        auto* status = dialog.findChild<QLabel*>(Q("runStatus"));
        QCOMPARE(dialog.findChild<QLabel*>(Q("fileFacts"))->text().left(9), Q("3 devices"));

        dialog.findChild<QPushButton*>(Q("checkVersionsButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.Controller().IsReading(), 30000);
        QCoreApplication::processEvents();
        for (int row = 0; row < 3; ++row) {
            const DeviceRow shown = model.Row(row);
            QVERIFY2(!shown.oldVersion.empty() && shown.oldVersion != "N/A",
                     shown.oldVersion.c_str());
            QCOMPARE(shown.progressText, shown.oldVersion);
        }
        QCOMPARE(status->text(), Q("Check versions: 3 devices: 3 versions read, 0 without answer"));

        dialog.findChild<QPushButton*>(Q("planButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.Controller().IsReading(), 30000);
        QCoreApplication::processEvents();
        for (int row = 0; row < 3; ++row) {
            const DeviceRow shown = model.Row(row);
            QCOMPARE(shown.progressText, "would upgrade, reports " + shown.oldVersion);
        }
        QCOMPARE(status->text(), Q("Plan, nothing written: 3 devices: 3 would upgrade, 0 already "
                                   "current, 0 unreachable"));
        Picture(dialog, "window-x11-plan.png");

        dialog.findChild<QLineEdit*>(Q("expectedDigestField"))->setText(Q(std::string(64, 'f')));
        for (const char* button : {"planButton", "startStopButton"}) {
            const ModalSeen refused = RunExpectingModal(
                [&] { dialog.findChild<QPushButton*>(Q(button))->click(); }, QMessageBox::Ok);
            QVERIFY2(refused.text.startsWith(Q("The firmware image ")) &&
                         refused.text.endsWith(Q(", expected " + std::string(64, 'f') + ".")),
                     qPrintable(refused.text));
        }
        QVERIFY(!dialog.IsRunning());
        // Still the plan: nothing was asked or sent since.
        QCOMPARE(dialog.Controller().ShownPass(), std::optional(PassKind::Plan));
        dialog.hide();
    }

    // Thirty devices, three of which fail, ten at a time: the window at its default size
    // during the run and filling the screen after it, as the README shows it. The status line
    // counts what the devices did, and no address is cut at either size.
    void thirtyDevicesWithFailuresAtTheDefaultSizeAndMaximised() {
        DevsimProcess fleet;
        QVERIFY(fleet.Start(
            {"--count", "30", "--first", "127.0.6.1", "--restart-seconds", "0.5", "--fault",
             "7:wrong-password", "--fault", "16:error-mid-data", "--fault", "24:wrong-password"},
            m_dir.File("fleet.dlst"), m_dir.File("fleet.out")));
        CampaignSettings campaign;
        campaign.policy.parallel = 10;
        SaveCampaignSettings(*OpenAppSettings(), campaign);
        CPlinvarDlg dialog;
        dialog.OpenFiles(m_dir.File("firmware-2.0.0.bin"), m_dir.File("fleet.dlst"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* view = dialog.findChild<DeviceTableView*>(Q("deviceTable"));
        auto* status = dialog.findChild<QLabel*>(Q("runStatus"));
        QCOMPARE(view->model()->rowCount(), 30);

        dialog.findChild<QPushButton*>(Q("startStopButton"))->click();
        // A moment with devices ended, failed ones among them, and others in flight.
        QTRY_VERIFY_WITH_TIMEOUT(
            status->text().contains(Q("failed")) && status->text().contains(Q("in flight")),
            120000);
        ExpectNoAddressCut(*view, false);
        Picture(dialog, "window-x11-30-running.png");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), 300000);
        QCoreApplication::processEvents();
        QVERIFY2(QRegularExpression(Q("^30 devices in \\d+ s: 27 upgraded, 3 failed$"))
                     .match(status->text())
                     .hasMatch(),
                 qPrintable(status->text()));

        // Without a window manager to maximise it, the window takes the whole screen itself
        // (moved to its corner: what lies off the screen is never drawn).
        const QRect whole = dialog.screen()->availableGeometry();
        const QSize screen = whole.size();
        dialog.setGeometry(whole);
        QTRY_COMPARE(dialog.windowHandle()->geometry().size(), screen);
        QTRY_COMPARE(view->horizontalHeader()->length(), view->viewport()->width());
        ExpectNoAddressCut(*view);
        Picture(dialog, "window-x11-30-maximised.png");
        dialog.hide();
        OpenAppSettings()->remove(Q("columns"));
        QCOMPARE(fleet.Stop(), 0);
    }

    // One campaign of two models and a gateway of another maker: the campaign settings show
    // the models and the further image as an operator set them; the run sends each model its
    // image and the gateway nothing, and its row says what it reported.
    void imagesByModelInTheSettingsAndARun() {
        DevsimProcess fleet;
        QVERIFY(
            fleet.Start({"--count", "3", "--first", "127.0.4.210", "--restart-seconds", "0.5",
                         "--model", "1:.1.3.6.1.4.1.32473.2.2:Plinvar simulated device, model B",
                         "--model", "2:.1.3.6.1.4.1.8072.3.2.10:Linux gateway 5.10"},
                        m_dir.File("models.dlst"), m_dir.File("models.out")));
        QVERIFY(WriteFile(m_dir.File("firmware-b-7.1.bin"), FirmwareImageText("7.1")));
        CampaignSettings campaign;
        campaign.policy.parallel = 2;
        campaign.models = {".1.3.6.1.4.1.32473.2.1", "*model A"};
        campaign.imagesByModel = {{"*model B", m_dir.File("firmware-b-7.1.bin"),
                                   LoadFirmwareImage(m_dir.File("firmware-b-7.1.bin")).sha256,
                                   "7.1"}};
        SaveCampaignSettings(*OpenAppSettings(), campaign);
        CPlinvarDlg dialog;
        dialog.OpenFiles(m_dir.File("firmware-2.0.0.bin"), m_dir.File("models.dlst"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* settings =
                qobject_cast<CampaignSettingsDialog*>(QApplication::activeModalWidget());
            if (settings == nullptr || !settings->isVisible()) {
                return;
            }
            poll.stop();
            QTest::qWait(200);
            const QImage image = settings->screen()->grabWindow(settings->winId()).toImage();
            const QString path =
                QDir(PictureFolder(m_dir)).filePath(Q("window-x11-models-settings.png"));
            seen = image.save(path) && settings->Settings() == campaign;
            settings->reject();
        });
        poll.start();
        dialog.ShowCampaignSettings();
        QVERIFY(seen);

        dialog.findChild<QPushButton*>(Q("startStopButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning() && dialog.Controller().HaveResults(), 120000);
        QCoreApplication::processEvents();
        const DeviceTableModel& model = dialog.Model();
        QCOMPARE(model.Row(0).newVersion, std::string("2.0.0"));
        QCOMPARE(model.Row(1).newVersion, std::string("7.1"));
        QCOMPARE(
            model.Row(2).progressText,
            std::string(
                "Wrong model: reports .1.3.6.1.4.1.8072.3.2.10 \"Linux gateway 5.10\", which no "
                "image of this campaign is for: not flashed"));
        Picture(dialog, "window-x11-models-finished.png");
        dialog.hide();
        TwoAtATimeExpectingNothing();
        QCOMPARE(fleet.Stop(), 0);
    }

    void cleanupTestCase() { m_devsim.Stop(); }

private:
    void ChooseTwoAtATime(CPlinvarDlg& dialog);

    // The campaign settings the window starts with: two at a time, no version expected.
    static void TwoAtATimeExpectingNothing() {
        CampaignSettings campaign;
        campaign.policy.parallel = 2;
        SaveCampaignSettings(*OpenAppSettings(), campaign);
    }

    // Every address, with its mark (on every row, unless `everyRowMarked` is false: during a
    // run), fits its column: the widest cell the view's delegate asks for is within the
    // column's width.
    static void ExpectNoAddressCut(DeviceTableView& view, bool everyRowMarked = true) {
        for (int row = 0; everyRowMarked && row < view.model()->rowCount(); ++row) {
            QVERIFY(view.model()->index(row, COLUMN_ADDRESS).data(Qt::DecorationRole).isValid());
        }
        const int wanted =
            static_cast<const QAbstractItemView&>(view).sizeHintForColumn(COLUMN_ADDRESS);
        const int width = view.horizontalHeader()->sectionSize(COLUMN_ADDRESS);
        QVERIFY2(wanted <= width,
                 qPrintable(QString::number(wanted) + Q(" > ") + QString::number(width)));
    }

    // The window as the X server shows it, frame contents and all; a picture with nothing
    // drawn (a window never mapped, say) fails the test.
    void Picture(CPlinvarDlg& dialog, const char* name) {
        QCoreApplication::processEvents();
        const QImage image = dialog.screen()->grabWindow(dialog.winId()).toImage();
        QCOMPARE(image.size(), dialog.size() * dialog.devicePixelRatio());
        QVERIFY(CountInk(image, image.rect(), image.pixel(0, 0)) > image.width() * 20);
        const QString path = QDir(PictureFolder(m_dir)).filePath(QString::fromLatin1(name));
        QVERIFY2(image.save(path), qPrintable(path));
    }

    TempDir m_dir;
    DevsimProcess m_devsim;
};

// As an operator does: the campaign settings from the table's menu, two devices at once and
// the version the image brings typed in, then OK.
void WindowOnXTest::ChooseTwoAtATime(CPlinvarDlg& dialog) {
    bool chosen = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* settings = qobject_cast<CampaignSettingsDialog*>(QApplication::activeModalWidget());
        if (settings == nullptr || !settings->isVisible()) {
            return;
        }
        poll.stop();
        auto* parallel = settings->findChild<QSpinBox*>(Q("parallelSpin"));
        parallel->selectAll();
        QTest::keyClicks(parallel, Q("2"));
        // Typed over what an earlier session left there.
        auto* expected = settings->findChild<QLineEdit*>(Q("expectVersionField"));
        expected->selectAll();
        QTest::keyClicks(expected, Q("2.0.0"));
        QPushButton* ok = settings->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        chosen = ok->isEnabled();
        ok->click();
    });
    poll.start();
    dialog.findChild<QAction*>(Q("settingsAction"))->trigger();
    QVERIFY(chosen);
    const QString line = dialog.findChild<QLabel*>(Q("campaignLine"))->text();
    QVERIFY2(line.contains(Q("2 at a time")) && line.contains(Q("expect 2.0.0")), qPrintable(line));
}

QTEST_MAIN(WindowOnXTest)
#include "WindowOnXTest.moc"
