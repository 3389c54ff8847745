#pragma once

// Builds VIF code streams for tests: code words with their operands, padding to a quadword, and
// the stream as bytes.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace nxr::test {

struct VifStreamBuilder {
    std::vector<uint32_t> words;
    std::vector<uint32_t> codeOffsets; // byte offset of every code word added by code()

    static constexpr uint32_t codeWord(uint32_t command, uint32_t num = 0, uint32_t immediate = 0) {
        return (command << 24) | ((num & 0xFF) << 16) | (immediate & 0xFFFF);
    }
    // The UNPACK command of component count (1-4), width (32, 16, 8; 5 for V4-5) and mask bit.
    static constexpr uint32_t unpackCommand(uint32_t components, uint32_t width, bool masked = false) {
        const uint32_t vl = width == 32 ? 0 : width == 16 ? 1 : width == 8 ? 2 : 3;
        return 0x60 | (masked ? 0x10 : 0) | ((components - 1) << 2) | vl;
    }

    VifStreamBuilder& code(uint32_t command, uint32_t num = 0, uint32_t immediate = 0) {
        codeOffsets.push_back(size());
        words.push_back(codeWord(command, num, immediate));
        return *this;
    }
    VifStreamBuilder& raw(std::initializer_list<uint32_t> values) {
        words.insert(words.end(), values);
        return *this;
    }
    VifStreamBuilder& raw(const std::vector<uint32_t>& values) {
        words.insert(words.end(), values.begin(), values.end());
        return *this;
    }
    // Bytes (GIF packets, programs) whose length is a multiple of 4.
    VifStreamBuilder& data(const std::vector<uint8_t>& bytes) {
        const size_t at = words.size();
        words.resize(at + bytes.size() / 4);
        std::memcpy(words.data() + at, bytes.data(), bytes.size() / 4 * 4);
        return *this;
    }
    // NOPs until the next word starts a quadword (DIRECT data must).
    VifStreamBuilder& alignForData() {
        while ((words.size() + 1) % 4 != 0) {
            code(0);
        }
        return *this;
    }
    VifStreamBuilder& padToQuadword() {
        while (words.size() % 4 != 0) {
            code(0);
        }
        return *this;
    }
    uint32_t size() const { return static_cast<uint32_t>(words.size() * 4); }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(words.size() * 4);
        std::memcpy(out.data(), words.data(), out.size());
        return out;
    }
};

} // namespace nxr::test
