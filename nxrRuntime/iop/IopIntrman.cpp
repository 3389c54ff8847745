/*
 * Tracks guest interrupt handlers and decides whether a raised interrupt runs now or waits.
 * dispatchImport changes handlers_ and enabled_ on behalf of the guest, and raiseInterrupt reads
 * both maps to either call the handler or put the number in held_. When a later registration or
 * enable makes a held number deliverable, it moves to released_, and the caller has to collect it
 * with takeReleasedInterrupts and raise it again. The mask and control words in IopMemory are kept
 * up to date for the guest, but the decision to deliver rests on the two maps alone.
 */
#include "nxrRuntime/iop/IopIntrman.h"

#include <atomic>
#include <cstdio>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {
namespace {

constexpr int32_t kSpu2DmaInterrupt = 0x24;
// The limit applies to each counter separately, so frequent interrupts of one kind cannot use up
// the log lines of the other. The counters are global and reset() leaves them as they are.
constexpr uint32_t kLoggedDeliveries = 20;
std::atomic<uint32_t> spu2DmaDeliveries{0};
std::atomic<uint32_t> otherDeliveries{0};

} // namespace

void IopIntrman::reset() {
    handlers_.clear();
    enabled_.clear();
    held_.clear();
    released_.clear();
}

// A number without an entry in enabled_ counts as disabled, and a handler registered with address
// 0 counts as none.
bool IopIntrman::deliverable(int32_t number) const {
    const auto enabled = enabled_.find(number);
    const auto handler = handlers_.find(number);
    return enabled != enabled_.end() && enabled->second && handler != handlers_.end() &&
           handler->second.handler != 0;
}

void IopIntrman::releaseIfDeliverable(int32_t number) {
    // held_ is a set, so a number raised three times while disabled is released once, not three
    // times.
    if (held_.count(number) != 0 && deliverable(number)) {
        held_.erase(number);
        released_.push_back(number);
    }
}

std::vector<int32_t> IopIntrman::takeReleasedInterrupts() {
    std::vector<int32_t> taken;
    // Swapping empties released_ in one step, so handlers run from the returned list can cause new
    // releases without disturbing it.
    taken.swap(released_);
    return taken;
}

bool IopIntrman::raiseInterrupt(int32_t number, IopGuestExecutor& executor) {
    std::atomic<uint32_t>& counter = number == kSpu2DmaInterrupt ? spu2DmaDeliveries : otherDeliveries;
    const auto handler = handlers_.find(number);
    if (counter.fetch_add(1, std::memory_order_relaxed) < kLoggedDeliveries) {
        const auto enabled = enabled_.find(number);
        std::fprintf(stderr, "[iop:intr] irq=0x%x enabled=%d handler=0x%x\n", unsigned(number),
                     enabled != enabled_.end() && enabled->second ? 1 : 0,
                     handler != handlers_.end() ? unsigned(handler->second.handler) : 0u);
    }
    if (!deliverable(number)) {
        held_.insert(number);
        return false;
    }
    // The entry is copied because the guest handler may register or release handlers itself, which
    // would overwrite or erase the map entry during the call. The iterator is valid here because
    // deliverable() has found the same number.
    const IopIntrHandler h = handler->second;
    executor.callGuestFunctionWithBudget(h.handler, h.argument, 0, 0, 0, h.gp, kIopHandlerCallBudget);
    return true;
}

// The result tells whether the index is served; for an unserved one v0 stays untouched. a0 is read
// as an interrupt number up front, although indexes 14, 17 and 18 use it as a function address, a
// pointer and a state.
bool IopIntrman::dispatchImport(uint16_t index, IopCpuState& cpu, IopGuestExecutor& executor) {
    uint32_t* const r = cpu.gpr;
    const int32_t number = int32_t(r[kIopA0]);
    auto answer = [&](uint32_t value) {
        r[kIopV0] = value;
        return true;
    };
    switch (index) {
        case 4: // RegisterIntrHandler
            std::fprintf(stderr, "[iop:intr] RegisterIntrHandler irq=0x%x mode=%u handler=0x%x arg=0x%x\n",
                         unsigned(number), unsigned(r[kIopA1]), unsigned(r[kIopA2]), unsigned(r[kIopA3]));
            // The registering caller's gp is stored so that the handler later runs with the gp its
            // code expects. A second registration replaces the first.
            handlers_[number] = IopIntrHandler{r[kIopA2], r[kIopA3], r[kIopGp]};
            releaseIfDeliverable(number);
            return answer(0);
        case 5: // release a handler
            // The enabled flag survives, so an interrupt raised after this is held until a new
            // handler is registered.
            handlers_.erase(number);
            return answer(0);
        case 6: // EnableIntr
            std::fprintf(stderr, "[iop:intr] EnableIntr irq=0x%x\n", unsigned(number));
            enabled_[number] = true;
            // The mask word has 32 bits and a shift by 32 or more is undefined, so a number such
            // as 0x24 is tracked in enabled_ only. Number 5 sets bit 0x20.
            if (number >= 0 && number < 32) {
                memory_->setInterruptMask(memory_->interruptMask() | (1u << number));
            }
            releaseIfDeliverable(number);
            return answer(0);
        case 7: // disable an interrupt
            if (r[kIopA1] != 0) {
                memory_->write32(r[kIopA1], uint32_t(number));
            }
            if (number >= 0 && number < 32) {
                memory_->setInterruptMask(memory_->interruptMask() & ~(1u << number));
            }
            enabled_[number] = false;
            return answer(0);
        case 8: // disable CPU interrupts
            memory_->setInterruptControl(0);
            return answer(0);
        case 9: // enable CPU interrupts
            memory_->setInterruptControl(1);
            return answer(0);
        case 14: // run a function with arguments a1..a3
            if (r[kIopA0] == 0) {
                return answer(0);
            }
            // The guest's a1 to a3 move down to become the called function's first three
            // arguments, and its result becomes the answer in v0.
            return answer(executor.callGuestFunctionWithBudget(r[kIopA0], r[kIopA1], r[kIopA2], r[kIopA3], 0,
                                                               r[kIopGp], kIopHandlerCallBudget));
        case 17: // suspend CPU interrupts
            if (r[kIopA0] != 0) {
                // The old control word is stored before it is cleared, so the guest can later pass
                // it to index 18 to restore the earlier state.
                memory_->write32(r[kIopA0], memory_->interruptControl());
            }
            memory_->setInterruptControl(0);
            return answer(0);
        case 18: // resume CPU interrupts
            memory_->setInterruptControl(r[kIopA0] != 0 ? 1 : 0);
            return answer(0);
        case 3:
        case 15:
        case 16:
        case 23:
        case 24:
        case 25:
        case 28:
        case 30:
            return answer(0);
        default:
            return false;
    }
}

} // namespace nxr::iop::detail

namespace nxr::iop::detail {

void IopIntrman::removeHandlersInRange(uint32_t address, uint32_t size) {
    // Only the handler entries go. Enabled flags and held numbers stay, so a number that loses its
    // handler here is held when raised.
    std::erase_if(handlers_,
                  [&](const auto& entry) { return iopAddressInRange(entry.second.handler, address, size); });
}

} // namespace nxr::iop::detail
