#pragma once

// The VIF1 worker: VIF1 transfers (and the VU1 programs they start) run on a thread of their own
// while the game thread goes on. Each transfer is handed over as a self-contained work item; the GIF
// packets and path-3 mask changes it produces are recorded in a batch and replayed on the game
// thread, in order, whenever the game thread waits for the worker or drains its finished batches.
// The game thread waits only where it is about to touch what the worker may be changing.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nxrRuntime/dma/DmaBuffer.h"

namespace nxr {

class VifCodeConsumer;

enum class Vif1WaitReason : uint32_t {
    GsAccess = 0,
    Gif = 1,
    OtherDma = 2,
    GsRegisters = 3,
    VifRegisters = 4,
    Vu1Memory = 5,
    Present = 6,
};
inline constexpr size_t kVif1WaitReasonCount = 7;
inline constexpr std::array<const char*, kVif1WaitReasonCount> kVif1WaitReasonNames = {
    "GS access", "GIF", "other DMA", "GS registers", "VIF registers", "VU1 memory", "present",
};

// The game thread's waits for the worker, per reason: only waits that really had to wait count.
struct Vif1WaitStats {
    std::array<std::atomic<uint64_t>, kVif1WaitReasonCount> waitCount{};
    std::array<std::atomic<uint64_t>, kVif1WaitReasonCount> waitNanoseconds{};
};
extern Vif1WaitStats vif1WaitStats;

struct Vif1WorkItem {
    DmaBytes data;      // the VIF1 codes of one transfer, copied at hand-off
    uint32_t fbrst = 0; // the VU FBRST word at hand-off
};

enum DeferredGifOpKind : uint8_t { kDeferredGifPacket = 0, kDeferredPath3Mask = 1 };

struct DeferredGifOp {
    uint8_t kind;
    uint8_t path;
    uint8_t flush;
    uint8_t directHighLow;
    uint32_t offset;       // where the packet starts in the batch's bytes; 0 for a mask change
    uint32_t lengthOrMask; // the packet's length, or the new mask
};
static_assert(sizeof(DeferredGifOp) == 12);

struct Vif1DeferredBatch {
    std::vector<uint8_t> bytes; // the packets, back to back
    std::vector<DeferredGifOp> ops;
    // VPU-STAT's VU1 stop bits (9 D bit, 10 T bit) as the item's last VU1 run left them; none when
    // the item ran VU1 not at all.
    std::optional<uint32_t> vu1StopBits;
};

// What replays a finished batch on the game thread (the GIF paths).
class Vif1BatchReplayer {
public:
    virtual void replayDeferredBatch(const Vif1DeferredBatch& batch) = 0;

protected:
    ~Vif1BatchReplayer() = default;
};

enum class Vif1ThreadMode {
    FromEnvironment, // on unless NXR_VIF1_THREAD begins with '0' (read once per process)
    On,
    Off,
};

class Vif1Worker {
public:
    Vif1Worker(Vif1ThreadMode mode, Vif1BatchReplayer& replayer);
    // Stops the thread: it finishes what it was handed first; unreplayed batches are dropped.
    ~Vif1Worker();
    Vif1Worker(const Vif1Worker&) = delete;
    Vif1Worker& operator=(const Vif1Worker&) = delete;

    // Where items go; may be null (their codes are then dropped).
    void setConsumer(VifCodeConsumer* codes) { consumer = codes; }

    bool enabled() const { return vif1ThreadOn; }
    bool started() const { return vif1Started; }
    // Work was handed over and its results have not all been taken back yet (game thread only).
    bool busy() const { return vif1Busy.load(std::memory_order_relaxed); }
    bool replaying() const { return vif1Replaying; }

    // Starts the thread on first use, owned by the calling (game) thread.
    void startIfEnabled();
    // Queues the items (moved out of `items`), waiting first while two or more are pending.
    // Rethrows the error of a failed worker instead.
    void handOff(std::vector<Vif1WorkItem>& items);

    // Waits until the worker has finished everything handed over, then replays its batches.
    // Returns at once off the owner thread, on the worker, while replaying or when not busy.
    // Rethrows, once, an exception that VIF1 processing raised on the worker.
    void waitForVif1Thread(Vif1WaitReason reason);
    // Replays what is finished without waiting; true when nothing is left running.
    bool tryDrainVif1Deferred();
    // Before a guest access: waits or drains when the access touches what the worker owns.
    void syncVif1ForAccess(uint32_t address, bool isWrite, uint32_t value);

    // On this worker's thread, inside a work item: records a GIF packet or a path-3 mask change
    // for the game thread and answers true. Anywhere else answers false.
    bool recordGifPacket(uint8_t path, const uint8_t* bytes, uint32_t length, bool flush, bool directHighLow);
    bool recordPath3Mask(uint8_t mask);
    // The same for the VU1 stop bits of a VU1 run, which the sink applies to the guest's VPU-STAT
    // on the game thread when the item's batch is replayed.
    bool recordVu1Stop(uint32_t vpuStatBits);
    void setVu1StopSink(std::function<void(uint32_t vpuStatBits)> sink) { vu1StopSink = std::move(sink); }

    // The FBRST word of the item being run (worker thread only).
    uint32_t currentFbrst() const { return vif1CurrentFbrst; }
    bool onWorkerThread() const;

    // Joins the thread (it finishes its queue first) and drops unreplayed batches; the next
    // startIfEnabled starts a new one.
    void shutdown();

private:
    void vif1WorkerMain();
    bool onOwnerThread() const { return std::this_thread::get_id() == vif1OwnerThreadId.load(); }
    void replay(std::deque<Vif1DeferredBatch>& batches);
    void rethrowWorkerError();

    const bool vif1ThreadOn;
    Vif1BatchReplayer& replayer;
    VifCodeConsumer* consumer = nullptr;
    std::function<void(uint32_t)> vu1StopSink;

    std::thread vif1Thread;
    std::mutex vif1Mutex; // guards the two queues, the count, the stop request and the error
    std::condition_variable vif1WorkAvailable;
    std::condition_variable vif1WorkDone;
    std::deque<Vif1WorkItem> vif1WorkQueue;
    std::deque<Vif1DeferredBatch> vif1DeferredQueue;
    uint32_t vif1PendingCount = 0; // handed over and not finished, the running one included
    bool vif1StopRequested = false;
    std::exception_ptr workerError; // what VIF1 processing threw; the worker stopped taking items
    bool workerErrorReported = false;

    // Owner thread only (apart from the owner's id).
    bool vif1Started = false;
    bool vif1Replaying = false;
    std::atomic<bool> vif1Busy{false};                // also read by syncVif1ForAccess on other threads
    std::atomic<std::thread::id> vif1OwnerThreadId{}; // read by every thread that asks to wait

    // Worker thread only.
    Vif1DeferredBatch* vif1CurrentBatch = nullptr;
    uint32_t vif1CurrentFbrst = 0;
};

// True on a VIF1 worker thread.
bool isVif1WorkerThread();

} // namespace nxr
