/*
 * Moves one quadword per call between guest memory and the IPU channels, keeping progress in the
 * channel registers and, for chains, in ipuInputChain. The pull side reads at MADR and, once QWC
 * is spent in chain mode, follows tags from TADR until one brings data; the push side writes at
 * MADR and has no chain handling. Both answer false when nothing was moved and complete the
 * channel together with its last quadword.
 */
#include <cstring>

#include "nxrRuntime/dma/DirectDmaAddress.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/DmaTag.h"
#include "nxrRuntime/memory/DmaRegisters.h"

namespace nxr {

namespace {

constexpr uint32_t kIpuFromBase = kDmaChannelBases[kDmaIpuFrom];
constexpr uint32_t kIpuToBase = kDmaChannelBases[kDmaIpuTo];

} // namespace

bool DmaController::ipuInputPull(uint8_t destination[16]) {
    const uint32_t chcr = stored(kIpuToBase + kDmaChcr);
    if (!(chcr & kChcrStr)) {
        return false;
    }
    uint32_t& qwc = reg(kIpuToBase + kDmaQwc);
    qwc &= 0xFFFF;
    uint32_t& madr = reg(kIpuToBase + kDmaMadr);
    const bool chain = chcrMode(chcr) == kDmaModeChain;
    const auto finish = [&] {
        ipuInputChain.reset();
        completeDmaChannel(kIpuToBase, kDmaIpuTo);
    };
    // Data already described by MADR and QWC goes out before any tag is read: a chain started with
    // QWC 2 reads its first tag on the third pull.
    if (qwc == 0 && chain) {
        // Tags without data lead to the next tag; a chain that loops on them gives up.
        uint32_t& tadr = reg(kIpuToBase + kDmaTadr);
        for (uint32_t tags = 0; qwc == 0 && !ipuInputChain.ended; ++tags) {
            const uint8_t* tagBytes = ipuQuadword(memory, tadr);
            if (!tagBytes || tags == kMaxChainTags) {
                finish();
                return false;
            }
            const DmaTag tag = DmaTag::read(tagBytes);
            qwc = tag.qwc();
            uint32_t& chcrWord = reg(kIpuToBase + kDmaChcr);
            chcrWord = (chcrWord & 0xFFFF) | (tag.tagBits() << kChcrTagShift);
            uint32_t depth = ipuInputChain.depth;
            // Return addresses and depth live in ipuInputChain because a chain spans many pulls.
            const DmaTagStep step =
                stepDmaTag(tag.id(), tadr, qwc, tag.directAddr() & ~0xFu, ipuInputChain.returnAddress, depth);
            ipuInputChain.depth = depth;
            madr = step.data;
            tadr = step.next;
            // Ending only sets a flag, since this tag's own data is still due: with a count of 3,
            // the third pull from here completes the channel.
            if (step.ends || (tag.irq() && (chcr & kChcrTie))) {
                ipuInputChain.ended = true;
            }
        }
    }
    if (qwc == 0) {
        finish();
        return false;
    }
    const uint8_t* source = ipuQuadword(memory, madr);
    if (!source) {
        finish();
        return false;
    }
    std::memcpy(destination, source, 16);
    madr += 16;
    --qwc;
    if (qwc == 0 && (!chain || ipuInputChain.ended)) {
        finish();
    }
    return true;
}

bool DmaController::ipuOutputPush(const uint8_t source[16]) {
    if (!(stored(kIpuFromBase + kDmaChcr) & kChcrStr)) {
        return false;
    }
    uint32_t& qwc = reg(kIpuFromBase + kDmaQwc);
    qwc &= 0xFFFF;
    uint32_t& madr = reg(kIpuFromBase + kDmaMadr);
    // A zero count or an address without memory completes the channel and the quadword is not
    // stored.
    uint8_t* destination = qwc != 0 ? ipuQuadword(memory, madr) : nullptr;
    if (!destination) {
        completeDmaChannel(kIpuFromBase, kDmaIpuFrom);
        return false;
    }
    std::memcpy(destination, source, 16);
    madr += 16;
    if (--qwc == 0) {
        completeDmaChannel(kIpuFromBase, kDmaIpuFrom);
    }
    return true;
}

} // namespace nxr
