#pragma once

// The GS block's map. The Graphics Synthesizer receives GIF packets on three paths, keeps the
// general registers decoded in the structs below, assembles vertices into primitives and hands
// everything that touches pixels to a GSRasterBackend: drawing, image transfers, CLUT loads and
// the composed display picture. GSState (GSState.h) is the front end; GSCpuBackend the software
// backend. The privileged registers (PMODE, DISPFB, CSR, IMR, SIGLBLID ...) live in PS2Memory
// (memory/PS2Memory.h, GsPrivilegedRegisters); the front end reads the display group for a
// capture, writes DISPFBn/DISPLAYn/BGCOLOR through register numbers 0x59-0x5F, and sets CSR and
// SIGLBLID on SIGNAL, FINISH and LABEL.

#include <cstdint>
#include <vector>

namespace nxr {

// ---- Register numbers (the GS's own, widened by the five display numbers 0x59-0x5F) -----------

enum GsRegister : uint8_t {
    kGsPrim = 0x00,
    kGsRgbaq = 0x01,
    kGsSt = 0x02,
    kGsUv = 0x03,
    kGsXyzf2 = 0x04,
    kGsXyz2 = 0x05,
    kGsTex0_1 = 0x06,
    kGsTex0_2 = 0x07,
    kGsClamp1 = 0x08,
    kGsClamp2 = 0x09,
    kGsFog = 0x0A,
    kGsXyzf3 = 0x0C,
    kGsXyz3 = 0x0D,
    kGsTex1_1 = 0x14,
    kGsTex1_2 = 0x15,
    kGsTex2_1 = 0x16,
    kGsTex2_2 = 0x17,
    kGsXyOffset1 = 0x18,
    kGsXyOffset2 = 0x19,
    kGsPrmodeCont = 0x1A,
    kGsPrmode = 0x1B,
    kGsTexClut = 0x1C,
    kGsScanMsk = 0x22,
    kGsMipTbp1_1 = 0x34,
    kGsMipTbp1_2 = 0x35,
    kGsMipTbp2_1 = 0x36,
    kGsMipTbp2_2 = 0x37,
    kGsTexA = 0x3B,
    kGsFogCol = 0x3D,
    kGsTexFlush = 0x3F,
    kGsScissor1 = 0x40,
    kGsScissor2 = 0x41,
    kGsAlpha1 = 0x42,
    kGsAlpha2 = 0x43,
    kGsDimX = 0x44,
    kGsDthe = 0x45,
    kGsColClamp = 0x46,
    kGsTest1 = 0x47,
    kGsTest2 = 0x48,
    kGsPabe = 0x49,
    kGsFba1 = 0x4A,
    kGsFba2 = 0x4B,
    kGsFrame1 = 0x4C,
    kGsFrame2 = 0x4D,
    kGsZbuf1 = 0x4E,
    kGsZbuf2 = 0x4F,
    kGsBitBltBuf = 0x50,
    kGsTrxPos = 0x51,
    kGsTrxReg = 0x52,
    kGsTrxDir = 0x53,
    kGsHwReg = 0x54,
    kGsDispFb1 = 0x59,
    kGsDisplay1 = 0x5A,
    kGsDispFb2 = 0x5B,
    kGsDisplay2 = 0x5C,
    kGsBgColor = 0x5F,
    kGsSignal = 0x60,
    kGsFinish = 0x61,
    kGsLabel = 0x62,
};

// PACKED descriptors that are not plain register numbers.
inline constexpr uint8_t kGifPackedAd = 0xE;
inline constexpr uint8_t kGifPackedNop = 0xF;

// Privileged register bits the front end sets or reads.
inline constexpr uint64_t kGsCsrSignal = 1u << 0;
inline constexpr uint64_t kGsCsrFinish = 1u << 1;
inline constexpr uint64_t kGsImrSigMsk = 1u << 8;

// ---- Decoded general registers ----------------------------------------------------------------

// TEX0 (TEX2 rewrites the CLUT half: psm, cbp, cpsm, csm, csa, cld).
struct GSTex0 {
    uint32_t tbp0 = 0; // bits 0-13
    uint8_t tbw = 0;   // 14-19
    uint8_t psm = 0;   // 20-25
    uint8_t tw = 0;    // 26-29
    uint8_t th = 0;    // 30-33
    uint8_t tcc = 0;   // 34
    uint8_t tfx = 0;   // 35-36
    uint32_t cbp = 0;  // 37-50
    uint8_t cpsm = 0;  // 51-54
    uint8_t csm = 0;   // 55
    uint8_t csa = 0;   // 56-60
    uint8_t cld = 0;   // 61-63
    bool operator==(const GSTex0&) const = default;
};

// TEXCLUT.
struct GSTexClut {
    uint8_t cbw = 0;  // bits 0-5
    uint8_t cou = 0;  // 6-11
    uint16_t cov = 0; // 12-21
    bool operator==(const GSTexClut&) const = default;
};

// PRIM / PRMODE: the primitive type and its drawing attributes.
struct GSPrimAttributes {
    uint8_t type = 0; // bits 0-2 (PRMODE's is stored, never used)
    uint8_t iip = 0;  // 3: Gouraud
    uint8_t tme = 0;  // 4: texture mapping
    uint8_t fge = 0;  // 5: fogging
    uint8_t abe = 0;  // 6: alpha blending
    uint8_t aa1 = 0;  // 7: antialiasing
    uint8_t fst = 0;  // 8: UV (1) or STQ (0) coordinates
    uint8_t ctxt = 0; // 9: drawing context 2
    uint8_t fix = 0;  // 10: fragment value control
    bool operator==(const GSPrimAttributes&) const = default;
};

// One drawing context (FRAME, SCISSOR, TEX0, XYOFFSET, ZBUF, TEX1, MIPTBP1/2, CLAMP, ALPHA, TEST,
// FBA), default-constructed at its reset values. The leading four fields have the form of a
// GSSurfaceDesc.
struct GSContextRegs {
    uint32_t fbp = 0;   // FRAME 0-8
    uint32_t fbw = 10;  // FRAME 16-21
    uint8_t psm = 0;    // FRAME 24-29
    uint32_t fbmsk = 0; // FRAME 32-63
    uint16_t scissorX0 = 0;
    uint16_t scissorX1 = 639;
    uint16_t scissorY0 = 0;
    uint16_t scissorY1 = 447;
    GSTex0 tex0;
    uint16_t ofx = 0; // XYOFFSET 0-15 (12.4 fixed point)
    uint16_t ofy = 0; // XYOFFSET 32-47
    uint32_t zbp = 0; // ZBUF 0-8
    uint8_t zpsm = 0; // ZBUF 24-27 + 0x30 once written: the Z format's full PSM code
    uint8_t zmsk = 0; // ZBUF 32
    uint64_t tex1 = 0;
    uint64_t miptbp1 = 0;
    uint64_t miptbp2 = 0;
    uint64_t clamp = 0;
    uint64_t alpha = 0;
    uint64_t test = 0;
    uint64_t fba = 0;
    bool operator==(const GSContextRegs&) const = default;
};

// ---- Records that cross the backend interface --------------------------------------------------

// A local-memory surface: base (in the unit of its register), width in 64-pixel units, PSM, mask.
struct GSSurfaceDesc {
    uint32_t base = 0;
    uint32_t width = 0;
    uint8_t psm = 0;
    uint32_t mask = 0;
    bool operator==(const GSSurfaceDesc&) const = default;
};

struct GSVertex {
    float x = 0.0f; // 12.4 register fields / 16, XYOFFSET not yet subtracted
    float y = 0.0f;
    double z = 0.0; // the exact integer Z: 24 bits from XYZF, 32 from XYZ
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
    float q = 1.0f;
    float s = 0.0f;
    float t = 0.0f;
    uint16_t u = 0; // 14 bits
    uint16_t v = 0;
    uint8_t fog = 0;
    bool operator==(const GSVertex&) const = default;
};

// One drawn primitive with every register it depends on.
struct GSPrimitive {
    GSVertex vertices[3]; // kick order; those beyond vertexCount are cleared
    uint8_t vertexCount = 0;
    GSContextRegs context;
    GSPrimAttributes attributes;
    uint8_t ta0 = 0;
    uint8_t aem = 0;
    uint8_t ta1 = 0;
    GSTexClut texClut;
    uint8_t pabe = 0;
    uint64_t scanmsk = 0;
    uint64_t dimx = 0;
    uint64_t dthe = 0;
    uint64_t colclamp = 0;
    uint8_t fogColR = 0;
    uint8_t fogColG = 0;
    uint8_t fogColB = 0;
    uint16_t texWidth = 0;  // 1 << min(TW, 10)
    uint16_t texHeight = 0; // 1 << min(TH, 10)
    uint8_t linearFilter = 0;
    bool operator==(const GSPrimitive&) const = default;
};

// BITBLTBUF, TRXPOS, TRXREG and TRXDIR decoded.
struct GSTransferRegs {
    uint32_t sbp = 0;
    uint8_t sbw = 0;
    uint8_t spsm = 0;
    uint32_t dbp = 0;
    uint8_t dbw = 0;
    uint8_t dpsm = 0;
    uint16_t ssax = 0;
    uint16_t ssay = 0;
    uint16_t dsax = 0;
    uint16_t dsay = 0;
    uint8_t dir = 0; // bit 0 rows bottom to top, bit 1 columns right to left
    uint16_t rrw = 0;
    uint16_t rrh = 0;
    uint32_t xdir = 3; // 0 host to local, 1 local to host, 2 local to local, 3 none
    bool operator==(const GSTransferRegs&) const = default;
};

// Progress of the open transfer.
struct GSTransferStatus {
    uint32_t x = 0; // next destination pixel of an upload
    uint32_t y = 0;
    uint32_t total = 0;   // pixels in the transfer
    uint32_t done = 0;    // pixels transferred
    uint32_t state = 3;   // the active direction 0, 1 or 2; 3 idle or finished
    uint64_t pending = 0; // download bytes not yet read
    bool operator==(const GSTransferStatus&) const = default;
};

// What a capture hands the backend: the display group of the privileged registers, both
// contexts' frame buffers, and the last full-screen texture copy onto a frame buffer.
struct GSDisplaySnapshot {
    uint64_t pmode = 0;
    uint64_t smode2 = 0;
    uint64_t dispfb1 = 0;
    uint64_t display1 = 0;
    uint64_t dispfb2 = 0;
    uint64_t display2 = 0;
    uint64_t bgcolor = 0;
    uint64_t vblankCount = 0;
    GSSurfaceDesc frame1;
    GSSurfaceDesc frame2;
    GSSurfaceDesc displaySource; // texture base, width, format, mask 0
    uint32_t displaySourceFbp = 0;
    uint8_t displaySourceValid = 0;
};

inline constexpr uint32_t kGsFrameStride = 640; // pixels from one row of a GSFrame to the next

// The displayed picture: RGBA8 rows kGsFrameStride pixels apart on the CPU, or a GPU texture.
struct GSFrame {
    std::vector<uint32_t> pixels;
    uint32_t width = 0; // at most kGsFrameStride
    uint32_t height = 0;
    uint32_t displayBase = 0; // frame base of the display circuit that was read
    uint32_t sourceBase = 0;  // base the pixels came from
    uint8_t sourceOverride = 0;
    uint32_t textureId = 0; // 0 for a CPU picture

    bool valid() const { return (!pixels.empty() || textureId != 0) && width != 0 && height != 0; }
};

// Why sync is called.
enum GsSyncReason : uint8_t {
    kGsSyncFinish = 0,
    kGsSyncCapture = 2,
    kGsSyncReset = 4,
};

// ---- The backend interface ---------------------------------------------------------------------

// Everything that touches pixels. GSState calls it in the order the GS received registers and
// transfers; flush precedes sync, and sync(kGsSyncCapture) precedes present. Drawing, transfer,
// clearRect, readDownload and reset calls come with GSState's state lock held; a capture's flush,
// sync and present and presentsAtVblank come with its backend lock held.
class GSRasterBackend {
public:
    // Releases what the backend owns, never the VRAM.
    virtual ~GSRasterBackend() = default;
    // The local memory (PS2Memory's, 4 MiB) from now on; it holds the current image.
    virtual void attachVram(uint8_t* vram, uint32_t bytes) = 0;
    // Back to the state right after attachVram: no open transfer, no cached decodes. VRAM stays.
    virtual void reset() = 0;
    // Draws one primitive (a queued draw must be visible after flush).
    virtual void drawPrimitive(const GSPrimitive& prim) = 0;
    // The CLUT load that tex0.cld asks for.
    virtual void loadClut(const GSTex0& tex0, const GSTexClut& texClut) = 0;
    // Starts the transfer xdir names; local to host prepares what readDownload returns.
    virtual void beginTransfer(const GSTransferRegs& regs) = 0;
    // Continues the open host-to-local transfer; pieces of any size, 0 bytes included.
    virtual void writeTransferData(const uint8_t* data, uint32_t bytes) = 0;
    // Completes every queued draw and transfer.
    virtual void flush() = 0;
    // Drops cached texture and CLUT decodes (TEXFLUSH).
    virtual void invalidateCaches() = 0;
    // Brings VRAM up to date with everything drawn.
    virtual void sync(uint8_t reason) = 0;
    // Composes the displayed picture.
    virtual GSFrame present(const GSDisplaySnapshot& snapshot) = 0;
    // Fills the context's frame buffer inside its scissor; true when done.
    virtual bool clearRect(const GSContextRegs& context, uint32_t rgba) = 0;
    // Copies up to `bytes` of the pending local-to-host data; the bytes copied.
    virtual uint32_t readDownload(uint8_t* dst, uint32_t bytes) = 0;
    virtual uint32_t readPixel(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y) = 0;
    virtual void writePixel(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y,
                            uint32_t value) = 0;
    // The backend's complete VRAM image (called on a backend about to be replaced).
    virtual void copyVram(std::vector<uint8_t>& out) = 0;
    virtual GSTransferStatus transferStatus() = 0;
    // True when the picture is captured at every vertical blank rather than when the window asks.
    virtual bool presentsAtVblank() { return false; }
};

} // namespace nxr
