#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "transfer/FirmwareImage.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using namespace std::string_literals;

constexpr UdpEndpoint kDevice{0x0a000001, 69};
constexpr UdpEndpoint kTransfer{0x0a000001, 5000};
constexpr UdpEndpoint kSecondTransfer{0x0a000001, 5001};
constexpr UdpEndpoint kOtherHost{0x0a000002, 5000};

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}
std::vector<unsigned char> Packet(std::uint16_t opcode, std::uint16_t number,
                                  const std::string& rest = {}) {
    std::string packet = {static_cast<char>(opcode >> 8), static_cast<char>(opcode & 0xff),
                          static_cast<char>(number >> 8), static_cast<char>(number & 0xff)};
    return Bytes(packet + rest);
}
std::vector<unsigned char> Ack(std::uint16_t block) {
    return Packet(tftp::kOpAck, block);
}
std::vector<unsigned char> Error(std::uint16_t code, const std::string& message) {
    return Packet(tftp::kOpError, code, message + std::string(1, '\0'));
}

// An OACK with the options as name and value, each with its zero byte.
std::vector<unsigned char> OptionAck(
    const std::vector<std::pair<std::string, std::string>>& options) {
    std::string packet("\0\6", 2);
    for (const auto& [name, value] : options) {
        packet += name + std::string(1, '\0') + value + std::string(1, '\0');
    }
    return Bytes(packet);
}

UploadTiming WithOptions(std::optional<int> blockSize, std::optional<int> windowSize,
                         bool sendSize = false) {
    UploadTiming timing;
    timing.options = TransferOptions{blockSize, windowSize, sendSize};
    return timing;
}

struct Sent {
    std::vector<unsigned char> bytes;
    UdpEndpoint to;
    std::uint16_t Opcode() const { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }
    std::uint16_t Number() const { return static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]); }
};

// Drives the machine as the socket loop would and keeps what it sends.
class Driver {
public:
    explicit Driver(std::size_t imageSize, UploadTiming timing = {})
        : m_image(imageSize, 0x5a), m_machine(m_image, "admin_pw", kDevice, timing) {
        Take(m_machine.Start());
    }

    void Answer(const UdpEndpoint& from, const std::vector<unsigned char>& bytes,
                milliseconds sinceSend = 1ms) {
        Take(m_machine.OnDatagram(from, bytes, sinceSend));
    }
    void Timeout() { Take(m_machine.OnTimeout()); }
    // Acknowledges blocks up to `last` as the device would, each right after its send.
    void AcknowledgeUpTo(std::uint16_t last) {
        Answer(kTransfer, Ack(0));
        for (std::uint16_t block = 1; block <= last; ++block) {
            Answer(kTransfer, Ack(block));
        }
    }

    std::vector<Sent> sent;
    std::optional<milliseconds> wait;  // of the last step
    std::optional<UploadResult> result;
    int newTransfers = 0;
    const TftpWriteMachine& Machine() const { return m_machine; }

private:
    void Take(const TftpStep& step) {
        EXPECT_TRUE(step.send.empty() || step.data.empty());
        if (!step.send.empty()) {
            sent.push_back(
                {std::vector<unsigned char>(step.send.begin(), step.send.end()), step.sendTo});
        }
        for (const tftp::DataPacket& packet : step.data) {
            std::vector<unsigned char> bytes(packet.header.begin(), packet.header.end());
            bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
            sent.push_back({std::move(bytes), step.sendTo});
        }
        newTransfers += step.newTransfer ? 1 : 0;
        wait = step.wait;
        if (step.result) {
            EXPECT_FALSE(result) << "the upload ended twice";
            result = step.result;
        }
    }

    std::vector<unsigned char> m_image;
    TftpWriteMachine m_machine;
};

TEST(TftpWriteMachine, SendsRequestBlocksAndTheEndPacketInOrder) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> dataSizes;  // DATA packets as sent, block 1 upwards
        bool endAcknowledged;                // the empty end block needs its own ACK (whole blocks)
    };
    const std::vector<Case> cases = {
        {512, {516, 4}, true},
        {1000, {516, 492, 4}, false},
        {1536, {516, 516, 516, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Driver driver(c.size);
        ASSERT_EQ(driver.sent.size(), 1u);
        EXPECT_EQ(driver.sent[0].bytes, Bytes(std::string("\0\2admin_pw\0octet\0", 17)));
        EXPECT_EQ(driver.sent[0].to, kDevice);
        EXPECT_EQ(driver.wait, 2000ms);

        const auto blocks = static_cast<std::uint16_t>(c.size / 512 + (c.size % 512 ? 1 : 0));
        driver.AcknowledgeUpTo(blocks);
        if (c.endAcknowledged) {
            EXPECT_FALSE(driver.result) << "the end packet is not acknowledged yet";
            driver.Answer(kTransfer, Ack(blocks + 1));
        }
        EXPECT_EQ(driver.result, UploadResult::Ok);
        ASSERT_EQ(driver.sent.size(), 1 + c.dataSizes.size());
        for (std::size_t i = 0; i < c.dataSizes.size(); ++i) {
            const Sent& data = driver.sent[i + 1];
            EXPECT_EQ(data.Opcode(), tftp::kOpData);
            EXPECT_EQ(data.to, kTransfer);
            EXPECT_EQ(data.bytes.size(), c.dataSizes[i]);
            EXPECT_EQ(data.Number(), std::min<std::size_t>(i + 1, c.size / 512 + 1));
        }
        EXPECT_EQ(driver.Machine().BlocksBegun(), driver.Machine().BlockTotal());
        EXPECT_EQ(driver.Machine().BlockTotal(), blocks);
    }
}

// A lost end packet of a whole-block image is sent again like any block; a device that never
// confirms it fails the upload instead of passing for a good one.
TEST(TftpWriteMachine, EndPacketOfWholeBlocksIsResentUntilAcknowledged) {
    Driver confirmed(1024);
    confirmed.AcknowledgeUpTo(2);
    confirmed.Timeout();
    ASSERT_EQ(confirmed.sent.size(), 5u);
    EXPECT_EQ(confirmed.sent[4].bytes, Bytes(std::string("\0\3\0\3", 4)));
    confirmed.Answer(kTransfer, Ack(3));
    EXPECT_EQ(confirmed.result, UploadResult::Ok);

    Driver silent(1024);
    silent.AcknowledgeUpTo(2);
    for (int i = 0; i < 7; ++i) {
        silent.Timeout();
    }
    EXPECT_EQ(silent.result, UploadResult::TimedOut);
}

// After the last send of a block only the ERROR goes out: an end packet then could carry the
// very number the device waits for and make it keep a truncated image.
TEST(TftpWriteMachine, GivingUpSendsTheTimeoutErrorAlone) {
    for (const std::size_t size : {std::size_t{1000}, std::size_t{2560}}) {
        SCOPED_TRACE(size);
        Driver driver(size);
        driver.AcknowledgeUpTo(1);
        for (int i = 0; i < 6; ++i) {
            driver.Timeout();
            EXPECT_FALSE(driver.result);
        }
        driver.Timeout();
        EXPECT_EQ(driver.result, UploadResult::TimedOut);
        ASSERT_EQ(driver.sent.size(), 2u + 7u + 1u);  // request, block 1, block 2 seven times
        for (std::size_t i = 2; i < 9; ++i) {
            EXPECT_EQ(driver.sent[i].Opcode(), tftp::kOpData);
            EXPECT_EQ(driver.sent[i].Number(), 2);
        }
        EXPECT_EQ(driver.sent.back().bytes, Bytes(std::string("\0\5\0\0timeout on receive\0", 23)));
        EXPECT_EQ(driver.sent.back().to, kTransfer);
        EXPECT_EQ(driver.Machine().BlocksBegun(), 2);
    }
}

TEST(TftpWriteMachine, OnlyTheRightAckAcknowledges) {
    struct Case {
        std::string what;
        UdpEndpoint from;
        std::vector<unsigned char> answer;
        bool toldOff;  // answered with ERROR 5
    };
    const std::vector<Case> cases = {
        {"DATA with the block's number", kTransfer, Packet(tftp::kOpData, 2), false},
        {"unknown opcode", kTransfer, Packet(9, 2), false},
        {"write request", kTransfer, Packet(tftp::kOpWriteRequest, 2), false},
        {"cut ACK", kTransfer, Bytes(std::string("\0\4", 2)), false},
        {"ACK of a later block", kTransfer, Ack(3), false},
        {"ACK from another host", kOtherHost, Ack(2), false},
        {"ACK from a second transfer port", kSecondTransfer, Ack(2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver(2048);
        driver.AcknowledgeUpTo(1);
        const std::size_t before = driver.sent.size();
        driver.Answer(c.from, c.answer, 1500ms);
        EXPECT_FALSE(driver.result);
        EXPECT_FALSE(driver.wait) << "the wait goes on";
        ASSERT_EQ(driver.sent.size(), before + (c.toldOff ? 1 : 0));
        if (c.toldOff) {
            EXPECT_EQ(driver.sent.back().bytes,
                      Bytes(std::string("\0\5\0\5Unknown transfer ID\0", 24)));
            EXPECT_EQ(driver.sent.back().to, c.from);
        }
        driver.Answer(kTransfer, Ack(2));
        EXPECT_EQ(driver.sent.back().Number(), 3) << "the right ACK still moves on";
    }
}

TEST(TftpWriteMachine, WriteRequestAnswers) {
    struct Case {
        std::string what;
        UdpEndpoint from;
        std::vector<unsigned char> answer;
        std::optional<UploadResult> result;  // none: the wait goes on
        std::string message;
    };
    const std::string longMessage(300, 'm');
    const std::vector<Case> cases = {
        {"ACK 0", kTransfer, Ack(0), std::nullopt, ""},
        {"refused", kTransfer, Error(1, "File not found"), UploadResult::Rejected,
         "File not found"},
        {"refused at length", kDevice, Error(0, longMessage), UploadResult::Rejected,
         std::string(251, 'm')},  // 255 bytes of the answer are read
        {"ACK of block 1", kTransfer, Ack(1), std::nullopt, ""},
        {"DATA", kTransfer, Packet(tftp::kOpData, 0), std::nullopt, ""},
        {"the request reflected", kDevice, Packet(tftp::kOpWriteRequest, 0), std::nullopt, ""},
        {"another host", kOtherHost, Ack(0), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver(1000);
        driver.Answer(c.from, c.answer);
        EXPECT_EQ(driver.result, c.result);
        EXPECT_EQ(driver.Machine().DeviceMessage(), c.message);
        const bool accepted = c.what == "ACK 0";
        EXPECT_EQ(driver.sent.size(), accepted ? 2u : 1u);
        if (accepted) {
            EXPECT_EQ(driver.sent.back().to, kTransfer);
            EXPECT_EQ(driver.Machine().Peer(), kTransfer);
        }
    }
}

TEST(TftpWriteMachine, WriteRequestIsResentWithinItsWait) {
    struct Case {
        milliseconds requestWait;
        milliseconds blockWait;
        std::vector<milliseconds> waits;  // after each send of the request
    };
    const std::vector<Case> cases = {
        {6000ms, 2000ms, {2000ms, 2000ms, 2000ms}},
        {5000ms, 2000ms, {2000ms, 2000ms, 1000ms}},
        {50ms, 2000ms, {50ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestWait.count());
        UploadTiming timing;
        timing.requestWait = c.requestWait;
        timing.blockWait = c.blockWait;
        Driver driver(1000, timing);
        std::vector<milliseconds> waits = {*driver.wait};
        for (;;) {
            driver.Timeout();
            if (driver.result) {
                break;
            }
            waits.push_back(*driver.wait);
        }
        EXPECT_EQ(driver.result, UploadResult::NoReply);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(driver.sent.size(), c.waits.size());
        for (const Sent& sent : driver.sent) {
            EXPECT_EQ(sent.Opcode(), tftp::kOpWriteRequest);
            EXPECT_EQ(sent.to, kDevice);
        }
    }
}

// The previous block's ACK right behind the send is a duplicate and draws nothing (RFC 1123
// 4.2.3.1); long after the send it is the device's own time-out resend, so the block went
// missing and goes again at once.
TEST(TftpWriteMachine, PreviousAckResendsOnlyWhenLate) {
    struct Case {
        milliseconds sinceSend;
        bool resent;
    };
    for (const Case& c :
         {Case{1ms, false}, Case{499ms, false}, Case{500ms, true}, Case{1900ms, true}}) {
        SCOPED_TRACE(c.sinceSend.count());
        Driver driver(2048);
        driver.AcknowledgeUpTo(1);
        const std::size_t before = driver.sent.size();
        driver.Answer(kTransfer, Ack(1), c.sinceSend);
        EXPECT_EQ(driver.sent.size(), before + (c.resent ? 1 : 0));
        EXPECT_EQ(driver.wait.has_value(), c.resent);
        if (c.resent) {
            EXPECT_EQ(driver.sent.back().Number(), 2);
        }
    }

    // The resends count against the block's seven sends.
    Driver driver(2048);
    driver.AcknowledgeUpTo(1);
    for (int i = 0; i < 10; ++i) {
        driver.Answer(kTransfer, Ack(1), 1500ms);
    }
    EXPECT_EQ(driver.sent.size(), 2u + 7u);
    driver.Timeout();
    EXPECT_EQ(driver.result, UploadResult::TimedOut);
}

TEST(TftpWriteMachine, DeviceErrorEndsTheUploadWithItsMessage) {
    struct Case {
        std::string message;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {std::string(120, 'x'), std::string(96, 'x')},  // 100 bytes of an answer are read
        {"Disk 100% full: %s%n%d", "Disk 100% full: %s%n%d"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Driver driver(4000);
        driver.AcknowledgeUpTo(6);
        driver.Answer(kTransfer, Ack(6));  // a duplicate first: the ERROR behind it still counts
        const std::size_t before = driver.sent.size();
        driver.Answer(kTransfer, Error(3, c.message));
        EXPECT_EQ(driver.result, UploadResult::PeerError);
        EXPECT_EQ(driver.Machine().DeviceMessage(), c.kept);
        EXPECT_EQ(driver.sent.size(), before) << "nothing follows a device's ERROR";
    }
}

TEST(TftpWriteMachine, OptionsGoInTheWriteRequest) {
    struct Case {
        TransferOptions options;
        std::string request;
    };
    const std::string plain("\0\2admin_pw\0octet\0", 17);
    const std::vector<Case> cases = {
        {{}, plain},
        {{1428, std::nullopt, false},
         plain + "blksize\0"
                 "1428\0"s},
        {{std::nullopt, 16, false},
         plain + "windowsize\0"
                 "16\0"s},
        {{std::nullopt, std::nullopt, true},
         plain + "tsize\0"
                 "1000\0"s},
        {{8, 65535, true},
         plain + "blksize\0"
                 "8\0windowsize\0"
                 "65535\0tsize\0"
                 "1000\0"s},
        // Out of range: brought to the nearest limit.
        {{70000, 0, false},
         plain + "blksize\0"
                 "65464\0windowsize\0"
                 "1\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.size());
        UploadTiming timing;
        timing.options = c.options;
        Driver driver(1000, timing);
        ASSERT_EQ(driver.sent.size(), 1u);
        EXPECT_EQ(driver.sent[0].bytes, Bytes(c.request));
        EXPECT_EQ(driver.sent[0].to, kDevice);
    }
}

// What the device accepted is used; anything it was not asked for, or a raised value, ends
// the upload with ERROR 8 to the port that answered, and nothing else is sent.
TEST(TftpWriteMachine, OptionAnswers) {
    struct Case {
        std::string what;
        std::vector<unsigned char> answer;
        bool refused;
        std::size_t blockSize = 0;
        std::uint32_t windowSize = 0;
    };
    using O = std::vector<std::pair<std::string, std::string>>;
    const std::vector<Case> cases = {
        {"all accepted", OptionAck(O{{"blksize", "1024"}, {"windowsize", "4"}, {"tsize", "5000"}}),
         false, 1024, 4},
        {"in another order and case",
         OptionAck(O{{"TSIZE", "5000"}, {"WindowSize", "4"}, {"BlkSize", "1024"}}), false, 1024, 4},
        {"lowered", OptionAck(O{{"blksize", "600"}, {"windowsize", "2"}}), false, 600, 2},
        {"only some", OptionAck(O{{"windowsize", "3"}}), false, 512, 3},
        {"none", OptionAck(O{}), false, 512, 1},
        {"ACK 0: plain", Ack(0), false, 512, 1},
        {"block size raised", OptionAck(O{{"blksize", "1025"}}), true},
        {"window raised", OptionAck(O{{"windowsize", "5"}}), true},
        {"size changed", OptionAck(O{{"tsize", "4999"}}), true},
        {"size zero", OptionAck(O{{"tsize", "0"}}), true},
        {"not asked for", OptionAck(O{{"timeout", "5"}}), true},
        {"named twice", OptionAck(O{{"blksize", "512"}, {"blksize", "512"}}), true},
        {"block size below 8", OptionAck(O{{"blksize", "7"}}), true},
        {"window 0", OptionAck(O{{"windowsize", "0"}}), true},
        {"not a number", OptionAck(O{{"blksize", "1k"}}), true},
        {"signed", OptionAck(O{{"blksize", "+512"}}), true},
        {"empty value", OptionAck(O{{"blksize", ""}}), true},
        {"huge", OptionAck(O{{"blksize", "99999999999"}}), true},
        {"value without its zero byte",
         Bytes("\0\6blksize\0"
               "512"s),
         true},
        {"name alone", Bytes("\0\6blksize\0"s), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver(5000, WithOptions(1024, 4, true));
        driver.Answer(kTransfer, c.answer);
        if (c.refused) {
            EXPECT_EQ(driver.result, UploadResult::BadOptionAnswer);
            ASSERT_EQ(driver.sent.size(), 2u);
            EXPECT_EQ(driver.sent[1].Opcode(), tftp::kOpError);
            EXPECT_EQ(driver.sent[1].Number(), 8);
            EXPECT_EQ(driver.sent[1].to, kTransfer);
            continue;
        }
        EXPECT_FALSE(driver.result);
        EXPECT_EQ(driver.Machine().BlockSize(), c.blockSize);
        EXPECT_EQ(driver.Machine().WindowSize(), c.windowSize);
        EXPECT_EQ(driver.Machine().Peer(), kTransfer);
        const std::size_t blocks = 5000 / c.blockSize + 1;
        ASSERT_EQ(driver.sent.size(), 1 + std::min<std::size_t>(c.windowSize, blocks));
        for (std::size_t i = 1; i < driver.sent.size(); ++i) {
            EXPECT_EQ(driver.sent[i].Number(), i);
            EXPECT_EQ(driver.sent[i].bytes.size(),
                      4 + std::min(c.blockSize, 5000 - (i - 1) * c.blockSize));
            EXPECT_EQ(driver.sent[i].to, kTransfer);
        }
        EXPECT_EQ(driver.Machine().BlockTotal(),
                  static_cast<std::int32_t>((5000 + c.blockSize - 1) / c.blockSize));
    }
}

// An OACK to a request without options carries options not asked for.
TEST(TftpWriteMachine, OptionAckToAPlainRequestIsRefused) {
    Driver driver(1000);
    driver.Answer(kTransfer, OptionAck({}));
    EXPECT_EQ(driver.result, UploadResult::BadOptionAnswer);
    ASSERT_EQ(driver.sent.size(), 2u);
    EXPECT_EQ(driver.sent[1].Number(), 8);
}

// A block size the device lowers so far that the image would need block numbers above
// 32,767 is refused like a raised one.
TEST(TftpWriteMachine, BlockSizeTooSmallForTheImageIsRefused) {
    struct Case {
        std::size_t imageSize;
        std::string blockSize;
        bool refused;
    };
    for (const Case& c : {Case{32767 * 8 - 1, "8", false}, Case{32767 * 8, "8", true},
                          Case{kLargestImage, "512", false}, Case{kLargestImage, "511", true}}) {
        SCOPED_TRACE(c.imageSize);
        Driver driver(c.imageSize, WithOptions(1024, std::nullopt));
        driver.Answer(kTransfer, OptionAck({{"blksize", c.blockSize}}));
        EXPECT_EQ(driver.result == UploadResult::BadOptionAnswer, c.refused);
    }
}

// ERROR 8 to a request with options: asked once more without them, as a new transfer; the
// device's answer to that counts as to any plain request.
TEST(TftpWriteMachine, OptionErrorAsksAgainWithoutOptions) {
    struct Case {
        std::string what;
        UploadTiming timing;
        std::vector<unsigned char> answer;
        bool askedAgain;
    };
    const std::vector<Case> cases = {
        {"ERROR 8 to options", WithOptions(1024, 8, true), Error(8, "no options"), true},
        {"ERROR 8 to a plain request", UploadTiming{}, Error(8, "no options"), false},
        {"another ERROR to options", WithOptions(1024, 8, true), Error(2, "denied"), false},
        {"cut ERROR 8", WithOptions(1024, 8, true), Bytes("\0\5\0"s), false},
    };
    const std::string plain("\0\2admin_pw\0octet\0", 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver(1000, c.timing);
        driver.Timeout();  // the first request's sends do not count against the second's
        driver.Answer(kTransfer, c.answer);
        if (!c.askedAgain) {
            EXPECT_EQ(driver.result, UploadResult::Rejected);
            EXPECT_EQ(driver.newTransfers, 0);
            continue;
        }
        EXPECT_FALSE(driver.result);
        EXPECT_EQ(driver.newTransfers, 1);
        ASSERT_EQ(driver.sent.size(), 3u);
        EXPECT_EQ(driver.sent[2].bytes, Bytes(plain));
        EXPECT_EQ(driver.sent[2].to, kDevice);
        EXPECT_EQ(driver.wait, 2000ms);
        for (int i = 0; i < 2; ++i) {
            driver.Timeout();
        }
        EXPECT_FALSE(driver.result) << "the new request has its own three sends";
        EXPECT_EQ(driver.sent.size(), 5u);

        // A second ERROR 8 now refuses the plain request; no third request.
        Driver again(1000, c.timing);
        again.Answer(kTransfer, c.answer);
        again.Answer(kSecondTransfer, Error(8, "still no"));
        EXPECT_EQ(again.result, UploadResult::Rejected);
        EXPECT_EQ(again.Machine().DeviceMessage(), "still no");
        EXPECT_EQ(again.newTransfers, 1);

        // A plain exchange after the fallback.
        Driver plainAfter(1000, c.timing);
        plainAfter.Answer(kTransfer, c.answer);
        plainAfter.Answer(kSecondTransfer, Ack(0));
        plainAfter.Answer(kSecondTransfer, Ack(1));
        plainAfter.Answer(kSecondTransfer, Ack(2));
        EXPECT_EQ(plainAfter.result, UploadResult::Ok);
        EXPECT_EQ(plainAfter.sent.back().to, kSecondTransfer);
    }
}

// A window goes out whole, moves on only with the ACK of its last block, and ends only with
// the ACK of the transfer's last block.
TEST(TftpWriteMachine, WindowsGoOutWholeAndEndOnlyWhenAcknowledged) {
    struct Case {
        std::size_t size;
        int blockSize;
        int window;
        std::vector<std::vector<std::uint16_t>> windows;  // block numbers each ACK draws
        bool emptyAfter;                                  // the empty DATA after a short last
    };
    const std::vector<Case> cases = {
        {5120, 512, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11}}, false},
        {5000, 1000, 2, {{1, 2}, {3, 4}, {5, 6}}, false},
        {4500, 1000, 3, {{1, 2, 3}, {4, 5}}, true},
        {1000, 600, 8, {{1, 2}}, true},
        {1200, 600, 1, {{1}, {2}, {3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Driver driver(c.size, WithOptions(c.blockSize, c.window));
        driver.Answer(kTransfer, OptionAck({{"blksize", std::to_string(c.blockSize)},
                                            {"windowsize", std::to_string(c.window)}}));
        std::size_t at = 1;
        for (std::size_t w = 0; w < c.windows.size(); ++w) {
            const auto& numbers = c.windows[w];
            ASSERT_EQ(driver.sent.size(), at + numbers.size());
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                const Sent& data = driver.sent[at + i];
                EXPECT_EQ(data.Opcode(), tftp::kOpData);
                EXPECT_EQ(data.Number(), numbers[i]);
                const std::size_t offset = (numbers[i] - 1u) * c.blockSize;
                EXPECT_EQ(
                    data.bytes.size(),
                    4 + std::min<std::size_t>(c.blockSize, c.size - std::min(offset, c.size)));
            }
            EXPECT_EQ(driver.wait, 2000ms);
            at = driver.sent.size();
            EXPECT_FALSE(driver.result) << "the end is not acknowledged yet";
            driver.Answer(kTransfer, Ack(numbers.back()));
        }
        EXPECT_EQ(driver.result, UploadResult::Ok);
        ASSERT_EQ(driver.sent.size(), at + (c.emptyAfter ? 1 : 0));
        if (c.emptyAfter) {
            EXPECT_EQ(driver.sent.back().bytes.size(), 4u);
            EXPECT_EQ(driver.sent.back().Number(), c.windows.back().back());
        }
        EXPECT_EQ(driver.Machine().BlocksBegun(), driver.Machine().BlockTotal());
    }
}

// An ACK inside the window sends the window again from the block after it (RFC 7440): the
// device missed that block. The copies that go-back sends may reach a device that had the
// blocks (the ACK answered a duplicate); an ACK up to what was sent before then slides the
// window on instead, or every go-back would breed another. The same ACK again right behind
// draws nothing; a late one or a time-out sends the window again, up to seven sends in all,
// then the ERROR alone; an ACK that moves on lets the new first block have seven sends.
TEST(TftpWriteMachine, WindowGoesBackToTheBlockAfterTheLastAcknowledged) {
    using Run = std::pair<std::uint16_t, std::uint16_t>;  // first and last block sent in a row
    struct Case {
        std::string what;
        std::vector<std::uint16_t> acks;  // each 1 ms after the send, then one `late`
        milliseconds late;
        std::vector<Run> sent;  // after the first window of blocks 1 to 6
    };
    const std::vector<Case> cases = {
        {"ACK inside the window", {2}, 0ms, {{3, 8}}},
        {"the same ACK again right behind", {2, 2, 2}, 0ms, {{3, 8}}},
        {"the same ACK again, late", {2}, 600ms, {{3, 8}, {3, 8}}},
        {"ACK up to what went before the go-back", {2, 4}, 0ms, {{3, 10}}},
        {"ACK beyond it", {2, 4, 8}, 0ms, {{3, 10}, {9, 14}}},
        {"nothing from the window", {}, 0ms, {}},
        {"the block before the window, right behind", {0}, 0ms, {}},
        // A device that acknowledges each block it drops behind a gap.
        {"the block before the window, twice more", {0, 0, 0, 0}, 0ms, {{1, 6}}},
        {"the block before the window, late", {0}, 600ms, {{1, 6}}},
        {"ACK of a block not sent", {9, 7}, 0ms, {}},
        {"ACK of the window's last", {6}, 0ms, {{7, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver(20 * 512, WithOptions(512, 6));
        driver.Answer(kTransfer, OptionAck({{"windowsize", "6"}}));
        ASSERT_EQ(driver.sent.size(), 7u);
        for (const std::uint16_t ack : c.acks) {
            driver.Answer(kTransfer, Ack(ack), 1ms);
        }
        if (c.late > 0ms) {
            driver.Answer(kTransfer, Ack(c.acks.empty() ? 0 : c.acks.back()), c.late);
        }
        std::vector<Run> runs;
        for (std::size_t i = 7; i < driver.sent.size(); ++i) {
            const std::uint16_t number = driver.sent[i].Number();
            if (i > 7 && number == runs.back().second + 1) {
                runs.back().second = number;
            } else {
                runs.push_back({number, number});
            }
        }
        EXPECT_EQ(runs, c.sent);
        EXPECT_FALSE(driver.result);
    }

    // Time-outs send the window again, seven sends in all, then the ERROR alone.
    Driver driver(20 * 512, WithOptions(512, 6));
    driver.Answer(kTransfer, OptionAck({{"windowsize", "6"}}));
    driver.Answer(kTransfer, Ack(2));  // blocks 3 to 8: block 3's first send
    for (int i = 0; i < 6; ++i) {
        driver.Timeout();
        EXPECT_FALSE(driver.result);
        EXPECT_EQ(driver.sent.back().Number(), 8);
        EXPECT_EQ(driver.sent[driver.sent.size() - 6].Number(), 3);
    }
    driver.Timeout();
    EXPECT_EQ(driver.result, UploadResult::TimedOut);
    EXPECT_EQ(driver.sent.size(), 1u + 6u + 7u * 6u + 1u);
    EXPECT_EQ(driver.sent.back().bytes, Bytes("\0\5\0\0timeout on receive\0"s));
    EXPECT_EQ(driver.Machine().BlocksBegun(), 8);

    Driver moving(20 * 512, WithOptions(512, 6));
    moving.Answer(kTransfer, OptionAck({{"windowsize", "6"}}));
    moving.Answer(kTransfer, Ack(2));
    for (int i = 0; i < 6; ++i) {
        moving.Timeout();
    }
    moving.Answer(kTransfer, Ack(4));  // slides on: blocks 9 and 10, block 5's first send
    for (int i = 0; i < 6; ++i) {
        moving.Timeout();
        EXPECT_FALSE(moving.result) << "the sends of block 3 do not count for block 5";
    }
    moving.Timeout();
    EXPECT_EQ(moving.result, UploadResult::TimedOut);
}

std::optional<UploadResult> RefusalOf(const std::optional<UploadRefusal>& refusal) {
    return refusal ? std::optional(refusal->result) : std::nullopt;
}

TEST(CheckUpload, RefusesWhatCannotBeSent) {
    const std::string longest = "admin_" + std::string(241, 'p');
    EXPECT_EQ(CheckUpload(512, longest), std::nullopt);
    EXPECT_EQ(RefusalOf(CheckUpload(512, longest + "x")), UploadResult::NameTooLong);
    EXPECT_EQ(RefusalOf(CheckUpload(512, std::string("admin_a\0b", 9))), UploadResult::NameTooLong);
    EXPECT_EQ(RefusalOf(CheckUpload(511, "admin_x")), UploadResult::ImageTooShort);
    EXPECT_EQ(RefusalOf(CheckUpload(32767 * 512, "admin_x")), UploadResult::ImageTooLarge);
    // Block numbers stay within 32,767 at any block size; larger blocks keep the plain limit.
    const TransferOptions small{8, std::nullopt, false};
    EXPECT_EQ(CheckUpload(32767 * 8 - 1, "admin_x", small), std::nullopt);
    EXPECT_EQ(RefusalOf(CheckUpload(32767 * 8, "admin_x", small)), UploadResult::ImageTooLarge);
    EXPECT_EQ(CheckUpload(32767 * 8, "admin_x", small)->limit, 32767u * 8 - 1);
    EXPECT_EQ(CheckUpload(511, "admin_x")->limit, kSmallestImage);
    const TransferOptions large{65464, 64, true};
    EXPECT_EQ(CheckUpload(kLargestImage, "admin_x", large), std::nullopt);
    EXPECT_EQ(RefusalOf(CheckUpload(kLargestImage + 1, "admin_x", large)),
              UploadResult::ImageTooLarge);
}

// The one judgement of an image before a run: its own problem, or too large for the options.
TEST(RefuseImage, JudgesTheImageAgainstTheRunsOptions) {
    auto imageOf = [](std::size_t size) {
        FirmwareImage image;
        image.bytes = std::make_shared<const std::vector<unsigned char>>(size, 0x5a);
        image.size = size;
        return image;
    };
    const TransferOptions small{8, std::nullopt, false};
    EXPECT_FALSE(RefuseImage(imageOf(32767 * 8 - 1), small).has_value());
    const auto tooLarge = RefuseImage(imageOf(32767 * 8), small);
    ASSERT_TRUE(tooLarge.has_value());
    EXPECT_EQ(tooLarge->problem, ImageProblem::TooLarge);
    EXPECT_EQ(tooLarge->limit, 32767u * 8 - 1);
    EXPECT_FALSE(RefuseImage(imageOf(32767 * 8), {}).has_value());

    // The image's own problem, whatever the options.
    FirmwareImage unreadable;
    unreadable.problem = ImageProblem::Unreadable;
    ASSERT_TRUE(RefuseImage(unreadable, {}).has_value());
    EXPECT_EQ(RefuseImage(unreadable, {})->problem, ImageProblem::Unreadable);
    FirmwareImage tooShort;
    tooShort.problem = ImageProblem::TooShort;
    ASSERT_TRUE(RefuseImage(tooShort, small).has_value());
    EXPECT_EQ(RefuseImage(tooShort, small)->problem, ImageProblem::TooShort);
    EXPECT_EQ(RefuseImage(tooShort, small)->limit, kSmallestImage);
}

}  // namespace
}  // namespace plinvar
