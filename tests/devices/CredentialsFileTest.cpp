/*
 * Checks the credentials file from text to use. ParseCredentials turns [profile] sections into
 * community or SNMPv3 credentials, fetching values from the environment or from files as it goes,
 * and yields either profiles or an error. LoadCredentialsFile puts checks of file type, owner and
 * mode in front of that. The last test hands parsed profiles to ParseDeviceList, where a line
 * names one with "@". Tests that use kTwoProfiles must set PLINVAR_TEST_AUTH before parsing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/CredentialsFile.h"
#include "devices/DeviceList.h"
#include "fakes/ChildProcess.h"

namespace plinvar {
namespace {

using test::TempDir;
using test::WriteFile;

// Shared by the first and the last test, so a change here touches both. It holds three profiles:
// lab with a community, core as a v3 user with privacy, and view as a v3 user without it.
// Algorithm names come in mixed case ("sha-256", "SHA-1") because both spellings must be read.
constexpr const char* kTwoProfiles =
    "# fleet\n"
    "default = lab\n"
    "[lab]\n"
    "community = public-lab\n"
    "upload-password = text:env:not-a-reference\n"
    "\n"
    "[core]\n"
    "user = ops\n"
    "auth = sha-256\n"
    "auth-passphrase = env:PLINVAR_TEST_AUTH\n"
    "privacy = AES-256-Blumenthal\n"
    "privacy-passphrase = privacy-secret\n"
    "upload-password = upload-secret\n"
    "[view]\n"
    "user = viewer\n"
    "auth = SHA-1\n"
    "auth-passphrase = viewer-secret\n"
    "privacy = none\n";

TEST(CredentialsFile, ReadsCommunitiesAndV3UsersWithTheirSources) {
    ::setenv("PLINVAR_TEST_AUTH", "auth-from-environment", 1);
    // References are resolved during this call: the profiles hold the passphrase itself and not
    // "env:...", so the variable has to be set by now.
    const CredentialsLoad load = ParseCredentials(kTwoProfiles);
    // ASSERT and not EXPECT, since the next line dereferences profiles.
    ASSERT_TRUE(load.profiles) << load.error;
    const CredentialProfiles& profiles = *load.profiles;
    EXPECT_EQ(profiles.defaultProfile, "lab");

    // An empty name stands for the profile named by "default =", here lab.
    const Credentials* lab = profiles.Find("");
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->community, "public-lab");
    // "text:" takes the rest literally. Just that prefix is removed, and the "env:" behind it is
    // not looked up.
    EXPECT_EQ(lab->password, "env:not-a-reference");
    // Whether v3 is set is what tells an SNMPv3 user from a community profile.
    EXPECT_FALSE(lab->v3);

    const Credentials* core = profiles.Find("core");
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->v3);
    EXPECT_EQ(core->v3->user, "ops");
    EXPECT_EQ(core->v3->auth, SnmpAuthProtocol::Sha256);
    EXPECT_EQ(core->v3->authPassphrase, "auth-from-environment");
    // The file must name the variant: "AES-256-Blumenthal" is accepted, while plain "AES-256" is
    // refused as ambiguous in the table of mistakes below.
    EXPECT_EQ(core->v3->priv, SnmpPrivProtocol::Aes256);
    EXPECT_EQ(core->v3->privPassphrase, "privacy-secret");
    EXPECT_EQ(core->password, "upload-secret");

    const Credentials* view = profiles.Find("view");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->v3->priv, SnmpPrivProtocol::None);
    // The view profile uses SHA-1, which loads without a warning, unlike MD5.
    EXPECT_TRUE(profiles.warnings.empty());
    EXPECT_EQ(profiles.Find("nope"), nullptr);
}

TEST(CredentialsFile, TakesAValueFromAFileWithoutItsLineBreak) {
    TempDir dir;
    // The line feed at the end is the point of this test: kept, it would become part of the
    // passphrase and authentication would fail.
    ASSERT_TRUE(WriteFile(dir.File("auth"), "from-a-file-secret\n"));
    const CredentialsLoad load = ParseCredentials(
        "[p]\nuser = u\nauth = SHA-512\nauth-passphrase = file:" + dir.File("auth") +
        "\nprivacy = none\n");
    ASSERT_TRUE(load.profiles) << load.error;
    EXPECT_EQ(load.profiles->Find("p")->v3->authPassphrase, "from-a-file-secret");
}

// Each mistake is refused with where and why, and the message never carries a secret.
TEST(CredentialsFile, RefusesWhatCannotBeUsedWithoutShowingSecrets) {
    ::unsetenv("PLINVAR_TEST_MISSING");
    struct Case {
        const char* text;
        // A fragment of the expected message, so the rest of the wording may change freely.
        const char* says;
    };
    // "short77" and "seven77" have seven characters, one below the minimum of eight. A v3 user
    // must state privacy even when it is none. The last row is a line without "=", which could
    // itself be a secret, so the message may not quote it.
    const std::vector<Case> cases = {
        {"[p]\nuser = u\nauth = SHA-256\nauth-passphrase = short77\nprivacy = none\n",
         "at least 8 characters"},
        {"[p]\nuser = u\nauth = SHA-256\nauth-passphrase = long-secret\nprivacy = AES-128\n"
         "privacy-passphrase = seven77\n",
         "at least 8 characters"},
        {"[p]\nuser = u\nauth = SHA-256\nauth-passphrase = long-secret\nprivacy = AES-256\n"
         "privacy-passphrase = long-secret2\n",
         "ambiguous"},
        {"[p]\nuser = u\nauth = SHA-256\nauth-passphrase = long-secret\nprivacy = AES256C\n"
         "privacy-passphrase = long-secret2\n",
         "not supported"},
        {"[p]\nuser = u\nauth = SHA-256\nauth-passphrase = long-secret\nprivacy = DES\n"
         "privacy-passphrase = long-secret2\n",
         "not supported"},
        {"[p]\nuser = u\nauth = SHA-256\nauth-passphrase = env:PLINVAR_TEST_MISSING\n"
         "privacy = none\n",
         "PLINVAR_TEST_MISSING is not set"},
        {"[p]\ncommunity = c\nupload-password = file:/nonexistent/upload\n", "cannot read"},
        {"[p]\ncommunity = long-secret\nuser = u\n", "either community"},
        {"[p]\ncommunity = long-secret\nauth-passphrase = long-secret\n", "belongs to an SNMPv3"},
        {"[p]\nuser = u\nauth = SHA-256\nauth-passphrase = long-secret\n", "needs privacy"},
        {"[p]\nuser = u\nauth = SHA-3\nauth-passphrase = long-secret\nprivacy = none\n",
         "unknown authentication"},
        {"[p]\ncommunity = long-secret\npassword = long-secret\n", "unknown key"},
        {"[p]\ncommunity = long-secret\n[p]\ncommunity = long-secret\n", "given twice"},
        {"default = q\n[p]\ncommunity = long-secret\n", "default names no profile"},
        {"community = long-secret\n", "before the first [profile]"},
        {"[p]\nlong-secret\n", "key = value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CredentialsLoad load = ParseCredentials(c.text);
        // One mistake refuses the whole file: in the row with [p] given twice the first section is
        // valid, and still no profiles come back.
        EXPECT_FALSE(load.profiles);
        EXPECT_NE(load.error.find(c.says), std::string::npos) << load.error;
        // This search also covers "long-secret2", which contains the same text.
        EXPECT_EQ(load.error.find("long-secret"), std::string::npos) << load.error;
        EXPECT_EQ(load.error.find("short77"), std::string::npos) << load.error;
    }
}

TEST(CredentialsFile, WarnsOfMd5) {
    const CredentialsLoad load = ParseCredentials(
        "[old]\nuser = u\nauth = MD5\nauth-passphrase = long-secret\nprivacy = "
        "AES\nprivacy-passphrase = long-secret2\n");
    ASSERT_TRUE(load.profiles) << load.error;
    // MD5 is accepted and reported: the profile loads, and the caller gets one warning to show.
    ASSERT_EQ(load.profiles->warnings.size(), 1u);
    EXPECT_NE(load.profiles->warnings[0].find("MD5"), std::string::npos);
}

// As ssh treats a key: only a regular file of the running user that nobody else can read.
TEST(CredentialsFile, IsReadOnlyWhenPrivateToItsOwner) {
    TempDir dir;
    const std::string path = dir.File("fleet.conf");
    ASSERT_TRUE(WriteFile(path, "[p]\ncommunity = c\n"));
    // Set explicitly, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_TRUE(LoadCredentialsFile(path).profiles);
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    EXPECT_TRUE(LoadCredentialsFile(path).profiles);

    // Each mode adds a single bit to 0600: read for the group, read for others, write for the
    // group. The last shows that write access is refused as well as read access.
    for (const mode_t mode : {0640, 0604, 0620}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const CredentialsLoad load = LoadCredentialsFile(path);
        EXPECT_FALSE(load.profiles);
        EXPECT_NE(load.error.find("0600 or stricter"), std::string::npos) << load.error;
    }
    // Back to an accepted mode, so that the owner is the one reason left for a refusal below.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // Giving a file to another user takes root, so this part is skipped for ordinary users. Root
    // can still read the file afterwards, which means the refusal must come from the owner check
    // and not from a failed open.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        const CredentialsLoad load = LoadCredentialsFile(path);
        EXPECT_FALSE(load.profiles);
        EXPECT_NE(load.error.find("another user"), std::string::npos) << load.error;
    }

    // The mode is acceptable, so the file type has to be the reason. A plain blocking open for
    // reading would wait here for a writer that does not exist, and the test would hang.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(LoadCredentialsFile(fifo).error.find("not a regular file"), std::string::npos);
    EXPECT_NE(LoadCredentialsFile(dir.Path()).error.find("not a regular file"), std::string::npos);
    EXPECT_FALSE(LoadCredentialsFile(dir.File("missing")).error.empty());
}

TEST(DeviceListProfiles, LinesNameAProfileOrTheDefault) {
    ::setenv("PLINVAR_TEST_AUTH", "auth-from-environment", 1);
    const CredentialsLoad load = ParseCredentials(kTwoProfiles);
    ASSERT_TRUE(load.profiles) << load.error;
    const DeviceList list = ParseDeviceList(
        "10.0.0.1:core switch:@core\n"
        "10.0.0.2:lab box:@\n"
        "10.0.0.3:old style:@core:pw\n"  // three ':': a community that starts with "@"
        "10.0.0.4:missing:@nowhere\n"
        "10.0.0.5:bad name:@a b\n"
        "10.0.0.6:spaced: @view \n",
        &*load.profiles);
    ASSERT_EQ(list.devices.size(), 4u);
    EXPECT_EQ(list.devices[0].credentials, *load.profiles->Find("core"));
    EXPECT_EQ(list.devices[0].description, "core switch");
    EXPECT_EQ(list.devices[1].credentials, *load.profiles->Find("lab"));
    EXPECT_EQ(list.devices[2].credentials, (Credentials{"@core", "pw"}));
    EXPECT_EQ(list.devices[3].credentials, *load.profiles->Find("view"));
    ASSERT_EQ(list.skipped.size(), 2u);
    EXPECT_EQ(list.skipped[0].lineNumber, 4);
    EXPECT_EQ(list.skipped[0].reason, SkipReason::UnknownProfile);
    EXPECT_EQ(list.skipped[1].lineNumber, 5);
    EXPECT_EQ(list.skipped[1].reason, SkipReason::BadProfileName);

    // Without a credentials file, a line that names a profile gives no device; the lines of
    // today's format are read as they always were.
    const DeviceList alone = ParseDeviceList("10.0.0.1:a:@core\n10.0.0.2:b:c:p\n10.0.0.3:c:d\n");
    ASSERT_EQ(alone.devices.size(), 1u);
    ASSERT_EQ(alone.skipped.size(), 2u);
    // Both lines have two colons. The leading "@" makes the first a profile reference, which gets
    // its own reason; the other is simply short of a colon.
    EXPECT_EQ(alone.skipped[0].reason, SkipReason::ProfileWithoutFile);
    EXPECT_EQ(alone.skipped[1].reason, SkipReason::TooFewColons);
}

}  // namespace
}  // namespace plinvar
