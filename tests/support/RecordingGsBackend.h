#pragma once

// A GSRasterBackend that records what the front end asks of it: the primitives drawn, the
// transfers started with the bytes sent to them, and every call in order (runs of transfer data
// count as one call, so packets cut differently record the same). It keeps an image of its own
// that copyVram hands over, and answers present and readDownload with what a test gives it.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "nxrRuntime/gs/GS.h"

namespace nxr::test {

class RecordingGsBackend final : public GSRasterBackend {
public:
    std::vector<std::string> calls;
    std::vector<GSPrimitive> primitives;
    std::vector<GSTransferRegs> transfers;
    std::vector<uint8_t> transferData;
    std::vector<GSTex0> clutLoads;
    std::vector<GSContextRegs> clears;
    std::vector<GSDisplaySnapshot> snapshots;
    uint8_t* vram = nullptr;
    uint32_t vramBytes = 0;
    std::vector<uint8_t> image;    // what copyVram hands over (when empty: the attached VRAM)
    GSFrame frame;                 // what present returns
    std::vector<uint8_t> download; // what readDownload hands out
    bool atVblank = false;
    // Receives `calls` when the backend is destroyed, with "destroyed" at the end.
    std::vector<std::string>* callsAtEnd = nullptr;

    ~RecordingGsBackend() override {
        if (callsAtEnd) {
            *callsAtEnd = calls;
            callsAtEnd->push_back("destroyed");
        }
    }
    void attachVram(uint8_t* v, uint32_t bytes) override {
        vram = v;
        vramBytes = bytes;
        calls.push_back("attachVram");
    }
    void reset() override { calls.push_back("reset"); }
    void drawPrimitive(const GSPrimitive& prim) override {
        primitives.push_back(prim);
        calls.push_back("draw");
    }
    void loadClut(const GSTex0& tex0, const GSTexClut&) override {
        clutLoads.push_back(tex0);
        calls.push_back("loadClut");
    }
    void beginTransfer(const GSTransferRegs& regs) override {
        transfers.push_back(regs);
        calls.push_back("beginTransfer " + std::to_string(regs.xdir));
    }
    void writeTransferData(const uint8_t* data, uint32_t bytes) override {
        transferData.insert(transferData.end(), data, data + bytes);
        if (calls.empty() || calls.back() != "data") {
            calls.push_back("data");
        }
    }
    void flush() override { calls.push_back("flush"); }
    void invalidateCaches() override { calls.push_back("invalidateCaches"); }
    void sync(uint8_t reason) override { calls.push_back("sync " + std::to_string(reason)); }
    GSFrame present(const GSDisplaySnapshot& snapshot) override {
        snapshots.push_back(snapshot);
        calls.push_back("present");
        return frame;
    }
    bool clearRect(const GSContextRegs& context, uint32_t) override {
        clears.push_back(context);
        calls.push_back("clearRect");
        return true;
    }
    uint32_t readDownload(uint8_t* dst, uint32_t bytes) override {
        const uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(download.size()));
        if (n != 0) {
            std::memcpy(dst, download.data(), n);
        }
        download.erase(download.begin(), download.begin() + n);
        return n;
    }
    uint32_t readPixel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    void writePixel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void copyVram(std::vector<uint8_t>& out) override {
        calls.push_back("copyVram");
        if (!image.empty()) {
            out = image;
        } else if (vram) {
            out.assign(vram, vram + vramBytes);
        } else {
            out.clear();
        }
    }
    GSTransferStatus transferStatus() override { return {}; }
    bool presentsAtVblank() override { return atVblank; }
};

} // namespace nxr::test
