// The high-level services: dbcman's version query and its stub log, the sound library's forward,
// and the memory-card server's functions in both numberings, its records and its replies.

#include <gtest/gtest.h>

#include "nxrRuntime/sif/IopHleServices.h"
#include "tests/sif/MemoryIopHost.h"

namespace nxr::iop::detail {
namespace {

// These addresses also serve as plain offsets into the host's EE memory array, which is how the
// tests place records and look at replies.
constexpr uint32_t kSend = 0x1000;
constexpr uint32_t kReceive = 0x4000;

// The buffer addresses come last with defaults, so that a test can pass 0 for the send address to
// stand for a call without a send buffer.
IopRpcRequest request(uint32_t sid, uint32_t number, uint32_t sendSize, uint32_t receiveSize,
                      uint32_t send = kSend, uint32_t receive = kReceive) {
    IopRpcRequest r;
    r.sid = sid;
    r.rpcNumber = number;
    r.sendAddress = send;
    r.sendSize = sendSize;
    r.receiveAddress = receive;
    r.receiveSize = receiveSize;
    return r;
}

TEST(DbcmanServiceTest, VersionRepliesFillWholeWordsOfTheBuffer) {
    // The reply is cut down to whole words and never exceeds four: 6 bytes hold one word with the
    // other two bytes left alone, and 64 bytes still get only four.
    struct Case {
        uint32_t receiveSize;
        int words;
    } cases[] = {{16, 4}, {6, 1}, {0, 0}, {64, 4}};
    for (const Case& c : cases) {
        test::MemoryIopHost host;
        DbcmanService service(host);
        // The fill covers more than the largest reply, so a word the service did not write reads
        // as 0xEEEEEEEE.
        std::fill(host.ee.begin() + kReceive, host.ee.begin() + kReceive + 32, 0xEE);
        const IopRpcReply reply =
            service.handleRpc(request(kDbcmanSid, kDbcmanVersionQuery, 0, c.receiveSize));
        EXPECT_TRUE(reply.handled);
        EXPECT_EQ(reply.replyAddress, kReceive);
        // Goes one word past the largest reply, to catch a write beyond the fourth word.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(host.word(kReceive + 4 * i), i < c.words ? kDbcmanVersion : 0xEEEEEEEEu)
                << c.receiveSize;
        }
        std::vector<IopServiceCounter> counters;
        service.appendServiceCounters(counters);
        // A query with no room for a reply is still handled and still names the receive address,
        // but it is neither counted nor logged.
        EXPECT_EQ(counters[1].value, c.receiveSize ? 1u : 0u); // version_queries
        EXPECT_EQ(host.lines.size(), c.receiveSize ? 1u : 0u);
    }
}

TEST(DbcmanServiceTest, OtherCallsAreLoggedThirtyTwoTimesAndStillHandled) {
    test::MemoryIopHost host;
    DbcmanService service(host);
    // One call more than the log allows: the 33rd is handled like the others but adds no line.
    for (int i = 0; i < 33; ++i) {
        EXPECT_TRUE(service.handleRpc(request(kDbcmanSid, 7, 4, 8)).handled);
    }
    ASSERT_EQ(host.lines.size(), 32u);
    EXPECT_EQ(host.lines[0],
              "[DBCMAN:stub] sid=0x80001300 rpc=0x7 send=0x1000 sendSize=0x4 recv=0x4000 recvSize=0x8");
    // The service checks the server id itself and leaves a foreign one unhandled, without relying
    // on its caller to have routed the call correctly.
    EXPECT_FALSE(service.handleRpc(request(0x80000701, 7, 4, 8)).handled);
    // The reset gives the service a new log allowance. The host keeps its 32 old lines, so the
    // next call brings the total to 33.
    service.resetService();
    service.handleRpc(request(kDbcmanSid, 7, 4, 8));
    EXPECT_EQ(host.lines.size(), 33u);
}

TEST(LibSdServiceTest, ForwardsItsSidAndAnswersNothingElse) {
    test::MemoryIopHost host;
    LibSdService service(host);
    EXPECT_TRUE(service.handleRpc(request(kLibSdSid, 3, 16, 16)).handled);
    // The host received the function number, which shows that the call was passed on and not
    // answered by the service alone.
    EXPECT_EQ(host.soundRpcs, std::vector<uint32_t>{3});
    const IopRpcReply other = service.handleRpc(request(kLibSdSid + 1, 3, 16, 16));
    EXPECT_FALSE(other.handled);
    EXPECT_EQ(other.replyAddress, 0u);
}

class McservServiceTest : public ::testing::Test {
protected:
    test::MemoryIopHost host;
    McservService service{host};

    // A file record at the send buffer.
    void fileRecord(int32_t fd, int32_t port, int32_t slot, int32_t size, int32_t offset, int32_t origin,
                    uint32_t buffer, uint32_t param) {
        // Eight words take 32 bytes, with the buffer address at offset 24 and the parameter
        // address at 28. The calls that use a record give its size as 48, which leaves 16 bytes
        // from offset 32 for data carried in the record itself.
        const int32_t words[8] = {
            fd, port, slot, size, offset, origin, static_cast<int32_t>(buffer), static_cast<int32_t>(param)};
        std::memcpy(host.ee.data() + kSend, words, sizeof words);
    }
    // Read as signed, because failures are replied as negative numbers such as -5.
    int32_t replyWord() const { return static_cast<int32_t>(host.word(kReceive)); }
    IopRpcReply call(uint32_t number, uint32_t sendSize, uint32_t receiveSize = 16) {
        return service.handleRpc(request(kMcservSid, number, sendSize, receiveSize));
    }
};

TEST_F(McservServiceTest, InitRepliesThreeWordsInOneNumberingAndOneInTheOther) {
    // One result for each of the two init calls below.
    host.cardResults = {5, 5};
    call(254, 0, 12);
    EXPECT_EQ(host.word(kReceive), 5u);
    EXPECT_EQ(host.word(kReceive + 4), 0x205u);
    EXPECT_EQ(host.word(kReceive + 8), 0x206u);
    // Without this, the second word would still hold 0x205 from the first reply, and the check
    // could not tell that function 112 writes one word only.
    std::memset(host.ee.data() + kReceive, 0, 12);
    call(112, 0, 12);
    EXPECT_EQ(host.word(kReceive), 5u);
    EXPECT_EQ(host.word(kReceive + 4), 0u);
    EXPECT_EQ(host.cardCalls.size(), 2u);
}

TEST_F(McservServiceTest, FunctionsReachTheirCardFunctionWithTheRecordsFields) {
    // Both numberings lead to the same card function: 3 and 114 reach 3, 4 and 117 reach 4. The
    // arguments are picked by function: 4 takes fd, offset and origin, 5 takes fd, buffer and
    // size, and 16 takes port and slot. Unused places must be 0.
    struct Case {
        uint32_t number;
        uint32_t function;
        std::array<int32_t, 5> arguments;
    } cases[] = {
        {3, 3, {7, 0, 0, 0, 0}},      {114, 3, {7, 0, 0, 0, 0}},     {4, 4, {7, 0x30, 2, 0, 0}},
        {117, 4, {7, 0x30, 2, 0, 0}}, {5, 5, {7, 0x2000, 64, 0, 0}}, {10, 7, {7, 0, 0, 0, 0}},
        {16, 12, {1, 0, 0, 0, 0}},    {128, 13, {1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        host.cardCalls.clear();
        // The fields in use have different values, so that a mixed-up pair would show in the
        // arguments.
        fileRecord(7, 1, 0, 64, 0x30, 2, 0x2000, 0);
        call(c.number, 48);
        ASSERT_EQ(host.cardCalls.size(), 1u) << c.number;
        EXPECT_EQ(host.cardCalls[0].function, c.function) << c.number;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(host.cardCalls[0].arguments[i], c.arguments[i]) << c.number << " argument " << i;
        }
    }
}

TEST_F(McservServiceTest, OpenWithTheDirectoryFlagMakesAFolder) {
    // The words are port, slot and flags. The 0x40 bit turns the open into card function 14, which
    // gets 0 in place of the flags.
    const int32_t name[3] = {0, 0, 0x40};
    std::memcpy(host.ee.data() + kSend, name, sizeof name);
    call(2, 1044);
    ASSERT_EQ(host.cardCalls.size(), 1u);
    EXPECT_EQ(host.cardCalls[0].function, 14u);
    // The name is passed as an EE address inside the record, at offset 20, which leaves 1024 of
    // the 1044 bytes for it.
    EXPECT_EQ(host.cardCalls[0].arguments[2], static_cast<int32_t>(kSend + 20));
    EXPECT_EQ(host.cardCalls[0].arguments[3], 0);
    const int32_t plain[3] = {1, 0, 0x203};
    std::memcpy(host.ee.data() + kSend, plain, sizeof plain);
    call(113, 1044);
    // The call list was not cleared, so this open is entry 1. Without the 0x40 bit the flags 0x203
    // go through unchanged.
    EXPECT_EQ(host.cardCalls[1].function, 2u);
    EXPECT_EQ(host.cardCalls[1].arguments[0], 1);
    EXPECT_EQ(host.cardCalls[1].arguments[3], 0x203);
}

TEST_F(McservServiceTest, AWriteWithLeadingBytesWritesThemFirstAndRepliesTheSum) {
    // For a write, the origin field holds the number of leading bytes, here 4. They are taken from
    // the record at offset 32, and the 100 bytes at the buffer address follow in a second card
    // call.
    fileRecord(3, 0, 0, 100, 0, 4, 0x2000, 0);
    host.cardResults = {4, 100};
    call(6, 48);
    ASSERT_EQ(host.cardCalls.size(), 2u);
    EXPECT_EQ(host.cardCalls[0].arguments[1], static_cast<int32_t>(kSend + 32));
    EXPECT_EQ(host.cardCalls[0].arguments[2], 4);
    EXPECT_EQ(host.cardCalls[1].arguments[1], 0x2000);
    // The caller sees one write: 4 from the lead plus 100 from the buffer.
    EXPECT_EQ(replyWord(), 104);

    host.cardCalls.clear();
    host.cardResults = {-3};
    call(116, 48);
    EXPECT_EQ(host.cardCalls.size(), 1u); // a failed lead ends the write
    EXPECT_EQ(replyWord(), -3);
}

TEST_F(McservServiceTest, BadRecordsAndUnknownFunctionsReplyMinusFive) {
    fileRecord(3, 0, 0, 10, 0, 0, 0x2000, 0);
    // One byte short of the 48 a file record needs, so the call is answered with -5 before the
    // card is reached.
    call(3, 47);
    EXPECT_EQ(replyWord(), -5);
    EXPECT_TRUE(host.cardCalls.empty());
    EXPECT_TRUE(service.handleRpc(request(kMcservSid, 3, 48, 16, 0)).handled); // no send buffer
    EXPECT_EQ(replyWord(), -5);

    // Functions 13 and 18 are answered by the service with fixed values, 0 and 1024, and make no
    // card call.
    call(13, 1044);
    EXPECT_EQ(replyWord(), 0);
    call(18, 1044);
    EXPECT_EQ(replyWord(), 1024);
    EXPECT_TRUE(host.cardCalls.empty());

    // Every unknown call replies -5, but only 32 of these 33 are logged. 99 appears as 0x63 in the
    // line.
    for (int i = 0; i < 33; ++i) {
        call(99, 0);
    }
    EXPECT_EQ(replyWord(), -5);
    EXPECT_EQ(host.count("MCSERV unknown RPC sid=0x80000400 function=0x63"), 32);
    EXPECT_TRUE(host.cardCalls.empty());
}

TEST_F(McservServiceTest, InformationAndReadsClearTheirParameterArea) {
    // Fills a little more than the service should clear, so that both the last cleared byte and
    // the first untouched one can be checked: 191 and 192 for function 1, then 63 and 64 for
    // function 115.
    std::fill(host.ee.begin() + 0x3000, host.ee.begin() + 0x3000 + 200, 0xAB);
    fileRecord(0, 1, 0, 0, 0, 0, 0, 0x3000);
    call(1, 48);
    EXPECT_EQ(host.ee[0x3000 + 191], 0);
    EXPECT_EQ(host.ee[0x3000 + 192], 0xAB);
    // The card function gets three addresses within the parameter area, at offsets 0, 4 and 144,
    // for its results. The area has to be cleared before that call, or the results would be wiped.
    EXPECT_EQ(host.cardCalls[0].arguments[2], 0x3000);
    EXPECT_EQ(host.cardCalls[0].arguments[3], 0x3004);
    EXPECT_EQ(host.cardCalls[0].arguments[4], 0x3000 + 144);
    std::fill(host.ee.begin() + 0x3000, host.ee.begin() + 0x3000 + 200, 0xAB);
    call(115, 48);
    EXPECT_EQ(host.ee[0x3000 + 63], 0);
    EXPECT_EQ(host.ee[0x3000 + 64], 0xAB);
}

} // namespace
} // namespace nxr::iop::detail
