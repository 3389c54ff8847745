// The GS register file: every general register write, whichever way it arrives (PACKED items,
// REGLIST words, A+D, the SDK's direct writes), and the privileged side effects of SIGNAL, FINISH
// and LABEL.

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/gs/GSState.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

// Count must stay below 64, as a shift by the full width is undefined. bits(0x1234, 4, 8) is 0x23.
constexpr uint64_t bits(uint64_t value, unsigned first, unsigned count) {
    return (value >> first) & ((uint64_t{1} << count) - 1);
}

// Uses the low 32 bits only; for a float in the upper half, callers shift the value down first.
float floatFromBits(uint64_t value) {
    return std::bit_cast<float>(static_cast<uint32_t>(value));
}

// Q of 0 (either sign) would divide by zero in STQ mapping; the GS reads it as 1. A NaN stays.
float nonZeroQ(float q) {
    return q == 0.0f ? 1.0f : q;
}

// PRIM and PRMODE share this layout, but callers replace a type decoded from PRMODE with the one
// of PRIM. 0x5B gives type 3 with iip, tme and abe set.
GSPrimAttributes decodeAttributes(uint64_t value) {
    GSPrimAttributes a;
    a.type = static_cast<uint8_t>(bits(value, 0, 3));
    a.iip = static_cast<uint8_t>(bits(value, 3, 1));
    a.tme = static_cast<uint8_t>(bits(value, 4, 1));
    a.fge = static_cast<uint8_t>(bits(value, 5, 1));
    a.abe = static_cast<uint8_t>(bits(value, 6, 1));
    a.aa1 = static_cast<uint8_t>(bits(value, 7, 1));
    a.fst = static_cast<uint8_t>(bits(value, 8, 1));
    a.ctxt = static_cast<uint8_t>(bits(value, 9, 1));
    a.fix = static_cast<uint8_t>(bits(value, 10, 1));
    return a;
}

// The CLUT half of TEX0, which TEX2 also writes.
void decodeClutFields(GSTex0& tex, uint64_t value) {
    tex.psm = static_cast<uint8_t>(bits(value, 20, 6));
    tex.cbp = static_cast<uint32_t>(bits(value, 37, 14));
    tex.cpsm = static_cast<uint8_t>(bits(value, 51, 4));
    tex.csm = static_cast<uint8_t>(bits(value, 55, 1));
    tex.csa = static_cast<uint8_t>(bits(value, 56, 5));
    tex.cld = static_cast<uint8_t>(bits(value, 61, 3));
}

// The texture base, width, size and function fields are set only here, so a TEX2 write leaves them
// alone.
void decodeTex0(GSTex0& tex, uint64_t value) {
    tex.tbp0 = static_cast<uint32_t>(bits(value, 0, 14));
    tex.tbw = static_cast<uint8_t>(bits(value, 14, 6));
    tex.tw = static_cast<uint8_t>(bits(value, 26, 4));
    tex.th = static_cast<uint8_t>(bits(value, 30, 4));
    tex.tcc = static_cast<uint8_t>(bits(value, 34, 1));
    tex.tfx = static_cast<uint8_t>(bits(value, 35, 2));
    decodeClutFields(tex, value);
}

// TEST as stored, after the diagnostic switches: Z test forced to ALWAYS, alpha test off.
uint64_t rewriteTest(uint64_t value) {
    static const bool zAlways = envFlag("NXR_GS_ZALWAYS");
    static const bool noAlphaTest = envFlag("NXR_GS_NOATEST");
    // Bit 16 enables the Z test and bits 17 and 18 hold its method, where 1 is ALWAYS. 0x50000
    // (enabled, GEQUAL) becomes 0x30000; a disabled test is left alone.
    if (zAlways && (value & (uint64_t{1} << 16))) {
        value = (value & ~(uint64_t{3} << 17)) | (uint64_t{1} << 17);
    }
    if (noAlphaTest) {
        value &= ~uint64_t{1};
    }
    return value;
}

// Prints the first 50 writes that reach the FOG register's own case. Fog set by a PACKED item or
// along with a vertex does not pass here.
void logFogWrite(uint8_t fog) {
    static const bool on = envFlag("NXR_GS_FOG_LOG");
    static std::atomic<uint32_t> printed{0};
    if (on && printed.fetch_add(1, std::memory_order_relaxed) < 50) {
        std::fprintf(stderr, "[gs fog] FOG = %u\n", fog);
    }
}

// (old with the mask's bits cleared) | (id & mask), on one 32-bit half.
uint64_t maskedHalf(uint64_t old, uint64_t value) {
    // Old 0x11223344 with id 0xAABBCCDD and mask 0x0000FFFF gives 0x1122CCDD.
    const uint64_t id = value & 0xFFFFFFFFu;
    const uint64_t mask = value >> 32;
    return (old & ~mask) | (id & mask);
}

} // namespace

// Locked entry for a single write. Code that already holds the lock for a whole packet calls
// applyRegisterWrite directly.
void GSState::writeRegister(uint8_t reg, uint64_t value) {
    if (GsAccessHook) {
        GsAccessHook();
    }
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    applyRegisterWrite(reg, value);
}

// Expects the state lock to be held. Most cases only store decoded fields, while vertex, CLUT,
// transfer and signal registers act at once on what was stored before, so the order of writes
// matters.
void GSState::applyRegisterWrite(uint8_t reg, uint64_t value) {
    GSRegisterFile& r = regs_;
    // The _1 form of a context register has the even number, except for TEST.
    GSContextRegs& ctx = r.context[reg & 1];
    switch (reg) {
        case kGsPrim:
            r.prim = decodeAttributes(value);
            // With AC set, all drawing attributes come from PRIM. With AC clear they stay those of
            // PRMODE, and PRIM supplies only the type.
            if (r.ac) {
                r.active = r.prim;
            } else {
                r.active.type = r.prim.type;
            }
            // Drops the vertices collected so far, so none of them ends up in a primitive of the
            // new type.
            queue_.count = 0;
            break;
        case kGsRgbaq:
            r.r = static_cast<uint8_t>(bits(value, 0, 8));
            r.g = static_cast<uint8_t>(bits(value, 8, 8));
            r.b = static_cast<uint8_t>(bits(value, 16, 8));
            r.a = static_cast<uint8_t>(bits(value, 24, 8));
            r.q = nonZeroQ(floatFromBits(value >> 32));
            break;
        case kGsSt:
            r.s = floatFromBits(value);
            r.t = floatFromBits(value >> 32);
            break;
        case kGsUv:
            // Kept as raw bits, without the division by 16 that vertex positions get.
            r.u = static_cast<uint16_t>(bits(value, 0, 14));
            r.v = static_cast<uint16_t>(bits(value, 16, 14));
            break;
        case kGsXyzf2:
        case kGsXyzf3: {
            const uint8_t fog = static_cast<uint8_t>(value >> 56);
            // Stays in the register, so a following XYZ2 or XYZ3 vertex, which carries no fog,
            // uses this value.
            r.fog = fog;
            // X and Y have four fraction bits: 0x8008 becomes 2048.5. The last argument is true
            // only for XYZF2, as XYZF3 adds a vertex without drawing.
            pushVertex(static_cast<float>(bits(value, 0, 16)) / 16.0f,
                       static_cast<float>(bits(value, 16, 16)) / 16.0f,
                       static_cast<double>(bits(value, 32, 24)), fog, reg == kGsXyzf2);
            break;
        }
        case kGsXyz2:
        case kGsXyz3:
            // Here Z has the full 32 bits, which a double holds exactly and a float would not.
            pushVertex(static_cast<float>(bits(value, 0, 16)) / 16.0f,
                       static_cast<float>(bits(value, 16, 16)) / 16.0f, static_cast<double>(value >> 32),
                       r.fog, reg == kGsXyz2);
            break;
        case kGsTex0_1:
        case kGsTex0_2: {
            // Indexed by the distance from the _1 form, which gives the same context as ctx does
            // for TEX0.
            GSContextRegs& c = r.context[reg - kGsTex0_1];
            decodeTex0(c.tex0, value);
            // Called at every TEX0 write, whatever CLD holds; CLD goes along in c.tex0. TEXCLUT
            // must have been written before, since its current value is passed here.
            if (backend_) {
                backend_->loadClut(c.tex0, r.texClut);
            }
            break;
        }
        case kGsClamp1:
        case kGsClamp2:
            r.context[reg - kGsClamp1].clamp = value;
            break;
        case kGsFog:
            r.fog = static_cast<uint8_t>(value >> 56);
            logFogWrite(r.fog);
            break;
        case kGsTex1_1:
        case kGsTex1_2:
            ctx.tex1 = value;
            break;
        case kGsTex2_1:
        case kGsTex2_2:
            // Replaces only the pixel format and the CLUT fields; the texture's base and size stay
            // from the last TEX0 write.
            decodeClutFields(ctx.tex0, value);
            if (backend_) {
                backend_->loadClut(ctx.tex0, r.texClut);
            }
            break;
        case kGsXyOffset1:
        case kGsXyOffset2:
            ctx.ofx = static_cast<uint16_t>(bits(value, 0, 16));
            ctx.ofy = static_cast<uint16_t>(bits(value, 32, 16));
            break;
        case kGsPrmodeCont:
            r.ac = static_cast<uint8_t>(value & 1);
            // Takes effect at once: clearing AC brings in the attributes of the last PRMODE write,
            // setting it brings back those of PRIM. The type is that of PRIM either way.
            r.active = r.ac ? r.prim : r.prmode;
            r.active.type = r.prim.type;
            break;
        case kGsPrmode:
            r.prmode = decodeAttributes(value);
            // While AC is set, the value is only kept, and comes into use when PRMODECONT clears
            // AC.
            if (!r.ac) {
                r.active = r.prmode;
                r.active.type = r.prim.type;
            }
            break;
        case kGsTexClut:
            // Only stored; it has no effect on a CLUT until the next TEX0 or TEX2 write hands it
            // to the backend.
            r.texClut.cbw = static_cast<uint8_t>(bits(value, 0, 6));
            r.texClut.cou = static_cast<uint8_t>(bits(value, 6, 6));
            r.texClut.cov = static_cast<uint16_t>(bits(value, 12, 10));
            break;
        case kGsScanMsk:
            r.scanmsk = value;
            break;
        case kGsMipTbp1_1:
        case kGsMipTbp1_2:
            ctx.miptbp1 = value;
            break;
        case kGsMipTbp2_1:
        case kGsMipTbp2_2:
            ctx.miptbp2 = value;
            break;
        case kGsTexA:
            r.ta0 = static_cast<uint8_t>(bits(value, 0, 8));
            r.aem = static_cast<uint8_t>(bits(value, 15, 1));
            r.ta1 = static_cast<uint8_t>(bits(value, 32, 8));
            break;
        case kGsFogCol:
            r.fogColR = static_cast<uint8_t>(bits(value, 0, 8));
            r.fogColG = static_cast<uint8_t>(bits(value, 8, 8));
            r.fogColB = static_cast<uint8_t>(bits(value, 16, 8));
            break;
        case kGsTexFlush:
            if (backend_) {
                backend_->invalidateCaches();
            }
            break;
        case kGsScissor1:
        case kGsScissor2:
            // The value holds X0, X1, Y0, Y1 in that order, 16 bits apart, so both X bounds come
            // before the Y bounds.
            ctx.scissorX0 = static_cast<uint16_t>(bits(value, 0, 11));
            ctx.scissorX1 = static_cast<uint16_t>(bits(value, 16, 11));
            ctx.scissorY0 = static_cast<uint16_t>(bits(value, 32, 11));
            ctx.scissorY1 = static_cast<uint16_t>(bits(value, 48, 11));
            break;
        case kGsAlpha1:
        case kGsAlpha2:
            ctx.alpha = value;
            break;
        case kGsDimX:
            r.dimx = value;
            break;
        case kGsDthe:
            r.dthe = value;
            break;
        case kGsColClamp:
            r.colclamp = value;
            break;
        case kGsTest1:
        case kGsTest2:
            // TEST_1 has an odd number, so ctx would be the other context here; the distance from
            // TEST_1 gives the right one.
            r.context[reg - kGsTest1].test = rewriteTest(value);
            break;
        case kGsPabe:
            r.pabe = static_cast<uint8_t>(value & 1);
            break;
        case kGsFba1:
        case kGsFba2:
            r.context[reg - kGsFba1].fba = value;
            break;
        case kGsFrame1:
        case kGsFrame2:
            // These fields must keep the order and types that GSSurfaceDesc has, because a
            // context's frame is also read as a surface.
            ctx.fbp = static_cast<uint32_t>(bits(value, 0, 9));
            ctx.fbw = static_cast<uint32_t>(bits(value, 16, 6));
            ctx.psm = static_cast<uint8_t>(bits(value, 24, 6));
            ctx.fbmsk = static_cast<uint32_t>(value >> 32);
            break;
        case kGsZbuf1:
        case kGsZbuf2:
            ctx.zbp = static_cast<uint32_t>(bits(value, 0, 9));
            // The register holds only the low four bits of the depth format; adding 0x30 gives the
            // full number, so a field of 2 becomes 0x32.
            ctx.zpsm = static_cast<uint8_t>(bits(value, 24, 4) + 0x30);
            ctx.zmsk = static_cast<uint8_t>(bits(value, 32, 1));
            break;
        // Only describes the transfer; nothing moves until TRXDIR is written.
        case kGsBitBltBuf: {
            GSTransferRegs& x = r.transfer;
            x.sbp = static_cast<uint32_t>(bits(value, 0, 14));
            x.sbw = static_cast<uint8_t>(bits(value, 16, 6));
            x.spsm = static_cast<uint8_t>(bits(value, 24, 6));
            x.dbp = static_cast<uint32_t>(bits(value, 32, 14));
            x.dbw = static_cast<uint8_t>(bits(value, 48, 6));
            x.dpsm = static_cast<uint8_t>(bits(value, 56, 6));
            break;
        }
        case kGsTrxPos: {
            GSTransferRegs& x = r.transfer;
            x.ssax = static_cast<uint16_t>(bits(value, 0, 11));
            x.ssay = static_cast<uint16_t>(bits(value, 16, 11));
            x.dsax = static_cast<uint16_t>(bits(value, 32, 11));
            x.dsay = static_cast<uint16_t>(bits(value, 48, 11));
            x.dir = static_cast<uint8_t>(bits(value, 59, 2));
            break;
        }
        case kGsTrxReg:
            r.transfer.rrw = static_cast<uint16_t>(bits(value, 0, 12));
            r.transfer.rrh = static_cast<uint16_t>(bits(value, 32, 12));
            break;
        case kGsTrxDir:
            // Must be stored before the two steps below, as both the log and the backend read the
            // direction from the transfer registers.
            r.transfer.xdir = static_cast<uint32_t>(bits(value, 0, 2));
            logTransferStart();
            if (backend_) {
                const GSTransferRegs start = r.transfer;
                backend_->beginTransfer(start);
            }
            break;
        case kGsHwReg:
            // Eight bytes of image data for the running transfer. They go straight to the backend
            // and not through writeImageData.
            if (backend_) {
                uint8_t bytes[8];
                std::memcpy(bytes, &value, 8);
                backend_->writeTransferData(bytes, 8);
            }
            break;
        case kGsDispFb1:
        case kGsDisplay1:
        case kGsDispFb2:
        case kGsDisplay2:
        case kGsBgColor:
            if (privileged_) {
                GsPrivilegedRegisters& p = *privileged_;
                // Indexed by the distance from DISPFB1. The two null entries stand for the
                // register numbers between DISPLAY2 and BGCOLOR, which no case label lets through;
                // a new label here needs a real entry.
                uint64_t* const target[] = {&p.dispfb1, &p.display1, &p.dispfb2, &p.display2,
                                            nullptr,    nullptr,     &p.bgcolor};
                *target[reg - kGsDispFb1] = value;
            }
            break;
        case kGsSignal:
            writeSignal(value);
            break;
        case kGsFinish:
            writeFinish();
            break;
        case kGsLabel:
            writeLabel(value);
            break;
        default:
            break;
    }
}

void GSState::writeSignal(uint64_t value) {
    if (!privileged_) {
        return;
    }
    GsPrivilegedRegisters& p = *privileged_;
    // SIGNAL owns the low half of siglblid, and the label in the upper half is kept.
    p.siglblid = (p.siglblid & 0xFFFFFFFF00000000ull) | maskedHalf(p.siglblid & 0xFFFFFFFFu, value);
    // Set before the hook runs, so that the hook finds the signal already pending. A masked signal
    // sets the bit too and only skips the hook.
    p.csr.fetch_or(kGsCsrSignal);
    if ((p.imr & kGsImrSigMsk) == 0 && GsSignalHook) {
        RuntimeCounters[kCounterGsSignalsServed].fetch_add(1, std::memory_order_relaxed);
        // Runs with the state lock held. The lock is recursive, so the hook may write GS registers
        // on this thread, but it must not wait for another thread that needs the lock.
        GsSignalHook();
    }
}

void GSState::writeFinish() {
    if (!privileged_) {
        return;
    }
    RuntimeCounters[kCounterGsFinish].fetch_add(1, std::memory_order_relaxed);
    // Flush and sync come before the FINISH bit, because a program that sees the bit takes the
    // earlier drawing as done.
    if (backend_) {
        backend_->flush();
        backend_->sync(kGsSyncFinish);
    }
    privileged_->csr.fetch_or(kGsCsrFinish);
}

void GSState::writeLabel(uint64_t value) {
    if (!privileged_) {
        return;
    }
    GsPrivilegedRegisters& p = *privileged_;
    // LABEL owns the upper half: it is shifted down, merged under the mask and shifted back, while
    // the signal id below is kept.
    p.siglblid = (p.siglblid & 0xFFFFFFFFu) | (maskedHalf(p.siglblid >> 32, value) << 32);
}

// PACKED items spread their fields over 128 bits. Those with a layout of their own are decoded
// here, and the others are passed to applyRegisterWrite. Expects the state lock to be held.
void GSState::writePackedRegister(uint8_t descriptor, uint64_t low, uint64_t high) {
    GSRegisterFile& r = regs_;
    switch (descriptor) {
        case 0x0:
            applyRegisterWrite(kGsPrim, low & 0x7FF);
            break;
        case 0x1:
            // Each colour sits in the low byte of its own 32-bit word. The item has no Q, so r.q
            // keeps the value of the last ST item, or the 1.0 set at the start of the tag.
            r.r = static_cast<uint8_t>(bits(low, 0, 8));
            r.g = static_cast<uint8_t>(bits(low, 32, 8));
            r.b = static_cast<uint8_t>(bits(high, 0, 8));
            r.a = static_cast<uint8_t>(bits(high, 32, 8));
            break;
        case 0x2:
            r.s = floatFromBits(low);
            r.t = floatFromBits(low >> 32);
            // Unlike the ST register, the PACKED form carries Q as well, in its third word.
            r.q = nonZeroQ(floatFromBits(high));
            break;
        case 0x3:
            r.u = static_cast<uint16_t>(bits(low, 0, 14));
            r.v = static_cast<uint16_t>(bits(low, 32, 14));
            break;
        case 0x4:
        case 0xC: {
            // Fog is at bits 100 to 107 of the item, which is bit 36 of the upper half; Z starts
            // at bit 4 there and has 24 bits.
            const uint8_t fog = static_cast<uint8_t>(bits(high, 36, 8));
            r.fog = fog;
            // Descriptor 0xC never draws. 0x4 draws unless its ADC bit, bit 47 of the upper half,
            // is set, and only 0x4 is counted.
            bool drawing = false;
            if (descriptor == 0x4) {
                const bool adc = bits(high, 47, 1) != 0;
                RuntimeCounters[adc ? kCounterXyzf2PackedAdc : kCounterXyzf2PackedKick].fetch_add(
                    1, std::memory_order_relaxed);
                drawing = !adc;
            }
            pushVertex(static_cast<float>(bits(low, 0, 16)) / 16.0f,
                       static_cast<float>(bits(low, 32, 16)) / 16.0f, static_cast<double>(bits(high, 4, 24)),
                       fog, drawing);
            break;
        }
        case 0x5:
        case 0xD:
            // Z keeps all 32 bits: a depth rounded to 24 significant bits would fail GEQUAL and
            // GREATER tests against depths written through A+D.
            pushVertex(static_cast<float>(bits(low, 0, 16)) / 16.0f,
                       static_cast<float>(bits(low, 32, 16)) / 16.0f, static_cast<double>(high & 0xFFFFFFFFu),
                       r.fog, descriptor == 0x5 && bits(high, 47, 1) == 0);
            break;
        // These descriptors equal the register numbers, and the low half has the register's own
        // layout, so it can be passed on unchanged.
        case 0x6:
        case 0x7:
        case 0x8:
        case 0x9:
        case 0xB:
            applyRegisterWrite(descriptor, low);
            break;
        case 0xA:
            // Cannot go through the FOG register's case, which expects the value in bits 56 to 63.
            r.fog = static_cast<uint8_t>(bits(high, 36, 8));
            break;
        case kGifPackedAd:
            // The item names its own target, so any register can be reached this way, including
            // TRXDIR and SIGNAL with their side effects.
            applyRegisterWrite(static_cast<uint8_t>(high & 0xFF), low);
            break;
        // Nothing is written, but the tag loops still step over the item's 16 bytes.
        default:
            break;
    }
}

} // namespace nxr
