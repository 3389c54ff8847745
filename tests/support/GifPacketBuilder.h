#pragma once

// Builds GIF packets byte by byte: tags with their NLOOP, EOP, PRE/PRIM, FLG and register list,
// then PACKED items, A+D writes, REGLIST words or IMAGE quadwords.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace nxr::test {

inline constexpr uint8_t kGifPacked = 0;
inline constexpr uint8_t kGifReglist = 1;
inline constexpr uint8_t kGifImage = 2;

struct GifTagOptions {
    bool eop = false;
    bool pre = false;
    uint16_t prim = 0;
};

// The 128-bit tag as its two words.
struct GifTagWords {
    uint64_t low;
    uint64_t high;
};

// NREG is the list's length (16 is written as 0).
inline GifTagWords gifTag(uint8_t flg, uint32_t nloop, std::initializer_list<uint8_t> regs,
                          GifTagOptions o = {}) {
    uint64_t high = 0;
    int i = 0;
    for (uint8_t r : regs) {
        high |= uint64_t{r & 0xFu} << (4 * i++);
    }
    const uint64_t nreg = regs.size() & 0xF;
    const uint64_t low = (nloop & 0x7FFFu) | (o.eop ? uint64_t{1} << 15 : 0) |
                         (o.pre ? uint64_t{1} << 46 : 0) | (uint64_t{o.prim & 0x7FFu} << 47) |
                         (uint64_t{flg & 3u} << 58) | (nreg << 60);
    return {low, high};
}

class GifPacketBuilder {
public:
    GifPacketBuilder& tag(uint8_t flg, uint32_t nloop, std::initializer_list<uint8_t> regs,
                          GifTagOptions o = {}) {
        const GifTagWords t = gifTag(flg, nloop, regs, o);
        return word(t.low).word(t.high);
    }
    GifPacketBuilder& packed(uint32_t nloop, std::initializer_list<uint8_t> regs, GifTagOptions o = {}) {
        return tag(kGifPacked, nloop, regs, o);
    }
    GifPacketBuilder& reglist(uint32_t nloop, std::initializer_list<uint8_t> regs, GifTagOptions o = {}) {
        return tag(kGifReglist, nloop, regs, o);
    }
    GifPacketBuilder& image(uint32_t nloop, GifTagOptions o = {}) { return tag(kGifImage, nloop, {}, o); }
    // One A+D tag followed by its writes.
    GifPacketBuilder& adTag(std::initializer_list<std::pair<uint8_t, uint64_t>> writes,
                            GifTagOptions o = {}) {
        packed(static_cast<uint32_t>(writes.size()), {0xE}, o);
        for (const auto& [reg, value] : writes) {
            ad(reg, value);
        }
        return *this;
    }
    // One PACKED item.
    GifPacketBuilder& item(uint64_t low, uint64_t high) { return word(low).word(high); }
    GifPacketBuilder& ad(uint8_t reg, uint64_t value) { return item(value, reg); }
    GifPacketBuilder& word(uint64_t value) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 8);
        std::memcpy(bytes_.data() + at, &value, 8);
        return *this;
    }
    GifPacketBuilder& raw(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    // `qwords` quadwords of image bytes, counting up from `seed`.
    GifPacketBuilder& imageData(uint32_t qwords, uint8_t seed = 0) {
        for (uint32_t i = 0; i < qwords * 16; ++i) {
            bytes_.push_back(static_cast<uint8_t>(seed + i * 7));
        }
        return *this;
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// XYZ2 / XYZF2 register values from pixel coordinates (12.4 fixed point).
inline uint64_t xyz(uint32_t x, uint32_t y, uint32_t z) {
    return uint64_t{(x * 16) & 0xFFFFu} | uint64_t{(y * 16) & 0xFFFFu} << 16 | uint64_t{z} << 32;
}

} // namespace nxr::test
