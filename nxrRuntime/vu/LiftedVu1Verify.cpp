// Lockstep verification (NXR_VU1_VERIFY): a start that a lifted program could take runs first in
// the interpreter, then, from the same state, in the lifted program; every difference in the
// registers, data memory and XGKICK packets is reported, and the interpreter's outcome stays. Also
// the process's counters of lifted runs and their summary line.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/LiftedVu1.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

// Runs one VU1 start twice from the same saved state, first in the interpreter and then as the
// lifted program, and reports where the outcomes differ. The state is captured before the first
// run and again after it, then rewound for the second, whose result is compared in place in the
// core before the interpreter's snapshot is put back. While both runs are going, a kick hook
// gathers their packets in two lists, and the interpreter's list is delivered at the end. The
// counters here are shared with the code that selects and runs lifted programs, and a static
// object's destructor prints their summary at exit.
constinit Vu1LiftStats detail::vu1LiftStatsStorage{};

namespace {

// Caps the mismatch lines printed, not the count: later mismatches still add to the total in the
// summary.
constexpr uint64_t kMaxMismatchLines = 40;
constexpr uint64_t kProgressEvery = 65536;
constexpr size_t kReportBytes = 512;
// An item can start at position 447 at the latest, which leaves it 65 of the 512 bytes, terminator
// included.
constexpr size_t kReportItemsBelow = 448;

// Everything a VU1 run can change, and the data memory.
struct Vu1StateSnapshot {
    // Members keep the core's names and array types because copyRunState assigns them by name in
    // both directions. State that a run changes but that is absent here would leak from the
    // interpreted run into the lifted one.
    VuRegisters regs;
    VuFlagUpdate flagQueue[8];
    uint8_t flagQueueHead, flagQueueCount;
    uint64_t fdivDue;
    uint32_t fdivValue, fdivFlags;
    bool fdivPending;
    VuPendingP pQueue[2];
    VuPendingStore storeQueue[8];
    VuPendingVf vfWriteQueue[16];
    VuPendingVi viWriteQueue[8];
    VuPendingAcc accWriteQueue[8];
    uint64_t vfReady[32][4], viReady[16], accReady[4];
    uint64_t vfQuietAt;
    uint64_t vfSeq[32][4], viSeq[16], accSeq[4];
    uint64_t cycle, nextDue, flagQueueDue, storeQueueDue, vfQueueDue, viQueueDue, accQueueDue;
    uint64_t writeSeq, efuBusyUntil;
    uint32_t clipPipe, currentUpper, viBackupValue;
    uint8_t viBackupReg;
    bool viBackupValid, faulted, savedDStop, savedTStop;
    uint32_t kickSource, kickPacketBytes, kickStaged, kickTagEnd, kickCredit;
    uint64_t kickStartCycle;
    bool kickActive, kickTagEop;
    std::vector<uint8_t> data;
};

using PacketList = std::vector<std::vector<uint8_t>>;

// Start is the state both runs begin from; interpreted is the first run's outcome, used for the
// comparison and then as the final state.
struct LockstepObjects {
    Vu1StateSnapshot start, interpreted;
    PacketList interpreterPackets, liftedPackets;
};

// T is deduced as the whole array type, so sizeof covers every element, and arrays of different
// length or element type do not compile. The elements must be trivially copyable.
template <typename T>
void copyArray(T& to, const T& from) {
    std::memcpy(&to, &from, sizeof to);
}

// The statistics line at exit.
struct Vu1LiftStatsHolder {
    // The counters are constant-initialized, so they are ready before this reference is bound
    // during dynamic initialization.
    Vu1LiftStats& stats = detail::vu1LiftStatsStorage;
    // Set once the summary is out, so that an explicit print followed by the destructor at exit
    // gives one summary.
    bool printed = false;
    ~Vu1LiftStatsHolder() { printVu1LiftStats(); }
};
Vu1LiftStatsHolder statsHolder;

// The user pointer must be the PacketList set in kickHookUser. The bytes are copied, so a packet
// in the list does not depend on later changes to the source memory.
void appendKickPacket(void* user, const uint8_t* data, uint32_t size) {
    static_cast<PacketList*>(user)->emplace_back(data, data + size);
}

// The members a run changes, from the core to a snapshot or back: both have them by these names.
template <typename To, typename From>
void copyRunState(To& to, const From& from) {
    // A new piece of run state needs a line here as well as a snapshot member, since nothing else
    // carries it across the rewind.
    to.regs = from.regs;
    copyArray(to.flagQueue, from.flagQueue);
    to.flagQueueHead = from.flagQueueHead;
    to.flagQueueCount = from.flagQueueCount;
    to.fdivDue = from.fdivDue;
    to.fdivValue = from.fdivValue;
    to.fdivFlags = from.fdivFlags;
    to.fdivPending = from.fdivPending;
    copyArray(to.pQueue, from.pQueue);
    copyArray(to.storeQueue, from.storeQueue);
    copyArray(to.vfWriteQueue, from.vfWriteQueue);
    copyArray(to.viWriteQueue, from.viWriteQueue);
    copyArray(to.accWriteQueue, from.accWriteQueue);
    copyArray(to.vfReady, from.vfReady);
    to.vfQuietAt = from.vfQuietAt;
    copyArray(to.viReady, from.viReady);
    copyArray(to.accReady, from.accReady);
    copyArray(to.vfSeq, from.vfSeq);
    copyArray(to.viSeq, from.viSeq);
    copyArray(to.accSeq, from.accSeq);
    to.cycle = from.cycle;
    to.nextDue = from.nextDue;
    to.flagQueueDue = from.flagQueueDue;
    to.storeQueueDue = from.storeQueueDue;
    to.vfQueueDue = from.vfQueueDue;
    to.viQueueDue = from.viQueueDue;
    to.accQueueDue = from.accQueueDue;
    to.writeSeq = from.writeSeq;
    to.efuBusyUntil = from.efuBusyUntil;
    to.clipPipe = from.clipPipe;
    to.currentUpper = from.currentUpper;
    to.viBackupValue = from.viBackupValue;
    to.viBackupReg = from.viBackupReg;
    to.viBackupValid = from.viBackupValid;
    to.faulted = from.faulted;
    to.savedDStop = from.savedDStop;
    to.savedTStop = from.savedTStop;
    to.kickSource = from.kickSource;
    to.kickPacketBytes = from.kickPacketBytes;
    to.kickStaged = from.kickStaged;
    to.kickTagEnd = from.kickTagEnd;
    to.kickCredit = from.kickCredit;
    to.kickStartCycle = from.kickStartCycle;
    to.kickActive = from.kickActive;
    to.kickTagEop = from.kickTagEop;
}

// Assigning to the vector reuses its storage from earlier runs when the size allows, so repeated
// captures need not allocate.
void captureVu1State(const VuCore& core, const uint8_t* data, uint32_t dataSize, Vu1StateSnapshot& s) {
    copyRunState(s, core);
    s.data.assign(data, data + dataSize);
}

void restoreVu1State(VuCore& core, uint8_t* data, uint32_t dataSize, const Vu1StateSnapshot& s) {
    copyRunState(core, s);
    core.pipelineDirty = true; // the snapshot's scoreboard may be an interpreter's
    // The smaller of the two sizes bounds the copy, so it neither reads past the snapshot nor
    // writes past the data memory.
    std::memcpy(data, s.data.data(), std::min<size_t>(s.data.size(), dataSize));
}

// A bounded report: items are added while fewer than 448 characters are in it.
class Report {
public:
    template <typename... Args>
    void add(const char* format, Args... args) {
        if (length_ >= kReportItemsBelow) {
            return;
        }
        // snprintf returns the length the item needed, not what fitted. With 440 characters
        // present and an item of 90, 71 are written and the sum 530 is clamped to 511, the
        // terminator's position.
        const int n = std::snprintf(text_ + length_, kReportBytes - length_, format, args...);
        if (n > 0) {
            length_ = std::min(kReportBytes - 1, length_ + static_cast<size_t>(n));
        }
    }
    bool empty() const { return length_ == 0; }
    bool full() const { return length_ >= kReportItemsBelow; }
    const char* text() const { return text_; }

private:
    char text_[kReportBytes] = {};
    size_t length_ = 0;
};

constexpr char kLaneNames[4] = {'x', 'y', 'z', 'w'};

// Compares the interpreter's outcome with the lifted one in the core; true when they differ.
bool compareOutcomes(const Vu1StateSnapshot& interp, const VuCore& core, const uint8_t* data,
                     uint32_t dataSize, const PacketList& interpPackets, const PacketList& liftedPackets,
                     bool comparesFlags, Report& report) {
    // In each reported pair the interpreter's value comes first and the lifted one second. Cycle
    // counts and pending queues are not compared.
    const VuRegisters& a = interp.regs;
    const VuRegisters& b = core.regs;
    // Registers vf0 and vi0 are left out because they hold constants, which the lifted path sets
    // again after its run. Only the first differing lane of a register is named, to save room in
    // the report.
    for (int reg = 1; reg < 32; ++reg) {
        for (int lane = 0; lane < 4; ++lane) {
            if (a.vf[reg][lane] != b.vf[reg][lane]) {
                report.add(" vf%d.%c=%08x/%08x", reg, kLaneNames[lane], a.vf[reg][lane], b.vf[reg][lane]);
                break;
            }
        }
    }
    for (int reg = 1; reg < 16; ++reg) {
        if (a.vi[reg] != b.vi[reg]) {
            report.add(" vi%d=%d/%d", reg, a.vi[reg], b.vi[reg]);
        }
    }
    for (int lane = 0; lane < 4; ++lane) {
        if (a.acc[lane] != b.acc[lane]) {
            report.add(" acc.%c=%08x/%08x", kLaneNames[lane], a.acc[lane], b.acc[lane]);
            break;
        }
    }
    if (a.q != b.q) {
        report.add(" q=%08x/%08x", a.q, b.q);
    }
    if (a.p != b.p) {
        report.add(" p=%08x/%08x", a.p, b.p);
    }
    if (a.i != b.i) {
        report.add(" i");
    }
    if (a.r != b.r) {
        report.add(" r");
    }
    // The MAC and status flags count only for programs whose table row asks for it; clip is
    // compared regardless.
    if (comparesFlags) {
        if (a.mac != b.mac) {
            report.add(" mac=%04x/%04x", a.mac, b.mac);
        }
        if (a.status != b.status) {
            report.add(" status=%03x/%03x", a.status, b.status);
        }
    }
    // A difference in clipPipe alone also lands here, so the two clip values printed can be equal.
    if (a.clip != b.clip || interp.clipPipe != core.clipPipe) {
        report.add(" clip=%06x/%06x", a.clip, b.clip);
    }
    if (a.pc != b.pc) {
        report.add(" pc=%04x/%04x", a.pc, b.pc);
    }
    const size_t bytes = std::min<size_t>(interp.data.size(), dataSize);
    for (size_t offset = 0; offset < bytes; ++offset) {
        if (interp.data[offset] != data[offset]) {
            // Gives the start of the 16-byte quadword holding the first differing byte: a
            // difference at 0x1237 is printed as 1230. Later differences in memory are not listed.
            report.add(" mem@%04zx", offset & ~size_t{15});
            break;
        }
    }
    bool packetsDiffer = false;
    if (interpPackets.size() != liftedPackets.size()) {
        packetsDiffer = true;
        report.add(" kicks=%zu/%zu", interpPackets.size(), liftedPackets.size());
    } else {
        // Packets are compared in kick order, by length and content, and the first unequal pair
        // ends the search.
        for (size_t i = 0; i < interpPackets.size(); ++i) {
            if (interpPackets[i] != liftedPackets[i]) {
                packetsDiffer = true;
                report.add(" kick%zu(%zu/%zu bytes)", i, interpPackets[i].size(), liftedPackets[i].size());
                break;
            }
        }
    }
    return !report.empty() || packetsDiffer;
}

} // namespace

void printVu1LiftStats() {
    const Vu1LiftStats& s = statsHolder.stats;
    // With nothing run there is no output, and printed stays false so that a later call can still
    // print. Verified runs also pass through runLiftedVu1, so they count among the lifted runs
    // too.
    if (statsHolder.printed || (s.liftedRuns == 0 && s.verifiedRuns == 0)) {
        return;
    }
    statsHolder.printed = true;
    std::fprintf(
        stderr,
        "[vu1-lift] %llu lifted runs (%llu handed to the interpreter, %llu out of budget); verified "
        "%llu, mismatches %llu, budget-skipped %llu\n",
        static_cast<unsigned long long>(s.liftedRuns), static_cast<unsigned long long>(s.handedOff),
        static_cast<unsigned long long>(s.outOfBudget), static_cast<unsigned long long>(s.verifiedRuns),
        static_cast<unsigned long long>(s.mismatches), static_cast<unsigned long long>(s.budgetSkipped));
    if (s.notEntered != 0) {
        std::fprintf(stderr, "[vu1-lift] %llu starts not entered by their program\n",
                     static_cast<unsigned long long>(s.notEntered));
    }
}

void VuCore::verifyLiftedVu1(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                             GifPacketSink* gsSink, PS2Memory* mem, uint64_t cycleBudget) {
    // Built on the first verified start and kept for the process, so the large snapshots stay off
    // the stack and their buffers are reused. Being shared, they allow one verification at a time.
    static LockstepObjects* objects = [] {
        static LockstepObjects instance;
        return &instance;
    }();
    Vu1LiftStats& stats = vu1LiftStats();
    // Kept for the mismatch line, because both runs move the PC.
    const uint32_t entryPc = regs.pc;
    captureVu1State(*this, data, size, objects->start);

    objects->interpreterPackets.clear();
    // The hook must be in place before the interpreter starts, so that its packets are collected
    // instead of sent; the lifted run keeps the hook and only changes the list.
    kickHook = &appendKickPacket;
    kickHookUser = &objects->interpreterPackets;
    interpret(micro, microSize, data, size, gsSink, mem, cycleBudget);
    // Read before the rewind below sets the cycle counter back to the start.
    const uint64_t interpretedEnd = cycle;
    captureVu1State(*this, data, size, objects->interpreted);

    // Rewinds data memory as well as the registers and queues; otherwise the lifted program would
    // read the interpreter's stores as its input.
    restoreVu1State(*this, data, size, objects->start);
    objects->liftedPackets.clear();
    kickHookUser = &objects->liftedPackets;
    // If the program hands off, the interpreter finishes the run inside this call, and packets
    // from that part join the lifted list too.
    const LiftedVu1Result result =
        runLiftedVu1(*this, micro, microSize, data, size, gsSink, mem, cycleBudget);
    kickHook = nullptr;
    kickHookUser = nullptr;

    stats.verifiedRuns += 1;
    // Runs cut by the budget may stop at different points, so their states are not compared. From
    // cycle 1000 with a budget of 500, an end at 1500 is cut and one at 1499 is not. The first
    // test keeps the sum from wrapping: a budget too large to add counts as unlimited.
    const bool budgetCut = cycleBudget <= kVuNever - objects->start.cycle &&
                           interpretedEnd >= objects->start.cycle + cycleBudget;
    if (budgetCut || result == LiftedVu1Result::OutOfBudget) {
        stats.budgetSkipped += 1;
    } else {
        // The row chosen when this start was selected; without one, flags are not compared and the
        // image name prints as a question mark.
        const LiftedVu1Program* row = currentLiftedVu1Program();
        Report report;
        if (compareOutcomes(objects->interpreted, *this, data, size, objects->interpreterPackets,
                            objects->liftedPackets, row != nullptr && row->comparesFlags, report)) {
            stats.mismatches += 1;
            if (stats.mismatches <= kMaxMismatchLines) {
                std::fprintf(
                    stderr, "[vu1-verify] MISMATCH run %llu image %s entry %04x lift=%d (interp/lifted):%s\n",
                    static_cast<unsigned long long>(stats.verifiedRuns), row ? row->name : "?", entryPc,
                    static_cast<int>(result), report.text());
            }
        }
        if (stats.verifiedRuns % kProgressEvery == 0) {
            std::fprintf(
                stderr,
                "[vu1-verify] %llu runs verified, %llu mismatches (%llu handed off, %llu out of budget)\n",
                static_cast<unsigned long long>(stats.verifiedRuns),
                static_cast<unsigned long long>(stats.mismatches),
                static_cast<unsigned long long>(stats.handedOff),
                static_cast<unsigned long long>(stats.budgetSkipped));
        }
    }

    // Must come after the comparison, which reads the lifted outcome from the core and data memory
    // that this overwrites.
    restoreVu1State(*this, data, size, objects->interpreted);
    // Only the interpreter's packets reach the GIF, as its XGKICKs would have sent them.
    for (const std::vector<uint8_t>& packet : objects->interpreterPackets) {
        deliverKickPacket(packet.data(), static_cast<uint32_t>(packet.size()));
    }
}

} // namespace nxr
