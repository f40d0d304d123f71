// What reaches the screen: credentials masked in device texts only where they appear whole,
// controls replaced everywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "text/CredentialMask.h"

namespace plinvar {
namespace {

// Each row adds its secrets in the listed order and compares the whole cleaned text. Rows where
// text and shown are equal matter as much as the others: they pin that a short or plain secret
// does not eat into ordinary words and numbers.
TEST(CredentialMask, DeviceTextsAreMaskedOnlyWhereACredentialAppearsWhole) {
    struct Case {
        const char* name;
        std::vector<std::string> secrets;
        std::string text;
        std::string shown;
    };
    const std::string tftpMessage = "Access violation: wrong file name or password";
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
        {"of equal lengths the first added wins", {"ab-12", "12-cd"}, "ab-12-cd", "***-cd"},
        {"of equal lengths, in the other order", {"12-cd", "ab-12"}, "ab-12-cd", "ab-***"},
        {"added twice keeps its first place", {"12-cd", "ab-12", "12-cd"}, "ab-12-cd", "ab-***"},
        {"every place, also overlapping ones",
         {"a1a1"},
         "a1a1 a1a1a1 admin_a1a1a1",
         "*** a1a1a1 admin_***a1"},
        {"a secret of hundreds of bytes",
         {std::string(170, 'a') + std::string(170, '1') + std::string(170, '-')},
         std::string("(").append(170, 'a').append(170, '1').append(170, '-').append(")"),
         "(***)"},
        {"file name at the end of the text",
         {"longpassword"},
         "admin_longpasswor",
         "admin_longpasswor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mask for each row keeps secrets of earlier rows from masking this one's text.
        CredentialMask shown;
        for (const auto& secret : c.secrets) {
            shown.AddSecret(secret);
        }
        EXPECT_EQ(shown.Clean(c.text), c.shown);
    }
}

// The rules above as first written: every secret, longest first (of equal lengths the one
// added first), its file names and then its tokens, each place taken unless it overlaps one
// taken before. Slow with many secrets, but plain to read.
std::string MaskedOneSecretAtATime(std::vector<std::string> secrets, const std::string& text) {
    // The underscore is no word character here, so "s3cret_" holds a token and becomes "***_". The
    // cast is needed because isalnum is undefined for negative char values.
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> unique;
    for (const std::string& secret : secrets) {
        // An empty secret would match after every "admin_" and insert a mask there, turning
        // "admin_x" into "admin_***x". A repeated secret keeps the place of its first adding,
        // which decides ties below.
        if (!secret.empty() && std::find(unique.begin(), unique.end(), secret) == unique.end()) {
            unique.push_back(secret);
        }
    }
    // Longer secrets go first so that "pw" cannot take part of "admin_pw12" and leave "12" on
    // screen. The sort must be stable, since equal lengths are settled by the order of adding.
    std::stable_sort(unique.begin(), unique.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    // Half-open ranges of offsets into the unmasked text. They never overlap, and stay in the
    // order taken until the sort below.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Refuses a range that shares even one byte with a taken one. In "ab-12-cd", once "ab-12"
    // holds 0 to 5, "12-cd" at 3 to 8 is dropped whole, leaving "***-cd". Ranges that only touch
    // are both kept.
    const auto take = [&](std::size_t begin, std::size_t end) {
        for (const auto& [b, e] : spans) {
            if (begin < e && b < end) {
                return;
            }
        }
        spans.emplace_back(begin, end);
    };
    for (const std::string& secret : unique) {
        // A file name counts for a secret of any length and needs no word boundary after it: with
        // "a1a1", "admin_a1a1a1" becomes "admin_***a1". The 6 is the length of "admin_", which
        // stays visible.
        for (std::size_t at = text.find("admin_" + secret); at != std::string::npos;
             at = text.find("admin_" + secret, at + 1)) {
            take(at + 6, at + 6 + secret.size());
        }
        const bool letters = std::all_of(secret.begin(), secret.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c)) != 0;
        });
        // File names are already taken at this point, so skipping affects only tokens. "p$s" is
        // too short and "public" is six plain letters, so both stay; "pa$s" and "topsecret" go on.
        if (secret.size() < 4 || (secret.size() < 8 && letters)) {
            continue;
        }
        // The search moves on by one byte, not by the secret's length, because a rejected place
        // may overlap a good one. With "ab-ab" in "xab-ab-ab", the match at 1 follows a letter,
        // but the one at 4 is a token.
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 1)) {
            const std::size_t end = at + secret.size();
            // Neighbours are read from the original text, so a mask never creates a boundary:
            // "1234" in "xabcd1234" still follows a "d". Both ends of the text count as
            // boundaries.
            if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end]))) {
                take(at, end);
            }
        }
    }
    // Ranges were taken in order of secret length, while the copy below runs left to right;
    // unsorted, begin - copied could wrap around.
    std::sort(spans.begin(), spans.end());
    std::string masked;
    std::size_t copied = 0;
    for (const auto& [begin, end] : spans) {
        masked += text.substr(copied, begin - copied) + "***";
        copied = end;
    }
    // Controls go last because the ranges are offsets into the raw text, and a secret holding a
    // control byte would no longer match after replacement.
    return ReplaceControls(masked + text.substr(copied));
}

TEST(CredentialMask, MasksWhatTheRulesSayForAnyMixOfSecrets) {
    // Texts and secrets from a few pieces that make tokens, file names, overlaps and
    // secrets inside one another; the same seed every time.
    const std::vector<std::string> pieces = {"a", "b1", "1", "-", "_", " ", "admin_", "ab", "x9y"};
    // The generator's sequence is fixed by the C++ standard, and plain remainders are used instead
    // of library distributions, whose results may differ between implementations. A failing round
    // number can therefore be reproduced.
    std::mt19937 random(20261215);
    const auto make = [&](std::size_t most) {
        std::string text;
        const std::size_t count = random() % (most + 1);
        for (std::size_t i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
        }
        return text;
    };
    int masked = 0;
    for (int round = 0; round < 3000; ++round) {
        // Half the secrets are cut from the text, so that many of them stand in it.
        const std::string text = make(14);
        std::vector<std::string> secrets;
        for (std::size_t i = random() % 6; i > 0; --i) {
            // An empty text would mean a remainder by zero. Offset 0 is valid for substr even then
            // and yields an empty secret, which the mask has to ignore.
            const std::size_t at = text.empty() ? 0 : random() % text.size();
            // Cuts are 1 to 8 bytes, shortened at the end of the text, and may start inside a
            // piece.
            secrets.push_back(random() % 2 == 0 ? make(5) : text.substr(at, 1 + random() % 8));
        }
        CredentialMask mask;
        for (const std::string& secret : secrets) {
            mask.AddSecret(secret);
        }
        const std::string expected = MaskedOneSecretAtATime(secrets, text);
        // Comparing with the text after control replacement counts only rounds where a secret was
        // really masked, so the final check fails if the mix stops producing matches.
        masked += expected != ReplaceControls(text) ? 1 : 0;
        ASSERT_EQ(mask.Clean(text), expected) << "round " << round << ": \"" << text << "\"";
    }
    // The mix does reach the rules: many texts have something masked.
    EXPECT_GT(masked, 300);
}

// A well-formed C1 character becomes one question mark for its two bytes, while malformed input
// gets one for each byte: the cut sequence gives two, the surrogate three.
TEST(CredentialMask, ControlsAndBrokenUtf8BecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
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
        // A mask without secrets must give the same result as the plain replacement.
        EXPECT_EQ(CredentialMask().Clean(c.text), c.shown);
    }
}

TEST(CredentialMask, OwnFieldsAreNeverMasked) {
    // The secrets of the device list do not reach an own field: an address with the
    // password "0" in it, a description holding a community, shown as written.
    EXPECT_EQ(CleanOwnField("127.0.0.20"), "127.0.0.20");
    EXPECT_EQ(CleanOwnField("rack s3cret \xe6\x97\xa5"), "rack s3cret \xe6\x97\xa5");
    // Own fields still lose their controls: ESC gives one mark, the two-byte C1 character another,
    // and the printable "[2J" stays.
    EXPECT_EQ(CleanOwnField("rack\x1b[2J\xc2\x9b"), "rack?[2J?");
}

}  // namespace
}  // namespace plinvar
