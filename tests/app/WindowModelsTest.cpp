// The right image for each model in the window: the models the chosen image is for and the
// further images by model in the campaign settings, Plan's words for each device, a run that
// sends each model its image and a device of another model nothing, and the refusals before
// any device.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <map>
#include <memory>

#include "AppTestSupport.h"
#include "app/CPlinvarDlg.h"
#include "app/CampaignSettings.h"
#include "app/CampaignSettingsDialog.h"
#include "app/DeviceTableModel.h"
#include "app/RunController.h"
#include "app/RunTexts.h"
#include "fakes/ChildProcess.h"
#include "transfer/FirmwareImage.h"

using namespace plinvar;
using namespace plinvar::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kModelA = ".1.3.6.1.4.1.32473.2.1";
constexpr const char* kModelB = ".1.3.6.1.4.1.32473.2.2";
constexpr const char* kGateway = ".1.3.6.1.4.1.8072.3.2.10";

// Devices of three models that answer at once: "1.0" before their upload, then the version
// of the image they were meant to take ("a" or "b"); without echo.
void AddFleet(FakeNetwork& network) {
    const struct {
        const char* address;
        const char* after;
        DeviceModel model;
    } fleet[] = {
        {"127.0.4.81", "a", {kModelA, "Plinvar simulated device, model A"}},
        {"127.0.4.82", "b", {kModelB, "Plinvar simulated device, model B"}},
        {"127.0.4.83", "a", {kGateway, "Linux gateway 5.10"}},
    };
    for (const auto& each : fleet) {
        FakeDevice& device = network.devices[each.address];
        device.versions = {"1.0", each.after};
        device.versionFollowsUpload = true;
        device.model = each.model;
    }
    network.echoAvailable = false;
}

// The size of the image each device was sent, by address: a.bin and b.bin differ in size.
std::map<std::string, std::size_t> SentSizes(const FakeNetwork& network) {
    std::map<std::string, std::size_t> sizes;
    for (const UploadRecord& upload : network.Uploads()) {
        sizes[upload.address] = upload.imageSize;
    }
    return sizes;
}

struct Window {
    explicit Window(const CampaignSettings& campaign) {
        SaveCampaignSettings(settings.store, campaign);
        DialogServices services;
        services.picker = &picker;
        services.settings = &settings.store;
        services.keepHistory = false;
        services.timing.fixedRestartPauses = 0;
        services.timing.responsePause = 0ms;
        AddFleet(network);
        services.makeServices = network.Factory();
        dialog = std::make_unique<CPlinvarDlg>(std::move(services));
    }

    template <typename T>
    T* Child(const char* name) {
        return dialog->findChild<T*>(Q(name));
    }
    std::string Words(int row) { return dialog->Model().Row(row).progressText; }
    void Plan() {
        Child<QPushButton>("planButton")->click();
        QTRY_VERIFY(!dialog->Controller().IsReading());
        QCoreApplication::processEvents();
    }

    FakeNetwork network;
    TempSettings settings;
    QueuedPicker picker;
    std::unique_ptr<CPlinvarDlg> dialog;
};

std::string Digest(const std::string& path) {
    return LoadFirmwareImage(path).sha256;
}

}  // namespace

class WindowModelsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(WriteFile(m_dir.File("fleet.dlst"),
                          "127.0.4.81:Core A:public:pw\n127.0.4.82:Edge B:public:pw\n"
                          "127.0.4.83:Gateway:public:pw\n"));
        QVERIFY(WriteFile(m_dir.File("a.bin"), std::string(2048, 'a')));
        QVERIFY(WriteFile(m_dir.File("b.bin"), std::string(3000, 'b')));
        QVERIFY(WriteFile(m_dir.File("big.bin"), std::string(300'000, 'b')));
    }

    // The chosen image for model A, a further image for model B: Plan says beforehand what each
    // device would get; the run sends each model its image, and the gateway, asked for its
    // model with its version, is sent nothing and ends wrong model with plinvar-cli's reason.
    void eachModelGetsItsImageAndAnotherModelNothing() {
        CampaignSettings campaign;
        campaign.models = {kModelA};
        campaign.imagesByModel = {
            {"*model B", m_dir.File("b.bin"), Digest(m_dir.File("b.bin")), "b"}};
        Window window(campaign);
        window.dialog->OpenFiles(m_dir.File("a.bin"), m_dir.File("fleet.dlst"));
        const QString line = window.Child<QLabel>("campaignLine")->text();
        QVERIFY2(line.contains(Q("chosen image for .1.3.6.1.4.1.32473.2.1 \u00b7 b.bin for *model "
                                 "B, expect b")),
                 qPrintable(line));

        window.Plan();
        QCOMPARE(window.Words(0), std::string("would upgrade with a.bin, reports 1.0"));
        QCOMPARE(window.Words(1), std::string("would upgrade with b.bin, reports 1.0"));
        QCOMPARE(window.Words(2), std::string("wrong model: reports .1.3.6.1.4.1.8072.3.2.10 "
                                              "\"Linux gateway 5.10\"; would not be flashed"));
        QVERIFY(window.network.Uploads().empty());

        window.Child<QPushButton>("startStopButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            !window.dialog->IsRunning() && window.dialog->Controller().HaveResults(), 20000);
        QCoreApplication::processEvents();
        // Model A took a.bin (2,048 bytes), model B b.bin (3,000), the gateway nothing.
        QCOMPARE(SentSizes(window.network),
                 (std::map<std::string, std::size_t>{{"127.0.4.81", 2048}, {"127.0.4.82", 3000}}));
        // Each row's tip names the image its model chose.
        QCOMPARE(window.dialog->Model().Row(1).progressTip,
                 std::string("Upgrade complete (image b.bin)"));

        const std::string reason =
            "Reports .1.3.6.1.4.1.8072.3.2.10 \"Linux gateway 5.10\", which no image of this "
            "campaign is for: not flashed";
        // The cell says the outcome first, then the same reason.
        QCOMPARE(window.Words(2), "Wrong model: r" + reason.substr(1));
        const std::vector<ReportEntry> entries = window.dialog->Controller().ResultEntries();
        QCOMPARE(entries.size(), std::size_t{3});
        QCOMPARE(entries[0].outcome, std::string("upgraded"));
        QCOMPARE(entries[0].image, std::string("a.bin"));
        QCOMPARE(entries[1].outcome, std::string("upgraded"));
        QCOMPARE(entries[1].image, std::string("b.bin"));
        QCOMPARE(entries[1].newVersion, std::optional<std::string>("b"));
        QCOMPARE(entries[2].outcome, std::string("wrong_model"));
        QCOMPARE(entries[2].reason, reason);
        QCOMPARE(entries[2].model, std::string(kGateway) + " \"Linux gateway 5.10\"");
        QCOMPARE(entries[2].imageSha256, std::string());
    }

    // A run by model keeps the images it started with: another image chosen meanwhile is
    // refused with the reason, not shown as the run's while the run sends the one before.
    void anotherImageIsNotTakenDuringARunByModel() {
        CampaignSettings campaign;
        campaign.models = {kModelA};
        Window window(campaign);
        window.dialog->OpenFiles(m_dir.File("a.bin"), m_dir.File("fleet.dlst"));
        window.network.blockAt = BlockAt::Upload;
        window.Child<QPushButton>("startStopButton")->click();
        QTRY_VERIFY(window.network.TimesBlocked() == 1);
        window.picker.answers = {Q(m_dir.File("b.bin"))};
        const ModalSeen seen =
            RunExpectingModal([&] { window.Child<QPushButton>("firmwareButton")->click(); });
        QCOMPARE(seen.text, Q(kFirmwareDuringRunByModel));
        QCOMPARE(window.dialog->FirmwarePath(), m_dir.File("a.bin"));
        window.network.Release();
        QTRY_VERIFY_WITH_TIMEOUT(
            !window.dialog->IsRunning() && window.dialog->Controller().HaveResults(), 20000);
        QCOMPARE(SentSizes(window.network).at("127.0.4.81"), std::size_t{2048});
    }

    // An image by model that cannot be sent as it stands stops Start, Retry and Plan before any
    // device is asked anything, in plinvar-cli's words.
    void anUnusableImageByModelIsRefusedBeforeAnyDevice() {
        struct Case {
            const char* name;
            std::string file;
            std::string sha256;
            std::optional<int> blockSize;
            std::string words;
        };
        const std::vector<Case> cases = {
            {"another digest", m_dir.File("b.bin"), std::string(64, 'c'), std::nullopt,
             "The firmware image " + m_dir.File("b.bin") + " has SHA-256 " +
                 Digest(m_dir.File("b.bin")) + ", expected " + std::string(64, 'c') + "."},
            {"no such file",
             m_dir.File("gone.bin"),
             {},
             std::nullopt,
             "Cannot use the firmware image " + m_dir.File("gone.bin") + ": "},
            {"too large for the block size",
             m_dir.File("big.bin"),
             {},
             8,
             "Cannot use the firmware image " + m_dir.File("big.bin") +
                 ": 300000 bytes; with block size 8 a firmware image has at most"},
        };
        for (const Case& each : cases) {
            CampaignSettings campaign;
            campaign.models = {kModelA};
            campaign.imagesByModel = {{"*model B", each.file, each.sha256, std::nullopt}};
            campaign.policy.transfer.blockSize = each.blockSize;
            Window window(campaign);
            window.dialog->OpenFiles(m_dir.File("a.bin"), m_dir.File("fleet.dlst"));
            for (const char* button : {"startStopButton", "planButton"}) {
                const ModalSeen seen =
                    RunExpectingModal([&] { window.Child<QPushButton>(button)->click(); });
                QVERIFY2(seen.text.startsWith(Q(each.words)),
                         qPrintable(QString::fromUtf8(each.name) + Q(": ") + seen.text));
            }
            QVERIFY2(!window.dialog->IsRunning() && window.network.Queried().empty(), each.name);
        }
    }

    // The models and images are kept across a restart; a model that is none is refused in the
    // dialog in plinvar-cli's words, and one a hand-edited file holds is kept and refused at
    // Start rather than dropped (which would send the image to every model).
    void theSettingsKeepModelsAndRefuseWhatIsNoModel() {
        CampaignSettings campaign;
        campaign.models = {kModelA, "*model A*"};
        campaign.imagesByModel = {
            {"*model B", m_dir.File("b.bin"), Digest(m_dir.File("b.bin")), "7.1"},
            {".1.3.6.1.4.1.32473.3", m_dir.File("a.bin"), {}, std::nullopt}};
        TempSettings kept;
        SaveCampaignSettings(kept.store, campaign);
        QSettings restarted(kept.store.fileName(), QSettings::IniFormat);
        QCOMPARE(LoadCampaignSettings(restarted), campaign);
        QVERIFY(IsValid(campaign));
        // Taken out again, nothing of them is left behind.
        SaveCampaignSettings(kept.store, CampaignSettings{});
        QSettings again(kept.store.fileName(), QSettings::IniFormat);
        QCOMPARE(LoadCampaignSettings(again), CampaignSettings{});

        CampaignSettingsDialog dialog(campaign);
        QCOMPARE(dialog.Settings(), campaign);
        // Every label with a mnemonic leads to its field (an "&" is shown as it stands otherwise).
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            QVERIFY2(!label->text().contains(QLatin1Char('&')) || label->buddy() != nullptr,
                     qPrintable(label->text()));
        }
        auto* problem = dialog.findChild<QLabel*>(Q("settingsProblem"));
        auto* models = dialog.findChild<QPlainTextEdit*>(Q("modelsField"));
        auto* images = dialog.findChild<QTableWidget*>(Q("imagesByModelTable"));
        const struct {
            const char* models;
            const char* imageModel;
            const char* words;
        } refused[] = {
            {"1..2", "*model B",
             "Models: \"1..2\" is not an object id (numbers joined by single dots)"},
            {"1", "*model B", "Models: \"1\" is not an object id (at least two numbers)"},
            {".1.3.6.1.4.1.32473.2.1", "1.3.6.1.4.1.32473.2.1",
             "Images by model: two images for the model 1.3.6.1.4.1.32473.2.1"},
            {"", "*model B",
             "Images by model: name the models the chosen image is for as well (Models); a "
             "device of a model no image is for gets nothing"},
        };
        for (const auto& each : refused) {
            models->setPlainText(Q(each.models));
            images->item(0, 0)->setText(Q(each.imageModel));
            QCOMPARE(problem->text(), Q(each.words));
            QVERIFY(!problem->isHidden());
        }

        QSettings edited(kept.store.fileName(), QSettings::IniFormat);
        edited.setValue(Q("campaign/models"), QStringList{Q("1..2")});
        edited.sync();
        const CampaignSettings loaded = LoadCampaignSettings(edited);
        QCOMPARE(loaded.models, std::vector<std::string>{"1..2"});
        Window window(loaded);
        window.dialog->OpenFiles(m_dir.File("a.bin"), m_dir.File("fleet.dlst"));
        const ModalSeen seen =
            RunExpectingModal([&] { window.Child<QPushButton>("startStopButton")->click(); });
        QCOMPARE(seen.text, Q("Models: \"1..2\" is not an object id (numbers joined by single "
                              "dots)."));
        QVERIFY(window.network.Queried().empty());
    }

private:
    TempDir m_dir;
};

QTEST_MAIN(WindowModelsTest)
#include "WindowModelsTest.moc"
