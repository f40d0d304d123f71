// Images by model: plinvar-cli against plinvar-devsim devices of several models on 127.0.5.x,
// and the campaign file's refusals before any device.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <span>

#include "CliTestSupport.h"
#include "fakes/ChildProcess.h"
#include "transfer/ImageDigest.h"

namespace plinvar::test {
namespace {

// Sends firmware images to simulated devices chosen by the model each one reports, and checks that
// a bad campaign file or option mix is refused. The fixture writes two images into a temporary
// directory, TwoImages builds campaign text around their digests, and WriteCampaign puts that text
// on disk for the client. Tests with devices start three at consecutive addresses and compare exit
// status, events, report and stored files. The refusal tests start none, so they need no root and
// tell a refusal by exit status 2.
constexpr const char* kModelB = ".1.3.6.1.4.1.32473.2.2";

// The cast is needed because the hash takes unsigned bytes. The span only views the string, which
// outlives the call. The result is 64 hexadecimal digits, a length the wrong-digest case relies
// on.
std::string Digest(const std::string& bytes) {
    return Sha256Hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// The campaign file and both images share one directory, so a campaign can name its images without
// a path.
class CliModels : public ::testing::Test {
protected:
    void SetUp() override {
        // The two images differ in version and in size, so a swap shows in the stored bytes, the
        // reported version and the opening line alike. A failed ASSERT here keeps the test body
        // from running.
        m_imageA = MakeImage("2.0.0", 20'000);
        m_imageB = MakeImage("7.0.0", 30'000);
        ASSERT_TRUE(WriteFile(m_dir.File("a.bin"), m_imageA));
        ASSERT_TRUE(WriteFile(m_dir.File("b.bin"), m_imageB));
    }
    // A campaign file of the two images, mode 0644.
    std::string WriteCampaign(const std::string& text) {
        const std::string path = m_dir.File("campaign.toml");
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function
        // returning a string cannot do.
        EXPECT_TRUE(WriteFile(path, text));
        ::chmod(path.c_str(), 0644);
        return path;
    }
    // Covers both ways of naming models: a.bin has a single object id, b.bin a list of a
    // description pattern and an object id. No simulated device is given the id ending in .9, so
    // the model B device gets b.bin through its description alone.
    std::string TwoImages() const {
        return "[[image]]\nfile = \"a.bin\"\nsha256 = \"" + Digest(m_imageA) +
               "\"\nmodel = \".1.3.6.1.4.1.32473.2.1\"\nexpect_version = \"2.0.0\"\n\n"
               "[[image]]\nfile = \"b.bin\"\nsha256 = \"" +
               Digest(m_imageB) + "\"\nmodels = [\"*model B\", \"" + kModelB +
               ".9\"]\nexpect_version = \"7.0.0\"\n";
    }
    // Three simulated devices: model A, model B, and one of another maker.
    bool StartDevsim(Devsim& devsim, const std::string& first) {
        return devsim.Start(
            m_dir.Path(), first, 3,
            {"--model", std::string("1:") + kModelB + ":Plinvar simulated device, model B",
             "--model", "2:.1.3.6.1.4.1.8072.3.2.10:Linux gateway 5.10"});
    }

    TempDir m_dir;
    // The exact bytes are kept in memory, for the digests and for comparing with what a device
    // stored.
    std::string m_imageA;
    std::string m_imageB;
};

TEST_F(CliModels, OneCampaignOfTwoModelsSendsEachItsImageAndTheWrongModelNothing) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root: devices on ports 69 and 161";
    }
    Devsim devsim;
    ASSERT_TRUE(StartDevsim(devsim, "127.0.5.120"));
    const std::string report = m_dir.File("report.json");
    const CliResult result =
        RunCli(WithLabWaits({"--json", "--campaign", WriteCampaign(TwoImages()), "--devices",
                             devsim.ListPath(), "--report", report}),
               m_dir.Path());

    EXPECT_EQ(result.status, 1) << result.out << result.err;  // the wrong model failed
    // Comparing whole files shows both that the right image arrived and that it arrived complete.
    EXPECT_EQ(ReadFile(devsim.StoreDir() + "/127.0.5.120.bin"), m_imageA);
    EXPECT_EQ(ReadFile(devsim.StoreDir() + "/127.0.5.121.bin"), m_imageB);
    // Not a packet of either image reached the other maker's device.
    struct stat unused {};
    // A result other than 0 means that the file does not exist; the struct is there only because
    // stat needs somewhere to write.
    EXPECT_NE(::stat((devsim.StoreDir() + "/127.0.5.122.bin").c_str(), &unused), 0);
    // The log is checked as well as the store, since a transfer that was begun but never stored
    // would leave no file.
    EXPECT_EQ(devsim.Log().find("127.0.5.122: write request"), std::string::npos) << devsim.Log();

    // The opening line names each image with its digest and the models it is for.
    EXPECT_NE(result.err.find("a.bin, 20000 bytes, SHA-256 " + Digest(m_imageA) +
                              " for .1.3.6.1.4.1.32473.2.1, expect 2.0.0"),
              std::string::npos)
        << result.err;
    // The match stops after the first of b.bin's two models, so this check leaves open how the
    // second one is written.
    EXPECT_NE(result.err.find("b.bin, 30000 bytes, SHA-256 " + Digest(m_imageB) + " for *model B"),
              std::string::npos)
        << result.err;

    // Keyed by address, so the checks below do not depend on the order in which the devices
    // finish.
    std::map<std::string, std::map<std::string, JsonValue>> done;
    std::map<std::string, JsonValue> end;
    for (const std::string& line : SplitLines(result.out)) {
        auto event = ParseFlatJson(line);
        if (event && (*event)["event"].text == "done") {
            done[(*event)["address"].text] = *event;
        } else if (event && (*event)["event"].text == "end") {
            end = *event;
        }
    }
    // Must come before the lookups below: operator[] on a map adds an empty entry for a missing
    // address, which would hide a device without a done event.
    ASSERT_EQ(done.size(), 3u) << result.out;
    // The counts add up to the list: the device never flashed is counted as what it is.
    EXPECT_EQ(end["wrong_model"].text, "1") << result.out;
    // 2 upgraded, 0 failed and 1 wrong model make the 3 devices. The exit status is still 1
    // although failed is 0.
    EXPECT_EQ(end["upgraded"].text, "2") << result.out;
    EXPECT_EQ(end["failed"].text, "0") << result.out;
    EXPECT_EQ(done["127.0.5.120"]["outcome_code"].text, "upgraded");
    EXPECT_EQ(done["127.0.5.120"]["image"].text, "a.bin");
    EXPECT_EQ(done["127.0.5.121"]["new"].text, "7.0.0");
    EXPECT_EQ(done["127.0.5.121"]["image"].text, "b.bin");
    EXPECT_EQ(done["127.0.5.121"]["model"].text,
              std::string(kModelB) + " \"Plinvar simulated device, model B\"");
    EXPECT_EQ(done["127.0.5.122"]["outcome_code"].text, "wrong_model");
    // Checks the type and not the text, so an empty string would not pass. The report differs
    // here: it gives an empty string for the digest of a device that got no image.
    EXPECT_EQ(done["127.0.5.122"]["image"].type, JsonValue::Type::Null);
    EXPECT_EQ(done["127.0.5.122"]["reason"].text,
              "Reports .1.3.6.1.4.1.8072.3.2.10 \"Linux gateway 5.10\", which no image of this "
              "campaign is for: not flashed");

    // The record names each image by model with its digest, and each device's model and image.
    const auto record = nlohmann::json::parse(ReadFile(report));
    const auto& images = record["run"]["images"];
    // Two files but three entries, one for each pair of image and model: a.bin, b.bin for the
    // pattern, b.bin for the id ending in .9. The size is asserted first because operator[] on a
    // const JSON array does not check its index.
    ASSERT_EQ(images.size(), 3u) << record["run"].dump();
    EXPECT_EQ(images[0]["name"], "a.bin");
    EXPECT_EQ(images[0]["sha256"], Digest(m_imageA));
    EXPECT_EQ(images[0]["expect_version"], "2.0.0");
    EXPECT_EQ(images[2]["model"], std::string(kModelB) + ".9");
    EXPECT_EQ(record["devices"][1]["image"], "b.bin");
    EXPECT_EQ(record["devices"][2]["outcome"], "wrong_model");
    EXPECT_TRUE(record["devices"][2]["image_sha256"].get<std::string>().empty());
}

TEST_F(CliModels, TheDryRunSaysWhichImageEachWouldGetAndWhichIsTheWrongModel) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root: devices on port 161";
    }
    Devsim devsim;
    ASSERT_TRUE(StartDevsim(devsim, "127.0.5.125"));
    // Gives the same pairing as a campaign file would, but on the command line as MODEL=FILE,
    // without digests or expected versions.
    const CliResult result =
        RunCli(WithLabWaits({"--dry-run", "--image",
                             ".1.3.6.1.4.1.32473.2.1=" + m_dir.File("a.bin"), "--image",
                             "*model B=" + m_dir.File("b.bin"), "--devices", devsim.ListPath()}),
               m_dir.Path());

    // A device of the wrong model makes even a dry run end with 1, as the real run does.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("would upgrade with a.bin, reports 1.0.0"), std::string::npos)
        << result.out;
    // The simulated devices start out on different versions, 1.0.0 and 1.0.1, so each line can be
    // tied to its device.
    EXPECT_NE(result.out.find("would upgrade with b.bin, reports 1.0.1"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("wrong model: reports .1.3.6.1.4.1.8072.3.2.10 \"Linux gateway "
                              "5.10\"; would not be flashed"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("3 devices: 2 would upgrade, 0 already current, 0 unreachable, "
                              "1 wrong model; dry run, nothing written"),
              std::string::npos)
        << result.out;
    // --model alone narrows the one image: the same devices, one image. Each device of
    // another model is planned with what it reported, in JSON too.
    const CliResult narrowed =
        RunCli(WithLabWaits({"--dry-run", "--json", "--firmware", m_dir.File("a.bin"), "--model",
                             "*model A", "--devices", devsim.ListPath()}),
               m_dir.Path());
    std::map<std::string, std::map<std::string, JsonValue>> plans;
    std::map<std::string, JsonValue> end;
    for (const std::string& line : SplitLines(narrowed.out)) {
        auto event = ParseFlatJson(line);
        if (event && (*event)["event"].text == "plan") {
            plans[(*event)["address"].text] = *event;
        } else if (event && (*event)["event"].text == "end") {
            end = *event;
        }
    }
    // Only the first device matches "*model A", so model B now counts as wrong too, beside the
    // gateway: 2 of 3.
    EXPECT_EQ(end["wrong_model"].text, "2") << narrowed.out;
    EXPECT_EQ(plans["127.0.5.125"]["plan"].text, "would_upgrade") << narrowed.out;
    // A device that would be upgraded has a null reason; the wrong model below carries the same
    // words as the plain line above.
    EXPECT_EQ(plans["127.0.5.125"]["reason"].type, JsonValue::Type::Null) << narrowed.out;
    EXPECT_EQ(plans["127.0.5.127"]["plan"].text, "wrong_model") << narrowed.out;
    EXPECT_EQ(plans["127.0.5.127"]["reason"].text,
              "wrong model: reports .1.3.6.1.4.1.8072.3.2.10 \"Linux gateway 5.10\"; would not "
              "be flashed")
        << narrowed.out;
}

// Everything the campaign file or the images by model get wrong is refused before any device
// is asked anything (exit 2); the device list names a device that would not answer anyway.
TEST_F(CliModels, ACampaignThatCannotBeTrustedOrSentIsRefusedWhole) {
    ASSERT_TRUE(WriteFile(m_dir.File("devices.txt"), "127.0.5.250:d:public:secret\n"));
    // At 8 bytes a block, 300,000 bytes make 37,500 blocks, which the block size case expects to
    // be too many. The case of two images for one model uses the same file without --blksize, so
    // there its size is no reason to refuse.
    const std::string big = MakeImage("3.0", 300'000);
    ASSERT_TRUE(WriteFile(m_dir.File("big.bin"), big));
    const std::string good = TwoImages();
    std::string wrongDigest = good;
    // The replacement is 64 digits as well, so the file stays well formed and only the comparison
    // with a.bin can fail. The entry for b.bin keeps its right digest.
    wrongDigest.replace(wrongDigest.find(Digest(m_imageA)), 64, std::string(64, 'a'));
    struct Case {
        std::string name;
        std::string campaign;  // empty: the good one
        // Set after WriteCampaign has applied 0644, so it is the mode the client sees. 0664 adds
        // write permission for the group.
        mode_t mode;
        std::vector<std::string> extra;
        // A part of the message expected on standard error, so that a refusal for some other
        // reason does not pass.
        std::string message;
    };
    // "*MODEL B" must clash with "*model B", so models are compared without regard to case. The
    // entry with the misspelt key also lacks a digest and a model, yet the message has to name the
    // unknown key, which is what the operator must mend.
    const std::vector<Case> cases = {
        {"others may write it", good, 0664, {}, "lets other users change it"},
        {"a digest that differs", wrongDigest, 0644, {}, "expected " + std::string(64, 'a')},
        {"two images for one model",
         good + "[[image]]\nfile = \"big.bin\"\nsha256 = \"" + Digest(big) +
             "\"\nmodel = \"*MODEL B\"\n",
         0644,
         {},
         "two images for the model *MODEL B"},
        {"too large for the block size",
         "[[image]]\nfile = \"big.bin\"\nsha256 = \"" + Digest(big) + "\"\nmodel = \"x*\"\n",
         0644,
         {"--blksize", "8"},
         "with --blksize 8 a firmware image has at most"},
        {"a misspelt key",
         good + "[[image]]\nfile = \"a.bin\"\nsha265 = \"x\"\n",
         0644,
         {},
         "unknown key \"sha265\""},
        {"no digest", "[[image]]\nfile = \"a.bin\"\nmodel = \"x\"\n", 0644, {}, "needs sha256"},
        {"not TOML", "[[image]\nfile = ", 0644, {}, "line 1"},
        {"no model",
         "[[image]]\nfile = \"a.bin\"\nsha256 = \"" + Digest(m_imageA) + "\"\n",
         0644,
         {},
         "needs model"},
        {"a model that is no object id",
         "[[image]]\nfile = \"a.bin\"\nsha256 = \"" + Digest(m_imageA) + "\"\nmodel = \"1..2\"\n",
         0644,
         {},
         "is not an object id"},
        {"a missing image",
         "[[image]]\nfile = \"none.bin\"\nsha256 = \"" + Digest(m_imageA) + "\"\nmodel = \"x\"\n",
         0644,
         {},
         "none.bin: No such file"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same campaign.toml, so nothing of the case before it remains.
        const std::string path = WriteCampaign(c.campaign);
        ::chmod(path.c_str(), c.mode);
        std::vector<std::string> args = {"--campaign", path, "--devices", m_dir.File("devices.txt"),
                                         "--plain"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult result = RunCli(args, m_dir.Path());
        // Status 2 tells a refusal from a run that went ahead and failed at a device, which ends
        // with 1.
        EXPECT_EQ(result.status, 2) << c.name << "\n" << result.out << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << "\n" << result.err;
        // An event or result line for the device would carry its address, so its absence shows
        // that the client never got that far.
        EXPECT_EQ(result.out.find("127.0.5.250"), std::string::npos) << c.name << "\n"
                                                                     << result.out;
    }
}

TEST_F(CliModels, OptionsThatDoNotGoTogetherAreRefused) {
    ASSERT_TRUE(WriteFile(m_dir.File("devices.txt"), "127.0.5.250:d:public:secret\n"));
    const std::string a = "x=" + m_dir.File("a.bin");
    // An empty message marks a command line that must be accepted. ".1.2.x." holds a letter and so
    // is taken as a pattern, while "1.2." has only digits and dots and must then be a proper
    // object id, which its last dot prevents. "x" and "X" are again one model.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--image", a, "--image", "X=" + m_dir.File("b.bin")}, "two images for the model X"},
        {{"--image", a, "--firmware", m_dir.File("a.bin")}, "leave out --firmware"},
        {{"--image", a, "--model", "y"}, "leave out --model"},
        {{"--image", a, "--campaign", "c.toml"}, "exclude each other"},
        {{"--firmware", m_dir.File("a.bin"), "--model", ".1.2.x."}, ""},  // a pattern: fine
        {{"--firmware", m_dir.File("a.bin"), "--model", "1.2."}, "is not an object id"},
        {{"--image", "=" + m_dir.File("a.bin")}, "MODEL=FILE"},
    };
    for (const auto& [extra, message] : cases) {
        // The accepted case goes on to ask a device that does not answer; 10 ms and no retries
        // keep that wait short. With --dry-run nothing would be written in any case.
        std::vector<std::string> args = {"--dry-run",
                                         "--devices",
                                         m_dir.File("devices.txt"),
                                         "--lab-snmp-timeout-ms",
                                         "10",
                                         "--lab-snmp-retries",
                                         "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult result = RunCli(args, m_dir.Path());
        if (message.empty()) {
            // Only a refusal is ruled out here, since the silent device may still make the status
            // other than 0.
            EXPECT_NE(result.status, 2) << extra.back() << "\n" << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 2) << extra.back() << "\n" << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace plinvar::test
