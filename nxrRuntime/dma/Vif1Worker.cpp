/*
 * Runs VIF1 items on a second thread and brings their effects back, in order, on the thread that
 * started it. Each item taken from vif1WorkQueue yields one batch in vif1DeferredQueue, which the
 * owner swaps out and replays when it waits or drains. vif1Mutex guards what both threads share,
 * and vif1Busy lets the owner skip the lock when there is nothing to take back. startIfEnabled has
 * to come before handOff, which does not check for a running thread.
 */
#include "nxrRuntime/dma/Vif1Worker.h"

#include <chrono>
#include <cstdio>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/dma/DmaConsumers.h"
#include "nxrRuntime/dma/DmaLog.h"
#include "nxrRuntime/common/ScopedFlag.h"
#include "nxrRuntime/platform/System.h"

namespace nxr {

Vif1WaitStats vif1WaitStats;

namespace {

// The worker whose thread this is; null on every other thread.
thread_local Vif1Worker* workerOfThisThread = nullptr;

bool threadSwitchOn() {
    static const bool on = [] {
        const auto value = envString("NXR_VIF1_THREAD");
        return !value || value->empty() || (*value)[0] != '0';
    }();
    return on;
}

bool modeOn(Vif1ThreadMode mode) {
    return mode == Vif1ThreadMode::FromEnvironment ? threadSwitchOn() : mode == Vif1ThreadMode::On;
}

void countWait(Vif1WaitReason reason, std::chrono::steady_clock::time_point since) {
    const auto waited = std::chrono::steady_clock::now() - since;
    const auto index = static_cast<size_t>(reason);
    vif1WaitStats.waitCount[index].fetch_add(1, std::memory_order_relaxed);
    vif1WaitStats.waitNanoseconds[index].fetch_add(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count()),
        std::memory_order_relaxed);
}

// One unsigned comparison covers both bounds, because an address below begin wraps to a huge
// value: 0x10003000 minus 0x10003800 gives 0xFFFFF800, far beyond a range size of 0x2800.
bool inRange(uint32_t a, uint32_t begin, uint32_t end) {
    return a - begin < end - begin;
}

} // namespace

bool isVif1WorkerThread() {
    return workerOfThisThread != nullptr;
}

Vif1Worker::Vif1Worker(Vif1ThreadMode mode, Vif1BatchReplayer& replayTarget)
    : vif1ThreadOn(modeOn(mode)), replayer(replayTarget) {}

Vif1Worker::~Vif1Worker() {
    shutdown();
}

// Compares with this object, so the thread of another Vif1Worker does not count here, though
// isVif1WorkerThread accepts it.
bool Vif1Worker::onWorkerThread() const {
    return workerOfThisThread == this;
}

void Vif1Worker::startIfEnabled() {
    if (!vif1ThreadOn || vif1Started) {
        return;
    }
    vif1OwnerThreadId.store(std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> lock(vif1Mutex);
        // A previous shutdown leaves the request set; without this reset a new thread would find
        // an empty queue and return at once.
        vif1StopRequested = false;
    }
    vif1Started = true;
    vif1Thread = std::thread([this] { vif1WorkerMain(); });
    std::fputs("[vif1] VIF1 and VU1 run on their own thread\n", stderr);
}

void Vif1Worker::vif1WorkerMain() {
    platform::setThreadName("VIF1Worker");
    workerOfThisThread = this;
    // The worker's time is booked in RuntimeCounters 0-9, apart from the game thread's buckets.
    ThreadTimeAccount& account = currentThreadTimeAccount();
    account.buckets = &RuntimeCounters[0];
    account.bucket = kBucketGameCode;
    account.since = steadyNowNs();

    for (;;) {
        Vif1WorkItem item;
        {
            std::unique_lock<std::mutex> lock(vif1Mutex);
            vif1WorkAvailable.wait(lock, [this] { return !vif1WorkQueue.empty() || vif1StopRequested; });
            // A stop request counts only once the queue is empty, so items handed over earlier
            // still run.
            if (vif1WorkQueue.empty()) {
                return;
            }
            // The item is moved out under the lock and processed without it, so the owner can go
            // on queueing and draining meanwhile.
            item = std::move(vif1WorkQueue.front());
            vif1WorkQueue.pop_front();
        }
        Vif1DeferredBatch batch;
        // The record functions write to this batch without a lock, as only this thread reaches it.
        // The pointer is cleared before the batch is moved to the shared queue, so nothing can be
        // recorded into it afterwards.
        vif1CurrentBatch = &batch;
        vif1CurrentFbrst = item.fbrst;
        std::exception_ptr error;
        try {
            if (consumer) {
                consumer->processVif1Codes(item.data.data(), static_cast<uint32_t>(item.data.size()));
            }
        } catch (...) {
            error = std::current_exception();
        }
        vif1CurrentBatch = nullptr;
        {
            std::lock_guard<std::mutex> lock(vif1Mutex);
            // What the item produced before it failed is replayed, as it would have been delivered
            // had the item run on the game thread.
            vif1DeferredQueue.push_back(std::move(batch));
            // The batch is queued and the count lowered under one lock, so an owner that sees a
            // count of 0 also finds every batch. A failure drops the remaining items and zeroes
            // the count, which releases a waiting owner.
            if (error) {
                workerError = error;
                vif1WorkQueue.clear();
                vif1PendingCount = 0;
            } else {
                --vif1PendingCount;
            }
        }
        vif1WorkDone.notify_all();
        if (error) {
            return; // stops taking items; the owner rethrows at its next wait or hand-off
        }
    }
}

void Vif1Worker::handOff(std::vector<Vif1WorkItem>& items) {
    if (items.empty()) {
        return;
    }
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(vif1Mutex);
        // The limit is tested before the items are added, and they all go in together: with 1
        // pending, 3 items make 4, and the next hand-off waits until only 1 is left.
        if (vif1PendingCount >= 2 && !workerError) {
            const auto since = std::chrono::steady_clock::now();
            vif1WorkDone.wait(lock, [this] { return vif1PendingCount < 2 || workerError; });
            countWait(Vif1WaitReason::OtherDma, since);
        }
        // A failed worker takes nothing more: every hand-off tells the game thread again.
        error = workerError;
        if (!error) {
            for (Vif1WorkItem& item : items) {
                vif1WorkQueue.push_back(std::move(item));
            }
            vif1PendingCount += static_cast<uint32_t>(items.size());
            // Stays set until the owner has taken the results back, even if the worker finishes
            // long before.
            vif1Busy.store(true, std::memory_order_relaxed);
        }
    }
    // The list is emptied on failure too, so the caller does not keep items that were refused.
    items.clear();
    if (error) {
        std::rethrow_exception(error);
    }
    vif1WorkAvailable.notify_one();
}

void Vif1Worker::waitForVif1Thread(Vif1WaitReason reason) {
    // The owner's own state is looked at only on the owner (never the worker).
    if (!onOwnerThread() || !vif1Started || vif1Replaying || !vif1Busy.load(std::memory_order_relaxed)) {
        return;
    }
    std::deque<Vif1DeferredBatch> finished;
    {
        std::unique_lock<std::mutex> lock(vif1Mutex);
        if (vif1PendingCount > 0) {
            const auto since = std::chrono::steady_clock::now();
            vif1WorkDone.wait(lock, [this] { return vif1PendingCount == 0; });
            countWait(reason, since);
        }
        finished.swap(vif1DeferredQueue);
        vif1Busy.store(false, std::memory_order_relaxed);
    }
    // Replayed without the lock, and before the error is rethrown, so packets produced ahead of a
    // failure still arrive.
    replay(finished);
    rethrowWorkerError();
}

bool Vif1Worker::tryDrainVif1Deferred() {
    if (!onOwnerThread() || !vif1Started || vif1Replaying || !vif1Busy.load(std::memory_order_relaxed)) {
        return true;
    }
    std::deque<Vif1DeferredBatch> finished;
    uint32_t pending;
    {
        std::lock_guard<std::mutex> lock(vif1Mutex);
        finished.swap(vif1DeferredQueue);
        // Read under the same lock as the swap: a count of 0 then proves that no batch was left
        // behind, and only in that case may the busy flag be cleared.
        pending = vif1PendingCount;
        if (pending == 0) {
            vif1Busy.store(false, std::memory_order_relaxed);
        }
    }
    replay(finished);
    // A failed worker has zeroed the count, so its error surfaces here as well.
    if (pending == 0) {
        rethrowWorkerError();
    }
    return pending == 0;
}

void Vif1Worker::replay(std::deque<Vif1DeferredBatch>& batches) {
    const ScopedFlag replaying(vif1Replaying);
    for (const Vif1DeferredBatch& batch : batches) {
        replayer.replayDeferredBatch(batch);
        // Applied after the batch's own packets and before the next batch. Items that ran no VU1
        // program leave the guest's bits alone.
        if (batch.vu1StopBits && vu1StopSink) {
            vu1StopSink(*batch.vu1StopBits);
        }
    }
}

void Vif1Worker::rethrowWorkerError() {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(vif1Mutex);
        // The error itself is kept after being reported, because handOff refuses further work for
        // as long as it is set.
        if (workerError && !workerErrorReported) {
            workerErrorReported = true;
            error = workerError;
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void Vif1Worker::syncVif1ForAccess(uint32_t address, bool isWrite, uint32_t value) {
    if (!vif1Busy.load(std::memory_order_relaxed)) {
        return;
    }
    // Drops the segment bits, so that 0xB0003C00 is treated like 0x10003C00.
    const uint32_t p = address & 0x1FFFFFFF;
    // The VIF registers and both VIF FIFOs (a FIFO store runs VIF code), VU1 micro and data memory.
    if (inRange(p, 0x10003800, 0x10006000)) {
        waitForVif1Thread(Vif1WaitReason::VifRegisters);
        return;
    }
    if (inRange(p, 0x11008000, 0x11010000)) {
        waitForVif1Thread(Vif1WaitReason::Vu1Memory);
        return;
    }
    const bool csr = inRange(p, 0x12001000, 0x12001008);
    // Reads of this register, and writes with bits 0 and 1 clear, take only what is finished, so
    // polling it does not stall the game thread. Writing 8 merely drains, while writing 2 goes on
    // to the full wait below.
    if (csr && (!isWrite || (value & 3) == 0)) {
        tryDrainVif1Deferred();
        return;
    }
    if (csr || inRange(p, 0x12001008, 0x12002000)) {
        static const bool logOn = envFlag("NXR_VIF1_SYNC_LOG");
        static LogLineBudget lines(40);
        if (logOn && onOwnerThread()) {
            uint32_t pending;
            {
                std::lock_guard<std::mutex> lock(vif1Mutex);
                pending = vif1PendingCount;
            }
            if (pending != 0 && lines.take()) {
                std::fprintf(stderr, "[vif1 sync] GS register %08x while the VIF1 thread works\n", p);
            }
        }
        waitForVif1Thread(Vif1WaitReason::GsRegisters);
    }
}

bool Vif1Worker::recordGifPacket(uint8_t path, const uint8_t* bytes, uint32_t length, bool flush,
                                 bool directHighLow) {
    if (!onWorkerThread() || !vif1CurrentBatch) {
        return false;
    }
    Vif1DeferredBatch& batch = *vif1CurrentBatch;
    // An offset is stored rather than a pointer, because the byte vector may move as it grows.
    // After a first packet of 32 bytes, the second has offset 32.
    const auto offset = static_cast<uint32_t>(batch.bytes.size());
    batch.bytes.insert(batch.bytes.end(), bytes, bytes + length);
    batch.ops.push_back({kDeferredGifPacket, path, flush, directHighLow, offset, length});
    return true;
}

bool Vif1Worker::recordPath3Mask(uint8_t mask) {
    if (!onWorkerThread() || !vif1CurrentBatch) {
        return false;
    }
    // The change shares one list with the packets, so at replay it takes effect exactly between
    // those recorded before and after it.
    vif1CurrentBatch->ops.push_back({kDeferredPath3Mask, 0, 1, 0, 0, mask});
    return true;
}

bool Vif1Worker::recordVu1Stop(uint32_t vpuStatBits) {
    if (!onWorkerThread() || !vif1CurrentBatch) {
        return false;
    }
    // Overwrites the bits of an earlier run in the same item.
    vif1CurrentBatch->vu1StopBits = vpuStatBits;
    return true;
}

void Vif1Worker::shutdown() {
    if (!vif1Started) {
        return;
    }
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard<std::mutex> lock(vif1Mutex);
        vif1StopRequested = true;
    }
    vif1WorkAvailable.notify_all();
    vif1Thread.join();
    vif1Started = false;
    // The work queue needs no clearing, since the worker leaves only when it is empty. An error
    // not yet reported is dropped with the batches.
    std::lock_guard<std::mutex> lock(vif1Mutex);
    vif1DeferredQueue.clear();
    vif1PendingCount = 0;
    workerError = nullptr;
    workerErrorReported = false;
    vif1Busy.store(false, std::memory_order_relaxed);
}

} // namespace nxr
