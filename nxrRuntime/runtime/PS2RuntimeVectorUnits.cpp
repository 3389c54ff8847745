// The vector units and the VIF command processors: VU0 and VU1 start from reset, the DMA's VIF
// channels and the VIF FIFOs feed the processors, and VIF1's MSCAL/MSCNT run VU1 to the end of its
// program, on the VIF1 worker when it is on.

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/common/Vu1CycleCap.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {

namespace {

// The processors of the live runtime that owns `memory`, null for any other memory.
VifProcessors* vifOf(PS2Memory& memory) {
    PS2Runtime* runtime = runtimeInstance.load();
    return runtime && &runtime->memory == &memory ? &runtime->vif : nullptr;
}

constexpr uint32_t kFbrstVu1DbitEnable = 1u << 10, kFbrstVu1TbitEnable = 1u << 11;
constexpr uint32_t kVpuStatVu1DStop = 1u << 9, kVpuStatVu1TStop = 1u << 10;

} // namespace

R5900Context& PS2Runtime::runningContext() {
    R5900Context* running = kernel ? kernel->currentContext() : nullptr;
    return running ? *running : mainContext;
}

void PS2Runtime::runVu1(bool fromStart, uint32_t startByte, uint32_t top, uint32_t itop) {
    const bool onWorker = dma.vif1Worker().onWorkerThread();
    const uint32_t fbrst = onWorker ? dma.vif1Worker().currentFbrst() : runningContext().fbrst;
    VuCore& vu = *vu1;
    vu.regs.dbitEnable = (fbrst & kFbrstVu1DbitEnable) != 0;
    vu.regs.tbitEnable = (fbrst & kFbrstVu1TbitEnable) != 0;
    if (fromStart) {
        RuntimeCounters[kCounterVu1Calls].fetch_add(1, std::memory_order_relaxed);
        vu.execute(memory.vu1MicroMemory, kVu1MemorySize, memory.vu1DataMemory, kVu1MemorySize, nullptr,
                   &memory, startByte, top, itop, vu1CycleCap);
    } else {
        vu.executeWithCapture(memory.vu1MicroMemory, kVu1MemorySize, memory.vu1DataMemory, kVu1MemorySize,
                              nullptr, &memory, top, itop, vu1CycleCap);
    }
    if (!onWorker) {
        R5900Context& context = runningContext();
        context.vpuStat = (context.vpuStat & ~(kVpuStatVu1DStop | kVpuStatVu1TStop)) |
                          (vu.regs.dbitStop ? kVpuStatVu1DStop : 0) |
                          (vu.regs.tbitStop ? kVpuStatVu1TStop : 0);
    }
}

void PS2Runtime::bindVectorUnits() {
    vu0->reset();
    vu1->reset();
    vu1->gifPaths = &dma.gif();
    vif.vif1.setStartHooks({
        [this](uint32_t startByte, uint32_t top, uint32_t itop) { runVu1(true, startByte, top, itop); },
        [this](uint32_t top, uint32_t itop) { runVu1(false, 0, top, itop); },
    });
    dma.attachVifConsumer(&vif);
    memory.ports.processVif0Codes = [](PS2Memory& m, const uint8_t* data, uint32_t size) {
        if (VifProcessors* processors = vifOf(m)) {
            processors->vif0.processCodes(data, size);
        }
    };
    memory.ports.processVif1Codes = [](PS2Memory& m, const uint8_t* data, uint32_t size) {
        if (VifProcessors* processors = vifOf(m)) {
            processors->vif1.processCodes(data, size);
        }
    };
}

} // namespace nxr
