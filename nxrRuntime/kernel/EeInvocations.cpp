/*
 * Gets guest handlers and callbacks to run, in two ways. Queued invocations wait in
 * pendingInvocations_ until startPendingInvocation makes the oldest one a frame of a thread, while
 * runHandlersSynchronously calls interrupt handlers at once on a stack of their own.
 * enterGuestInvocations pushes frames on the current thread and leaves by an exception. Both
 * interrupt paths choose their handlers through collectHandlers.
 */
#include <algorithm>
#include <stdexcept>

#include "nxrRuntime/kernel/EeKernel.h"

namespace nxr {

namespace {

// Counts guest function calls per handler, so that one which keeps jumping cannot hold the host
// forever.
constexpr uint32_t kSyncHandlerCallLimit = 4000000;

R5900Context handlerContext(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t gp, uint32_t sp) {
    R5900Context ctx;
    ctx.pc = pc;
    ctx.setGpr32(kRegA0, a0);
    ctx.setGpr32(kRegA1, a1);
    ctx.setGpr32(kRegGp, gp);
    ctx.setGpr32(kRegSp, sp);
    // A handler returning through ra lands on pc 0, which ends the call loop in
    // runHandlersSynchronously.
    ctx.setGpr32(kRegRa, 0);
    return ctx;
}

} // namespace

void EeKernel::queueInvocation(EeInvocation invocation) {
    invocation.sequence = ++invocationSequence_;
    pendingInvocations_.push_back(std::move(invocation));
    raiseWake();
}

void EeKernel::startPendingInvocation(EeThread& thread) {
    // The queue must not be empty: front on an empty container is undefined.
    EeInvocation invocation = std::move(pendingInvocations_.front());
    pendingInvocations_.pop_front();
    if (invocation.kind == kInvocationAlarm) {
        alarms_.erase(static_cast<int32_t>(invocation.auxiliary)); // fired: no longer cancellable
    }
    invocation.interruptContext = true;
    pushFrame(thread, std::move(invocation));
}

void EeKernel::enterGuestInvocation(EeInvocation invocation) {
    std::vector<EeInvocation> one;
    one.push_back(std::move(invocation));
    enterGuestInvocations(std::move(one));
}

// Does not return normally. Code after a call to it is not reached, so the caller must finish its
// own work first. Even an empty list ends in the transfer.
void EeKernel::enterGuestInvocations(std::vector<EeInvocation> invocations) {
    EeThread* thread = currentThread();
    if (!thread) {
        throw std::logic_error("EE invocation stack requested without a current guest context");
    }
    for (EeInvocation& invocation : invocations) {
        invocation.sequence = ++invocationSequence_;
        pushFrame(*thread, std::move(invocation));
    }
    throw EeDispatcherTransfer{};
}

uint32_t EeKernel::invocationStack() {
    EeThread* thread = currentThread();
    if (!thread) {
        throw std::logic_error("EE invocation stack requested without a current guest context");
    }
    return invocationStackFor(*thread);
}

uint32_t EeKernel::invocationStackFor(EeThread& thread) {
    // Thread id in the high half, frame depth in the low half: thread 3 with 2 frames gives
    // 0x300000002. A stack is thus allocated once per thread and depth and reused afterwards.
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(thread.id)) << 32) |
                         static_cast<uint32_t>(thread.frames.size());
    if (auto it = invocationStacks_.find(key); it != invocationStacks_.end()) {
        return it->second;
    }
    const uint32_t sp = host_->allocateGuestStack(kInvocationStackSize, 16);
    if (sp == 0) {
        throw std::runtime_error("EE invocation stack space exhausted");
    }
    invocationStacks_[key] = sp;
    return sp;
}

bool EeKernel::isInvocationActive(uint8_t kind, uint64_t auxiliary) {
    EeThread* thread = currentThread();
    if (!thread) {
        return false;
    }
    for (const EeInvocation& frame : thread->frames) {
        if (frame.kind == kind && frame.auxiliary == auxiliary) {
            return true;
        }
    }
    return false;
}

// Fills out with pointers into handlers_, so the list must be used or copied before handlers are
// added or removed. Entries whose address has no guest function are left out.
void EeKernel::collectHandlers(int controller, uint32_t cause, std::vector<const EeInterruptHandler*>& out) {
    out.clear();
    for (const auto& [id, handler] : handlers_[controller & 1]) {
        if (handler.enabled && static_cast<uint32_t>(handler.cause) == cause && handler.handler != 0 &&
            host_->findGuestFunction(handler.handler)) {
            out.push_back(&handler);
        }
    }
    std::sort(out.begin(), out.end(),
              [](const EeInterruptHandler* a, const EeInterruptHandler* b) { return a->order < b->order; });
}

void EeKernel::raiseInterrupt(int controller, uint32_t cause) {
    controller &= 1;
    // A masked cause is dropped, not remembered. Causes of 32 and above have no mask bit and pass;
    // the size test also keeps the shift in range.
    if (cause < 32 && !(interruptMasks_[controller] & (1u << cause))) {
        return;
    }
    std::vector<const EeInterruptHandler*> handlers;
    collectHandlers(controller, cause, handlers);
    for (const EeInterruptHandler* handler : handlers) {
        EeInvocation invocation;
        invocation.kind = kInvocationInterrupt;
        invocation.context = handlerContext(handler->handler, cause, handler->argument, handler->gp, 0);
        queueInvocation(std::move(invocation));
    }
}

void EeKernel::runInterruptHandlersNow(int controller, uint32_t cause) {
    // runHandlersSynchronously indexes by the controller without reducing it again, so it must be
    // 0 or 1 from here on.
    controller &= 1;
    // Guest code runs on the game thread only. From any other thread the request becomes an event,
    // and the game thread runs the handlers as queued interrupts.
    if (!onGameThread()) {
        EeHostEvent event;
        event.kind = kEventRaiseInterrupt;
        event.arg1 = static_cast<uint32_t>(controller);
        event.arg2 = cause;
        postEvent(event);
        return;
    }
    // Inside a DI section the handlers wait until the guest enables interrupts again.
    if (const R5900Context* running = currentContext(); running && !interruptsEnabled(*running)) {
        raiseInterrupt(controller, cause);
        return;
    }
    runHandlersSynchronously(controller, cause);
}

void EeKernel::runHandlersSynchronously(int controller, uint32_t cause) {
    // All handlers run on the one interruptStack_, so a run started inside another would overwrite
    // its data. A nested request does nothing.
    if (syncHandlerNesting_ >= 1) {
        return;
    }
    if (cause < 32 && !(interruptMasks_[controller] & (1u << cause))) {
        return;
    }
    std::vector<const EeInterruptHandler*> collected;
    collectHandlers(controller, cause, collected);
    if (collected.empty()) {
        return;
    }
    if (interruptStack_ == 0) {
        // Allocated on first use and kept. After a failure the field stays 0, so the next
        // interrupt tries again.
        interruptStack_ = host_->allocateGuestStack(kInvocationStackSize, 16);
        if (interruptStack_ == 0) {
            return;
        }
    }
    // Copies: a handler may add or remove handlers while the list runs.
    std::vector<EeInterruptHandler> handlers;
    for (const EeInterruptHandler* h : collected) {
        handlers.push_back(*h);
    }
    ++syncHandlerNesting_;
    // The flag is put back as found, because the call may come from guest code or from the kernel
    // itself.
    const bool savedInGuest = inGuestCode_.load();
    // The handlers ran in interrupt context; the guest code they interrupted gives way at its next
    // check when they asked for it.
    auto leave = [&] {
        inGuestCode_.store(savedInGuest, std::memory_order_release);
        if (--syncHandlerNesting_ == 0 && rescheduleRequested_) {
            raiseWake();
        }
    };
    for (const EeInterruptHandler& handler : handlers) {
        R5900Context ctx =
            handlerContext(handler.handler, cause, handler.argument, handler.gp, interruptStack_);
        uint32_t calls = 0;
        // An EeDispatcherTransfer thrown by a handler ends that handler, and the loop goes on with
        // the next one.
        try {
            // Each guest function leaves the next address in ctx.pc. The handler is over when that
            // is 0, is unknown to the host, or the call limit is reached.
            while (ctx.pc != 0 && calls < kSyncHandlerCallLimit) {
                const GuestFunction function = host_->findGuestFunction(ctx.pc);
                if (!function) {
                    break;
                }
                inGuestCode_.store(true, std::memory_order_release);
                function(rdram_, &ctx, runtime_);
                ++calls;
            }
        } catch (const EeDispatcherTransfer&) {
        } catch (...) {
            // Without this the nesting count would stay at 1 and every later synchronous run would
            // return at once.
            leave();
            throw;
        }
    }
    leave();
}

} // namespace nxr
