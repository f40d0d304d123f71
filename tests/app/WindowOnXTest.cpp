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
#include <QPushButton>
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
#include "app/CampaignSettingsDialog.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/RunTexts.h"
#include "app/WindowOptions.h"
#include "fakes/ChildProcess.h"
#include "probes/QueryFirmwareVersion.h"

using namespace plinvar;
using namespace plinvar::test;

namespace {

constexpr const char* kFirstDevice = "127.0.4.200";

// A firmware image the simulated devices take as version 2.0.0.
std::string FirmwareImageText() {
    std::string image = "PLINVAR-TEST VERSION=2.0.0 ";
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
        QVERIFY(WriteFile(m_dir.File("firmware-2.0.0.bin"), FirmwareImageText()));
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

    void cleanupTestCase() { m_devsim.Stop(); }

private:
    void ChooseTwoAtATime(CPlinvarDlg& dialog);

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
