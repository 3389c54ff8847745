// GIF packets: the tag loop over PACKED, REGLIST and IMAGE data, the PACKED-only entry of the DMA
// layer with its validation walk, and the image-upload shortcut.

#include <cstdio>
#include <cstring>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/gs/GSState.h"

namespace nxr {

namespace {

// Copies through memcpy because p may have any alignment.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The fields of a GIF tag's low word, and its register list.
struct GifTag {
    uint64_t low;
    uint64_t regs;
    uint32_t nloop() const { return static_cast<uint32_t>(low & 0x7FFF); }
    bool pre() const { return (low >> 46) & 1; }
    uint64_t prim() const { return (low >> 47) & 0x7FF; }
    uint32_t flg() const { return static_cast<uint32_t>(low >> 58) & 3; }
    // The field has four bits, and 0 stands for 16 registers.
    uint32_t nreg() const {
        const uint32_t n = static_cast<uint32_t>(low >> 60);
        return n ? n : 16;
    }
    // The lowest nibble is the first register: regs 0x51 gives out[0] = 1 and out[1] = 5. All 16
    // entries are filled, whatever nreg() says.
    void unpackRegs(uint8_t (&out)[16]) const {
        for (int i = 0; i < 16; ++i) {
            out[i] = static_cast<uint8_t>((regs >> (4 * i)) & 0xF);
        }
    }
};

// Reads 16 bytes without a check; callers make sure that they are there.
GifTag tagAt(const uint8_t* p) {
    return {load64(p), load64(p + 8)};
}

constexpr uint32_t kFlgPacked = 0;
constexpr uint32_t kFlgReglist = 1;

} // namespace

void GSState::startTag(uint64_t tagLow) {
    regs_.q = 1.0f;
    const GifTag tag{tagLow, 0};
    if (tag.pre()) {
        // Going through the PRIM write also empties the vertex queue, so such a tag begins a fresh
        // primitive.
        applyRegisterWrite(kGsPrim, tag.prim());
    }
}

// The hook and the packet counter come before the checks, so null and short packets are counted
// too.
void GSState::processGifPacket(const uint8_t* data, uint32_t bytes) {
    if (GsAccessHook) {
        GsAccessHook();
    }
    ThreadTimeScope time(kBucketGs);
    RuntimeCounters[kCounterGifPackets].fetch_add(1, std::memory_order_relaxed);
    if (data && bytes >= 16) {
        dumpGifPacket(data, bytes, vblankCount());
    }
    // Held for the whole packet, so that register writes from another thread cannot fall between
    // its tags.
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (!data || bytes < 16 || !backend_) {
        return;
    }
    if (GsTextureObserver* observer = nativeTextureObserver()) {
        observer->observeGifPacket(data, bytes);
    }
    if (tryImageUploadShortcut(data, bytes)) {
        return;
    }
    runTagLoop(data, bytes);
}

// Four A+D writes of BITBLTBUF, TRXPOS, TRXREG and a host-to-local TRXDIR, then one IMAGE tag
// that carries exactly the rest of the buffer: the whole image goes to the backend in one piece.
bool GSState::tryImageUploadShortcut(const uint8_t* data, uint32_t bytes) {
    // 96 bytes are the first tag, its four 16-byte items and the IMAGE tag.
    if (bytes < 96) {
        return false;
    }
    const GifTag first = tagAt(data);
    if (first.nloop() != 4 || first.flg() != kFlgPacked || (first.low >> 60) != 1 ||
        (first.regs & 0xF) != kGifPackedAd) {
        return false;
    }
    for (uint8_t i = 0; i < 4; ++i) {
        // The address byte of item i is the first byte of its upper half: item 0 starts at 16, so
        // its address is at 24. The four registers must come in ascending order from BITBLTBUF.
        if (data[24 + 16 * i] != kGsBitBltBuf + i) {
            return false;
        }
    }
    const uint64_t trxreg = load64(data + 48);
    const uint64_t trxdir = load64(data + 64);
    // Other directions and empty rectangles are left to the tag loop.
    if ((trxdir & 3) != 0 || (trxreg & 0xFFF) == 0 || ((trxreg >> 32) & 0xFFF) == 0) {
        return false;
    }
    const GifTag image = tagAt(data + 80);
    // The size must match exactly: an NLOOP of 10 needs 96 + 160 = 256 bytes. Anything after the
    // image would be lost here, so such packets go to the tag loop.
    if (((image.low >> 58) & 3) != 2 || image.nloop() == 0 || bytes != uint64_t{image.nloop()} * 16 + 96) {
        return false;
    }
    uploadImageBody(load64(data + 16), load64(data + 32), trxreg, trxdir, data + 96, image.nloop() * 16);
    return true;
}

// A packet cut off in the middle keeps the register writes made up to that point.
void GSState::runTagLoop(const uint8_t* data, uint32_t bytes) {
    uint8_t regList[16];
    uint32_t p = 0;
    while (p + 16 <= bytes) {
        const uint32_t t = p;
        const GifTag tag = tagAt(data + p);
        p += 16;
        startTag(tag.low);
        const uint32_t nloop = tag.nloop();
        const uint32_t nreg = tag.nreg();
        switch (tag.flg()) {
            case kFlgPacked:
                tag.unpackRegs(regList);
                for (uint32_t loop = 0; loop < nloop; ++loop) {
                    for (uint32_t i = 0; i < nreg; ++i) {
                        // The subtraction cannot wrap: p starts at most at bytes, and each step of
                        // 16 follows this check.
                        if (bytes - p < 16) {
                            return;
                        }
                        writePackedRegister(regList[i], load64(data + p), load64(data + p + 8));
                        p += 16;
                    }
                }
                break;
            case kFlgReglist:
                tag.unpackRegs(regList);
                for (uint32_t loop = 0; loop < nloop; ++loop) {
                    for (uint32_t i = 0; i < nreg; ++i) {
                        if (bytes - p < 8) {
                            return;
                        }
                        applyRegisterWrite(regList[i], load64(data + p));
                        p += 8;
                    }
                }
                // REGLIST data is padded to 16 bytes: NLOOP 3 with NREG 3 is 9 words, or 72 bytes,
                // and 8 of padding. If p passes the end here, the loop condition stops the walk.
                if ((nloop * nreg) & 1) {
                    p += 8;
                }
                break;
            default: {
                uint32_t run = nloop * 16;
                // An image cut short is passed on as far as it goes, and p then lands on the end
                // of the packet.
                if (uint64_t{t} + 16 + run > bytes) {
                    run = bytes - p;
                }
                writeImageData(data + p, run);
                p = t + 16 + run;
                break;
            }
        }
    }
}

// Walks all tags before the first register write, so a packet rejected by the walk leaves the
// registers as they were.
bool GSState::processPackedGifPacket(const uint8_t* data, uint32_t bytes) {
    if (GsAccessHook) {
        GsAccessHook();
    }
    ThreadTimeScope time(kBucketGs);
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (!data || bytes < 16 || !backend_) {
        return false;
    }
    if (GsTextureObserver* observer = nativeTextureObserver()) {
        observer->observeGifPacket(data, bytes);
    }
    dumpGifPacket(data, bytes, vblankCount());
    uint64_t p = 0;
    uint64_t end = 0;
    for (;;) {
        const GifTag tag = tagAt(data + p);
        if (tag.flg() != kFlgPacked) {
            return false;
        }
        const uint64_t body = uint64_t{tag.nloop()} * tag.nreg() * 16;
        // bytes - p - 16 cannot wrap: the entry check covers the first tag, and the test at the
        // end of each round covers the next.
        if (bytes - p - 16 < body) {
            return false;
        }
        end = p + 16 + body;
        // Less than a tag remains. The packet is accepted only if nothing at all remains.
        if (bytes - end < 16) {
            break;
        }
        p = end;
    }
    if (end != bytes) {
        return false;
    }
    return processPackedTags(data, bytes);
}

// Expects the state lock to be held and the packet to have passed the walk in
// processPackedGifPacket.
bool GSState::processPackedTags(const uint8_t* data, uint32_t bytes) {
    uint8_t regList[16];
    uint32_t p = 0;
    while (p + 16 <= bytes) {
        const GifTag tag = tagAt(data + p);
        p += 16;
        startTag(tag.low);
        tag.unpackRegs(regList);
        const uint32_t nloop = tag.nloop();
        const uint32_t nreg = tag.nreg();
        for (uint32_t loop = 0; loop < nloop; ++loop) {
            for (uint32_t i = 0; i < nreg; ++i) {
                if (bytes - p < 16) {
                    return false;
                }
                writePackedRegister(regList[i], load64(data + p), load64(data + p + 8));
                p += 16;
            }
        }
    }
    return p == bytes;
}

// Entry for an upload that comes without a GIF packet. The observer hears of host-to-local uploads
// even when there is no backend, but the registers change only when there is one.
void GSState::uploadImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                          const uint8_t* data, uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (!data || bytes == 0) {
        return;
    }
    if ((trxdir & 3) == 0) {
        if (GsTextureObserver* observer = nativeTextureObserver()) {
            observer->recordUpload(bitbltbuf, trxpos, trxreg, data, bytes);
        }
    }
    if (backend_) {
        uploadImageBody(bitbltbuf, trxpos, trxreg, trxdir, data, bytes);
    }
}

// TRXDIR must be written last, since its write starts the transfer from the values of the other
// three, and the data can only follow that start. Callers hold the state lock.
void GSState::uploadImageBody(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                              const uint8_t* data, uint32_t bytes) {
    applyRegisterWrite(kGsBitBltBuf, bitbltbuf);
    applyRegisterWrite(kGsTrxPos, trxpos);
    applyRegisterWrite(kGsTrxReg, trxreg);
    applyRegisterWrite(kGsTrxDir, trxdir);
    writeImageData(data, bytes);
}

void GSState::writeImageData(const uint8_t* data, uint32_t bytes) {
    dumpImageDataOnce(data, bytes);
    if (backend_) {
        backend_->writeTransferData(data, bytes);
    }
}

} // namespace nxr
