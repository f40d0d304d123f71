// What reaches the screen: credentials masked in device texts only where they appear whole,
// controls replaced everywhere.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/DisplayWidth.h"
#include "run/ShownText.h"

namespace plinvar {
namespace {

// The rows fix two rules. Right after "admin_" even a one-byte secret is masked. Elsewhere a
// secret must stand as a token of its own and be distinctive enough: "pa$s" and "topsecret" are
// masked, while "p$s", "wrong" and "public" stay, so that ordinary messages remain readable.
TEST(ShownText, DeviceTextsAreMaskedOnlyWhereACredentialAppearsWhole) {
    struct Case {
        const char* name;
        std::vector<std::string> secrets;
        std::string text;
        std::string shown;
    };
    // Used as both input and expected output. It holds the letter "a" inside several words, so a
    // mask that ignored word borders would show at once.
    const std::string tftpMessage = "Access violation: wrong file name or password";
    // A letter or digit beside a secret makes it part of a longer word, an underscore does not:
    // with "s3cret", "s3cret9" stays and "s3cret_" becomes "***_".
    const Case cases[] = {
        {"one-letter password leaves messages", {"public", "a"}, tftpMessage, tftpMessage},
        {"one-letter password in the file name",
         {"a"},
         "no file admin_a here",
         "no file admin_*** here"},
        {"digit password leaves numbers",
         {"0"},
         "V1.0.0 build 0 at 127.0.0.2",
         "V1.0.0 build 0 at 127.0.0.2"},
        {"digit password in the file name", {"0"}, "admin_0", "admin_***"},
        {"short plain word stays a word", {"wrong"}, "wrong file name", "wrong file name"},
        {"short plain word in the file name",
         {"wrong"},
         "admin_wrong: wrong file name",
         "admin_***: wrong file name"},
        {"community of letters only", {"public", "pw"}, "public release 2", "public release 2"},
        {"password with a digit as a token", {"s3cret"}, "(s3cret) s3cret,s3cret", "(***) ***,***"},
        {"inside a longer word it is no token",
         {"s3cret"},
         "xs3cret s3cret9 s3cret_",
         "xs3cret s3cret9 ***_"},
        {"community with digits as a token",
         {"lab50ro", "lab50pw"},
         "community lab50ro refused",
         "community *** refused"},
        {"long plain word as a token", {"topsecret"}, "topsecret topsecrets", "*** topsecrets"},
        {"four letters with a symbol", {"pa$s"}, "got pa$s", "got ***"},
        {"three bytes with a symbol stay", {"p$s"}, "got p$s", "got p$s"},
        {"longer secret masked whole", {"ab12", "ab12-cd34"}, "ab12-cd34 and ab12", "*** and ***"},
        {"a mask makes no token of what is left",
         {"1234", "abcd1234"},
         "xabcd1234 1234",
         "xabcd1234 ***"},
        {"file name of a longer password first",
         {"pw", "pw12"},
         "admin_pw12 admin_pw",
         "admin_*** admin_***"},
        {"empty secret ignored", {"", "a"}, "a b", "a b"},
        {"controls replaced after masking", {"a"}, "\x1b[2Jadmin_a\x07\r", "?[2Jadmin_***??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, because added secrets stay with the object and would mask text
        // in later rows.
        ShownText shown;
        for (const auto& secret : c.secrets) {
            // Secrets go in as listed, the shorter one first in the overlapping rows. "ab12-cd34"
            // must still become "***" and not "***-cd34", so the order of adding may not decide
            // the result.
            shown.AddSecret(secret);
        }
        EXPECT_EQ(shown.Clean(c.text), c.shown);
    }
}

TEST(ShownText, ControlsAndBrokenUtf8BecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Literals are split after "\x9b" because a hex escape takes in all hex digits that follow,
    // here the "31" of "31m". The NUL row passes its length, or the string would end after "a".
    const Case cases[] = {
        {"plain", "ok 1.2", "ok 1.2"},
        {"C0, ESC, line ends", "\x1b]0;title\x07ok\r\n\t", "?]0;title?ok???"},
        {"NUL", std::string("a\0b", 3), "a?b"},
        {"DEL", "a\x7f", "a?"},
        {"C1 CSI as UTF-8",
         "\xc2\x9b"
         "31m",
         "?31m"},
        {"C1 NEL and APC as UTF-8", "\xc2\x85\xc2\x9f", "??"},
        {"raw CSI byte",
         "\x9b"
         "31m",
         "?31m"},
        {"raw bytes 0x80-0x9f", "\x80\x90\x9f", "???"},
        {"no-break space and letters stay", "\xc2\xa0\xc3\xa9\xe6\x97\xa5",
         "\xc2\xa0\xc3\xa9\xe6\x97\xa5"},
        {"emoji stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"invalid lead byte", "a\xff", "a?"},
        {"cut sequence", "\xe6\x97", "??"},
        {"overlong slash", "\xc0\xaf", "??"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplaceControls(c.text), c.shown);
        // With no secrets added, Clean has to come down to ReplaceControls alone.
        EXPECT_EQ(ShownText().Clean(c.text), c.shown);
        // A width measured on the raw text must hold for the cleaned text too, or columns laid out
        // beforehand would shift when controls are replaced.
        EXPECT_EQ(DisplayWidth(c.text), DisplayWidth(c.shown));
    }
}

TEST(ShownText, OwnFieldsAreNeverMasked) {
    // The secrets of the device list do not reach an own field: an address with the
    // password "0" in it, a description holding a community, shown as written.
    EXPECT_EQ(CleanOwnField("127.0.0.20"), "127.0.0.20");
    // The same word is masked as a token in the first table. It stays here because CleanOwnField
    // is given no secrets.
    EXPECT_EQ(CleanOwnField("rack s3cret \xe6\x97\xa5"), "rack s3cret \xe6\x97\xa5");
    EXPECT_EQ(CleanOwnField("rack\x1b[2J\xc2\x9b"), "rack?[2J?");
}

}  // namespace
}  // namespace plinvar
