/*
 * Tests feed packets through send and then read the results from gs.registers() or from the
 * backend's records.
 */
#pragma once

// A GSState on its own local memory and privileged registers, drawing into a recording backend.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nxrRuntime/gs/GSState.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "tests/support/GifPacketBuilder.h"
#include "tests/support/RecordingGsBackend.h"

namespace nxr::test {

struct GsRig {
    // Declared before gs, so gs is destroyed first and the memory attached to it outlives it.
    std::vector<uint8_t> vram = std::vector<uint8_t>(kVramSize, 0);
    GsPrivilegedRegisters privileged;
    GSState gs;
    RecordingGsBackend* backend = nullptr;

    GsRig() {
        gs.attachMemory(vram.data(), kVramSize, &privileged);
        std::unique_ptr<GSRasterBackend> next = std::make_unique<RecordingGsBackend>();
        // Taken before the hand-over, since next may no longer hold the backend afterwards; this
        // pointer does not own it.
        backend = static_cast<RecordingGsBackend*>(next.get());
        gs.setBackend(next);
        backend->calls.clear();
    }
    void send(const GifPacketBuilder& packet) { send(packet.bytes()); }
    void send(const std::vector<uint8_t>& bytes) {
        gs.processGifPacket(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

} // namespace nxr::test
