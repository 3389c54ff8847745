// The IOP stdio library, and the argument sources through which IOP printf-family calls reach the
// shared printf engine.

#include "nxrRuntime/iop/IopStdio.h"

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop {

IopArgumentSlots::IopArgumentSlots(IopMemory& memory, const IopCpuState& cpu, uint32_t firstSlot)
    : memory_(memory), cpu_(cpu), slot_(firstSlot) {}

// Slots 0 to 3 are the registers a0 to a3; later ones come from the stack, past the 16 bytes that
// the calling convention reserves there for those four registers. Slot 4 is read at sp + 16 and
// slot 5 at sp + 20.
uint32_t IopArgumentSlots::nextWord() {
    const uint32_t slot = slot_++;
    if (slot < 4) {
        return cpu_.gpr[kIopA0 + slot];
    }
    return memory_.read32(cpu_.gpr[kIopSp] + 16 + 4 * (slot - 4));
}

// An odd slot is skipped first. For a printf whose first variable argument is a double, slot 1
// becomes 2 and the value comes from a2 (low word) and a3 (high word).
uint64_t IopArgumentSlots::nextDoubleWord() {
    slot_ = (slot_ + 1) & ~1u;
    const uint64_t low = nextWord();
    return low | uint64_t(nextWord()) << 32;
}

std::string IopArgumentSlots::guestString(uint32_t address, uint32_t maxBytes) {
    return memory_.readString(address, maxBytes);
}

uint32_t IopVaList::nextWord() {
    const uint32_t word = memory_.read32(address_);
    address_ += 4;
    return word;
}

uint64_t IopVaList::nextDoubleWord() {
    // Rounds up to the next multiple of 8: 0x1004 becomes 0x1008, while 0x1008 stays.
    address_ = (address_ + 7) & ~7u;
    const uint64_t low = nextWord();
    return low | uint64_t(nextWord()) << 32;
}

std::string IopVaList::guestString(uint32_t address, uint32_t maxBytes) {
    return memory_.readString(address, maxBytes);
}

std::string formatIopText(IopMemory& memory, uint32_t format, uint32_t formatBytes, PrintfArgSource& args) {
    return formatPrintf(memory.readString(format, formatBytes), args);
}

// Prefix and text are joined before the call, so the host log gets them as one message.
void IopStdio::log(std::string_view prefix, const std::string& text) {
    std::string line(prefix);
    line += text;
    host_->hostLog(kIopLogInfo, line);
}

// Returns false, with v0 untouched, for an index it does not handle. Handled calls leave their
// result in v0.
bool IopStdio::dispatchImport(uint16_t index, IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    const auto answer = [&](int32_t value) {
        r[kIopV0] = uint32_t(value);
        return true;
    };
    switch (index) {
        case 4: { // printf
            // Slot 0 holds the format address, so the variable arguments start at slot 1; fdprintf
            // starts at 2 because a descriptor comes first.
            IopArgumentSlots args(*memory_, cpu, 1);
            const std::string text = formatIopText(*memory_, r[kIopA0], kIopFormatBytes, args);
            log("[IOP printf] ", text);
            return answer(int32_t(text.size()));
        }
        case 5:
        case 10:
            return answer(-1);
        case 6: { // putchar
            const char c = char(r[kIopA0] & 0xFF);
            log("[IOP putchar] ", std::string(1, c));
            return answer(int32_t(r[kIopA0] & 0xFF));
        }
        case 7: { // puts
            const std::string text = memory_->readString(r[kIopA0], kIopFormatBytes);
            log("[IOP puts] ", text);
            // The extra 1 counts the newline that puts adds to its output; the logged text does
            // not contain it.
            return answer(int32_t(text.size() + 1));
        }
        case 8:
        case 13:
            return answer(0);
        case 9: { // fdprintf
            IopArgumentSlots args(*memory_, cpu, 2);
            const std::string text = formatIopText(*memory_, r[kIopA1], kIopFormatBytes, args);
            log("[IOP fdprintf] ", text);
            return answer(int32_t(text.size()));
        }
        case 11:
            return answer(int32_t(r[kIopA0] & 0xFF));
        case 12: { // fdputs
            const std::string text = memory_->readString(r[kIopA0], kIopFormatBytes);
            log("[IOP fdputs] ", text);
            return answer(int32_t(text.size()));
        }
        case 14: { // vfdprintf
            // Here a2 is the address of the argument list in IOP memory, so the caller's registers
            // and stack are not consulted.
            IopVaList args(*memory_, r[kIopA2]);
            const std::string text = formatIopText(*memory_, r[kIopA1], kIopFormatBytes, args);
            log("[IOP vfdprintf] ", text);
            return answer(int32_t(text.size()));
        }
        default:
            return false;
    }
}

} // namespace nxr::iop
