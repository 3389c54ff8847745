/*
 * Counts calls per stub name in one process-wide table and lets the count choose the outcome: dump
 * the guest registers and throw, or return -1 to the guest, with one notice when the dumps stop.
 */
#include "nxrRuntime/stubs/UnimplementedStub.h"

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <map>
#include <mutex>

namespace ps2_stubs {
namespace {

struct CallCounts {
    std::mutex mutex;
    std::map<std::string, int32_t> counts;
};

CallCounts& unimplementedCallCounts() {
    // Built on first use; C++ makes this initialisation thread-safe.
    static CallCounts counts;
    return counts;
}

} // namespace

void reportUnimplementedStub(const char* name, uint8_t*, nxr::R5900Context* ctx, nxr::PS2Runtime*) {
    const std::string key = name != nullptr ? name : "unknown";
    int32_t n;
    {
        // The lock covers only the increment. Printing and throwing work from the private copy n,
        // so they never hold up other callers.
        CallCounts& calls = unimplementedCallCounts();
        std::lock_guard<std::mutex> lock(calls.mutex);
        n = ++calls.counts[key];
    }
    if (n <= kUnimplementedWarningLimit) {
        writeStubLine("Warning: Unimplemented PS2 stub called. name=" + key + " PC=" + hex(ctx->pc) +
                      ", RA=" + hex(ctx->gpr32(nxr::kRegRa)) +
                      ", Stub# guess (from $v0)=" + hex(ctx->gpr32(nxr::kRegV0)));
        writeStubLine("  Args: $a0=" + hex(ctx->gpr32(nxr::kRegA0)) +
                      ", $a1=" + hex(ctx->gpr32(nxr::kRegA1)) + ", $a2=" + hex(ctx->gpr32(nxr::kRegA2)) +
                      ", $a3=" + hex(ctx->gpr32(nxr::kRegA3)));
        throw FatalStubError("Unimplemented PS2 stub called: " + key);
    }
    if (n == kUnimplementedWarningLimit + 1) {
        writeStubLine("Warning: Further calls to PS2 stub '" + key + "' are suppressed after " +
                      std::to_string(kUnimplementedWarningLimit) + " warnings");
    }
    // All 64 low bits are set, so v0 reads as -1 at 32 or 64 bits.
    ctx->r[nxr::kRegV0].u64[0] = ~uint64_t{0};
    ctx->r[nxr::kRegV0].u64[1] = 0;
}

} // namespace ps2_stubs
