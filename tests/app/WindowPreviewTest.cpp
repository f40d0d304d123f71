// What the window tells before anything is written to a device: Check versions, Plan, the
// image's size and SHA-256 with a pasted digest, the list's count, and the inventory's export.
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "AppTestSupport.h"
#include "app/CPlinvarDlg.h"
#include "app/CampaignSettings.h"
#include "app/DeviceTableModel.h"
#include "app/RunController.h"
#include "app/RunTexts.h"
#include "fakes/ChildProcess.h"
#include "report/RunReport.h"
#include "run/Rollout.h"
#include "transfer/FirmwareImage.h"

using namespace plinvar;
using namespace plinvar::test;

namespace {

// A window over devices that answer the version query from a book (no entry: silent), with
// settings of its own: `expect` and `skipCurrent` as the campaign's, the version expected of
// the image whose SHA-256 is `imageSha256`. With `stalled`, every version query waits until the
// pass is stopped. None of these tests may cause an upload.
struct Window {
    explicit Window(std::optional<std::string> expect = std::nullopt, bool skipCurrent = false,
                    const std::string& imageSha256 = {}, bool stalled = false,
                    const char* waves = "") {
        CampaignSettings campaign;
        campaign.policy.parallel = 2;
        campaign.policy.expectVersion = expect;
        campaign.policy.skipCurrent = skipCurrent;
        campaign.expectedForSha256 = imageSha256;
        std::string error;
        campaign.policy.waves = ParseWaves(waves, error).value_or(std::vector<WaveSize>{});
        SaveCampaignSettings(settings.store, campaign);
        DialogServices services;
        services.picker = &picker;
        services.settings = &settings.store;
        services.keepHistory = false;
        for (const auto& [address, version] :
             {std::pair{"127.0.4.31", "2.0"}, {"127.0.4.33", "1.0"}}) {
            network.devices[address].versions = {version};
            network.devices[address].model = {};
        }
        network.unlisted = [](const std::string&) { return SilentDevice(); };
        network.echoAvailable = false;
        if (stalled) {
            network.blockAt = BlockAt::VersionQuery;
        }
        services.makeServices = network.Factory();
        dialog = std::make_unique<CPlinvarDlg>(std::move(services));
    }

    template <typename T>
    T* Child(const char* name) {
        return dialog->findChild<T*>(Q(name));
    }
    QString Status() { return Child<QLabel>("runStatus")->text(); }
    std::string Words(int row) { return dialog->Model().Row(row).progressText; }
    std::string Version(int row) { return dialog->Model().Row(row).oldVersion; }
    // Presses a button and waits for the pass it starts to end.
    void PassOf(const char* button) {
        Child<QPushButton>(button)->click();
        QTRY_VERIFY(!dialog->Controller().IsReading());
        QCoreApplication::processEvents();
    }

    std::size_t Uploads() const { return network.Uploads().size(); }

    FakeNetwork network;
    TempSettings settings;
    QueuedPicker picker;
    std::unique_ptr<CPlinvarDlg> dialog;
};

}  // namespace

class WindowPreviewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(WriteFile(m_dir.File("three.dlst"),
                          "127.0.4.31:Core:public:pw\n127.0.4.32:Silent:public:pw\n"
                          "127.0.4.33:Edge:public:pw\nbroken line\n"));
        QCOMPARE(::chmod(m_dir.File("three.dlst").c_str(), 0600), 0);
        QVERIFY(WriteFile(m_dir.File("image.bin"), std::string(2048, 'x')));
        m_sha256 = LoadFirmwareImage(m_dir.File("image.bin")).sha256;
        QCOMPARE(m_sha256.size(), std::size_t{64});
    }

    // Each row's current version and the inventory's words against the expected version; the
    // status line counts them as plinvar-cli --check ends; Export writes the inventory.
    void checkVersionsShowsWhatEachDeviceRuns() {
        Window window("2.0");
        window.dialog->OpenFiles({}, m_dir.File("three.dlst"));
        // Only the list is needed: no image is chosen.
        QVERIFY(window.Child<QPushButton>("checkVersionsButton")->isEnabled());
        QVERIFY(!window.Child<QPushButton>("planButton")->isEnabled());
        QCOMPARE(window.Child<QLabel>("fileFacts")->text(), Q("3 devices, 1 line skipped"));

        window.PassOf("checkVersionsButton");
        const struct {
            const char* version;
            const char* words;
        } rows[] = {{"2.0", "2.0 (current)"}, {"N/A", "N/A (no answer)"}, {"1.0", "1.0 (not 2.0)"}};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(window.Version(row), std::string(rows[row].version));
            QCOMPARE(window.Words(row), std::string(rows[row].words));
        }
        QCOMPARE(window.Status(),
                 Q("Check versions: 3 devices: 1 current (2.0), 1 on another version, 1 without "
                   "answer; 1 line of the device list was skipped"));
        QCOMPARE(window.Uploads(), std::size_t{0});

        // The inventory as plinvar-cli --check --report writes it, named after the list.
        const std::string exported = m_dir.File("inventory.json");
        window.picker.answers = {Q(exported)};
        QVERIFY(window.dialog->ExportResults());
        QVERIFY(window.picker.suggested.back().startsWith(Q("three-inventory-")));
        const LoadedReport report = ReadReportFile(exported);
        QCOMPARE(report.error, std::string());
        QCOMPARE(report.entries.size(), std::size_t{3});
        const char* outcomes[] = {"current", "unreachable", "other_version"};
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(report.entries[i].outcome, std::string(outcomes[i]));
        }
        QCOMPARE(report.entries[2].oldVersion, std::optional<std::string>("1.0"));
        QCOMPARE(report.entries[2].reason, std::string("not the expected version 2.0"));
        QCOMPARE(report.entries[1].reason, std::string("no answer to the version query"));
    }

    // What Start would do to each row, in the dry run's words; nothing is sent.
    void planShowsWhatStartWouldDo() {
        Window window("2.0", true, m_sha256);
        window.dialog->OpenFiles(m_dir.File("image.bin"), m_dir.File("three.dlst"));
        window.PassOf("planButton");
        QCOMPARE(window.Words(0), std::string("already current, reports 2.0"));
        QCOMPARE(window.Words(1), std::string("unreachable: no answer to the version query (a run "
                                              "would still send it the image)"));
        QCOMPARE(window.Words(2), std::string("would upgrade, reports 1.0"));
        QCOMPARE(window.Status(),
                 Q("Plan, nothing written: 3 devices: 1 would upgrade, 1 already current, 1 "
                   "unreachable; 1 line of the device list was skipped"));
        QCOMPARE(window.Uploads(), std::size_t{0});

        // Without skip-current the plan says the current device would be written again.
        Window writes("2.0", false, m_sha256);
        writes.dialog->OpenFiles(m_dir.File("image.bin"), m_dir.File("three.dlst"));
        writes.PassOf("planButton");
        QCOMPARE(writes.Words(0), std::string("would upgrade, reports 2.0 (the expected version; "
                                              "the campaign's skip setting would leave it)"));

        // With waves, each row says first which wave would take it up.
        Window inWaves("2.0", true, m_sha256, false, "1,2");
        inWaves.dialog->OpenFiles(m_dir.File("image.bin"), m_dir.File("three.dlst"));
        inWaves.PassOf("planButton");
        QCOMPARE(inWaves.Words(0), std::string("wave 1: already current, reports 2.0"));
        QCOMPARE(inWaves.Words(2), std::string("wave 2: would upgrade, reports 1.0"));

        // A run replaces what the plan showed.
        QCOMPARE(writes.dialog->Controller().ShownPass(), std::optional(PassKind::Plan));
        writes.Child<QPushButton>("startStopButton")->click();
        QVERIFY(writes.dialog->IsRunning());
        QVERIFY(!writes.dialog->Controller().ShownPass());
        QVERIFY(!writes.Child<QPushButton>("planButton")->isEnabled());
        writes.Child<QPushButton>("startStopButton")->click();
        QVERIFY(!writes.dialog->IsRunning());
    }

    // A pasted digest is checked before any device: a wrong one refuses Plan and Start in
    // plinvar-cli's words, a text that is no digest is refused as such, the right one in any
    // case lets them go.
    void pastedDigestRefusesAnotherImage() {
        Window window;
        window.dialog->OpenFiles(m_dir.File("image.bin"), m_dir.File("three.dlst"));
        auto* facts = window.Child<QLabel>("fileFacts");
        QCOMPARE(facts->text(),
                 Q("3 devices, 1 line skipped \u00b7 2048 bytes, SHA-256 " + m_sha256));
        auto* pasted = window.Child<QLineEdit>("expectedDigestField");

        const std::string other(64, 'a');
        pasted->setText(Q(other));
        QVERIFY(facts->text().endsWith(Q(" (not the expected SHA-256)")));
        const QString mismatch = Q("The firmware image " + m_dir.File("image.bin") +
                                   " has SHA-256 " + m_sha256 + ", expected " + other + ".");
        for (const char* button : {"planButton", "startStopButton"}) {
            const ModalSeen refused = RunExpectingModal(
                [&] { window.Child<QPushButton>(button)->click(); }, QMessageBox::Ok);
            QVERIFY2(refused.seen, button);
            QCOMPARE(refused.text, mismatch);
        }
        QVERIFY(!window.dialog->IsRunning());
        QVERIFY(!window.dialog->Controller().ShownPass());

        pasted->setText(Q("not a digest"));
        const ModalSeen unusable = RunExpectingModal(
            [&] { window.Child<QPushButton>("planButton")->click(); }, QMessageBox::Ok);
        QCOMPARE(unusable.text, Q(kExpectedDigestUnusable));

        pasted->setText(QString::fromStdString(m_sha256).toUpper());
        QVERIFY(facts->text().endsWith(Q(" (as expected)")));
        window.PassOf("planButton");
        QCOMPARE(window.dialog->Controller().ShownPass(), std::optional(PassKind::Plan));
        QCOMPARE(window.Uploads(), std::size_t{0});
    }

    // Stop ends a pass: what was read stays, the rows not read say so.
    void stopEndsAPass() {
        Window window(std::nullopt, false, {}, true);
        window.dialog->OpenFiles(m_dir.File("image.bin"), m_dir.File("three.dlst"));
        auto* start = window.Child<QPushButton>("startStopButton");
        window.Child<QPushButton>("checkVersionsButton")->click();
        QTRY_VERIFY(window.network.TimesBlocked() > 0);
        QVERIFY(window.dialog->Controller().IsReading());
        QCOMPARE(start->text(), Q(kCaptionStop));
        QVERIFY(start->isEnabled());
        QVERIFY(!window.Child<QPushButton>("checkVersionsButton")->isEnabled());
        QVERIFY(!window.Child<QPushButton>("planButton")->isEnabled());
        QCOMPARE(window.Words(2), std::string(kRowReadingVersion));
        QVERIFY2(window.Status().startsWith(Q("Reading versions: 0 of 3 read")),
                 qPrintable(window.Status()));

        start->click();
        QVERIFY(!window.dialog->Controller().IsReading());
        QVERIFY(window.network.SawStop());
        QCOMPARE(start->text(), Q(kCaptionStart));
        QCOMPARE(window.Words(2), std::string(kRowNotRead));
        QVERIFY2(window.Status().startsWith(Q("Check versions: 3 devices: 0 versions read, 0 "
                                              "without answer, 3 not read (stopped)")),
                 qPrintable(window.Status()));
    }

private:
    TempDir m_dir;
    std::string m_sha256;
};

QTEST_MAIN(WindowPreviewTest)
#include "WindowPreviewTest.moc"
