#include "nxrRuntime/iop/IopVblank.h"

#include <algorithm>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopRootCounters.h"

namespace nxr::iop::detail {

bool IopVblank::dispatchImport(uint16_t index, IopCpuState& cpu, uint64_t now) {
    uint32_t* const r = cpu.gpr;
    switch (index) {
        case 4:
        case 6: // wait for the start of the next field
            r[kIopV0] = 0;
            kernel_->delayCurrentUntil(nextFieldStart(now), cpu);
            return true;
        case 5:
        case 7: // wait for the end of the vertical blank
            r[kIopV0] = 0;
            kernel_->delayCurrentUntil(nextVblankEnd(now), cpu);
            return true;
        case 8: { // RegisterVblankHandler (edge, priority, handler, argument)
            IopVblankHandler h{IopVblankEdge(r[kIopA0] & 1), r[kIopA1], r[kIopA2], r[kIopA3], r[kIopGp]};
            // Stable: equal priorities keep their registration order.
            const auto at =
                std::upper_bound(handlers_.begin(), handlers_.end(), h.priority,
                                 [](uint32_t p, const IopVblankHandler& e) { return p < e.priority; });
            handlers_.insert(at, h);
            r[kIopV0] = 0;
            return true;
        }
        case 9: { // ReleaseVblankHandler (edge, handler)
            const IopVblankEdge edge = IopVblankEdge(r[kIopA0] & 1);
            const uint32_t handler = r[kIopA1];
            std::erase_if(handlers_,
                          [&](const IopVblankHandler& e) { return e.edge == edge && e.handler == handler; });
            r[kIopV0] = 0;
            return true;
        }
        default:
            return false;
    }
}

int IopVblank::runHandlers(IopVblankEdge edge, IopGuestExecutor& executor) {
    int ran = 0;
    // Index loop: a handler may register or release handlers while it runs.
    for (size_t i = 0; i < handlers_.size(); ++i) {
        if (handlers_[i].edge != edge || handlers_[i].handler == 0) {
            continue;
        }
        const IopVblankHandler h = handlers_[i];
        ++ran;
        executor.callGuestFunctionWithBudget(h.handler, h.argument, 0, 0, 0, h.gp, kIopHandlerCallBudget);
    }
    return ran;
}

} // namespace nxr::iop::detail

namespace nxr::iop::detail {

void IopVblank::removeHandlersInRange(uint32_t address, uint32_t size) {
    std::erase_if(handlers_,
                  [&](const IopVblankHandler& h) { return iopAddressInRange(h.handler, address, size); });
}

} // namespace nxr::iop::detail
