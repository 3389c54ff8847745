// A translated guest program serves remote procedure calls on the EE side, as a game does for a
// server id that no IOP module owns: the runtime's SIF stubs run its server function and its end
// function as invocations of the EE kernel, on the calling thread, and the kernel's scheduler goes on
// with the caller once each has returned.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/FakeEeKernelHost.h"
#include "tests/support/GuestElfImage.h"
#include "tests/support/GuestExitSeen.h"

namespace nxr::translated::sif_rpc_guest {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

class EeRpcServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize(kRdramSize));
        ASSERT_TRUE(runtime.syncCoreSubsystems());
        rdram = runtime.memory.rdram;
        ASSERT_NO_FATAL_FAILURE(test::startTranslatedGuest(
            runtime, image, translated::sif_rpc_guest::registerGuestFunctions, clock));
    }

    uint32_t symbol(const std::string& name) const { return test::guestSymbol(image, name); }
    int32_t word(const std::string& name, int index = 0) const {
        int32_t w;
        std::memcpy(&w, rdram + symbol(name) + 4 * index, 4);
        return w;
    }
    std::string bytes(const std::string& name, size_t n) const {
        return std::string(reinterpret_cast<const char*>(rdram + symbol(name)), n);
    }

    PS2Runtime runtime;
    uint8_t* rdram = nullptr;
    gen::ElfImage image = gen::ElfImage::fromFile(SIF_RPC_GUEST_ELF);
    test::FakeClock clock;
};

TEST_F(EeRpcServerProgram, ServerAndEndFunctionsRunAsKernelInvocationsOfTheCaller) {
    const std::string log = test::runGuestMain(runtime, image);

    ASSERT_TRUE(test::GuestExitSeen::exited) << log;
    EXPECT_EQ(word("rpc_bound"), 1) << "bound to the server the program registered";
    // Each call reached the server function with its number and the size of its send data.
    ASSERT_EQ(word("rpc_calls"), 3) << log;
    const int32_t numbers[3] = {7, 8, 7};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(word("rpc_numbers", i), numbers[i]) << i;
        EXPECT_EQ(word("rpc_sizes", i), 8) << i;
    }
    // The reply comes from the address the function returned, or from the server's buffer for 0.
    EXPECT_EQ(bytes("rpc_reverse_reply", 8), "hgfedcba");
    EXPECT_EQ(bytes("rpc_echo_reply", 8), "abcdefgh");
    EXPECT_EQ(bytes("rpc_no_wait_reply", 8), "hgfedcba");
    EXPECT_EQ(word("rpc_busy_after", 0), 0);
    EXPECT_EQ(word("rpc_busy_after", 1), 0);
    // The no-wait call's end function ran with its parameter (main's semaphore) while the call still
    // counted as busy, and its signal let main go on.
    EXPECT_GT(word("rpc_end_param"), 0);
    EXPECT_EQ(word("rpc_busy_in_end"), 1);
    EXPECT_EQ(word("rpc_waited"), 1) << log;
    EXPECT_EQ(log.find("no server answered"), std::string::npos) << log;
}

} // namespace
} // namespace nxr
