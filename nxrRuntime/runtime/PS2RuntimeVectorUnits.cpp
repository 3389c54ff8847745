// The vector units and the VIF command processors: VU0 and VU1 start from reset, the DMA's VIF
// channels and the VIF FIFOs feed the processors, and VIF1's MSCAL/MSCNT run VU1 to the end of its
// program, on the VIF1 worker when it is on.

#include <cstdio>
#include <cstring>

#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/common/Vu1CycleCap.h"
#include "nxrRuntime/ee/Ps2Float.h"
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
constexpr uint32_t kFbrstVu0DbitEnable = 1u << 2, kFbrstVu0TbitEnable = 1u << 3;
constexpr uint32_t kVpuStatVu0Busy = 1u << 0, kVpuStatVu0DStop = 1u << 1, kVpuStatVu0TStop = 1u << 2;
constexpr uint64_t kVu0CycleBudget = 4096;

// The context's VU0 registers as the core's block and back. VI values are 16 bits: the core keeps
// them sign-extended. R is one word in micro mode; the context's four words all take it when the
// program changed it, as a CTC2 would.
void vu0RegistersIn(const R5900Context& context, VuRegisters& regs) {
    std::memcpy(regs.vf, context.vf, sizeof regs.vf);
    for (int n = 0; n < 16; ++n) {
        regs.vi[n] = static_cast<int16_t>(context.vi[n]);
    }
    std::memcpy(regs.acc, context.acc.u32, sizeof regs.acc);
    regs.q = ps2FloatBits(context.q);
    regs.p = ps2FloatBits(context.p);
    regs.i = ps2FloatBits(context.i);
    regs.r = context.vuR[0];
    regs.mac = context.macFlag & 0xFFFFu;
    regs.clip = context.clipFlag & 0xFFFFFFu;
    regs.status = context.statusFlag & 0xFFFu;
}

void vu0RegistersOut(const VuRegisters& regs, R5900Context& context) {
    std::memcpy(context.vf, regs.vf, sizeof regs.vf);
    for (int n = 0; n < 16; ++n) {
        context.vi[n] = static_cast<uint16_t>(regs.vi[n]);
    }
    std::memcpy(context.acc.u32, regs.acc, sizeof regs.acc);
    context.q = ps2FloatFromBits(regs.q);
    context.p = ps2FloatFromBits(regs.p);
    context.i = ps2FloatFromBits(regs.i);
    if (regs.r != context.vuR[0]) {
        context.vuR[0] = context.vuR[1] = context.vuR[2] = context.vuR[3] = regs.r;
    }
    context.macFlag = regs.mac;
    context.clipFlag = regs.clip;
    context.statusFlag = static_cast<uint16_t>(regs.status);
}

void setVu1StopBits(R5900Context& context, uint32_t bits) {
    context.vpuStat = (context.vpuStat & ~(kVpuStatVu1DStop | kVpuStatVu1TStop)) | bits;
}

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
    const uint32_t stopBits =
        (vu.regs.dbitStop ? kVpuStatVu1DStop : 0) | (vu.regs.tbitStop ? kVpuStatVu1TStop : 0);
    // The worker writes no guest context: its item carries the bits to the game thread.
    if (!onWorker) {
        setVu1StopBits(runningContext(), stopBits);
    } else {
        dma.vif1Worker().recordVu1Stop(stopBits);
    }
}

void PS2Runtime::vu0CallMicro(R5900Context& context, uint32_t startByte) {
    VuCore& vu = *vu0;
    vu.reset();
    vu0RegistersIn(context, vu.regs);
    vu.regs.dbitEnable = (context.fbrst & kFbrstVu0DbitEnable) != 0;
    vu.regs.tbitEnable = (context.fbrst & kFbrstVu0TbitEnable) != 0;
    const uint64_t before = vu.cycle;
    vu.execute(memory.vu0MicroMemory, kVu0MemorySize, memory.vu0DataMemory, kVu0MemorySize, nullptr, &memory,
               startByte, 0, memory.vif0Registers.itop, kVu0CycleBudget);
    vu0RegistersOut(vu.regs, context);
    context.vu0Tpc = vu.regs.pc / 8;
    context.vpuStat = (context.vpuStat & ~(kVpuStatVu0Busy | kVpuStatVu0DStop | kVpuStatVu0TStop)) |
                      (vu.regs.dbitStop ? kVpuStatVu0DStop : 0) | (vu.regs.tbitStop ? kVpuStatVu0TStop : 0);
    if (vu.cycle - before >= kVu0CycleBudget) {
        // The EE would go on while VU0 runs; here the program is cut where its budget ends.
        static LogRateLimiter limiter(1000);
        if (limiter.shouldLog()) {
            std::fprintf(stderr,
                         "[vu0] micro program from 0x%04x did not end within %llu cycles; stopped at 0x%04x "
                         "(%llu times)\n",
                         startByte & 0xFFFu, static_cast<unsigned long long>(kVu0CycleBudget), vu.regs.pc,
                         static_cast<unsigned long long>(limiter.count()));
        }
    }
}

void PS2Runtime::bindVectorUnits() {
    vu0->reset();
    vu1->reset();
    vu1->gifPaths = &dma.gif();
    dma.vif1Worker().setVu1StopSink([this](uint32_t bits) { setVu1StopBits(runningContext(), bits); });
    vif.vif1.setStartHooks({
        [this](uint32_t startByte, uint32_t top, uint32_t itop) { runVu1(true, startByte, top, itop); },
        [this](uint32_t top, uint32_t itop) { runVu1(false, 0, top, itop); },
    });
    dma.attachVifConsumer(&vif);
    memory.ports.processVif0Codes = [](PS2Memory& m, const uint8_t* data, uint32_t size) {
        if (VifProcessors* processors = vifOf(m)) {
            processors->vif0.processFifoStore(data, size);
        }
    };
    memory.ports.processVif1Codes = [](PS2Memory& m, const uint8_t* data, uint32_t size) {
        if (VifProcessors* processors = vifOf(m)) {
            processors->vif1.processFifoStore(data, size);
        }
    };
}

} // namespace nxr
