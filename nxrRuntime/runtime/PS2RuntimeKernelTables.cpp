/*
 * Keeps the exit handlers registered for guest threads and the guest's syscall overrides, and
 * mirrors the overrides into a word table in guest RAM. Look-ups read the syscallOverrides map;
 * the guest words are written from it and not read back here. setSyscallOverride updates a single
 * word at once, while writeSyscallVectorTable rebuilds the table when a run starts.
 * vectorTableOffsets remembers which words were filled, so that a rebuild can zero them first. One
 * non-recursive mutex guards these containers, so code holding it must not call another of these
 * methods.
 */
#include <cstring>

#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {

namespace {

// The word of call number 0; negative numbers lie below it.
constexpr uint32_t kVectorTableBase = 0x11F80;
constexpr uint32_t kVectorTableHighWord = 0x2F0;
constexpr uint32_t kVectorTableLowWord = 0x2F8;

// The kernel's call table: one word per call number the kernel knows (its negative, interrupt-side
// numbers down to -128, its numbers up to 255). Other numbers keep their override but write no
// word, so a stray SetSyscall cannot overwrite loaded data in low RDRAM.
constexpr int32_t kVectorTableFirst = -128;
constexpr int32_t kVectorTableLast = 255;

bool vectorWordOffset(int32_t number, uint32_t& offset) {
    if (number < kVectorTableFirst || number > kVectorTableLast) {
        return false;
    }
    // Signed arithmetic lets negative numbers step down from the base: -128 gives 0x11F80 - 0x200
    // = 0x11D80, and 255 gives 0x11F80 + 0x3FC = 0x1237C.
    offset = static_cast<uint32_t>(int64_t{kVectorTableBase} + 4 * int64_t{number});
    return true;
}

void storeWord(uint8_t* rdram, uint32_t offset, uint32_t value) {
    std::memcpy(rdram + offset, &value, sizeof value);
}

} // namespace

void PS2Runtime::registerExitHandler(int32_t threadId, uint32_t function, uint32_t argument) {
    std::lock_guard<std::mutex> lock(kernelTablesMutex);
    exitHandlerMap[threadId].push_back({function, argument});
}

// The list is moved out under the lock and returned after it is released, so a handler the caller
// then runs can register another without deadlocking.
std::vector<ExitHandlerEntry> PS2Runtime::exitHandlers(int32_t threadId) {
    std::lock_guard<std::mutex> lock(kernelTablesMutex);
    std::vector<ExitHandlerEntry> taken;
    if (auto it = exitHandlerMap.find(threadId); it != exitHandlerMap.end()) {
        taken = std::move(it->second);
        exitHandlerMap.erase(it);
    }
    return taken;
}

void PS2Runtime::clearExitHandlers(int32_t threadId) {
    std::lock_guard<std::mutex> lock(kernelTablesMutex);
    exitHandlerMap.erase(threadId);
}

void PS2Runtime::setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler) {
    std::lock_guard<std::mutex> lock(kernelTablesMutex);
    if (handler != 0) {
        syscallOverrides[number] = handler;
    } else {
        syscallOverrides.erase(number);
    }
    uint32_t offset;
    // With a null rdram only the map changes; the guest word follows at the next
    // writeSyscallVectorTable.
    if (rdram && vectorWordOffset(number, offset)) {
        storeWord(rdram, offset, handler);
        if (handler != 0) {
            vectorTableOffsets.insert(offset);
        } else {
            vectorTableOffsets.erase(offset);
        }
    }
}

bool PS2Runtime::findSyscallOverride(int32_t number, uint32_t& handler) {
    std::lock_guard<std::mutex> lock(kernelTablesMutex);
    const auto it = syscallOverrides.find(number);
    if (it == syscallOverrides.end()) {
        return false;
    }
    handler = it->second;
    return true;
}

void PS2Runtime::writeSyscallVectorTable(uint8_t* rdram) {
    if (!rdram) {
        return;
    }
    std::lock_guard<std::mutex> lock(kernelTablesMutex);
    // An override removed while rdram was null has left its word in the table; zeroing the
    // remembered words first keeps it from outliving the map entry.
    for (const uint32_t offset : vectorTableOffsets) {
        storeWord(rdram, offset, 0);
    }
    vectorTableOffsets.clear();
    // The table's kernel-segment address 0x80011F80, as its upper and lower halves.
    storeWord(rdram, kVectorTableHighWord, 0x8001);
    storeWord(rdram, kVectorTableLowWord, 0x1F80);
    vectorTableOffsets.insert(kVectorTableHighWord);
    vectorTableOffsets.insert(kVectorTableLowWord);
    for (const auto& [number, handler] : syscallOverrides) {
        uint32_t offset;
        if (vectorWordOffset(number, offset)) {
            storeWord(rdram, offset, handler);
            vectorTableOffsets.insert(offset);
        }
    }
}

} // namespace nxr
