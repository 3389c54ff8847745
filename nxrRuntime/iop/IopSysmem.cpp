// The IOP sysmem library.

#include "nxrRuntime/iop/IopSysmem.h"

#include <string>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopStdio.h"

namespace nxr::iop {
namespace {

constexpr uint32_t kKprintfFormatBytes = 512;
// The allocation type for which the third argument is used as the block's address.
constexpr uint32_t kAllocateAtAddress = 2;

} // namespace

bool IopSysmem::dispatchImport(uint16_t index, IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    const auto answer = [&](uint32_t value) {
        r[kIopV0] = value;
        return true;
    };
    switch (index) {
        case 4: { // AllocSysMemory(type, size, address)
            // With other types a2 is ignored and the allocator searches for the first gap.
            std::optional<uint32_t> fixed;
            if (r[kIopA0] == kAllocateAtAddress) {
                fixed = r[kIopA2];
            }
            return answer(memory_->allocSysMemory(r[kIopA1], 16, fixed));
        }
        case 5: // FreeSysMemory
            // The address must be one that allocation returned; anything else gives -1.
            return answer(memory_->freeSysMemory(r[kIopA0]) ? 0 : uint32_t(-1));
        case 6: // the size of IOP memory
            return answer(kIopRamSize);
        case 7:
        case 8:
            return answer(memory_->maxFreeSysMemory());
        // The query address may lie anywhere inside a block. The answer is the block's start, or 0
        // outside every block.
        case 9: {
            const auto block = memory_->findSysMemoryBlock(r[kIopA0]);
            return answer(block ? block->address : 0);
        }
        case 10: {
            const auto block = memory_->findSysMemoryBlock(r[kIopA0]);
            // This is the allocated size, rounded up to 16 bytes, so a request for 20 reports 32.
            // Outside every block the answer is -1.
            return answer(block ? block->size : uint32_t(-1));
        }
        case 14: { // Kprintf
            // The format address takes slot 0, so the variable arguments begin at a1.
            IopArgumentSlots args(*memory_, cpu, 1);
            const std::string text = formatIopText(*memory_, r[kIopA0], kKprintfFormatBytes, args);
            host_->hostLog(kIopLogInfo, "[IOP Kprintf] " + text);
            return answer(uint32_t(text.size()));
        }
        case 15:
            return answer(0);
        default:
            return false;
    }
}

} // namespace nxr::iop
