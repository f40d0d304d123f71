// The same device outcomes through both front ends: plinvar-cli's own command with --report
// and the window's Export must give the same rows, field by field, and the same words.
#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/CampaignSettings.h"
#include "app/DeviceTableModel.h"
#include "app/RunController.h"
#include "app/RunTexts.h"
#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "devices/DeviceList.h"
#include "fakes/ChildProcess.h"
#include "platform/Interrupt.h"
#include "present/OutcomeWords.h"
#include "report/RunReport.h"
#include "run/UpgradeRun.h"

using namespace plinvar;
using namespace plinvar::test;
using namespace std::chrono_literals;

namespace {

// How one scripted device answers.
struct DeviceScript {
    // The version told before the upload and the one told after it; none is a device that stays
    // silent when asked.
    std::optional<std::string> before;
    std::optional<std::string> after;
    UploadResult upload = UploadResult::Ok;
    std::string message;  // the device's own words with a refusal
    DeviceModel model{};  // what it says it is when asked
};

// The line and the script are tied by the address: the text before the line's first colon becomes
// the script's key.
struct Scenario {
    std::string line;  // the device list line
    DeviceScript script;
};

// A network of scripted devices, without echo; each front end gets a fresh one.
struct ScriptedNetwork : FakeNetwork {
    explicit ScriptedNetwork(const std::map<std::string, DeviceScript>& scripts) {
        for (const auto& [address, script] : scripts) {
            // Indexing creates the device, so the network knows exactly the addresses that have a
            // script.
            FakeDevice& device = devices[address];
            device.versions = {script.before, script.after};
            device.versionFollowsUpload = true;
            device.uploadResult = script.upload;
            device.deviceMessage = script.message;
            device.model = script.model;
        }
        echoAvailable = false;
    }
};

// The protocol's waits, all of zero length: the run's own logic is what is compared.
RunTiming NoWaits() {
    RunTiming timing;
    timing.echoPause = timing.fixedRestartPause = timing.responsePause = 0ms;
    return timing;
}

// What plinvar-cli left: its report, and what its JSON events said of each device when done.
struct CliRun {
    std::vector<ReportEntry> report;
    // Indexed by the event's row, not by arrival. A row whose event never came, but which lies
    // before one that did, holds an empty string.
    std::vector<std::string> doneOutcomes;  // the words of each `done` event, by row
    std::vector<std::string> doneReasons;
    std::vector<std::string> errorLines;  // what it said on standard error
};

// plinvar-cli's own command, over the scripted network, with JSON events; `images` in place
// of --firmware when given (--image MODEL=FILE, --model).
CliRun RunCli(const std::string& listPath, const std::string& imagePath,
              const std::string& reportPath, ScriptedNetwork& network, const Interrupt& interrupt,
              std::vector<std::string> images = {}) {
    // With `images` given, `imagePath` is not used at all, so a caller may leave it empty.
    if (images.empty()) {
        images = {"--firmware", imagePath};
    }
    std::vector<std::string> args = {"--devices", listPath, "--report",
                                     reportPath,  "--json", "--no-history"};
    args.insert(args.end(), images.begin(), images.end());
    const auto parsed = ParseCliOptions(args);
    // An empty result has no rows, so the caller's size check fails the test before anything is
    // indexed.
    if (!parsed.options) {
        qWarning("%s", parsed.error.c_str());
        return {};
    }
    CliOptions options = *parsed.options;
    // Set after parsing, in place of the timing the options came with; otherwise the run would
    // wait in real time.
    options.timing = NoWaits();
    // Temporary files catch both streams, since the command writes to C streams; closing them
    // deletes them.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = RunUpgradeCommand(options, Console{out, err}, interrupt, network.Factory());
    // The same stream is written and then read, which C allows only with a flush or a
    // repositioning in between.
    std::fflush(out);
    std::rewind(out);
    CliRun run;
    char line[8192];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        // Parsing without exceptions turns a line that is not JSON into a discarded value, which
        // is no object and is skipped. A line longer than the buffer arrives in pieces and is
        // skipped the same way.
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "done") {
            const auto row = event.value("row", 0);
            // Grows but never shrinks, as devices may finish in any order: row 4 first makes five
            // slots, and row 1 after it leaves them at five. The template argument is spelled out
            // because the size and the row differ in type.
            run.doneOutcomes.resize(std::max<std::size_t>(run.doneOutcomes.size(), row + 1));
            run.doneReasons.resize(run.doneOutcomes.size());
            run.doneOutcomes[row] = event.value("outcome", "");
            // An event without a reason leaves an empty string, which is what a report row without
            // a reason is compared with.
            run.doneReasons[row] = event.value("reason", "");
        }
    }
    std::fclose(out);
    std::fflush(err);
    std::rewind(err);
    while (std::fgets(line, sizeof line, err) != nullptr) {
        run.errorLines.emplace_back(line);
    }
    std::fclose(err);
    // Another status is only logged; the comparison of the rows decides whether the test passes.
    if (status != 1) {  // some devices fail by design
        qWarning("plinvar-cli ended with %d", status);
    }
    // Read back from the file, so writing and reading the report are part of what is compared.
    run.report = ReadReportFile(reportPath).entries;
    return run;
}

// What the window left: its export, and the progress cell of each device.
struct WindowRun {
    std::vector<ReportEntry> report;
    std::vector<std::string> captions;
};

// The window's path: the controller over the same ledger, and its export.
WindowRun RunThroughWindow(const std::string& listPath, const std::string& imagePath,
                           ScriptedNetwork& network, const CampaignSettings& campaign = {}) {
    // Declared before the controller that is built with it, so it is destroyed after it.
    SystemClock clock;
    RunController controller(clock, network.Factory(), NoWaits(), [] { return false; });
    controller.SetCampaign(campaign);
    controller.LoadList(listPath);
    controller.ChooseFirmware(imagePath);
    // A result that tests true means there is no run to wait for; the empty return then fails the
    // caller's size check.
    if (controller.Start()) {
        return {};
    }
    // No event loop runs here, so this loop handles the controller's events itself. It goes on
    // until the run has ended and its results are there. The 5000 rounds of at least 1 ms each
    // bound it, so a run that hangs ends in failed checks after some five seconds or more, not in
    // a test that never returns.
    for (int i = 0; i < 5000 && (controller.IsRunning() || !controller.HaveResults()); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    WindowRun run{controller.ResultEntries(), {}};
    for (const LedgerEntry& entry : controller.Ledger().Entries()) {
        // A device without a state still gets an entry, an empty one, so that captions keep the
        // same index as the report's rows. The controller's mask is handed over so that passwords
        // do not show in the caption.
        run.captions.push_back(entry.state ? ProgressCaption(*entry.state, controller.Mask())
                                           : std::string());
    }
    return run;
}

// plinvar-cli's --check or --dry-run (`args`) over the scripted network, in plain lines: the
// words of each device's line, after its address and description columns, by row.
std::vector<std::string> ReadOnlyCli(std::vector<std::string> args, ScriptedNetwork& network,
                                     const Interrupt& interrupt) {
    args.push_back("--plain");
    const auto parsed = ParseCliOptions(args);
    if (!parsed.options) {
        qWarning("%s", parsed.error.c_str());
        return {};
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const Console console{out, err};
    // The parsed options choose the command, so one helper serves both modes. The command's status
    // is not looked at; its lines are what the callers compare.
    if (parsed.options->check) {
        RunCheckCommand(*parsed.options, console, interrupt, network.Factory());
    } else {
        RunDryRunCommand(*parsed.options, console, interrupt, network.Factory());
    }
    std::fflush(out);
    std::rewind(out);
    std::vector<std::string> words;
    char line[8192];
    // "ADDRESS(15) DESCRIPTION(30) WORDS"; the end line has no address.
    constexpr std::size_t kWordsColumn = 15 + 1 + 30 + 1;
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        // The lists in these tests use 127.x addresses, which tells a device's line from the end
        // line. The words begin at index 15 + 1 + 30 + 1 = 47, and the last 1 taken off is the
        // newline: a line of 60 characters, newline included, gives 12 characters of words.
        if (text.starts_with("127.") && text.size() > kWordsColumn) {
            words.push_back(text.substr(kWordsColumn, text.size() - kWordsColumn - 1));
        } else if (!text.empty()) {
            // Coming after the devices, the end line leaves their indexes equal to their rows, and
            // callers find the counts with back().
            words.push_back(text.substr(0, text.size() - 1));  // the end line, last
        }
    }
    std::fclose(out);
    std::fclose(err);
    return words;
}

// The window's pass over the same network: `plan` or the inventory.
void WindowPass(RunController& controller, bool plan) {
    // When the pass could not be started there is nothing to wait for; the callers then notice by
    // the pass shown or by the rows.
    if (plan ? controller.PlanRun() : controller.CheckVersions()) {
        return;
    }
    for (int i = 0; i < 5000 && controller.IsReading(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    // One more round after the reading has ended, so that events still queued at that moment are
    // handled before the caller looks at the rows.
    QCoreApplication::processEvents();
}

}  // namespace

// Each test writes a device list and images to a temporary folder, gives both front ends networks
// built from the same scripts, and compares them row by row. Some rows are then checked against
// fixed words, because two front ends that are wrong in the same way would still agree.
class FrontEndsAgreeTest : public QObject {
    Q_OBJECT

private slots:
    // Runs seven devices, each with a different course, through both front ends. The checks go
    // from the reports, to the words on screen, to fixed values for chosen rows.
    void reportRowsAreTheSame() {
        // The order matters: the list is written in this order, and the checks at the end pick
        // rows by index. Row 4's refusal repeats its own password, and row 5's old version holds
        // the password of row 4.
        const std::vector<Scenario> scenarios = {
            {"127.0.4.51:=Rack 1, \"core\":public:pw1", {"1.0", "2.0", UploadResult::Ok, ""}},
            {"127.0.4.52:unchanged:public:pw2", {"1.0", "1.0", UploadResult::Ok, ""}},
            {"127.0.4.53:old unknown:public:pw3", {std::nullopt, "2.0", UploadResult::Ok, ""}},
            {"127.0.4.54:never back:public:pw4", {"1.0", std::nullopt, UploadResult::Ok, ""}},
            {"127.0.4.55:refuses\x1b[2J:public:S3cret-pw",
             {"1.0", "1.0", UploadResult::Rejected, "Access violation: admin_S3cret-pw"}},
            {"127.0.4.56:aborts:public:pw6", {"1.0 S3cret-pw", "1.0", UploadResult::PeerError, ""}},
            {"127.0.4.57:silent:public:pw7",
             {std::nullopt, std::nullopt, UploadResult::NoReply, ""}},
        };
        std::string list;
        std::map<std::string, DeviceScript> scripts;
        for (const Scenario& scenario : scenarios) {
            list += scenario.line + "\n";
            scripts[scenario.line.substr(0, scenario.line.find(':'))] = scenario.script;
        }
        TempDir dir;
        QVERIFY(WriteFile(dir.File("fleet.dlst"), list));
        QVERIFY(WriteFile(dir.File("image.bin"), std::string(3000, 'i')));

        // A network each, so nothing the first run did to its devices can reach the second.
        ScriptedNetwork forCli(scripts);
        ScriptedNetwork forWindow(scripts);
        Interrupt interrupt;
        const CliRun cliRun = RunCli(dir.File("fleet.dlst"), dir.File("image.bin"),
                                     dir.File("report.json"), forCli, interrupt);
        const WindowRun windowRun =
            RunThroughWindow(dir.File("fleet.dlst"), dir.File("image.bin"), forWindow);
        const std::vector<ReportEntry>& cli = cliRun.report;
        const std::vector<ReportEntry>& window = windowRun.report;
        // The network has no echo, whatever this machine allows: the command line heard it
        // from the run and warned once.
        QCOMPARE(std::count_if(cliRun.errorLines.begin(), cliRun.errorLines.end(),
                               [](const std::string& text) {
                                   return text.starts_with("plinvar-cli: ICMP echo is not allowed");
                               }),
                 std::ptrdiff_t{1});
        // The sizes come first because a failed QCOMPARE leaves the test here, before the loops
        // below index past the end of a short report.
        QCOMPARE(cli.size(), scenarios.size());
        QCOMPARE(window.size(), scenarios.size());
        // Rows are paired by position, so a different order of devices fails too, at the address.
        for (std::size_t i = 0; i < scenarios.size(); ++i) {
            const ReportEntry& a = cli[i];
            const ReportEntry& b = window[i];
            const QByteArray where = QByteArray::fromStdString(a.address);
            QVERIFY2(a.address == b.address, where);
            QVERIFY2(a.description == b.description, where);
            // Versions are optional: an unknown version equals only another unknown one, not an
            // empty text.
            QVERIFY2(a.oldVersion == b.oldVersion, where);
            QVERIFY2(a.newVersion == b.newVersion, where);
            QVERIFY2(a.outcome == b.outcome, where + " " + QByteArray::fromStdString(a.outcome) +
                                                 " / " + QByteArray::fromStdString(b.outcome));
            QVERIFY2(a.failure == b.failure, where);
            QVERIFY2(a.reason == b.reason, where + " " + QByteArray::fromStdString(a.reason) +
                                               " / " + QByteArray::fromStdString(b.reason));
            QVERIFY2(a.imageSha256 == b.imageSha256, where);
            // Times differ between the two runs; both have them or neither.
            QVERIFY2(a.startedAt.empty() == b.startedAt.empty(), where);
            QVERIFY2(a.endedAt.empty() == b.endedAt.empty(), where);
        }
        // The words on screen: the command line's `done` event and the window's progress cell
        // give a failure the same words; both name the outcome as the report does.
        QCOMPARE(cliRun.doneReasons.size(), scenarios.size());
        QCOMPARE(windowRun.captions.size(), scenarios.size());
        for (std::size_t i = 0; i < scenarios.size(); ++i) {
            const QByteArray where = QByteArray::fromStdString(cli[i].address);
            // This compares the command line's event with its own report. Since both reports have
            // the same reasons by now, the event agrees with the window's export as well.
            QVERIFY2(cliRun.doneReasons[i] == cli[i].reason, where);
            // A code that is no known outcome gives none, so it is checked before it is
            // dereferenced below.
            const std::optional<Outcome> outcome = OutcomeFromCode(cli[i].outcome);
            QVERIFY2(outcome, where);
            QVERIFY2(cliRun.doneOutcomes[i] == OutcomeWords(*outcome, StopWording::Interrupted),
                     where);
            // Only failures are compared in this loop; the cells of two devices that did not fail
            // are checked by their fixed words below.
            if (cli[i].outcome == "failed") {
                // The one failure whose cell keeps the window's own short caption; its tooltip
                // and the report give the reason in full.
                const std::string caption =
                    cli[i].failure == "not_back" ? kStageNotBack : cliRun.doneReasons[i];
                QVERIFY2(windowRun.captions[i] == caption,
                         where + " " + QByteArray::fromStdString(windowRun.captions[i]) + " / " +
                             QByteArray::fromStdString(cliRun.doneReasons[i]));
            }
        }
        QCOMPARE(QString::fromStdString(windowRun.captions[0]), Q("Upgrade complete"));
        QCOMPARE(QString::fromStdString(windowRun.captions[1]), Q("Version unchanged"));
        QCOMPARE(QString::fromStdString(cliRun.doneOutcomes[2]), Q("not verified"));
        // What the rows say, so agreement is not agreement on nothing.
        QCOMPARE(QString::fromStdString(cli[0].outcome), Q("upgraded"));
        QCOMPARE(QString::fromStdString(cli[1].outcome), Q("unchanged"));
        QCOMPARE(QString::fromStdString(cli[2].outcome), Q("not_verified"));
        // The device's message ended in its own password; only that part is replaced, and the rest
        // of the message stays readable.
        QCOMPARE(QString::fromStdString(cli[4].reason), Q("Access violation: admin_***"));
        // The hidden text is the password of row 4, while this device's own is pw6: masking covers
        // the passwords of the whole list, not just the one of the device that speaks.
        QCOMPARE(cli[5].oldVersion, std::optional<std::string>("1.0 ***"));
        QCOMPARE(QString::fromStdString(cli[6].failure), Q("no_reply"));
        for (const ReportEntry& entry : cli) {
            // A SHA-256 of 32 bytes is 64 hexadecimal digits. Failed rows carry it as well, even
            // that of the device that never replied.
            QCOMPARE(entry.imageSha256.size(), std::size_t{64});
        }
    }
    // Before a run: plinvar-cli's --check --report and the window's Check versions with its
    // export give the same inventory; its --dry-run and the window's Plan the same words per
    // device and the same counts.
    void inventoryAndPlanAreTheSame() {
        // The second version stays empty because neither pass uploads anything.
        const std::map<std::string, DeviceScript> scripts = {
            {"127.0.4.61", {"2.0", {}, UploadResult::Ok, ""}},
            {"127.0.4.62", {"1.0", {}, UploadResult::Ok, ""}},
            {"127.0.4.63", {std::nullopt, {}, UploadResult::Ok, ""}},
            {"127.0.4.64", {"1.0 S3cret-pw", {}, UploadResult::Ok, ""}},
        };
        TempDir dir;
        // The rows follow this order: 0 already has the expected version, 1 has an older one, 2 is
        // silent, and 3 has a version that contains its own password.
        QVERIFY(WriteFile(dir.File("fleet.dlst"),
                          "127.0.4.61:current:public:pw1\n127.0.4.62:older:public:pw2\n"
                          "127.0.4.63:silent:public:pw3\n127.0.4.64:leaky:public:S3cret-pw\n"));
        QVERIFY(WriteFile(dir.File("image.bin"), std::string(3000, 'i')));
        ScriptedNetwork forCli(scripts);
        ScriptedNetwork forWindow(scripts);
        Interrupt interrupt;
        SystemClock clock;
        RunController controller(clock, forWindow.Factory(), NoWaits(), [] { return false; });
        CampaignSettings campaign;
        // The window's policy is set once for both passes, while the command line gets its options
        // with each call. Only the plan is given --skip-current there, and the inventory's words
        // still have to match.
        campaign.policy.expectVersion = "2.0";
        campaign.policy.skipCurrent = true;
        controller.SetCampaign(campaign);
        controller.LoadList(dir.File("fleet.dlst"));
        controller.ChooseFirmware(dir.File("image.bin"));
        // Reads through the controller, so the same model shows the inventory first and the plan
        // later.
        DeviceTableModel model(controller);

        const std::vector<std::string> checked =
            ReadOnlyCli({"--check", "--devices", dir.File("fleet.dlst"), "--expect-version", "2.0",
                         "--report", dir.File("inventory.json")},
                        forCli, interrupt);
        WindowPass(controller, false);
        // The progress cells show one pass at a time, so this makes sure the rows read below
        // belong to the inventory.
        QCOMPARE(controller.ShownPass(), std::optional(PassKind::Check));
        const std::vector<ReportEntry> cli = ReadReportFile(dir.File("inventory.json")).entries;
        const std::vector<ReportEntry> window = controller.InventoryEntries();
        QCOMPARE(cli.size(), scripts.size());
        QCOMPARE(window.size(), scripts.size());
        // One line for each device and the end line: 4 + 1 = 5.
        QCOMPARE(checked.size(), scripts.size() + 1);
        for (std::size_t i = 0; i < cli.size(); ++i) {
            const QByteArray where = QByteArray::fromStdString(cli[i].address);
            QVERIFY2(cli[i].address == window[i].address, where);
            QVERIFY2(cli[i].description == window[i].description, where);
            QVERIFY2(cli[i].oldVersion == window[i].oldVersion, where);
            QVERIFY2(cli[i].outcome == window[i].outcome, where);
            QVERIFY2(cli[i].reason == window[i].reason, where);
            // The time is only checked to be there, as the two front ends read the devices at
            // different moments.
            QVERIFY2(!window[i].startedAt.empty(), where);
            QCOMPARE(QString::fromStdString(model.Row(static_cast<int>(i)).progressText),
                     QString::fromStdString(checked[i]));
        }
        // Both rules meet in this row: the password in "1.0 S3cret-pw" is masked, and the version
        // is still told to differ from the expected 2.0.
        QCOMPARE(QString::fromStdString(checked[3]), Q("1.0 *** (not 2.0)"));
        QCOMPARE(QString::fromStdString(cli[2].outcome), Q("unreachable"));
        // Here the whole end line matches the window's status after its prefix; for the plan
        // below, only the part before the semicolon does.
        QCOMPARE(QString::fromStdString(controller.StatusLine()),
                 Q(kCheckLinePrefix) + QString::fromStdString(checked.back()));

        const std::vector<std::string> planned =
            ReadOnlyCli({"--dry-run", "--devices", dir.File("fleet.dlst"), "--firmware",
                         dir.File("image.bin"), "--expect-version", "2.0", "--skip-current"},
                        forCli, interrupt);
        // The same controller goes on to the plan, whose words take the place of the inventory's
        // in the model's rows.
        WindowPass(controller, true);
        QCOMPARE(controller.ShownPass(), std::optional(PassKind::Plan));
        QCOMPARE(planned.size(), scripts.size() + 1);
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            QCOMPARE(QString::fromStdString(model.Row(static_cast<int>(i)).progressText),
                     QString::fromStdString(planned[i]));
        }
        // Row 0 reports 2.0, which is the expected version, so with skipping on it is left out of
        // the upgrade; row 3 differs and would be upgraded.
        QCOMPARE(QString::fromStdString(planned[0]), Q("already current, reports 2.0"));
        QCOMPARE(QString::fromStdString(planned[3]), Q("would upgrade, reports 1.0 ***"));
        // The end line's counts, before the command line's own note.
        const std::string counts = planned.back().substr(0, planned.back().find(';'));
        QCOMPARE(QString::fromStdString(controller.StatusLine()),
                 Q(kPlanLinePrefix) + QString::fromStdString(counts));
    }

    // One campaign of two models and a device of a third: plinvar-cli's --dry-run and run with
    // --image MODEL=FILE, and the window's Plan and run with the chosen image for one model
    // and a further image for the other, say and record the same for each device.
    void aCampaignByModelIsTheSame() {
        // The object identifiers differ only in their last number, so an image can be matched
        // rightly only when the whole identifier counts.
        const DeviceModel a{".1.3.6.1.4.1.32473.2.1", "model A"};
        const DeviceModel b{".1.3.6.1.4.1.32473.2.2", "model B"};
        const std::map<std::string, DeviceScript> scripts = {
            {"127.0.4.71", {"1.0", "2.0", UploadResult::Ok, "", a}},
            {"127.0.4.72", {"1.0", "7.0", UploadResult::Ok, "", b}},
            {"127.0.4.73", {"1.0", "9.9", UploadResult::Ok, "", {".1.3.6.1.4.1.8072", "gw"}}},
            {"127.0.4.74", {"1.0", "9.9", UploadResult::Ok, "", {}}},
        };
        TempDir dir;
        QVERIFY(WriteFile(dir.File("fleet.dlst"),
                          "127.0.4.71:a:public:pw1\n127.0.4.72:b:public:pw2\n"
                          "127.0.4.73:gateway:public:pw3\n127.0.4.74:mute:public:pw4\n"));
        QVERIFY(WriteFile(dir.File("a.bin"), std::string(3000, 'a')));
        // Another length and content than a.bin, so that the two have different hashes and a
        // swapped image shows in the report.
        QVERIFY(WriteFile(dir.File("b.bin"), std::string(2000, 'b')));
        // One image is chosen by object identifier and the other by the model's description, so
        // both ways of naming a model are covered.
        const std::vector<std::string> images = {"--image",
                                                 ".1.3.6.1.4.1.32473.2.1=" + dir.File("a.bin"),
                                                 "--image", "*model B=" + dir.File("b.bin")};
        CampaignSettings campaign;
        // This ties the image chosen in the window to the first model; without it the window would
        // have no counterpart to the first --image pair.
        campaign.models = {".1.3.6.1.4.1.32473.2.1"};
        campaign.imagesByModel = {{"*model B", dir.File("b.bin"), {}, std::nullopt}};

        ScriptedNetwork forCli(scripts);
        ScriptedNetwork forWindow(scripts);
        Interrupt interrupt;
        std::vector<std::string> dryRun = {"--dry-run", "--devices", dir.File("fleet.dlst")};
        dryRun.insert(dryRun.end(), images.begin(), images.end());
        const std::vector<std::string> planned = ReadOnlyCli(dryRun, forCli, interrupt);
        SystemClock clock;
        RunController controller(clock, forWindow.Factory(), NoWaits(), [] { return false; });
        controller.SetCampaign(campaign);
        controller.LoadList(dir.File("fleet.dlst"));
        controller.ChooseFirmware(dir.File("a.bin"));
        DeviceTableModel model(controller);
        // The plan comes before either run, so it sees the devices with the versions they start
        // with.
        WindowPass(controller, true);
        QCOMPARE(planned.size(), scripts.size() + 1);
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            QCOMPARE(QString::fromStdString(model.Row(static_cast<int>(i)).progressText),
                     QString::fromStdString(planned[i]));
        }
        // With several images in play, the plan's words name the file the device would get,
        // without its folder.
        QCOMPARE(QString::fromStdString(planned[1]), Q("would upgrade with b.bin, reports 1.0"));
        QCOMPARE(QString::fromStdString(planned[2]),
                 Q("wrong model: reports .1.3.6.1.4.1.8072 \"gw\"; would not be flashed"));
        // Without a semicolon, find gives npos and substr keeps the whole line, so the comparison
        // works with and without a note.
        const std::string counts = planned.back().substr(0, planned.back().find(';'));
        QCOMPARE(QString::fromStdString(controller.StatusLine()),
                 Q(kPlanLinePrefix) + QString::fromStdString(counts));

        // The image path is left empty, since the --image pairs replace --firmware.
        const CliRun cliRun =
            RunCli(dir.File("fleet.dlst"), {}, dir.File("report.json"), forCli, interrupt, images);
        // The run uses a controller of its own, set up with the same campaign; the one above has
        // only done the plan.
        const WindowRun windowRun =
            RunThroughWindow(dir.File("fleet.dlst"), dir.File("a.bin"), forWindow, campaign);
        QCOMPARE(cliRun.report.size(), scripts.size());
        QCOMPARE(windowRun.report.size(), scripts.size());
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            const ReportEntry& cli = cliRun.report[i];
            const ReportEntry& window = windowRun.report[i];
            const QByteArray where = QByteArray::fromStdString(cli.address);
            QVERIFY2(cli.outcome == window.outcome, where);
            QVERIFY2(cli.reason == window.reason,
                     where + " " + QByteArray::fromStdString(cli.reason + " / " + window.reason));
            // Model, image name and hash are compared together, so a device that got the wrong
            // file fails here even when its outcome agrees.
            QVERIFY2(cli.model == window.model, where);
            QVERIFY2(cli.image == window.image, where);
            QVERIFY2(cli.imageSha256 == window.imageSha256, where);
            QVERIFY2(cli.newVersion == window.newVersion, where);
        }
        QCOMPARE(QString::fromStdString(cliRun.report[1].image), Q("b.bin"));
        // Row 2 names a model that no image is for.
        QCOMPARE(QString::fromStdString(cliRun.report[2].outcome), Q("wrong_model"));
        // Row 3 tells nothing of its model, and that is refused like a wrong one: an unknown model
        // never passes for a match.
        QCOMPARE(QString::fromStdString(cliRun.report[3].outcome), Q("wrong_model"));
    }
};

// This main creates a QCoreApplication, which processEvents needs, and no windows. The include
// after it brings in the meta-object code, needed because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(FrontEndsAgreeTest)
#include "FrontEndsAgreeTest.moc"
