// A short real run from the window, against real peers on the window tests' loopback
// addresses: Debian's snmpd and in.tftpd.
#include <unistd.h>

#include <QIcon>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "AppTestSupport.h"
#include "app/CPlinvarDlg.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableView.h"
#include "fakes/ChildProcess.h"
#include "fakes/SnmpdFixture.h"
#include "fakes/TftpdFixture.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/DeviceLocks.h"
#include "run/NetworkDeviceServices.h"

using namespace plinvar;
using namespace plinvar::test;
using namespace std::chrono_literals;

namespace {}  // namespace

class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!RunningAsRoot()) {
            QSKIP("the real peers need root for ports 69 and 161");
        }
        if (::access("/usr/sbin/snmpd", X_OK) != 0 || ::access("/usr/sbin/in.tftpd", X_OK) != 0) {
            QSKIP("snmpd or in.tftpd is not installed");
        }
        InitSnmpLibrary();
    }

    void runShowsEachDevicesOutcome() {
        // A device that takes the upload and comes back, and one that refuses the file name.
        SnmpdFixture agent;
        QVERIFY2(agent.Start("127.0.4.1", "lab", SnmpdValue::String("1.0.3")),
                 agent.Error().c_str());
        TftpdFixture good;
        QVERIFY(good.StartAllowingOnly("127.0.4.1", "admin_secret"));
        TftpdFixture refusing;
        QVERIFY(refusing.StartAllowingOnly("127.0.4.2", "admin_other"));

        TempDir files;
        std::string image;
        for (int i = 0; i < 100 * 1024; ++i) {
            image.push_back(static_cast<char>((i * 7 + i / 512) & 0xff));
        }
        QVERIFY(WriteFile(files.File("image.bin"), image));
        QVERIFY(WriteFile(files.File("lab.dlst"),
                          "127.0.4.1:Lab switch:lab:secret\n127.0.4.2:Refuses:lab:wrong\n"));

        NetworkSettings network;
        network.query.retries = 1;
        network.query.timeout = 300ms;
        network.upload.requestWait = 1000ms;
        network.upload.blockWait = 500ms;
        RunTiming timing;
        timing.echoPause = 50ms;
        timing.echoAttempts = 5;  // loopback answers echo throughout: it never goes away
        timing.fixedRestartPause = 50ms;
        timing.responsePause = 100ms;

        QueuedPicker picker;
        picker.answers = {Q(files.File("lab.dlst").c_str()), Q(files.File("image.bin").c_str())};
        DialogServices services;
        services.picker = &picker;
        services.makeServices = MakeNetworkServices(network);
        services.timing = timing;
        CPlinvarDlg dialog(std::move(services));
        dialog.show();
        dialog.findChild<QPushButton*>(Q("deviceListButton"))->click();
        dialog.findChild<QPushButton*>(Q("firmwareButton"))->click();
        auto* view = dialog.findChild<DeviceTableView*>(Q("deviceTable"));
        QAbstractItemModel* model = view->model();
        QTRY_COMPARE(model->rowCount(), 2);

        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        QStringList shownTexts;  // what the first row's progress cell showed, change by change
        connect(model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& first, const QModelIndex& last) {
                    if (first.row() == 0 && first.column() <= COLUMN_PROGRESS &&
                        last.column() >= COLUMN_PROGRESS) {
                        shownTexts << model->index(0, COLUMN_PROGRESS).data().toString();
                    }
                });
        auto* button = dialog.findChild<QPushButton*>(Q("startStopButton"));
        button->click();
        QCOMPARE(button->text(), Q("Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning() && button->text() == Q("Start"), 60000);
        QCoreApplication::processEvents();

        auto cell = [&](int row, int column) {
            return model->index(row, column).data().toString();
        };
        QCOMPARE(cell(0, COLUMN_OLD_VERSION), Q("1.0.3"));
        QCOMPARE(cell(0, COLUMN_NEW_VERSION), Q("1.0.3"));
        QCOMPARE(cell(1, COLUMN_PROGRESS), Q("File not found"));
        QCOMPARE(cell(1, COLUMN_OLD_VERSION), Q("N/A"));
        QCOMPARE(cell(1, COLUMN_NEW_VERSION), QString());
        QCOMPARE(ReadFile(good.StoredPath("admin_secret")), image);
        // The agent kept its version: the window does not call that an upgrade, and marks a
        // failed row apart from it; a cell's whole text is in its tip.
        QCOMPARE(cell(0, COLUMN_PROGRESS), Q("Version unchanged"));
        const auto mark = [&](int row) {
            return model->index(row, COLUMN_ADDRESS).data(Qt::DecorationRole).value<QIcon>();
        };
        QVERIFY(!mark(0).isNull());
        QVERIFY(!mark(1).isNull());
        QVERIFY(mark(0).cacheKey() != mark(1).cacheKey());
        QCOMPARE(model->index(1, COLUMN_PROGRESS).data(Qt::ToolTipRole).toString(),
                 Q("File not found"));

        // The run repainted row by row and never reset the view.
        QCOMPARE(resets.count(), 0);
        QVERIFY(changes.count() > 3);
        for (const QList<QVariant>& change : changes) {
            QCOMPARE(change.at(0).value<QModelIndex>().row(),
                     change.at(1).value<QModelIndex>().row());
        }
        // The stages came one after another, each shown as it happened, the waits with the
        // time they lasted and how much of the longest wait is left.
        const qsizetype upgrading = shownTexts.indexOf(
            QRegularExpression(Q("^Upgrade \\.\\.\\. \\d+ s, up to .*\\d+ s left$")));
        const qsizetype waiting = shownTexts.indexOf(
            QRegularExpression(Q("^Wait for response \\.\\.\\. \\d+ s, up to .*\\d+ s left$")));
        const qsizetype complete = shownTexts.indexOf(Q("Version unchanged"));
        QVERIFY2(upgrading >= 0 && upgrading < waiting && waiting < complete,
                 qPrintable(shownTexts.join(Q("|"))));
        const QImage shot = dialog.grab().toImage();
        QVERIFY(!shot.isNull());
    }

    // A device that a run of another program (plinvar-cli, another window) is upgrading is
    // refused at Start, before any device, with the same words plinvar-cli gives.
    void startRefusesDevicesAnotherRunHolds() {
        TempDir files;
        QVERIFY(WriteFile(files.File("image.bin"), std::string(4096, 'x')));
        QVERIFY(WriteFile(files.File("lab.dlst"),
                          "127.0.4.5:Busy:lab:secret\n127.0.4.6:Free:lab:secret\n"));
        const DeviceAddress busy = *ParseDeviceAddress("127.0.4.5");
        LockAttempt other = TryLockFile(DeviceLocks::Here().PathOf(busy));
        QVERIFY2(other.lock.has_value(), other.error.c_str());

        QueuedPicker picker;
        picker.answers = {Q(files.File("lab.dlst").c_str()), Q(files.File("image.bin").c_str())};
        DialogServices services;
        services.picker = &picker;
        CPlinvarDlg dialog(std::move(services));
        dialog.show();
        dialog.findChild<QPushButton*>(Q("deviceListButton"))->click();
        dialog.findChild<QPushButton*>(Q("firmwareButton"))->click();
        auto* button = dialog.findChild<QPushButton*>(Q("startStopButton"));
        const ModalSeen seen = RunExpectingModal([button] { button->click(); });
        QCOMPARE(seen.text, QString::fromStdString(HeldDevicesMessage({{busy, ::getpid()}})));
        QVERIFY(!dialog.IsRunning());
        QCOMPARE(button->text(), Q("Start"));
    }
};

QTEST_MAIN(WindowRunTest)
#include "WindowRunTest.moc"
