// The window around the table: its size and columns, the files it is given (command line,
// drops, remembered folders), what closing asks, sorting, and the colours of finished rows.
#include <sys/stat.h>

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QUrl>
#include <memory>

#include "AppTestSupport.h"
#include "app/CPlinvarDlg.h"
#include "app/DeviceColumns.h"
#include "app/DeviceSortModel.h"
#include "app/DeviceTableModel.h"
#include "app/DeviceTableView.h"
#include "app/ElidedLabel.h"
#include "app/OutcomeColours.h"
#include "app/ProgressDelegate.h"
#include "app/RecentFolders.h"
#include "app/RunController.h"
#include "app/WindowOptions.h"
#include "fakes/ChildProcess.h"

using namespace plinvar;
using namespace plinvar::test;

namespace {

// A window whose runs upgrade every device at once (or stall until released).
struct Window {
    explicit Window(bool released = true, QSettings* settings = nullptr) {
        AnswerAfterAddress(network);
        if (!released) {
            network.blockAt = BlockAt::VersionQuery;
        }
        DialogServices services;
        services.picker = &picker;
        services.settings = settings;
        services.makeServices = network.Factory();
        services.timing.fixedRestartPauses = 0;
        services.timing.responsePause = std::chrono::milliseconds(0);
        dialog = std::make_unique<CPlinvarDlg>(std::move(services));
    }

    template <typename T>
    T* Child(const char* name) {
        return dialog->findChild<T*>(Q(name));
    }
    QPushButton* StartStop() { return Child<QPushButton>("startStopButton"); }
    DeviceTableView* View() { return Child<DeviceTableView>("deviceTable"); }
    QHeaderView* Header() { return View()->horizontalHeader(); }

    void Show() {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    bool Run() {
        StartStop()->click();
        const bool ended = QTest::qWaitFor([&] { return !dialog->IsRunning(); }, 20000);
        QCoreApplication::processEvents();
        return ended;
    }

    QueuedPicker picker;
    FakeNetwork network;
    std::unique_ptr<CPlinvarDlg> dialog;
};

QPalette LightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Dark, QColor(100, 100, 100));
    return palette;
}

QPalette DarkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Dark, QColor(20, 20, 20));
    return palette;
}

// A light theme whose selection is grey: nothing to borrow a saturation from.
QPalette GreyPalette() {
    QPalette palette = LightPalette();
    palette.setColor(QPalette::Highlight, QColor(0xc0, 0xc0, 0xc0));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    return palette;
}

}  // namespace

Q_DECLARE_METATYPE(QPalette)

class WindowShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(WriteFile(m_dir.File("image.bin"), std::string(2048, 'x')));
        // In list order; by number the second comes first and the third last.
        QVERIFY(WriteFile(m_dir.File("three.dlst"),
                          "127.0.4.10:ten:public:pw\n127.0.4.9:nine:public:pw\n"
                          "127.0.4.100:hundred:public:pw\n"));
        QCOMPARE(::chmod(m_dir.File("three.dlst").c_str(), 0600), 0);
    }

    // The Progress column takes every pixel the window gains; the other columns and the
    // controls beside the table keep their sizes.
    void resizingGivesTheProgressColumnTheSpareWidth() {
        Window window;
        window.Show();
        QHeaderView* header = window.Header();
        const int progress = header->sectionSize(COLUMN_PROGRESS);
        // At the default size the column already has what the others leave.
        QCOMPARE(header->length(), window.View()->viewport()->width());
        QVERIFY(progress > kDeviceColumns[COLUMN_PROGRESS].widthPixels);
        const QRect start = window.StartStop()->geometry();
        const QRect table = window.View()->geometry();

        const int description = header->sectionSize(COLUMN_DESCRIPTION);
        std::vector<int> others;
        for (const int column : {COLUMN_ADDRESS, COLUMN_OLD_VERSION, COLUMN_NEW_VERSION}) {
            others.push_back(header->sectionSize(column));
        }
        window.dialog->resize(window.dialog->size() + QSize(300, 200));
        // Progress and Description share what the window gains; the address and the versions
        // keep the width their contents need.
        // Progress and Description share what the window gains (the versions may take their
        // long headers from it); the address keeps the width its contents need.
        QTRY_COMPARE(header->length(), window.View()->viewport()->width());
        QVERIFY(header->sectionSize(COLUMN_PROGRESS) > progress);
        QVERIFY(header->sectionSize(COLUMN_DESCRIPTION) >= description);
        QCOMPARE(header->sectionSize(COLUMN_ADDRESS), others[0]);
        for (const int column : {COLUMN_OLD_VERSION, COLUMN_NEW_VERSION}) {
            QVERIFY(header->sectionSize(column) >= others[1]);
        }
        QCOMPARE(window.View()->geometry().size(), table.size() + QSize(300, 200));
        QCOMPARE(window.StartStop()->geometry(), start.translated(300, 0));

        // Never below the least size, where every column but Progress still has its width.
        window.dialog->resize(100, 100);
        QCOMPARE(window.dialog->size(), window.dialog->minimumSize());
        QVERIFY(header->sectionSize(COLUMN_PROGRESS) >= 100);
    }

    // A status line wider than the window is cut, and its tooltip then has it whole.
    void statusLineElidesWithItsWholeText() {
        const std::string open = m_dir.File("open.dlst");
        QVERIFY(WriteFile(open, "127.0.4.11:A:public:pw\n:no address:public:pw\n"));
        QCOMPARE(::chmod(open.c_str(), 0644), 0);
        Window window;
        window.Show();
        window.dialog->OpenFiles({}, open);
        auto* status = window.Child<ElidedLabel>("loadStatus");
        const QString whole =
            Q("Other users can read the device list and its credentials: chmod 600 " + open +
              ". 1 line of the device list was skipped.");
        QCOMPARE(status->text(), whole);
        window.dialog->resize(window.dialog->minimumSize());
        QTRY_VERIFY(status->IsElided());
        QCOMPARE(status->toolTip(), whole + Q("\n\nLine 2: no address"));
        window.dialog->resize(2000, window.dialog->height());
        QTRY_VERIFY(!status->IsElided());
        QCOMPARE(status->toolTip(), Q("Line 2: no address"));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("keepHistory");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList{} << QString() << QString() << true << QString();
        QTest::newRow("firmware, list") << QStringList{Q("fw.bin"), Q("lab.dlst")} << Q("fw.bin")
                                        << Q("lab.dlst") << true << QString();
        QTest::newRow("list first, any case, any firmware name")
            << QStringList{Q("lab.DLST"), Q("fw.img")} << Q("fw.img") << Q("lab.DLST") << true
            << QString();
        QTest::newRow("only a list")
            << QStringList{Q("lab.dlst")} << QString() << Q("lab.dlst") << true << QString();
        QTest::newRow("a file after --") << QStringList{Q("--no-history"), Q("--"), Q("-odd.bin")}
                                         << Q("-odd.bin") << QString() << false << QString();
        QTest::newRow("two firmware files")
            << QStringList{Q("a.bin"), Q("b.bin")} << QString() << QString() << true
            << Q("two firmware files given: a.bin and b.bin");
        QTest::newRow("two lists")
            << QStringList{Q("a.dlst"), Q("x.bin"), Q("b.dlst")} << QString() << QString() << true
            << Q("two device lists given: a.dlst and b.dlst");
        QTest::newRow("unknown option") << QStringList{Q("fw.bin"), Q("--bogus")} << QString()
                                        << QString() << true << Q("unknown option --bogus");
    }

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, firmware);
        QFETCH(QString, list);
        QFETCH(bool, keepHistory);
        QFETCH(QString, error);
        std::vector<std::string> given;
        for (const QString& arg : args) {
            given.push_back(arg.toStdString());
        }
        const auto reading = ReadWindowOptions(given);
        QCOMPARE(Q(reading.error), error);
        QVERIFY(!reading.help && !reading.version);
        QCOMPARE(reading.options.has_value(), error.isEmpty());
        if (reading.options) {
            QCOMPARE(Q(reading.options->firmwarePath), firmware);
            QCOMPARE(Q(reading.options->deviceListPath), list);
            QCOMPARE(reading.options->keepHistory, keepHistory);
        }
    }

    // Files from the command line load as chosen ones: Start waits for both.
    void commandLineFilesLoadAndEnableStart() {
        TempSettings settings;
        Window window(true, &settings.store);
        window.dialog->OpenFiles(m_dir.File("image.bin"), {});
        QCOMPARE(window.Child<QLineEdit>("firmwareField")->text(), Q(m_dir.File("image.bin")));
        QVERIFY(!window.StartStop()->isEnabled());
        window.dialog->OpenFiles({}, m_dir.File("three.dlst"));
        QCOMPARE(window.dialog->FirmwarePath(), m_dir.File("image.bin"));
        QCOMPARE(window.dialog->DeviceListPath(), m_dir.File("three.dlst"));
        QCOMPARE(window.View()->model()->rowCount(), 3);
        QVERIFY(window.StartStop()->isEnabled());
        // Where they came from is where the open-file dialog starts next time, kept in the
        // window's own settings.
        QCOMPARE(LastFolder(settings.store, FileKind::Firmware), Q(m_dir.Path()));
        QCOMPARE(LastFolder(settings.store, FileKind::DeviceList), Q(m_dir.Path()));

        // A path relative to the folder the program started in is shown in full.
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(Q(m_dir.Path())));
        window.dialog->OpenFiles("./image.bin", {});
        QDir::setCurrent(here);
        QCOMPARE(window.dialog->FirmwarePath(), m_dir.File("image.bin"));
    }

    // A drop of one file of each kind at most is taken, and loads as the pickers do.
    void dropsLoadFiles() {
        Window window;
        window.Show();
        auto drag = [&](const QStringList& files) {
            QList<QUrl> urls;
            for (const QString& file : files) {
                urls << QUrl::fromLocalFile(Q(m_dir.File(file.toStdString())));
            }
            QMimeData data;
            data.setUrls(urls);
            const QPoint where = window.dialog->rect().center();
            QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window.dialog.get(), &enter);
            if (!enter.isAccepted()) {
                return false;
            }
            QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window.dialog.get(), &drop);
            return drop.isAccepted();
        };
        QVERIFY(!drag({Q("image.bin"), Q("other.bin")}));
        QCOMPARE(window.dialog->FirmwarePath(), std::string());
        QVERIFY(drag({Q("three.dlst"), Q("image.bin")}));
        // Opened once the drop has returned to the one dragging.
        QTRY_COMPARE(window.dialog->FirmwarePath(), m_dir.File("image.bin"));
        QCOMPARE(window.View()->model()->rowCount(), 3);
        QVERIFY(window.StartStop()->isEnabled());
    }

    // --help and --version answer on standard output with no display at all; a refused
    // command line says why on standard error, with status 2.
    void helpAndVersionNeedNoDisplay_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");  // how standard output starts
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << Q("--help") << 0 << Q("usage: plinvar [options] [FIRMWARE] [LIST]")
                              << QString();
        QTest::newRow("version") << Q("--version") << 0 << Q("plinvar 1.04\n") << QString();
        QTest::newRow("unknown") << Q("--bogus") << 2 << QString()
                                 << Q("plinvar: unknown option --bogus\n"
                                      "Try 'plinvar --help' for more information.\n");
    }

    void helpAndVersionNeedNoDisplay() {
        QFETCH(QString, arg);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment());  // no DISPLAY, no QT_QPA_PLATFORM
        program.start(Q(PLINVAR_WINDOW_PROGRAM), {arg});
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        const QString shownOut = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(shownOut.startsWith(out) && shownOut.isEmpty() == out.isEmpty(),
                 qPrintable(shownOut));
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), err);
    }

    // Closing with results that are in no file asks first; Cancel keeps the window, Export
    // closes once the results are written, and exported results need no question.
    void closingWithUnexportedResultsAsks() {
        Window window;
        window.Show();
        auto close = [&](int answer, bool escape = false) {
            return RunExpectingModal(
                [&] {
                    if (escape) {
                        QTest::keyClick(window.dialog.get(), Qt::Key_Escape);
                    } else {
                        window.dialog->close();
                    }
                },
                answer);
        };
        // Nothing ran: nothing to lose.
        QVERIFY(!close(QMessageBox::Cancel).seen);
        QVERIFY(!window.dialog->isVisible());

        window.Show();
        window.dialog->OpenFiles(m_dir.File("image.bin"), m_dir.File("three.dlst"));
        QVERIFY(window.Run());
        const ModalSeen kept = close(QMessageBox::Cancel);
        QVERIFY(kept.seen);
        // The history kept the run: the question says where, and that only the export is due.
        const std::string keptIn = window.dialog->Controller().History().path;
        QCOMPARE(kept.text,
                 keptIn.empty()
                     ? Q("Results of the last run are not saved. Export them, close anyway, or "
                         "cancel?")
                     : Q("Results of the last run are not exported; the history keeps them in ") +
                           Q(keptIn) + Q(". Export them, close anyway, or cancel?"));
        QStringList buttons = kept.buttonTexts;
        buttons.sort();
        QCOMPARE(buttons, (QStringList{Q("Cancel"), Q("Close anyway"), Q("Export")}));
        QVERIFY(window.dialog->isVisible());

        // Export cancelled in its file dialog: the window stays.
        window.picker.answers = {std::nullopt};
        QVERIFY(close(QMessageBox::Save, true).seen);
        QVERIFY(window.dialog->isVisible());
        const std::string results = m_dir.File("results.csv");
        window.picker.answers = {Q(results)};
        QVERIFY(close(QMessageBox::Save).seen);
        QVERIFY(!window.dialog->isVisible());
        // The export offered a name of its own: the list's and the time.
        QVERIFY2(
            QRegularExpression(Q("^three-results-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.csv$"))
                .match(window.picker.suggested.back())
                .hasMatch(),
            qPrintable(window.picker.suggested.back()));
        QVERIFY(ReadFile(results).find("127.0.4.100") != std::string::npos);

        window.Show();
        QVERIFY(!close(QMessageBox::Cancel).seen);
        QVERIFY(!window.dialog->isVisible());

        // A new run's results are in no file yet. Its devices took this image already: Start
        // asks first.
        window.Show();
        QVERIFY(RunExpectingModal([&] { QVERIFY(window.Run()); }, QMessageBox::Yes).seen);
        QVERIFY(close(QMessageBox::Discard, true).seen);
        QVERIFY(!window.dialog->isVisible());
    }

    // Clicking a header sorts the rows shown, addresses by number; the run still takes the
    // devices in the list's order, and a third click gives the list's order back.
    void sortingLeavesTheRunOrder() {
        Window window;
        window.Show();
        window.dialog->OpenFiles(m_dir.File("image.bin"), m_dir.File("three.dlst"));
        QHeaderView* header = window.Header();
        auto clickHeader = [&](int column) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        };
        auto shown = [&] {
            QStringList addresses;
            for (int row = 0; row < window.View()->model()->rowCount(); ++row) {
                addresses << window.View()->model()->index(row, COLUMN_ADDRESS).data().toString();
            }
            return addresses;
        };
        const QStringList listOrder{Q("127.0.4.10"), Q("127.0.4.9"), Q("127.0.4.100")};
        QCOMPARE(shown(), listOrder);
        clickHeader(COLUMN_ADDRESS);
        QCOMPARE(shown(), (QStringList{Q("127.0.4.9"), Q("127.0.4.10"), Q("127.0.4.100")}));
        clickHeader(COLUMN_ADDRESS);
        QCOMPARE(shown(), (QStringList{Q("127.0.4.100"), Q("127.0.4.10"), Q("127.0.4.9")}));

        QVERIFY(window.Run());
        std::vector<std::string> taken;  // each device's first version query
        for (const std::string& address : window.network.Queried()) {
            if (std::find(taken.begin(), taken.end(), address) == taken.end()) {
                taken.push_back(address);
            }
        }
        QCOMPARE(taken, (std::vector<std::string>{"127.0.4.10", "127.0.4.9", "127.0.4.100"}));
        QCOMPARE(shown(), (QStringList{Q("127.0.4.100"), Q("127.0.4.10"), Q("127.0.4.9")}));
        QCOMPARE(window.dialog->Model().Row(0).address, std::string("127.0.4.10"));
        clickHeader(COLUMN_ADDRESS);
        QCOMPARE(shown(), listOrder);
    }

    // A sorted table takes the run's changes as they come and puts changed rows in their place
    // a moment later, all at once: sorting at every change would redo the whole table's order
    // for each event of a run.
    void changedRowsAreSortedAgainAtOnceLater() {
        QStandardItemModel source(0, 1);
        for (const char* key : {"b", "c", "d"}) {
            auto* item = new QStandardItem();
            item->setData(Q(key), DeviceTableModel::SortRole);
            item->setData(Q(key), Qt::DisplayRole);
            source.appendRow(item);
        }
        DeviceSortModel sorted;
        sorted.setSourceModel(&source);
        auto shown = [&] {
            QString keys;
            for (int row = 0; row < sorted.rowCount(); ++row) {
                keys += sorted.index(row, 0).data().toString();
            }
            return keys;
        };
        sorted.sort(0, Qt::AscendingOrder);
        QCOMPARE(shown(), Q("bcd"));
        int layouts = 0;
        connect(&sorted, &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
        for (const char* key : {"a", "e", "a"}) {
            source.item(2)->setData(Q(key), DeviceTableModel::SortRole);
            source.item(2)->setData(Q(key), Qt::DisplayRole);
        }
        QCOMPARE(shown(), Q("bca"));  // the change is shown where the row was
        QCOMPARE(layouts, 0);
        QTRY_COMPARE(shown(), Q("abc"));
        QCOMPARE(layouts, 1);
    }

    // The Progress column sorts on what it means, not on its words: failures, then warnings,
    // then devices under way by how far they got, then successes.
    void progressSortsOnItsTypedKey() {
        QStandardItemModel source(0, 1);
        const struct {
            const char* name;
            ProgressSortKey key;
        } rows[] = {
            {"upgraded", {3, 100, Q("Upgrade complete")}},
            {"ten", {2, 10, Q("Upload firmware 10%")}},
            {"failed", {0, 100, Q("Access violation")}},
            {"nine", {2, 9, Q("Upload firmware 9%")}},
            {"unchanged", {1, 100, Q("Version unchanged")}},
            {"waiting", {2, 0, Q("Waiting for its turn")}},
        };
        for (const auto& row : rows) {
            auto* item = new QStandardItem(Q(row.name));
            item->setData(QVariant::fromValue(row.key), DeviceTableModel::SortRole);
            source.appendRow(item);
        }
        DeviceSortModel sorted;
        sorted.setSourceModel(&source);
        sorted.sort(0, Qt::AscendingOrder);
        QStringList order;
        for (int row = 0; row < sorted.rowCount(); ++row) {
            order << sorted.index(row, 0).data().toString();
        }
        QCOMPARE(order, (QStringList{Q("failed"), Q("unchanged"), Q("waiting"), Q("nine"), Q("ten"),
                                     Q("upgraded")}));
    }

    void barColours_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << LightPalette();
        QTest::newRow("dark") << DarkPalette();
        QTest::newRow("grey selection") << GreyPalette();
    }

    // Failures red, warnings amber, both readable and set apart from the empty part of the
    // bar on any of these palettes; success keeps the highlight.
    void barColours() {
        QFETCH(QPalette, palette);
        const BarColours good = BarColoursFor(palette, Severity::Good);
        QCOMPARE(good.fill, palette.color(QPalette::Highlight));
        QCOMPARE(good.text, palette.color(QPalette::HighlightedText));
        QCOMPARE(BarColoursFor(palette, std::nullopt).fill, palette.color(QPalette::Highlight));
        const struct {
            Severity mark;
            int lowestHue;
            int highestHue;
        } marks[] = {{Severity::Failure, 0, 10}, {Severity::Warning, 25, 50}};
        for (const auto& mark : marks) {
            const BarColours colours = BarColoursFor(palette, mark.mark);
            const int hue = colours.fill.hsvHue();
            QVERIFY2(hue >= mark.lowestHue && hue <= mark.highestHue,
                     qPrintable(QString::number(hue)));
            QVERIFY2(ContrastRatio(colours.fill, colours.text) >= kBarTextContrast,
                     qPrintable(colours.fill.name() + Q(" ") + colours.text.name()));
            QVERIFY2(ContrastRatio(colours.fill, palette.color(QPalette::Base)) >= kBarFillContrast,
                     qPrintable(colours.fill.name()));
        }
        QVERIFY(BarColoursFor(palette, Severity::Failure).fill !=
                BarColoursFor(palette, Severity::Warning).fill);
    }

    // The delegate fills a failed row's bar in the failure colour, not the highlight.
    void failedBarIsDrawnInTheFailureColour() {
        QStandardItemModel model(1, kDeviceColumnCount);
        auto* item = new QStandardItem();
        item->setData(true, DeviceTableModel::ProgressShownRole);
        item->setData(100, DeviceTableModel::ProgressPercentRole);
        item->setData(Q("Upload rejected"), DeviceTableModel::ProgressTextRole);
        item->setData(static_cast<int>(Severity::Failure), DeviceTableModel::MarkRole);
        model.setItem(0, COLUMN_PROGRESS, item);
        const QRect cell(0, 0, 150, 24);
        QImage image(cell.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = cell;
        option.palette = DarkPalette();
        option.font = QApplication::font();
        option.state = QStyle::State_Enabled;
        {
            QPainter painter(&image);
            ProgressDelegate().paint(&painter, option, model.index(0, COLUMN_PROGRESS));
        }
        const QRect inner = ProgressDelegate::InnerRect(cell);
        const QRgb failure = BarColoursFor(DarkPalette(), Severity::Failure).fill.rgb();
        // Everything but the text is the failure colour: no highlight anywhere.
        QCOMPARE(CountInk(image, inner, DarkPalette().color(QPalette::Highlight).rgb()),
                 inner.width() * inner.height());
        QVERIFY(inner.width() * inner.height() - CountInk(image, inner, failure) >
                inner.width() * inner.height() / 2);
    }

private:
    TempDir m_dir;
};

QTEST_MAIN(WindowShellTest)
#include "WindowShellTest.moc"
