// The pipeline model: the cycle step, the write-back stage that lands queued results on their due
// cycle, the scoreboard that delays readers, and the queue pushes.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

template <typename Entry, size_t N>
Entry* freeEntry(Entry (&queue)[N]) {
    for (Entry& entry : queue) {
        if (!entry.valid) {
            return &entry;
        }
    }
    return nullptr;
}

template <typename Entry, size_t N>
bool anyValid(const Entry (&queue)[N]) {
    for (const Entry& entry : queue) {
        if (entry.valid) {
            return true;
        }
    }
    return false;
}

// Visits a queue with its own earliest due: applies and frees what is due, lowers `due` and `next`
// to what is not. The valid entries of a queue are kept at its front in the order they were
// queued (freeEntry takes the first free one), so the visit ends at the first free entry. Entries
// due on one cycle never touch the same state in an order-dependent way, so the order they land in
// is the queue's.
template <typename Entry, size_t N, typename Apply>
void retireQueue(Entry (&queue)[N], uint64_t cycle, uint64_t& due, uint64_t& next, Apply apply) {
    if (cycle < due) {
        next = std::min(next, due);
        return;
    }
    due = kVuNever;
    size_t kept = 0, visited = 0;
    for (; visited < N && queue[visited].valid; ++visited) {
        Entry& entry = queue[visited];
        if (entry.due > cycle) {
            due = std::min(due, entry.due);
            if (kept != visited) {
                queue[kept] = entry;
            }
            ++kept;
            continue;
        }
        apply(entry);
    }
    for (size_t k = kept; k < visited; ++k) {
        queue[k].valid = false;
    }
    next = std::min(next, due);
}

// A lane's Z S U O flags spread to the MAC flag's four groups (Z in bit 0, S in 4, U in 8, O in 12),
// for lane w; lane x sits three bits higher.
constexpr auto kMacSpread = [] {
    std::array<uint32_t, 16> spread{};
    for (uint32_t f = 0; f < 16; ++f) {
        spread[f] = (f & 1) | (f & 2) << 3 | (f & 4) << 6 | (f & 8) << 9;
    }
    return spread;
}();

uint32_t macBits(const uint32_t laneFlags[4], uint8_t mask) {
    uint32_t mac = 0;
    for (int lane = 0; lane < 4; ++lane) {
        const uint32_t f = (mask & (8 >> lane)) ? laneFlags[lane] & 15 : 0;
        mac |= kMacSpread[f] << (3 - lane);
    }
    return mac;
}

// A flag entry's four kinds (setMac, setStatus, setStatusSticky, setClip) read as one word, and the
// kinds of an FMAC result's entry: the MAC and status flags only.
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(VuFlagUpdate, setStatus) == offsetof(VuFlagUpdate, setMac) + 1 &&
              offsetof(VuFlagUpdate, setStatusSticky) == offsetof(VuFlagUpdate, setMac) + 2 &&
              offsetof(VuFlagUpdate, setClip) == offsetof(VuFlagUpdate, setMac) + 3);
uint32_t flagKinds(const VuFlagUpdate& e) {
    uint32_t kinds;
    std::memcpy(&kinds, &e.setMac, sizeof kinds);
    return kinds;
}
constexpr uint32_t kMacAndStatusOnly = 0x0101;

uint32_t statusWithResult(uint32_t status, const VuFlagUpdate& e) {
    const uint32_t zsuo = e.statusBits & 0xF;
    return (status & 0xFF0) | ((zsuo | e.extraSticky) << 6) | zsuo;
}

} // namespace

// Inline here: the write-back and a stall's early landing both run it for most flag entries.
[[gnu::always_inline]] inline void VuCore::retireFlags(uint64_t now) {
    // Entries are due in queued order: the ones due by now are the oldest. Worked on in locals, as
    // the entries' flag bytes could otherwise stand for any field.
    uint32_t head = flagQueueHead, count = flagQueueCount;
    uint32_t mac = regs.mac, status = regs.status, clip = regs.clip;
    for (; count != 0; --count) {
        VuFlagUpdate& e = flagQueue[head];
        if (e.due > now) {
            break;
        }
        if (flagKinds(e) == kMacAndStatusOnly) [[likely]] {
            mac = e.mac;
            status = statusWithResult(status, e);
        } else {
            if (e.setMac) {
                mac = e.mac;
            }
            if (e.setStatus) {
                status = statusWithResult(status, e);
            }
            if (e.setStatusSticky) {
                status = (e.statusBits & 0xFC0) | (status & 0x3F);
            }
            if (e.setClip) {
                clip = e.clip;
            }
        }
        e.valid = false;
        head = (head + 1) % std::size(flagQueue);
    }
    regs.mac = mac;
    regs.status = status;
    regs.clip = clip;
    flagQueueHead = static_cast<uint8_t>(head);
    flagQueueCount = static_cast<uint8_t>(count);
    flagQueueDue = count != 0 ? flagQueue[head].due : kVuNever;
}

bool VuCore::anyResultQueued() const {
    return fdivPending || kickActive || anyValid(pQueue) || anyValid(flagQueue) || anyValid(storeQueue) ||
           anyValid(vfWriteQueue) || anyValid(viWriteQueue) || anyValid(accWriteQueue);
}

void VuCore::drainPipeline() {
    while (pipelineBusy()) {
        skipIdleCycles(kVuNever);
        stepCycle();
    }
}

// The earliest due of the P, store, VF, VI and ACC queues; inline here, as the write-back asks it
// on every visit.
[[gnu::always_inline]] inline uint64_t VuCore::resultsDue() const {
    uint64_t due = std::min(std::min(storeQueueDue, vfQueueDue), std::min(viQueueDue, accQueueDue));
    for (const VuPendingP& entry : pQueue) {
        due = entry.valid ? std::min(due, entry.due) : due;
    }
    return due;
}

void VuCore::retireDue() {
    const uint64_t now = cycle;
    if (now < nextDue) {
        return;
    }
    if (now >= flagQueueDue) {
        retireFlags(now);
    }
    if (fdivPending && fdivDue <= now) {
        landFdiv();
    }
    uint64_t results = resultsDue();
    if (now >= results) {
        retireResults();
        results = resultsDue();
    }
    nextDue = earliestDue(results);
}

void VuCore::landFlagsBeforeIssue(uint64_t issue) {
    // While a pair stalls nothing reads the flags, and without a packet on its way nothing outside
    // the unit runs: the flag results due by the issue cycle land now, in their order, as long as
    // the divider's result (which writes the status flag too) is not due before them.
    if (kickActive || flagQueueDue > issue) {
        return;
    }
    const uint64_t through = fdivPending ? std::min(issue, fdivDue) : issue;
    if (flagQueueDue > through) {
        return;
    }
    retireFlags(through);
    nextDue = earliestDue(resultsDue());
}

void VuCore::retireResults() {
    for (VuPendingP& entry : pQueue) {
        if (entry.valid && entry.due <= cycle) {
            regs.p = entry.value;
            entry.valid = false;
        }
    }
    uint64_t next = kVuNever; // retireDue forms nextDue from the queues' dues
    retireQueue(storeQueue, cycle, storeQueueDue, next,
                [this](const VuPendingStore& e) { landStore(e.address, e.value, e.lanes); });
    retireQueue(vfWriteQueue, cycle, vfQueueDue, next, [this](const VuPendingVf& e) {
        for (int lane = 0; lane < 4; ++lane) {
            if ((e.lanes & (8 >> lane)) && vfSeq[e.reg][lane] == e.seq) {
                regs.vf[e.reg][lane] = e.value[lane];
            }
        }
    });
    retireQueue(viWriteQueue, cycle, viQueueDue, next, [this](const VuPendingVi& e) {
        if (viSeq[e.reg] == e.seq) {
            regs.vi[e.reg] = static_cast<int32_t>(e.value);
        }
    });
    retireQueue(accWriteQueue, cycle, accQueueDue, next, [this](const VuPendingAcc& e) {
        for (int lane = 0; lane < 4; ++lane) {
            if ((e.lanes & (8 >> lane)) && accSeq[lane] == e.seq) {
                regs.acc[lane] = e.value[lane];
            }
        }
    });
}

uint64_t VuCore::unitIssueCycle(const VuOpInfo& lower, uint64_t t) const {
    if ((lower.unitClass == kVuUnitFdiv || lower.waitsQ) && fdivPending) {
        t = std::max(t, fdivDue);
    }
    if (lower.unitClass == kVuUnitEfu) {
        t = std::max(t, efuBusyUntil);
    }
    if (lower.waitsP) {
        for (const VuPendingP& entry : pQueue) {
            if (entry.valid) {
                t = std::max(t, entry.due);
            }
        }
    }
    if (lower.unitClass == kVuUnitXgkick && kickActive && t < cycle + 1) {
        return cycle + 1;
    }
    return t;
}

void VuCore::queueMacStatus(const uint32_t laneFlags[4], uint8_t mask, uint32_t extraSticky) {
    if (mask == 0) {
        return;
    }
    uint32_t status = 0;
    for (int lane = 0; lane < 4; ++lane) {
        if (mask & (8 >> lane)) {
            status |= laneFlags[lane];
        }
    }
    queueFlagBits(macBits(laneFlags, mask), status, extraSticky);
}

void VuCore::setStatusSticky(uint32_t value) {
    for (VuFlagUpdate& e : flagQueue) {
        if (e.valid && e.issue == cycle) {
            e.setStatus = false;
        }
    }
    if (VuFlagUpdate* entry = takeFlagEntry(false, kVuFaultStatusSticky)) {
        entry->statusBits = value & 0xFC0;
        entry->setStatusSticky = true;
    }
}

void VuCore::pushClip(uint32_t bits) {
    clipPipe = ((clipPipe << 6) & 0xFFFFFF) | (bits & 0x3F);
    if (VuFlagUpdate* entry = takeFlagEntry(true, kVuFaultClip)) {
        entry->clip = clipPipe;
        entry->setClip = true;
    }
}

void VuCore::setClipFlag(uint32_t value) {
    clipPipe = value & 0xFFFFFF;
    for (VuFlagUpdate& e : flagQueue) {
        if (e.valid && e.issue == cycle) {
            e.setClip = false;
        }
    }
    if (VuFlagUpdate* entry = takeFlagEntry(false, kVuFaultClipSet)) {
        entry->clip = clipPipe;
        entry->setClip = true;
    }
}

void VuCore::landStore(uint32_t address, const uint32_t value[4], uint8_t mask) {
    if (dataMem == nullptr || uint64_t{address} + 16 > dataSize) {
        return;
    }
    if (mask == kVuLanesAll) {
        std::memcpy(dataMem + address, value, 16);
        return;
    }
    for (int lane = 0; lane < 4; ++lane) {
        if (mask & (8 >> lane)) {
            std::memcpy(dataMem + address + 4 * lane, &value[lane], 4);
        }
    }
}

void VuCore::queueStore(uint32_t address, const uint32_t value[4], uint8_t mask) {
    VuPendingStore* entry = freeEntry(storeQueue);
    if (entry == nullptr) {
        reportFault(false, static_cast<uint32_t>(kVuFaultStore));
        return;
    }
    entry->due = cycle + 1;
    entry->address = address;
    std::memcpy(entry->value, value, sizeof entry->value);
    entry->lanes = mask;
    entry->valid = true;
    nextDue = std::min(nextDue, entry->due);
    storeQueueDue = std::min(storeQueueDue, entry->due);
}

void VuCore::queueP(uint32_t value, uint32_t latency) {
    VuPendingP* entry = freeEntry(pQueue);
    if (entry == nullptr) {
        reportFault(false, static_cast<uint32_t>(kVuFaultPQueue));
        return;
    }
    entry->due = cycle + latency;
    entry->value = vuClamp(value);
    entry->valid = true;
    efuBusyUntil = latency == 0 ? cycle : cycle + latency - 1;
    nextDue = std::min(nextDue, entry->due);
}

void VuCore::queueVfWrite(uint8_t reg, uint8_t mask, const uint32_t value[4], uint32_t latency) {
    if (reg == 0 || mask == 0) {
        return;
    }
    VuPendingVf* entry = freeEntry(vfWriteQueue);
    if (entry == nullptr) {
        reportFault(false, static_cast<uint32_t>(kVuFaultVfQueue));
        return;
    }
    const uint64_t seq = ++writeSeq;
    entry->due = cycle + latency;
    entry->seq = seq;
    std::memcpy(entry->value, value, sizeof entry->value);
    entry->reg = reg;
    entry->lanes = mask;
    entry->valid = true;
    for (int lane = 0; lane < 4; ++lane) {
        if (mask & (8 >> lane)) {
            vfSeq[reg][lane] = seq;
        }
    }
    nextDue = std::min(nextDue, entry->due);
    vfQueueDue = std::min(vfQueueDue, entry->due);
}

void VuCore::queueViWrite(uint8_t reg, uint32_t value, uint32_t latency) {
    if (reg == 0) {
        return;
    }
    VuPendingVi* entry = freeEntry(viWriteQueue);
    if (entry == nullptr) {
        reportFault(false, static_cast<uint32_t>(kVuFaultViQueue));
        return;
    }
    const uint64_t seq = ++writeSeq;
    entry->due = cycle + latency;
    entry->seq = seq;
    entry->value = value;
    entry->reg = reg;
    entry->valid = true;
    viSeq[reg] = seq;
    nextDue = std::min(nextDue, entry->due);
    viQueueDue = std::min(viQueueDue, entry->due);
}

void VuCore::queueAccWrite(uint8_t mask, const uint32_t value[4], uint32_t latency) {
    if (mask == 0) {
        return;
    }
    VuPendingAcc* entry = freeEntry(accWriteQueue);
    if (entry == nullptr) {
        reportFault(true, static_cast<uint32_t>(kVuFaultAccQueue));
        return;
    }
    const uint64_t seq = ++writeSeq;
    entry->due = cycle + latency;
    entry->seq = seq;
    std::memcpy(entry->value, value, sizeof entry->value);
    entry->lanes = mask;
    entry->valid = true;
    for (int lane = 0; lane < 4; ++lane) {
        if (mask & (8 >> lane)) {
            accSeq[lane] = seq;
        }
    }
    nextDue = std::min(nextDue, entry->due);
    accQueueDue = std::min(accQueueDue, entry->due);
}

} // namespace nxr
