// The right image for each model in the window: the models the chosen image is for and the
// further images by model in the campaign settings, Plan's words for each device, a run that
// sends each model its image and a device of another model nothing, and the refusals before
// any device.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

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

// Devices of three models that answer at once: "1.0" before their upload, then the first
// byte of the image they took ("a" or "b") as their version. Every query and every upload is
// kept.
struct Fleet {
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;  // uploads wait until the test lets them go (or the run stops)
    int waiting = 0;    // uploads held now
    std::map<std::string, DeviceModel> models = {
        {"127.0.4.81", {kModelA, "Plinvar simulated device, model A"}},
        {"127.0.4.82", {kModelB, "Plinvar simulated device, model B"}},
        {"127.0.4.83", {kGateway, "Linux gateway 5.10"}},
    };
    std::map<std::string, std::string> took;  // address -> the image it took
    std::vector<std::string> queried;
    std::vector<std::string> uploads;

    std::vector<std::string> Uploads() {
        std::lock_guard lock(mutex);
        return uploads;
    }
    std::size_t Queries() {
        std::lock_guard lock(mutex);
        return queried.size();
    }
};

class FleetServices final : public DeviceServices {
public:
    explicit FleetServices(Fleet& fleet) : m_fleet(fleet) {}

    VersionReading ReadFirmwareVersion(const DeviceAddress& device, const Credentials&,
                                       const StopSignal&) override {
        std::lock_guard lock(m_fleet.mutex);
        m_fleet.queried.push_back(device.text);
        const auto took = m_fleet.took.find(device.text);
        VersionReading reading;
        reading.version = took == m_fleet.took.end() ? "1.0" : took->second.substr(0, 1);
        return reading;
    }
    VersionReading ReadVersionAndModel(const DeviceAddress& device, const Credentials& credentials,
                                       const StopSignal& stop) override {
        VersionReading reading = ReadFirmwareVersion(device, credentials, stop);
        std::lock_guard lock(m_fleet.mutex);
        reading.model = m_fleet.models[device.text];
        return reading;
    }
    bool OpenEchoProbe() override { return false; }
    bool EchoOnce(const DeviceAddress&, const StopSignal&) override { return false; }
    void CloseEchoProbe() override {}
    UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& device,
                         std::string_view, const TransferOptions&, const UploadProgress&,
                         const StopSignal& stop) override {
        std::unique_lock lock(m_fleet.mutex);
        ++m_fleet.waiting;
        while (m_fleet.hold && !stop.IsRaised()) {
            m_fleet.released.wait_for(lock, 10ms);
        }
        --m_fleet.waiting;
        m_fleet.uploads.push_back(device.text);
        m_fleet.took[device.text] = std::string(image.begin(), image.end());
        return {UploadResult::Ok, {}};
    }

private:
    Fleet& m_fleet;
};

struct Window {
    explicit Window(const CampaignSettings& campaign) {
        SaveCampaignSettings(settings.store, campaign);
        DialogServices services;
        services.picker = &picker;
        services.settings = &settings.store;
        services.keepHistory = false;
        services.timing.fixedRestartPauses = 0;
        services.timing.responsePause = 0ms;
        services.makeServices = [this] { return std::make_unique<FleetServices>(fleet); };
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

    Fleet fleet;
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
        QVERIFY(window.fleet.Uploads().empty());

        window.Child<QPushButton>("startStopButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            !window.dialog->IsRunning() && window.dialog->Controller().HaveResults(), 20000);
        QCoreApplication::processEvents();
        const std::vector<std::string> uploads = window.fleet.Uploads();
        QCOMPARE(std::set<std::string>(uploads.begin(), uploads.end()),
                 (std::set<std::string>{"127.0.4.81", "127.0.4.82"}));
        QCOMPARE(window.fleet.took["127.0.4.81"], std::string(2048, 'a'));
        QCOMPARE(window.fleet.took["127.0.4.82"], std::string(3000, 'b'));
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
        {
            std::lock_guard lock(window.fleet.mutex);
            window.fleet.hold = true;
        }
        window.Child<QPushButton>("startStopButton")->click();
        QTRY_VERIFY([&] {
            std::lock_guard lock(window.fleet.mutex);
            return window.fleet.waiting == 1;
        }());
        window.picker.answers = {Q(m_dir.File("b.bin"))};
        const ModalSeen seen =
            RunExpectingModal([&] { window.Child<QPushButton>("firmwareButton")->click(); });
        QCOMPARE(seen.text, Q(kFirmwareDuringRunByModel));
        QCOMPARE(window.dialog->FirmwarePath(), m_dir.File("a.bin"));
        {
            std::lock_guard lock(window.fleet.mutex);
            window.fleet.hold = false;
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !window.dialog->IsRunning() && window.dialog->Controller().HaveResults(), 20000);
        QCOMPARE(window.fleet.took["127.0.4.81"], std::string(2048, 'a'));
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
            QVERIFY2(!window.dialog->IsRunning() && window.fleet.Queries() == 0, each.name);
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
        QCOMPARE(window.fleet.Queries(), std::size_t{0});
    }

private:
    TempDir m_dir;
};

QTEST_MAIN(WindowModelsTest)
#include "WindowModelsTest.moc"
