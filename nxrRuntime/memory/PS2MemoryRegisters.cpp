/*
 * Gives the 32-bit I/O registers their read and write behaviour. readIORegister and
 * writeIORegister test the address against one register group after another, and what no group
 * claims is plain storage in ioRegisters. Timer accesses call ports.syncTimers first, so that they
 * work on current counts. Byte and halfword stores are merged into a full word by writeNarrowIO
 * and then take the normal write path, so they trigger the same side effects.
 */
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/memory/SifRegisterFile.h"

namespace nxr {

namespace {

constexpr uint32_t kGifCtrl = 0x10003000;
constexpr uint32_t kGifMode = 0x10003010;
constexpr uint32_t kGifStat = 0x10003020;
constexpr uint32_t kSifCtrl = 0x1000F240;

// The order follows address bits 4 and 5, from which timerRegister derives the field.
enum TimerField : uint32_t { kTimerCount, kTimerMode, kTimerCompare, kTimerHold };

// Half-open test in unsigned arithmetic: a below begin wraps to a large number and fails.
bool inRange(uint32_t a, uint32_t begin, uint32_t end) {
    return a - begin < end - begin;
}

bool isIpuRegister(uint32_t a) {
    return inRange(a, 0x10002000, 0x10002040);
}

} // namespace

// Bits 11-12 select the timer and bits 4-5 the field, and the other low bits must be zero.
// 0x10000810 gives timer 1 and field 1, the mode. Only timers 0 and 1 have a hold register. The
// caller may use field only when the result is not null.
EeTimer* PS2Memory::timerRegister(uint32_t address, uint32_t& field) {
    if (!inRange(address, kIoBase, 0x10002000) || (address & 0x7CFu) != 0) {
        return nullptr;
    }
    const uint32_t index = (address >> 11) & 3;
    field = (address >> 4) & 3;
    if (field == kTimerHold && index >= 2) {
        return nullptr;
    }
    return &timers[index];
}

uint32_t PS2Memory::readIORegister(uint32_t a) {
    uint32_t field;
    EeTimer* t = timerRegister(a, field);
    if ((t || a == kGifStat) && ports.syncTimers) {
        ports.syncTimers(ports.syncTimersOwner, false);
    }
    if (t) {
        switch (field) {
            case kTimerCount:
                return t->count & 0xFFFF;
            case kTimerMode:
                return t->mode & 0xFFF;
            case kTimerCompare:
                return t->compare & 0xFFFF;
            default:
                return t->hold & 0xFFFF;
        }
    }
    if (inRange(a, kGsPrivBase, kGsPrivEnd)) {
        return static_cast<uint32_t>(readGsPrivileged(a));
    }
    if (isIpuRegister(a)) {
        return ports.ipuReadRegister ? ports.ipuReadRegister(a) : 0;
    }
    if (a == kGifStat) {
        // Composed from live state: bit 1 from the PATH3 mask, bit 3 from GIF_CTRL, bits 0 and 2
        // from GIF_MODE, and the rest from the stored word. With GIF_MODE 5 and PATH3 masked, the
        // low four bits read 7, or 15 if bit 3 of GIF_CTRL is set too.
        return (path3Masked ? 2u : 0u) | (ioRegisters.stored(kGifCtrl) & 8u) |
               (ioRegisters.stored(kGifMode) & 5u) | (ioRegisters.stored(kGifStat) & 0xFFFFFFF0u);
    }
    if (!inRange(a, kIoBase, kIoEnd)) {
        return ioRegisters.stored(a);
    }
    if (inRange(a, 0x10000200, 0x10000300)) {
        return 0;
    }
    // Matches the first register of each 256-byte block, the channel control register. One that
    // was never written reads as zero.
    if (inRange(a, 0x10008000, 0x1000F000) && (a & 0xFF) == 0) {
        const IoRegisterFile::Found chcr = ioRegisters.find(a);
        if (!chcr.value) {
            return 0;
        }
        // STR reads as the controller left it: a completed transfer has cleared it, a refused or
        // waiting one keeps it. SIF data moves through the SIF calls, never through these
        // registers, so a SIF start reads as finished.
        const int channel = dmaChannelAt(a);
        // The bit is cleared in the stored word itself, so later plain reads of the register see
        // it cleared too.
        if (channel >= static_cast<int>(kDmaSif0) && channel <= static_cast<int>(kDmaSif2)) {
            *chcr.value &= ~kChcrStr;
        }
        return *chcr.value;
    }
    // The end is exclusive, so 0x1000F261 makes 0x1000F260 the last register of the group.
    if (inRange(a, 0x1000F200, 0x1000F261)) {
        if (SifRegisterFile::numberOfHardwareAddress(a) != 0) {
            return sifRegisters().readHardware(a);
        }
        return a == kSifCtrl ? 0xF0000002u : 0u;
    }
    return ioRegisters.stored(a);
}

void PS2Memory::writeIORegister(uint32_t a, uint32_t v) {
    uint32_t field;
    EeTimer* t = timerRegister(a, field);
    if ((t || a == kGifStat) && ports.syncTimers) {
        // Brings the timers up to date under the old settings before the write changes them. The
        // second call below, with true, follows once the new settings are in place.
        ports.syncTimers(ports.syncTimersOwner, false);
    }
    if (t) {
        switch (field) {
            case kTimerCount:
                t->count = v & 0xFFFF;
                // Drops the fraction of a tick gathered so far, so counting restarts cleanly from
                // the new value.
                t->accumulator = 0;
                break;
            case kTimerMode: {
                const uint32_t old = t->mode;
                // The two event flags (0xC00) clear when written with one, and the low ten bits
                // are taken from v. Old 0xC83 with v 0x483 gives 0x883: bit 10 is cleared and bit
                // 11 stays.
                t->mode = (old & ~v & 0xC00u) | (v & 0x3FFu);
                // The partial tick is measured at the old clock rate, so it is dropped when the
                // clock select (bits 0-1) or the enable bit (bit 7) changes, and kept otherwise.
                if ((old ^ t->mode) & 0x83u) {
                    t->accumulator = 0;
                }
                break;
            }
            case kTimerCompare:
                t->compare = v & 0xFFFF;
                break;
            default:
                t->hold = v & 0xFFFF;
                break;
        }
        if (ports.syncTimers) {
            ports.syncTimers(ports.syncTimersOwner, true);
        }
        return;
    }
    if (inRange(a, kGsPrivBase, kGsPrivEnd)) {
        // The word is stored here as well as in the GS register file; reads through readIORegister
        // use the latter.
        ioRegisters.ref(a) = v;
        writeGsPrivileged32(a, v);
        ++gsRegisterWriteCount;
        return;
    }
    if (isIpuRegister(a) || inRange(a, 0x10007010, 0x10007020)) {
        if (ports.ipuWriteRegister) {
            ports.ipuWriteRegister(a & ~3u, v);
        }
        return;
    }
    // Must come before the plain store below, which would overwrite the old status that the clear
    // and toggle rules need.
    if (a == kDmaStat) {
        writeDmaStatus(v);
        return;
    }
    if (SifRegisterFile::numberOfHardwareAddress(a) != 0) {
        sifRegisters().writeHardware(a, v);
        return;
    }
    // Stored before any side effect, so a channel started below finds the new control word already
    // in its register.
    ioRegisters.ref(a) = v;
    if (a == kGifCtrl) {
        if (v & 1) {
            if (ports.dma) {
                // Called while the images and the queue still hold their data, since the next
                // lines discard them.
                ports.dma->beforeGifReset();
            }
            path3Image = {};
            path2Image = {};
            path3Queue.clear();
        }
    } else if (inRange(a, 0x10003C00, 0x10003E00)) {
        ++vifRegisterWriteCount;
        writeVif1Register(a, v);
    } else if (inRange(a, 0x10003800, 0x10003A00)) {
        ++vifRegisterWriteCount;
    } else if (inRange(a, 0x10008000, 0x1000F000) && (a & 0xFF) == 0 && (v & kChcrStr)) {
        startDmaChannel(a, v);
    }
}

// Updates the decoded VIF1 state from a register write, cutting each value to the width of its
// field. The caller has already stored the raw word, so an address without a case here still keeps
// its value in ioRegisters.
void PS2Memory::writeVif1Register(uint32_t a, uint32_t v) {
    VifRegisters& r = vif1Registers;
    switch (a) {
        case 0x10003C10: // FBRST
            if (v & 1) {
                // Remembered before the reset clears the mask. The held PATH3 queue is released
                // only after path3Masked is false, and only if it had been masked.
                const bool wasMasked = path3Masked;
                r = {};
                path2Image = {};
                path2ImageHighLow = false;
                vif1PendingDirectQwords = 0;
                vif1PendingDirectHighLow = false;
                path3Masked = false;
                if (wasMasked && ports.dma) {
                    ports.dma->releasePath3Queue(true);
                }
            }
            // Tested apart from bit 0, so one write can do both. Clears bits 8-13 of the status.
            if (v & 8) {
                r.stat &= ~0x3F00u;
            }
            break;
        case 0x10003C30:
            r.mark = v & 0xFFFF;
            r.stat &= ~0x40u;
            break;
        case 0x10003C40:
            r.cycle = v & 0xFFFF;
            break;
        case 0x10003C50:
            r.mode = v & 3;
            break;
        case 0x10003C60:
            r.num = v & 0xFF;
            break;
        case 0x10003C70:
            r.mask = v;
            break;
        case 0x10003C80:
            r.code = v;
            break;
        case 0x10003C90:
            r.itops = v & 0x3FF;
            break;
        case 0x10003CA0:
            r.base = v & 0x3FF;
            break;
        case 0x10003CB0:
            r.ofst = v & 0x3FF;
            break;
        case 0x10003CC0:
            r.tops = v & 0x3FF;
            break;
        case 0x10003CD0:
            r.itop = v & 0x3FF;
            break;
        case 0x10003CE0:
            r.top = v & 0x3FF;
            break;
        default:
            break;
    }
}

// Supplies the untouched lanes for a narrow store, chosen so that writing them back changes
// nothing by itself.
uint32_t PS2Memory::narrowStoreBase(uint32_t word) {
    uint32_t field;
    if (timerRegister(word, field)) {
        // Timer reads have no side effects; the event flags of untouched lanes must not be cleared.
        const uint32_t value = readIORegister(word);
        return field == kTimerMode ? value & 0x3FFu : value;
    }
    if (word == kGifStat) {
        return readIORegister(kGifStat); // composed, without side effects
    }
    if (word == kDmaStat) {
        return 0; // write-one-to-clear and toggle bits: untouched lanes write no change
    }
    return ioRegisters.stored(word);
}

void PS2Memory::writeNarrowIO(uint32_t physical, uint32_t value, uint32_t shift, uint32_t laneMask) {
    const uint32_t word = physical & ~3u;
    const uint32_t base = narrowStoreBase(word);
    ioRegisters.ref(word);
    // Replaces one lane and writes the full word. Byte 0xAB with shift 8 over base 0x11223344
    // gives 0x1122AB44.
    writeIORegister(word, (base & ~(laneMask << shift)) | ((value & laneMask) << shift));
}

} // namespace nxr
