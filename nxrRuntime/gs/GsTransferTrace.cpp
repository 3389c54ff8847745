/*
 * Writes diagnostics about GS transfers to stderr and to a binary file, and only reads the
 * registers it is given. Each function keeps its switches in function statics set on its first
 * call, so a later change to the environment has no effect.
 */
#include "nxrRuntime/gs/GsTransferTrace.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "nxrRuntime/common/EnvSwitch.h"

namespace nxr {
namespace {

// Counts payload without headers and is tested before a write, so dumping ends once 32 MiB
// (0x2000000 bytes) have gone out and the last piece is still whole.
constexpr uint64_t kRowDumpLimit = 0x1FFFFFF;

struct RowDump {
    std::mutex lock;
    std::FILE* file = nullptr;
    bool opened = false;
    uint64_t dumped = 0;
};

} // namespace

void traceTransferStart(const GSTransferRegs& regs) {
    static const bool logoOn = envFlag("NXR_TRACE_LOGO");
    static const uint64_t uploadLines = envUnsigned("NXR_TRACE_UPLOADS", 0);
    static std::atomic<uint64_t> uploadCount{0};
    if (logoOn) {
        thread_local uint32_t count = 0;
        ++count;
        // A power of two shares no bit with its predecessor: 32 & 31 is 0 and prints, 33 & 32 is
        // 32 and does not.
        if (count <= 16 || (count & (count - 1)) == 0) {
            std::fprintf(stderr, "[transfer] n=%u dir=%u dbp=%u size=%ux%u\n", count, regs.xdir, regs.dbp,
                         regs.rrw, regs.rrh);
        }
    }
    if (uploadLines != 0) {
        const uint64_t n = uploadCount.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n <= uploadLines) {
            std::fprintf(stderr,
                         "[upload] n=%ld dir=%u sbp=%u sbw=%u spsm=0x%x dbp=%u dbw=%u dpsm=0x%x ssa=(%u,%u) "
                         "dsa=(%u,%u) size=%ux%u\n",
                         static_cast<long>(n), regs.xdir, regs.sbp, regs.sbw, regs.spsm, regs.dbp, regs.dbw,
                         regs.dpsm, regs.ssax, regs.ssay, regs.dsax, regs.dsay, regs.rrw, regs.rrh);
        }
    }
}

void traceUploadPiece(const GSTransferRegs& regs, uint32_t doneBefore, const uint8_t* data, uint32_t bytes) {
    static const std::optional<std::string> path = envString("NXR_TRACE_ROWS");
    if (!path || regs.rrw != 512 || regs.rrh != 1) {
        return;
    }
    static RowDump dump;
    std::lock_guard guard(dump.lock);
    // Marked before the result is known, so a failed open is not tried again.
    if (!dump.opened) {
        dump.opened = true;
        dump.file = std::fopen(path->c_str(), "wb");
    }
    if (!dump.file || dump.dumped > kRowDumpLimit) {
        return;
    }
    // Seven host-order words, 28 bytes; the last gives the payload length, which leads a reader to
    // the next header.
    const uint32_t header[7] = {
        regs.dbp, regs.dbw ? regs.dbw : 1u, regs.dpsm, regs.dsax, regs.dsay, doneBefore, bytes};
    std::fwrite(header, sizeof header, 1, dump.file);
    std::fwrite(data, 1, bytes, dump.file);
    dump.dumped += bytes;
    if (regs.dsay == 0) {
        std::fflush(dump.file);
    }
}

} // namespace nxr
