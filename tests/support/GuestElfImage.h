#pragma once

// A guest ELF as tests load it: its segments copied into RDRAM at their addresses, and the
// addresses of its symbols.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "nxrRuntime/memory/PS2Memory.h"
#include "tools/generator/ElfImage.h"

namespace nxr::test {

inline void loadGuestSegments(const gen::ElfImage& image, uint8_t* rdram) {
    for (const gen::ElfSegment& seg : image.segments()) {
        const auto bytes = image.segmentBytes(seg);
        if (!bytes.empty()) {
            std::memcpy(rdram + (seg.vaddr & (kRdramSize - 1)), bytes.data(), bytes.size());
        }
    }
}

// 0, with a test failure, when the image has no such symbol.
inline uint32_t guestSymbol(const gen::ElfImage& image, const std::string& name) {
    for (const gen::ElfSymbol& sym : image.symbols()) {
        if (sym.name == name) {
            return sym.value;
        }
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

} // namespace nxr::test
