#include <sys/stat.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "AppTestSupport.h"
#include "app/CPlinvarDlg.h"
#include "app/DeviceColumns.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/DialogUnits.h"
#include "app/ProgressDelegate.h"
#include "app/RunTexts.h"
#include "fakes/ChildProcess.h"
#include "report/RunReport.h"

using namespace plinvar;
using namespace plinvar::test;

namespace {

// A window with queued pickers and a run that stalls until stopped.
struct Window {
    Window() {
        DialogServices services;
        services.picker = &picker;
        AnswerAfterAddress(network);
        network.blockAt = BlockAt::VersionQuery;
        services.makeServices = network.Factory();
        services.timing.fixedRestartPauses = 0;  // no echo here: the restart is not waited for
        services.timing.responsePause = std::chrono::milliseconds(0);
        dialog = std::make_unique<CPlinvarDlg>(std::move(services));
    }

    template <typename T>
    T* Child(const char* name) {
        return dialog->findChild<T*>(Q(name));
    }
    QLineEdit* FirmwareField() { return Child<QLineEdit>("firmwareField"); }
    QLineEdit* DeviceListField() { return Child<QLineEdit>("deviceListField"); }
    QPushButton* StartStop() { return Child<QPushButton>("startStopButton"); }
    DeviceTableView* View() { return Child<DeviceTableView>("deviceTable"); }

    // Chooses a device list through the picker and lets the view catch up.
    void LoadDevices(const QString& path) {
        picker.answers.push_back(path);
        Child<QPushButton>("deviceListButton")->click();
        QCoreApplication::processEvents();
    }
    void ChooseFirmware(const QString& path) {
        picker.answers.push_back(path);
        Child<QPushButton>("firmwareButton")->click();
    }

    QueuedPicker picker;
    FakeNetwork network;
    std::unique_ptr<CPlinvarDlg> dialog;
};

// A palette whose colours the pixel checks can tell apart.
QPalette TestPalette() {
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 200));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Dark, QColor(100, 100, 100));
    return palette;
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(WriteFile(m_dir.File("two.dlst"),
                          "# lab\n127.0.4.11:Switch A:public:pw\n127.0.4.12::public:pw\n"));
        QVERIFY(WriteFile(m_dir.File("skips.dlst"),
                          "127.0.4.11:A:public:pw\n:no address:public:pw\n127.0.4.11:B:c:p\n"
                          "too:few\n127.0.4.12:C:public:pw and more\n"));
        QVERIFY(WriteFile(m_dir.File("image.bin"), std::string(2048, 'x')));
        // Lists as an operator should keep them: only their owner may read the credentials.
        for (const char* list : {"two.dlst", "skips.dlst"}) {
            QCOMPARE(::chmod(m_dir.File(list).c_str(), 0600), 0);
        }
        // Named pipes nobody writes to: opening one to read would wait for a writer.
        QCOMPARE(::mkfifo(m_dir.File("fifo.bin").c_str(), 0600), 0);
        QCOMPARE(::mkfifo(m_dir.File("fifo.dlst").c_str(), 0600), 0);
    }

    void frameTitleColumnsAndTabOrder() {
        Window window;
        CPlinvarDlg& dialog = *window.dialog;
        QCOMPARE(dialog.windowTitle(), Q("Plinvar 1.04"));
        // The layout's size is the default; the window can be made larger, and smaller down to
        // a least size, and maximised.
        const QSize expected = DialogUnits(dialog.font()).Size(402, 231);
        QCOMPARE(dialog.size(), expected);
        QVERIFY(dialog.minimumWidth() < expected.width());
        QVERIFY(dialog.minimumHeight() < expected.height());
        QVERIFY(dialog.maximumWidth() > 4 * expected.width());
        QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!dialog.windowIcon().isNull());

        QHeaderView* header = window.View()->horizontalHeader();
        QAbstractItemModel* model = window.View()->model();
        const struct {
            const char* header;
            int width;  // 0: the spare width
            const char* tip;
        } columns[] = {{"IP address", 100, "IP address"},
                       {"Description", 200, "Description"},
                       {"Progress", 0, "Progress"},
                       {"Old version", 50, "Old version"},
                       {"New version", 50, "New version"}};
        QCOMPARE(model->columnCount(), 5);
        for (int i = 0; i < 5; ++i) {
            // The version columns say "O" and "N" where they are narrow.
            const QString shown = model->headerData(i, Qt::Horizontal).toString();
            QVERIFY2(shown == Q(columns[i].header) ||
                         (i >= COLUMN_OLD_VERSION && shown == Q(columns[i].header).left(1)),
                     qPrintable(shown));
            QCOMPARE(model->headerData(i, Qt::Horizontal, Qt::ToolTipRole).toString(),
                     Q(columns[i].tip));
            // Each column fits its header at least; what rows hold widens them.
            QVERIFY(header->sectionSize(i) >= header->fontMetrics().horizontalAdvance(shown));
            QCOMPARE(
                model->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() &
                    Qt::AlignHorizontal_Mask,
                Qt::Alignment(Qt::AlignLeft));
        }

        // The Tab key walks the controls in their order and comes round again (Start takes
        // the focus once it can be pressed).
        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));
        const char* order[] = {"firmwareField",    "deviceListField",     "firmwareButton",
                               "deviceListButton", "expectedDigestField", "checkVersionsButton",
                               "planButton",       "deviceTable",         "startStopButton",
                               "firmwareField"};
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), window.FirmwareField());
        for (std::size_t i = 1; i < std::size(order); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != nullptr);
            QCOMPARE(QApplication::focusWidget()->objectName(), Q(order[i]));
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        }
    }

    // The path fields show what was chosen and take no typing; a choice of one file keeps
    // the other.
    void pickersStoreOnlyConfirmedChoices() {
        QCOMPARE(FileChoiceFor(FileKind::Firmware).filters,
                 Q("Firmware upgrade (*.bin);;All Files (*)"));
        QCOMPARE(FileChoiceFor(FileKind::Firmware).defaultSuffix, Q("bin"));
        QCOMPARE(FileChoiceFor(FileKind::DeviceList).filters,
                 Q("Devices list (*.dlst);;All Files (*)"));
        QCOMPARE(FileChoiceFor(FileKind::DeviceList).defaultSuffix, Q("dlst"));

        Window window;
        const QString list = QString::fromStdString(m_dir.File("two.dlst"));
        const QString image = QString::fromStdString(m_dir.File("image.bin"));

        QVERIFY(window.FirmwareField()->isReadOnly());
        QVERIFY(window.DeviceListField()->isReadOnly());
        window.dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(window.dialog.get()));
        window.FirmwareField()->setFocus();
        QTest::keyClicks(window.FirmwareField(), Q("typed"));
        QCOMPARE(window.FirmwareField()->text(), QString());

        // Cancelling changes neither path nor field.
        window.picker.answers.push_back(std::nullopt);
        window.Child<QPushButton>("firmwareButton")->click();
        window.picker.answers.push_back(std::nullopt);
        window.Child<QPushButton>("deviceListButton")->click();
        QCOMPARE(window.dialog->FirmwarePath(), std::string());
        QCOMPARE(window.FirmwareField()->text(), QString());

        window.ChooseFirmware(image);
        QCOMPARE(window.dialog->FirmwarePath(), image.toStdString());
        QCOMPARE(window.FirmwareField()->text(), image);
        // A device list loaded afterwards keeps the chosen firmware.
        window.LoadDevices(list);
        QCOMPARE(window.dialog->DeviceListPath(), list.toStdString());
        QCOMPARE(window.DeviceListField()->text(), list);
        QCOMPARE(window.dialog->FirmwarePath(), image.toStdString());
        QCOMPARE(window.FirmwareField()->text(), image);
        QCOMPARE(window.View()->model()->rowCount(), 2);
        QCOMPARE(window.View()->model()->index(0, 1).data().toString(), Q("Switch A"));

        // A cancelled device list keeps the table.
        window.picker.answers.push_back(std::nullopt);
        window.Child<QPushButton>("deviceListButton")->click();
        QCoreApplication::processEvents();
        QCOMPARE(window.View()->model()->rowCount(), 2);
        QCOMPARE(window.picker.asked.back(), FileKind::DeviceList);
    }

    void skippedLinesAreReportedBesideTheTable() {
        Window window;
        auto* status = window.Child<QLabel>("loadStatus");
        window.LoadDevices(QString::fromStdString(m_dir.File("skips.dlst")));
        QCOMPARE(window.View()->model()->rowCount(), 2);
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(),
                 Q("3 lines of the device list were skipped. 1 line has a warning."));
        const QStringList notes = status->toolTip().split(QLatin1Char('\n'));
        QCOMPARE(notes.size(), 4);
        QCOMPARE(notes[0], Q("Line 2: no address"));
        QCOMPARE(notes[1], Q("Line 3: address of line 1 again; its credentials apply"));
        QVERIFY2(notes[2].startsWith(Q("Line 4: fewer than three ':'")), qPrintable(notes[2]));
        QVERIFY2(notes[3].startsWith(Q("Line 5: text after the password")), qPrintable(notes[3]));

        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        QVERIFY(status->isHidden());
        // A list other users may read is loaded, with a warning in the status line.
        const std::string open = m_dir.File("open.dlst");
        QVERIFY(WriteFile(open, ReadFile(m_dir.File("skips.dlst"))));
        QCOMPARE(::chmod(open.c_str(), 0644), 0);
        window.LoadDevices(QString::fromStdString(open));
        QCOMPARE(window.View()->model()->rowCount(), 2);
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(),
                 Q("Other users can read the device list and its credentials: chmod 600 " + open +
                   ". 3 lines of the device list were skipped. 1 line has a warning."));
        window.LoadDevices(QString::fromStdString(m_dir.File("missing.dlst")));
        QVERIFY(!status->isHidden());
        QCOMPARE(window.View()->model()->rowCount(), 0);
    }

    void startNeedsBothFiles_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("note");
        QTest::newRow("nothing") << QString() << QString() << false << QString();
        QTest::newRow("only a list") << Q("two.dlst") << QString() << false << QString();
        QTest::newRow("only firmware") << QString() << Q("image.bin") << false << QString();
        QTest::newRow("both") << Q("two.dlst") << Q("image.bin") << true << QString();
        QTest::newRow("a list without devices") << Q("missing.dlst") << Q("image.bin") << false
                                                << Q("The device list could not be read.");
        // The run would fail every device on it, so Start waits for another and says why.
        QTest::newRow("a firmware file that cannot be read")
            << Q("two.dlst") << Q("missing.bin") << false
            << Q("The firmware file cannot be used: No such file or directory.");
        // Refused at once, where the window once froze waiting for a writer.
        QTest::newRow("a FIFO as firmware")
            << Q("two.dlst") << Q("fifo.bin") << false
            << Q("The firmware file cannot be used: is a FIFO (named pipe), not a regular file.");
        QTest::newRow("a FIFO as the device list")
            << Q("fifo.dlst") << Q("image.bin") << false << Q("The device list could not be read.");
        QTest::newRow("a firmware file too short")
            << Q("two.dlst") << Q("two.dlst") << false
            << Q("The firmware file cannot be used: 58 bytes; a firmware image has at least 512 "
                 "bytes.");
    }

    void startNeedsBothFiles() {
        QFETCH(QString, list);
        QFETCH(QString, firmware);
        QFETCH(bool, enabled);
        QFETCH(QString, note);
        Window window;
        QVERIFY(!window.StartStop()->isEnabled());
        if (!list.isEmpty()) {
            window.LoadDevices(Q(m_dir.File(list.toStdString())));
        }
        if (!firmware.isEmpty()) {
            window.ChooseFirmware(Q(m_dir.File(firmware.toStdString())));
        }
        QCOMPARE(window.StartStop()->isEnabled(), enabled);
        QCOMPARE(window.StartStop()->toolTip().isEmpty(), enabled);
        auto* status = window.Child<QLabel>("loadStatus");
        QCOMPARE(status->isHidden() ? QString() : status->text(), note);
        window.StartStop()->click();
        QCOMPARE(window.dialog->IsRunning(), enabled);
    }

    void startAndStopFlipTheButtonAtOnce() {
        Window window;
        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));

        window.StartStop()->click();
        QCOMPARE(window.StartStop()->text(), Q("Stop"));  // before any event is processed
        QVERIFY(window.dialog->IsRunning());
        QTRY_VERIFY(window.network.TimesBlocked() > 0);
        // A caption posted by the run arrives later and must not undo the current state.
        QCoreApplication::processEvents();
        QCOMPARE(window.StartStop()->text(), Q("Stop"));

        window.StartStop()->click();
        QCOMPARE(window.StartStop()->text(), Q("Start"));
        QVERIFY(!window.dialog->IsRunning());
        QTRY_VERIFY(window.network.SawStop());

        // Straight into a new run: the stopped run's late "Start" must not show. The stopped
        // run's results are in no file: Start asks first.
        const int blocked = window.network.TimesBlocked();
        QVERIFY(RunExpectingModal([&] { window.StartStop()->click(); }, QMessageBox::Yes).seen);
        QCoreApplication::processEvents();
        QCOMPARE(window.StartStop()->text(), Q("Stop"));
        QTRY_VERIFY(window.network.TimesBlocked() > blocked);
    }

    void emptyTableTextComesAndGoes() {
        Window window;
        window.dialog->show();
        DeviceTableView* view = window.View();
        // The text's middle, inside the empty bar of the first row once a list is loaded,
        // wherever the columns are now.
        QHeaderView* header = view->horizontalHeader();
        const int rowHeight = view->verticalHeader()->defaultSectionSize();
        auto ink = [&] {
            const QRect probe = view->EmptyTextRect().intersected(
                QRect(header->sectionViewportPosition(COLUMN_PROGRESS) + 8, 4,
                      header->sectionSize(COLUMN_PROGRESS) - 16, rowHeight - 8));
            const QImage shot = view->viewport()->grab().toImage();
            return CountInk(shot, probe, view->palette().color(QPalette::Base).rgb());
        };
        QVERIFY(ink() > 0);
        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        QCOMPARE(view->model()->rowCount(), 2);
        QCOMPARE(ink(), 0);
        window.LoadDevices(QString::fromStdString(m_dir.File("missing.dlst")));
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(ink() > 0);
    }

    void progressCellDrawing_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        QTest::newRow("never shown") << false << 0 << QString();
        QTest::newRow("upload at 0") << true << 0 << QString();
        QTest::newRow("words on an empty bar") << true << 0 << Q("Reading version ... 3 s");
        QTest::newRow("upload at 1") << true << 1 << Q("Upload firmware 1%");
        QTest::newRow("upload at 37") << true << 37 << Q("Upload firmware 37%");
        QTest::newRow("upload at 100") << true << 100 << Q("Upload firmware 100%");
        QTest::newRow("no text at 37") << true << 37 << QString();
        QTest::newRow("stage at 100") << true << 100 << Q("Upgrade ...");
        QTest::newRow("above 100 stays in the bar") << true << 250 << Q("250%");
    }

    // The delegate draws what the model's roles say, and nothing of its own.
    void progressCellDrawing() {
        QFETCH(bool, shown);
        QFETCH(int, percent);
        QFETCH(QString, text);

        QStandardItemModel model(1, kDeviceColumnCount);
        QStandardItem* item = new QStandardItem();
        item->setData(shown, DeviceTableModel::ProgressShownRole);
        item->setData(percent, DeviceTableModel::ProgressPercentRole);
        item->setData(text, DeviceTableModel::ProgressTextRole);
        model.setItem(0, COLUMN_PROGRESS, item);
        const QModelIndex index = model.index(0, COLUMN_PROGRESS);

        const QRect cell(0, 0, 150, 24);
        QImage image(cell.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = cell;
        option.palette = TestPalette();
        option.font = QApplication::font();
        option.state = QStyle::State_Enabled;
        {
            QPainter painter(&image);
            ProgressDelegate().paint(&painter, option, index);
        }

        const QRect inner = ProgressDelegate::InnerRect(cell);
        const QRgb highlight = TestPalette().color(QPalette::Highlight).rgb();
        const QRgb base = TestPalette().color(QPalette::Base).rgb();
        if (!shown) {
            QCOMPARE(CountInk(image, cell, base), 0);  // not even a frame
            return;
        }
        // The frame is there once progress is shown.
        QVERIFY(CountInk(image, QRect(cell.left(), cell.top() + 2, cell.width(), 1), base) > 0);

        // The fill: every column up to left + width * percent / 100, rounded towards zero.
        int filledColumns = 0;
        for (int x = inner.left(); x <= inner.right(); ++x) {
            bool anyHighlight = false;
            for (int y = inner.top(); y <= inner.bottom(); ++y) {
                anyHighlight =
                    anyHighlight || (image.pixel(x, y) & 0xffffffu) == (highlight & 0xffffffu);
            }
            filledColumns = anyHighlight ? x - inner.left() + 1 : filledColumns;
        }
        const int expectedFill =
            std::min(inner.width() * std::max(percent, 0) / 100, inner.width());
        QCOMPARE(filledColumns, expectedFill);

        // The text: ink on the bar other than fill and empty part.
        int ink = 0;
        int inkOverFill = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x) {
                const QRgb pixel = image.pixel(x, y) & 0xffffffu;
                if (pixel != (highlight & 0xffffffu) && pixel != (base & 0xffffffu)) {
                    ++ink;
                    inkOverFill += x < inner.left() + expectedFill ? 1 : 0;
                }
            }
        }
        QCOMPARE(ink > 0, !text.isEmpty());
        if (percent == 37 && !text.isEmpty()) {
            // A caption wider than the fill is drawn over both parts.
            QVERIFY(inkOverFill > 0);
            QVERIFY(ink - inkOverFill > 0);
        }
    }

    void stageCaptions_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("outcome");  // -1: none, the turn goes on
        QTest::addColumn<int>("failure");  // -1: none
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        const int none = -1;
        auto row = [](const char* name, DeviceStage stage, int outcome, int failure,
                      const char* message, const char* shown) {
            QTest::newRow(name) << static_cast<int>(stage) << outcome << failure << Q(message)
                                << Q(shown);
        };
        auto failed = [&row](const char* name, DeviceStage stage, DeviceFailure failure,
                             const char* message, const char* shown) {
            row(name, stage, static_cast<int>(Outcome::Failed), static_cast<int>(failure), message,
                shown);
        };
        row("version read", DeviceStage::ReadingVersion, none, none, "", "Reading version ...");
        row("write request", DeviceStage::Uploading, none, none, "", "Upload firmware 0%");
        row("upload", DeviceStage::Uploading, none, none, "", "Upload firmware 100%");
        row("restart", DeviceStage::Restarting, none, none, "", "Upgrade ...");
        row("response", DeviceStage::WaitingForResponse, none, none, "", "Wait for response ...");
        row("complete", DeviceStage::WaitingForResponse, static_cast<int>(Outcome::Upgraded), none,
            "", "Upgrade complete");
        row("already current", DeviceStage::ReadingVersion,
            static_cast<int>(Outcome::AlreadyCurrent), none, "", "Already current");
        row("not verified, no answer", DeviceStage::WaitingForResponse,
            static_cast<int>(Outcome::NotVerified), static_cast<int>(DeviceFailure::NoResponse), "",
            "Device not response");
        // An ended turn says how it ended, never the stage it ended in.
        failed("no reply", DeviceStage::Uploading, DeviceFailure::NoReply, "",
               "Device not response");
        failed("device message kept as it came", DeviceStage::Uploading, DeviceFailure::DeviceError,
               "flash 90% full %s%n", "flash 90% full %s%n");
        failed("the password a device echoes is masked", DeviceStage::Uploading,
               DeviceFailure::Rejected, "Access violation: admin_S3cret-pw",
               "Access violation: admin_***");
        failed("device error without a message", DeviceStage::Uploading, DeviceFailure::DeviceError,
               "", "Upload aborted by device");
        failed("refused without a message", DeviceStage::Uploading, DeviceFailure::Rejected, "",
               "Upload rejected");
        failed("timed out", DeviceStage::Uploading, DeviceFailure::UploadTimedOut, "",
               "Upload timed out");
        failed("too short", DeviceStage::ReadingVersion, DeviceFailure::FirmwareTooShort, "",
               "Firmware file too short");
        failed("answered before the upload, not after", DeviceStage::WaitingForResponse,
               DeviceFailure::NotBack, "", "Device not back after upload");
    }

    // The window's words for each stage, as a full bar reads them.
    void stageCaptions() {
        QFETCH(int, stage);
        QFETCH(int, outcome);
        QFETCH(int, failure);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        DeviceState device;
        device.stage = static_cast<DeviceStage>(stage);
        if (outcome >= 0) {
            device.outcome = static_cast<Outcome>(outcome);
        }
        if (failure >= 0) {
            device.failure = static_cast<DeviceFailure>(failure);
        }
        device.deviceMessage = message.toStdString();
        // A full bar, but for the write request, which no block has followed yet, and an
        // upload that ended before its first block.
        const bool ended = outcome >= 0;
        const bool atWriteRequest = static_cast<DeviceStage>(stage) == DeviceStage::Uploading &&
                                    (ended || shown == Q("Upload firmware 0%"));
        device.percent = atWriteRequest ? 0 : 100;
        CredentialMask mask;
        mask.AddSecret("S3cret-pw");
        QCOMPARE(Q(ProgressCaption(device, mask)), shown);
    }

    void aboutBoxFromTheHelpKeyAndTheContextMenu() {
        Window window;
        window.dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(window.dialog.get()));

        QAction* about = window.dialog->findChild<QAction*>(Q("aboutAction"));
        QVERIFY(about != nullptr);
        QCOMPARE(about->text(), Q("&About Plinvar..."));
        QVERIFY(window.dialog->actions().contains(about));
        QCOMPARE(window.dialog->contextMenuPolicy(), Qt::ActionsContextMenu);

        const ModalSeen seen =
            RunExpectingModal([&] { QTest::keyClick(window.dialog.get(), Qt::Key_F1); });
        QVERIFY(seen.seen);
        QCOMPARE(seen.title, Q("About Plinvar"));
        const QStringList lines = seen.text.split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(Q("Plinvar Version 1.04")), qPrintable(seen.text));
        QCOMPARE(lines.size(), 3);  // version, web address, legal notice
        QVERIFY(QApplication::activeModalWidget() == window.dialog.get() ||
                QApplication::activeModalWidget() == nullptr);
    }

    void closingAsksBeforeStoppingTheRun_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("close box") << 0;
        QTest::newRow("escape") << 1;
    }

    // Closing during a run asks first: "No" keeps the window and the run, "Yes" stops the run
    // and closes.
    void closingAsksBeforeStoppingTheRun() {
        QFETCH(int, how);
        auto window = std::make_unique<Window>();
        window->LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        window->ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));
        window->dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(window->dialog.get()));
        window->StartStop()->click();
        QTRY_VERIFY(window->network.TimesBlocked() > 0);

        auto close = [&] {
            if (how == 0) {
                window->dialog->close();
            } else {
                QTest::keyClick(window->dialog.get(), Qt::Key_Escape);
            }
        };
        const ModalSeen kept = RunExpectingModal(close, QMessageBox::No);
        QVERIFY(kept.seen);
        QCOMPARE(kept.text, Q("An upgrade is under way. Stop it and close the window?"));
        QVERIFY(window->dialog->isVisible());
        QVERIFY(window->dialog->IsRunning());

        const ModalSeen stopped = RunExpectingModal(close, QMessageBox::Yes);
        QVERIFY(stopped.seen);
        QVERIFY(!window->dialog->isVisible());
        QVERIFY(!window->dialog->IsRunning());
        QTRY_VERIFY(window->network.SawStop());

        // Going away waits for the worker; nothing posted afterwards may touch the window.
        window->dialog.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }

    // Enter never closes the window: not in a path field, not on a row of the table, not
    // with a run's results to lose.
    void enterNeverCloses() {
        Window window;
        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));
        window.dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(window.dialog.get()));
        window.network.Release();
        window.StartStop()->click();
        QTRY_COMPARE(window.StartStop()->text(), Q("Start"));
        window.View()->selectRow(1);
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 window.FirmwareField(), window.DeviceListField(), window.View()}) {
            widget->setFocus();
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                const ModalSeen seen = RunExpectingModal(
                    [&] {
                        QTest::keyClick(widget, key);
                        QTest::qWait(50);  // long enough for a question box to open
                    },
                    QMessageBox::Cancel);
                QVERIFY2(!seen.seen, qPrintable(seen.text));
                QVERIFY(window.dialog->isVisible());
            }
        }
    }

    // A list chosen during a run is loaded only when the operator says so and the file can be
    // read; then no result of the device under way lands in the row that now holds another
    // device, and every device of the new list is still upgraded.
    void listLoadedDuringARunGetsNoStrangersResults() {
        Window window;
        QVERIFY(WriteFile(m_dir.File("one.dlst"), "127.0.4.21:first:public:pw\n"));
        QVERIFY(WriteFile(m_dir.File("next.dlst"),
                          "127.0.4.22:second:public:pw\n127.0.4.23:third:public:pw\n"));
        window.LoadDevices(QString::fromStdString(m_dir.File("one.dlst")));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));
        QAbstractItemModel* model = window.View()->model();
        // Whatever the run and the new list do to the rows, the model and the sorted view of
        // it keep Qt's model contract at every signal.
        auto* sorted = qobject_cast<QSortFilterProxyModel*>(model);
        QVERIFY(sorted != nullptr);
        QAbstractItemModelTester sourceContract(
            sorted->sourceModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sortedContract(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        window.View()->sortByColumn(COLUMN_PROGRESS, Qt::AscendingOrder);
        QStringList shownInRows;
        connect(model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex& changed) {
            shownInRows << changed.siblingAtColumn(COLUMN_ADDRESS).data().toString() + Q(" ") +
                               changed.data().toString();
        });
        window.StartStop()->click();
        QTRY_VERIFY(window.network.TimesBlocked() > 0);
        const QString oneList = QString::fromStdString(m_dir.File("one.dlst"));
        const auto loadDuringRun = [&](const std::string& name, int answer) {
            return RunExpectingModal(
                [&] { window.LoadDevices(QString::fromStdString(m_dir.File(name))); }, answer);
        };

        const ModalSeen declined = loadDuringRun("next.dlst", QMessageBox::No);
        QCOMPARE(declined.text, Q(kQuestionLoadListDuringRun));
        QCOMPARE(declined.icon, static_cast<int>(QMessageBox::Question));
        QCOMPARE(window.DeviceListField()->text(), oneList);
        QCOMPARE(model->rowCount(), 1);

        // Said yes to a file that cannot be read: the run keeps its list.
        QVERIFY(loadDuringRun("gone.dlst", QMessageBox::Yes).seen);
        QCOMPARE(window.DeviceListField()->text(), oneList);
        QCOMPARE(model->rowCount(), 1);
        QVERIFY(window.dialog->IsRunning());

        QVERIFY(loadDuringRun("next.dlst", QMessageBox::Yes).seen);
        window.network.Release();
        QTRY_COMPARE_WITH_TIMEOUT(window.StartStop()->text(), Q("Start"), 20000);
        QCoreApplication::processEvents();

        for (const QString& shown : shownInRows) {
            QVERIFY2(!shown.contains(Q("127.0.4.21")) || shown.startsWith(Q("127.0.4.21 ")),
                     qPrintable(shown));
        }
        for (int row = 0; row < 2; ++row) {
            const QString address = model->index(row, COLUMN_ADDRESS).data().toString();
            QCOMPARE(model->index(row, COLUMN_OLD_VERSION).data().toString(), address + Q("-old"));
            QCOMPARE(model->index(row, COLUMN_NEW_VERSION).data().toString(), address + Q("-new"));
            QCOMPARE(model->index(row, COLUMN_PROGRESS).data().toString(), Q("Upgrade complete"));
        }
    }

    void stopWritesAStoppedTextOnTheRow() {
        Window window;
        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));
        window.StartStop()->click();
        QTRY_VERIFY(window.network.TimesBlocked() > 0);
        window.StartStop()->click();
        QCOMPARE(window.StartStop()->text(), Q("Start"));
        QAbstractItemModel* model = window.View()->model();
        QTRY_COMPARE(model->index(0, COLUMN_PROGRESS).data().toString(), Q("Stopped"));
        QCOMPARE(model->index(1, COLUMN_PROGRESS).data().toString(), Q("Not started"));
    }

    // The status line counts the devices while the run goes and sums it up after Stop; the
    // export then names the device Stop interrupted and the one never started.
    void runStatusWhileRunningAndAfterStop() {
        Window window;
        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));
        auto* status = window.Child<QLabel>("runStatus");
        QVERIFY(status->isHidden());
        window.StartStop()->click();
        QTRY_VERIFY(window.network.TimesBlocked() > 0);
        // The fake network has no echo, and the run says so on the status line: the count is
        // then the first line of its tip.
        QTRY_COMPARE(status->toolTip().section(QLatin1Char('\n'), 0, 0),
                     Q("Upgrading device 1 of 2 ... \u00b7 1 in flight, 1 waiting"));
        QCOMPARE(status->text(), Q(kStatusNoEcho));
        QVERIFY(!status->isHidden());
        QVERIFY(window.Child<QLabel>("loadStatus")->isHidden());
        window.StartStop()->click();
        QVERIFY2(
            QRegularExpression(Q("^2 devices, stopped after \\d+ s: 1 stopped, 1 not started$"))
                .match(status->text())
                .hasMatch(),
            qPrintable(status->text()));

        const std::vector<ReportEntry> entries = window.dialog->ResultEntries();
        QCOMPARE(entries.size(), std::size_t{2});
        QCOMPARE(QString::fromStdString(entries[0].outcome), Q("interrupted"));
        // The report's words, the same as plinvar-cli's: an interrupted turn needs none.
        QCOMPARE(QString::fromStdString(entries[0].reason), QString());
        QVERIFY(!entries[0].startedAt.empty());
        QVERIFY(entries[0].endedAt.empty());
        QCOMPARE(QString::fromStdString(entries[1].outcome), Q("not_started"));
        QCOMPARE(QString::fromStdString(entries[1].reason), QString());
        QVERIFY(entries[1].startedAt.empty());
    }

    // Enter after a run starts nothing; Start asks before it replaces results in no file yet or
    // writes devices that took this image here, naming the devices, the image and its digest,
    // and runs nothing unless told to.
    void enterNeverStartsARunAndStartAsksFirst() {
        Window window;
        window.LoadDevices(QString::fromStdString(m_dir.File("two.dlst")));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("image.bin")));
        window.dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(window.dialog.get()));
        window.network.Release();
        window.StartStop()->click();
        QTRY_VERIFY(!window.dialog->IsRunning());
        // Each device once before its upload and twice after it: without a restart seen by
        // echo, only the same new version twice in a row proves it.
        const std::size_t asked = window.network.Queried().size();
        QCOMPARE(asked, std::size_t{6});

        window.StartStop()->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            const ModalSeen seen = RunExpectingModal(
                [&] {
                    QTest::keyClick(window.StartStop(), key);
                    QTest::qWait(50);
                },
                QMessageBox::Cancel);
            QVERIFY2(!seen.seen, qPrintable(seen.text));
            QVERIFY(!window.dialog->IsRunning());
        }

        // sha256sum of 2,048 times "x", as the question begins it.
        const QString question =
            Q("Start a run of 2 devices with image.bin (SHA-256 1d1801f753cc...)?");
        const ModalSeen declined =
            RunExpectingModal([&] { window.StartStop()->click(); }, QMessageBox::Cancel);
        QCOMPARE(declined.text, question);
        QVERIFY2(declined.informative.contains(Q("2 of them already took this image")) &&
                     declined.informative.contains(Q("results are not")),
                 qPrintable(declined.informative));
        QVERIFY(!window.dialog->IsRunning());
        QCOMPARE(window.network.Queried().size(), asked);

        // Exported: still asked, for the devices that hold the image already. Rolled back
        // meanwhile, the devices take the run as they took the first.
        window.picker.answers.push_back(QString::fromStdString(m_dir.File("results.csv")));
        QVERIFY(window.dialog->ExportResults());
        window.network.RollBack();
        const ModalSeen confirmed =
            RunExpectingModal([&] { window.StartStop()->click(); }, QMessageBox::Yes);
        QCOMPARE(confirmed.text, question);
        QVERIFY2(!confirmed.informative.contains(Q("results")), qPrintable(confirmed.informative));
        QTRY_VERIFY(!window.dialog->IsRunning());
        QCOMPARE(window.network.Queried().size(), 2 * asked);

        // Another image: asked only for the results not yet in a file.
        QVERIFY(WriteFile(m_dir.File("other.bin"), std::string(2048, 'y')));
        window.ChooseFirmware(QString::fromStdString(m_dir.File("other.bin")));
        const ModalSeen other =
            RunExpectingModal([&] { window.StartStop()->click(); }, QMessageBox::Cancel);
        QVERIFY2(other.text.startsWith(Q("Start a run of 2 devices with other.bin")),
                 qPrintable(other.text));
        QVERIFY2(!other.informative.contains(Q("took")), qPrintable(other.informative));
    }

    void enterOnAButtonPressesIt() {
        Window window;
        window.dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(window.dialog.get()));
        window.picker.answers.push_back(QString::fromStdString(m_dir.File("image.bin")));
        QPushButton* button = window.Child<QPushButton>("firmwareButton");
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QVERIFY(window.dialog->isVisible());
        QCOMPARE(window.dialog->FirmwarePath(), m_dir.File("image.bin"));
    }

private:
    TempDir m_dir;
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
