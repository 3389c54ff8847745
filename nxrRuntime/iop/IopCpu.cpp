// The interpreter object; the instruction table is IopCpuExecute.h.

#include "nxrRuntime/iop/IopCpu.h"

namespace nxr::iop {

IopCpu::IopCpu(IopMemory& memory) : memory_(&memory) {
    std::vector<TracePoint>& list = traceList();
    trace_ = list.empty() ? nullptr : &list;
}

bool IopCpu::step(IopCpuState& state) {
    NoReturnJumpHook none;
    return stepInline(state, none);
}

} // namespace nxr::iop
