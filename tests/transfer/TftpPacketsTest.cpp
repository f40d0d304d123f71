/*
 * Holds the TFTP builders to exact bytes and feeds the parsers whole, cut and malformed packets.
 * Numbers travel high byte first, and names, options and error texts each end in a zero byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/TftpPackets.h"

namespace plinvar::tftp {
namespace {

using namespace std::string_literals;

// Packets contain zero bytes, so callers pass a string with an explicit length or an s literal; a
// plain literal would stop at its first zero.
std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

TEST(TftpPackets, WriteRequestCarriesNameAndOctetMode) {
    const auto request = BuildWriteRequest("admin_pw");
    ASSERT_TRUE(request.has_value());
    // 17 is 2 opcode bytes, 8 for the name, 5 for the mode and a zero byte after each.
    EXPECT_EQ(*request, Bytes(std::string("\0\2admin_pw\0octet\0", 17)));

    const auto longest = BuildWriteRequest(std::string(kMaxFileName, 'a'));
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->size(), 256u);
    EXPECT_EQ(longest->back(), 0);

    EXPECT_FALSE(BuildWriteRequest(std::string(kMaxFileName + 1, 'a')).has_value());
    // A zero byte inside the name would end it early on the wire, so the request is refused.
    EXPECT_FALSE(BuildWriteRequest(std::string("admin_\0x", 8)).has_value());
}

TEST(TftpPackets, WriteRequestCarriesOptionsAfterTheMode) {
    const std::vector<Option> options = {{"blksize", "1428"}, {"tsize", "0"}};
    const auto request = BuildWriteRequest("admin_pw", options);
    ASSERT_TRUE(request.has_value());
    // The literal is split before digits because "\0" followed by "1428" would be read as one
    // longer octal escape.
    EXPECT_EQ(*request, Bytes("\0\2admin_pw\0octet\0blksize\0"
                              "1428\0tsize\0"
                              "0\0"s));
}

TEST(TftpPackets, OptionAckAndNumbers) {
    // An acknowledgement without options is valid and gives an empty list, not a failed parse.
    EXPECT_EQ(ParseOptionAck(Bytes("\0\6"s)), std::vector<Option>{});
    EXPECT_EQ(ParseOptionAck(Bytes("\0\6"
                                   "a\0"
                                   "1\0"
                                   "b\0\0"s)),
              (std::vector<Option>{{"a", "1"}, {"b", ""}}));
    EXPECT_FALSE(
        ParseOptionAck(Bytes("\0\6"
                             "a\0"
                             "1"s)));
    EXPECT_FALSE(
        ParseOptionAck(Bytes("\0\6"
                             "a"s)));
    EXPECT_FALSE(ParseOptionAck(Bytes("\0\4\0\0"s)));
    EXPECT_FALSE(ParseOptionAck(Bytes("\0"s)));

    EXPECT_EQ(ParseOptionNumber("0"), 0u);
    EXPECT_EQ(ParseOptionNumber("65464"), 65464u);
    // The largest 32-bit value still parses; one more must fail rather than wrap to 0.
    EXPECT_EQ(ParseOptionNumber("4294967295"), 4294967295u);
    for (const char* bad : {"", "4294967296", "99999999999", "-1", "+1", " 1", "1 ", "0x10"}) {
        EXPECT_FALSE(ParseOptionNumber(bad)) << bad;
    }

    const DataPacket data = MakeData(0x1234, Bytes("xyz"));
    EXPECT_EQ(std::vector<unsigned char>(data.header.begin(), data.header.end()),
              Bytes("\0\3\x12\x34"s));
    EXPECT_EQ(data.data.size(), 3u);
}

TEST(TftpPackets, DataAndErrorLayout) {
    std::array<unsigned char, kMaxDataPacket> packet{};
    const std::vector<unsigned char> data = {0xde, 0xad, 0xbe};
    // 4 header bytes plus 3 data bytes.
    ASSERT_EQ(BuildData(packet, 0x1234, data), 7u);
    EXPECT_EQ(std::vector<unsigned char>(packet.begin(), packet.begin() + 7),
              (std::vector<unsigned char>{0, 3, 0x12, 0x34, 0xde, 0xad, 0xbe}));
    // Without data only the header remains, and 32767 is written as 0x7f 0xff.
    EXPECT_EQ(BuildData(packet, 32767, {}), 4u);
    EXPECT_EQ(packet[2], 0x7f);
    EXPECT_EQ(packet[3], 0xff);

    EXPECT_EQ(BuildError(0, kTimeoutMessage),
              Bytes(std::string("\0\5\0\0timeout on receive\0", 23)));
    EXPECT_EQ(BuildError(kErrorUnknownTransferId, kUnknownTransferIdMessage),
              Bytes(std::string("\0\5\0\5Unknown transfer ID\0", 24)));
}

TEST(TftpPackets, AnswersReadOnlyWhatArrived) {
    // Missing bytes read as zero; an ERROR text ends at its zero byte or at the end of what
    // was read.
    EXPECT_EQ(ParseAnswerHeader(Bytes(std::string("\0\4\1\2", 4))).number, 0x0102);
    EXPECT_EQ(ParseAnswerHeader(Bytes(std::string("\0\4", 2))).number, 0);
    EXPECT_EQ(ParseAnswerHeader({}).opcode, 0);
    EXPECT_EQ(ErrorMessage(Bytes(std::string("\0\5\0\1disk full\0junk", 18))), "disk full");
    EXPECT_EQ(ErrorMessage(Bytes(std::string("\0\5\0\1no end", 10))), "no end");
    // The text would begin at the fifth byte, so a 3-byte packet yields an empty message.
    EXPECT_EQ(ErrorMessage(Bytes(std::string("\0\5\0", 3))), "");
}

}  // namespace
}  // namespace plinvar::tftp
