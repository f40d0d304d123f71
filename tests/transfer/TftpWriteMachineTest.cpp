#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer/TftpWriteMachine.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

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
    const TftpWriteMachine& Machine() const { return m_machine; }

private:
    void Take(const TftpStep& step) {
        if (!step.send.empty()) {
            sent.push_back(
                {std::vector<unsigned char>(step.send.begin(), step.send.end()), step.sendTo});
        }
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

TEST(CheckUpload, RefusesWhatCannotBeSent) {
    const std::string longest = "admin_" + std::string(241, 'p');
    EXPECT_EQ(CheckUpload(512, longest), std::nullopt);
    EXPECT_EQ(CheckUpload(512, longest + "x"), UploadResult::NameTooLong);
    EXPECT_EQ(CheckUpload(512, std::string("admin_a\0b", 9)), UploadResult::NameTooLong);
    EXPECT_EQ(CheckUpload(511, "admin_x"), UploadResult::ImageTooShort);
    EXPECT_EQ(CheckUpload(32767 * 512, "admin_x"), UploadResult::ImageTooLarge);
}

}  // namespace
}  // namespace plinvar
