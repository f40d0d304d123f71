#include <gtest/gtest.h>

#include "devsim/TftpReceiver.h"

namespace plinvar {
namespace {

std::string Data(std::uint16_t block, const std::string& bytes) {
    std::string packet{'\0', '\3', static_cast<char>(block >> 8), static_cast<char>(block & 0xff)};
    return packet + bytes;
}

std::string Pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

TEST(TftpRequest, ParsesWriteAndReadRequestsAndRejectsMalformedOnes) {
    using namespace std::string_literals;
    const auto write = ParseTftpRequest("\0\2admin_x\0OCTET\0blksize\0001428\0"s);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->opcode, TFTP_WRQ);
    EXPECT_EQ(write->fileName, "admin_x");
    EXPECT_EQ(write->mode, "octet");  // modes compare without case; options are ignored
    ASSERT_TRUE(ParseTftpRequest("\0\1f\0netascii\0"s));

    const std::string malformed[] = {
        ""s,
        "\0"s,
        "\0\2"s,
        "\0\2name"s,
        "\0\2name\0octet"s,
        "\0\3name\0octet\0"s,
        "\0\4\0\1"s,
        "\xff\xff\0\0"s,
    };
    for (const auto& packet : malformed) {
        EXPECT_FALSE(ParseTftpRequest(packet)) << packet.size();
    }
}

TEST(TftpRequest, BuildsAckAndErrorPackets) {
    using namespace std::string_literals;
    EXPECT_EQ(BuildTftpAck(0x1234), "\0\4\x12\x34"s);
    EXPECT_EQ(BuildTftpError(2, "no"), "\0\5\0\2no\0"s);
}

// A whole transfer the way the upload client of this project sends it: full blocks, the
// final partial block, then an extra end packet carrying the final block's number.
TEST(TftpRequest, OptionsAreTakenAsFarAsTheDeviceGoes) {
    using namespace std::string_literals;
    struct Case {
        std::string options;  // after the mode
        std::string optionAck;
        std::size_t blockSize;
        std::uint32_t windowSize;
    };
    const Case cases[] = {
        {""s, ""s, 512, 1},
        {"blksize\0"
         "1428\0windowsize\0"
         "16\0tsize\0"
         "300000\0"s,
         "\0\6blksize\0"
         "1428\0windowsize\0"
         "16\0tsize\0"
         "300000\0"s,
         1428, 16},
        {"BLKSIZE\0"
         "70000\0windowsize\0"
         "1000\0"s,
         "\0\6blksize\0"
         "65464\0windowsize\0"
         "64\0"s,
         65464, 64},
        {"timeout\0"
         "5\0blksize\0x\0windowsize\0"
         "0\0blksize\0"
         "7\0"s,
         ""s, 512, 1},
        {"windowsize\0"
         "4\0blksize"s,
         "\0\6windowsize\0"
         "4\0"s,
         512, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.optionAck);
        const auto request = ParseTftpRequest("\0\2admin_x\0octet\0"s + c.options);
        ASSERT_TRUE(request);
        const TftpNegotiation negotiation = NegotiateTftpOptions(*request);
        EXPECT_EQ(negotiation.optionAck, c.optionAck);
        EXPECT_EQ(negotiation.settings.blockSize, c.blockSize);
        EXPECT_EQ(negotiation.settings.windowSize, c.windowSize);
    }
}

// An option named twice is answered once, with its first value; an announced size beyond
// what the device stores refuses the whole request (RFC 2349: ERROR 3), one at the limit is
// taken.
TEST(TftpRequest, RepeatedOptionsAndAnnouncedSizes) {
    using namespace std::string_literals;
    struct Case {
        std::string options;
        std::string optionAck;
        bool tooLarge;
    };
    const Case cases[] = {
        {"blksize\0"
         "1000\0BlkSize\0"
         "2000\0tsize\0"
         "5\0tsize\0"
         "99999\0"s,
         "\0\6blksize\0"
         "1000\0tsize\0"
         "5\0"s,
         false},
        {"tsize\0"
         "4096\0"s,
         "\0\6tsize\0"
         "4096\0"s,
         false},
        {"blksize\0"
         "1428\0tsize\0"
         "4097\0"s,
         ""s, true},
        {"tsize\0"
         "99999999999\0"s,
         ""s, false},  // not a number the device reads: left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.size());
        const auto request = ParseTftpRequest("\0\2admin_x\0octet\0"s + c.options);
        ASSERT_TRUE(request);
        const TftpNegotiation negotiation = NegotiateTftpOptions(*request, 4096);
        EXPECT_EQ(negotiation.tooLarge, c.tooLarge);
        if (!c.tooLarge) {
            EXPECT_EQ(negotiation.optionAck, c.optionAck);
        }
    }
}

// Small blocks run the 16-bit block number past 65,535: it starts again at 0, and a repeat
// of block 0 then is a lost ACK like any other.
TEST(TftpReceiver, BlockNumbersWrapAround) {
    for (const std::uint32_t window : {1u, 64u}) {
        SCOPED_TRACE(window);
        TftpReceiver receiver(0, kMaxReceivedImage, TftpTransferSettings{8, window});
        const std::string full = "8 bytes.";
        std::size_t acks = 0;
        for (std::uint32_t n = 1; n <= 65536; ++n) {
            const auto step = receiver.OnDatagram(Data(static_cast<std::uint16_t>(n), full));
            if (!step.reply.empty()) {
                ASSERT_EQ(step.reply, BuildTftpAck(static_cast<std::uint16_t>(n))) << n;
                ++acks;
            }
        }
        EXPECT_EQ(acks, 65536 / window);
        EXPECT_EQ(receiver.BlocksTaken(), 65536u);
        if (window == 1) {
            EXPECT_EQ(receiver.OnDatagram(Data(0, full)).reply, BuildTftpAck(0));
        }
        const auto end = receiver.OnDatagram(Data(1, "end"));
        EXPECT_EQ(end.outcome, TftpReceiver::Outcome::Complete);
        EXPECT_EQ(end.reply, BuildTftpAck(1));
        EXPECT_EQ(receiver.Image().size(), 65536u * 8 + 3);
    }
}

// A window is acknowledged at its end; a gap or a repeat draws one ACK of where the device
// stands, and the blocks behind a gap are dropped.
TEST(TftpReceiver, AcknowledgesWindowsAndGapsOnce) {
    TftpReceiver receiver(0, kMaxReceivedImage, TftpTransferSettings{100, 4});
    const std::string image = Pattern(950);  // 9 full blocks and 50 bytes
    auto block = [&image](std::uint16_t n) { return Data(n, image.substr((n - 1u) * 100u, 100)); };
    std::vector<std::string> replies;
    auto send = [&](std::uint16_t n) { replies.push_back(receiver.OnDatagram(block(n)).reply); };
    for (std::uint16_t n : {1, 2, 3, 4, 5, 7, 8, 6, 7, 8, 9}) {
        send(n);
    }
    // Block 6 lost: ACK 5 once, 8 dropped, then a window of four from 6.
    const std::vector<std::string> expected = {"", "", "", BuildTftpAck(4), "", BuildTftpAck(5), "",
                                               "", "", "", BuildTftpAck(9)};
    EXPECT_EQ(replies, expected);
    replies.clear();
    for (std::uint16_t n : {9, 9, 10}) {
        send(n);
    }
    // Our ACK of 9 lost: its repeat draws it once more; the short block 10 ends the transfer.
    EXPECT_EQ(replies, (std::vector<std::string>{BuildTftpAck(9), "", BuildTftpAck(10)}));
    EXPECT_TRUE(receiver.IsComplete());
    EXPECT_EQ(receiver.Image(), image);
}

TEST(TftpReceiver, TakesImagesOfEverySizeIncludingTheClientsEndPacket) {
    for (const std::size_t length : {0u, 1u, 511u, 512u, 1000u, 1024u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string image = Pattern(length);
        TftpReceiver receiver;
        const std::size_t blocks = length / 512 + 1;  // the last one is short, maybe empty
        for (std::size_t b = 1; b <= blocks; ++b) {
            const auto step = receiver.OnDatagram(
                Data(static_cast<std::uint16_t>(b), image.substr((b - 1) * 512, 512)));
            EXPECT_EQ(step.reply, BuildTftpAck(static_cast<std::uint16_t>(b)));
            EXPECT_EQ(step.outcome,
                      b == blocks ? TftpReceiver::Outcome::Complete : TftpReceiver::Outcome::Going);
        }
        EXPECT_EQ(receiver.Image(), image);
        // The client's closing packet repeats the last number; after a partial final block
        // it carries no data and needs no answer.
        const auto end =
            receiver.OnDatagram(Data(static_cast<std::uint16_t>(length / 512 + 1), ""));
        EXPECT_EQ(end.outcome, TftpReceiver::Outcome::Going);
        EXPECT_EQ(end.reply.empty(), length % 512 != 0);
        EXPECT_EQ(receiver.Image(), image);
    }
}

TEST(TftpReceiver, ReacknowledgesRepeatsAndDropsStrayPackets) {
    using namespace std::string_literals;
    const std::string full = Pattern(512);
    TftpReceiver receiver;
    EXPECT_EQ(receiver.OnDatagram(Data(1, full)).reply, BuildTftpAck(1));
    // Our acknowledgement was lost: the repeat is acknowledged again but not stored twice.
    EXPECT_EQ(receiver.OnDatagram(Data(1, full)).reply, BuildTftpAck(1));
    // A block from the future, block 0, an ACK and short junk get no answer.
    for (const auto& stray : {Data(3, "x"), Data(0, "x"), "\0\4\0\1"s, "\0\3\0"s, ""s}) {
        const auto step = receiver.OnDatagram(stray);
        EXPECT_TRUE(step.reply.empty());
        EXPECT_EQ(step.outcome, TftpReceiver::Outcome::Going);
    }
    EXPECT_EQ(receiver.OnDatagram(Data(2, "end")).outcome, TftpReceiver::Outcome::Complete);
    EXPECT_EQ(receiver.Image(), full + "end");
    // The final block repeated after the end (our last ACK lost) is acknowledged again.
    EXPECT_EQ(receiver.OnDatagram(Data(2, "end")).reply, BuildTftpAck(2));
    EXPECT_EQ(receiver.Image(), full + "end");
}

TEST(TftpReceiver, EndsWithAnErrorOnFaultsAndOversizedInput) {
    const std::string full = Pattern(512);
    struct Case {
        const char* name;
        TftpReceiver receiver;
        std::string badPacket;
        std::uint16_t errorCode;
        std::string message;
    };
    Case cases[] = {
        {"simulated failure at block 2", TftpReceiver(2), Data(2, full), 0,
         "simulated flash failure"},
        {"block of 513 bytes", TftpReceiver(), Data(2, full + "x"), 4,
         "Illegal TFTP operation: block larger than 512 bytes"},
        {"image beyond the limit", TftpReceiver(0, 700), Data(2, full), 3,
         "Disk full or allocation exceeded"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.receiver.OnDatagram(Data(1, full)).reply, BuildTftpAck(1));
        const auto step = c.receiver.OnDatagram(c.badPacket);
        EXPECT_EQ(step.outcome, TftpReceiver::Outcome::Failed);
        EXPECT_EQ(step.reply, BuildTftpError(c.errorCode, c.message));
        // Once failed, nothing more is acknowledged.
        EXPECT_TRUE(c.receiver.OnDatagram(Data(2, "x")).reply.empty());
        EXPECT_FALSE(c.receiver.IsComplete());
    }
}

TEST(TftpReceiver, AnErrorFromTheClientEndsTheTransfer) {
    using namespace std::string_literals;
    TftpReceiver receiver;
    receiver.OnDatagram(Data(1, Pattern(512)));
    const auto step = receiver.OnDatagram("\0\5\0\0timeout on receive\0"s);
    EXPECT_EQ(step.outcome, TftpReceiver::Outcome::Failed);
    EXPECT_TRUE(step.reply.empty());
}

}  // namespace
}  // namespace plinvar
