// plinvar-cli against Debian's own tftpd-hpa and snmpd standing in for one device.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "CliTestSupport.h"
#include "fakes/ChildProcess.h"
#include "fakes/SnmpdFixture.h"
#include "fakes/TftpdFixture.h"

namespace plinvar::test {
namespace {

using std::chrono::milliseconds;

// Drives the program through a whole upgrade with two real servers playing one device: the TFTP
// server takes the image, the SNMP agent reports the version. Neither knows of the other, so the
// test plays the restart itself, waiting for the old version in the output and only then changing
// the agent's value. The run's exit status, the stored upload and the printed row are checked
// after the program ends. The SNMPv3 test below follows the same order.
TEST(CliRealPeers, UpgradesADeviceServedByTftpdAndSnmpd) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root: tftpd-hpa and snmpd on ports 69 and 161";
    }
    const std::string address = "127.0.5.50";
    TempDir dir;
    TftpdFixture tftpd;
    SnmpdFixture snmpd;
    // The one name the server accepts is "admin_" plus the upload password, so lab50pw in the
    // device list has to arrive as admin_lab50pw.
    ASSERT_TRUE(tftpd.StartAllowingOnly(address, "admin_lab50pw"));
    ASSERT_TRUE(snmpd.Start(address, "lab50ro", SnmpdValue::String("3.1.4"))) << snmpd.Error();
    ASSERT_TRUE(WriteFile(dir.File("devices.dlst"),
                          "# one real peer\n" + address + ":rack 5:lab50ro:lab50pw\n"));
    // Large enough that the upload outlasts the agent's change of value below.
    const std::string image = MakeImage("3.2.0", 8'000'000);
    ASSERT_TRUE(WriteFile(dir.File("fw.bin"), image));

    std::vector<std::string> args{PLINVAR_CLI_PROGRAM,
                                  "--firmware",
                                  dir.File("fw.bin"),
                                  "--devices",
                                  dir.File("devices.dlst"),
                                  "--lab-response-queries",
                                  "40"};
    const auto lab = LabWaits();
    // Inserting before the last two elements keeps --lab-response-queries 40 at the end, after
    // whatever LabWaits() supplies. The option and its value must therefore remain the final pair
    // in args.
    args.insert(args.end() - 2, lab.begin(), lab.end());
    Program cli;
    ASSERT_TRUE(cli.Start(args, dir.File("cli.out"), dir.File("cli.err")));
    // Once the old version is read the image goes out; the agent then serves the new one,
    // as the device will after its restart (snmpd is silent while it restarts).
    ASSERT_TRUE(cli.WaitForOutput("old version 3.1.4", milliseconds(30000)));
    // Set any earlier, this value could be read as the old version, and the 3.1.4 to 3.2.0 row
    // expected below would not appear.
    ASSERT_TRUE(snmpd.SetValue(SnmpdValue::String("3.2.0"))) << snmpd.Error();

    // Waiting for the exit comes before the files are read, so the checks below see the complete
    // output and upload.
    EXPECT_EQ(cli.Wait(milliseconds(60000)), std::optional<int>(0))
        << ReadFile(dir.File("cli.out")) << ReadFile(dir.File("cli.err"));
    EXPECT_EQ(ReadFile(tftpd.StoredPath("admin_lab50pw")), image);
    const std::string out = ReadFile(dir.File("cli.out"));
    // The spacing is part of the check: "rack 5" and both versions are each padded to 13
    // characters, so a change of column widths fails here too.
    EXPECT_NE(out.find(address + "  rack 5       3.1.4        3.2.0        upgraded"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("lab50pw"), std::string::npos);
    EXPECT_EQ(out.find("lab50ro"), std::string::npos);
}

// The same upgrade over SNMPv3 authPriv, with the credentials in a file of their own: the
// agent's restart (its engine boots rise) costs one re-synchronisation, and no secret of the
// file reaches the output.
TEST(CliRealPeers, UpgradesAnSnmpV3DeviceWithACredentialsFile) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root: tftpd-hpa and snmpd on ports 69 and 161";
    }
    const std::string address = "127.0.5.51";
    TempDir dir;
    TftpdFixture tftpd;
    SnmpdFixture snmpd;
    ASSERT_TRUE(tftpd.StartAllowingOnly(address, "admin_v3upload51"));
    // The user, protocols and phrases have to agree with the [core] section written below. The
    // community unused51 appears in no device line.
    ASSERT_TRUE(snmpd.Start(address, "unused51", SnmpdValue::String("3.1.4"),
                            {{"ops51", "SHA-256", "auth-phrase-51", "AES", "priv-phrase-51"}}))
        << snmpd.Error();
    // [wrong] differs from [core] only in its auth-passphrase, so a refusal under it can be put
    // down to that one value. The [core] phrase comes through an environment variable, which has
    // to be set before the program starts.
    ASSERT_TRUE(WriteFile(dir.File("fleet.conf"),
                          "default = core\n[core]\nuser = ops51\nauth = SHA-256\n"
                          "auth-passphrase = env:PLINVAR_TEST_AUTH51\nprivacy = AES-128\n"
                          "privacy-passphrase = priv-phrase-51\nupload-password = v3upload51\n"
                          "[wrong]\nuser = ops51\nauth = SHA-256\n"
                          "auth-passphrase = not-the-phrase\nprivacy = AES-128\n"
                          "privacy-passphrase = priv-phrase-51\nupload-password = v3upload51\n"));
    // chmod sets owner-only access whatever the umask gave the new file, and does so before either
    // run reads it.
    ASSERT_EQ(::chmod(dir.File("fleet.conf").c_str(), 0600), 0);
    ::setenv("PLINVAR_TEST_AUTH51", "auth-phrase-51", 1);
    // A bare "@" takes the section named by "default", here core; "@wrong" further down names its
    // section outright.
    ASSERT_TRUE(WriteFile(dir.File("devices.dlst"), address + ":rack 5:@\n"));
    const std::string image = MakeImage("3.2.0", 8'000'000);
    ASSERT_TRUE(WriteFile(dir.File("fw.bin"), image));

    std::vector<std::string> args{PLINVAR_CLI_PROGRAM,
                                  "--firmware",
                                  dir.File("fw.bin"),
                                  "--devices",
                                  dir.File("devices.dlst"),
                                  "--credentials",
                                  dir.File("fleet.conf"),
                                  "--lab-response-queries",
                                  "40"};
    const auto lab = LabWaits();
    // As in the first test, the 40 and its option stay last.
    args.insert(args.end() - 2, lab.begin(), lab.end());
    Program cli;
    ASSERT_TRUE(cli.Start(args, dir.File("cli.out"), dir.File("cli.err")));
    ASSERT_TRUE(cli.WaitForOutput("old version 3.1.4", milliseconds(30000)));
    ASSERT_TRUE(snmpd.SetValue(SnmpdValue::String("3.2.0"))) << snmpd.Error();
    EXPECT_EQ(cli.Wait(milliseconds(60000)), std::optional<int>(0))
        << ReadFile(dir.File("cli.out")) << ReadFile(dir.File("cli.err"));
    EXPECT_EQ(ReadFile(tftpd.StoredPath("admin_v3upload51")), image);
    // Both streams are joined so that the search for secrets covers error messages as well as the
    // table.
    const std::string out = ReadFile(dir.File("cli.out")) + ReadFile(dir.File("cli.err"));
    EXPECT_NE(out.find("3.1.4        3.2.0        upgraded"), std::string::npos) << out;
    for (const char* secret : {"auth-phrase-51", "priv-phrase-51", "v3upload51"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }

    // A wrong passphrase is the device's refusal, at once, and never its silence.
    ASSERT_TRUE(WriteFile(dir.File("wrong.dlst"), address + ":rack 5:@wrong\n"));
    // Nothing has to change during this run, so RunCli can simply run it to its end. The agent
    // still accepts the right phrase.
    const CliResult wrong =
        RunCli(WithLabWaits({"--firmware", dir.File("fw.bin"), "--devices", dir.File("wrong.dlst"),
                             "--credentials", dir.File("fleet.conf"), "--json"}),
               dir.Path());
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    EXPECT_NE(wrong.out.find("snmp_refused"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("wrong auth passphrase or protocol"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("no_reply"), std::string::npos) << wrong.out;
}

}  // namespace
}  // namespace plinvar::test
