#pragma once

// What VIF0 and VIF1 keep between stores to their FIFO. The FIFO is one stream, but each 16-byte
// store reaches the command processor as a run of its own: a code whose operands run past the
// store's end (an MPG's program, an UNPACK's data, STMASK's, STROW's or STCOL's words) waits here,
// from its code word on, for the stores that bring the rest, and runs once it is whole. CODE and NUM
// show it meanwhile; a VIF1 reset, which clears CODE, drops it. DMA transfers hold nothing.

#include <cstdint>
#include <vector>

namespace nxr {

struct VifRegisters;

class VifFifoStream {
public:
    // Runs the processor's processCodes over the held code followed by the store.
    template <typename Processor>
    void store(const VifRegisters& regs, const uint8_t* data, uint32_t bytes, Processor& processor) {
        startRun(regs, data, bytes);
        storeRunning = true;
        processor.processCodes(run.data(), static_cast<uint32_t>(run.size()));
        storeRunning = false;
    }

    // Inside a store: when the code at `pos` runs past the end of the run (`codeLength()` answers
    // its bytes with its operands), keeps it with the bytes it has, shows it in CODE and NUM and
    // answers true.
    template <typename CodeLength>
    bool holdIfCut(VifRegisters& regs, const uint8_t* data, uint32_t bytes, uint32_t pos,
                   CodeLength&& codeLength) {
        if (!storeRunning || pos + codeLength() <= bytes) {
            return false;
        }
        hold(regs, data, bytes, pos);
        return true;
    }

private:
    void startRun(const VifRegisters& regs, const uint8_t* data, uint32_t bytes);
    void hold(VifRegisters& regs, const uint8_t* data, uint32_t bytes, uint32_t pos);

    std::vector<uint8_t> held;
    std::vector<uint8_t> run;
    bool storeRunning = false;
};

// Bytes `code` takes with its operands, given the data bytes it has when it is an UNPACK. DIRECT
// counts its word only: its data goes on by itself.
uint64_t vifCodeLength(uint32_t code, uint32_t unpackDataBytes);

} // namespace nxr
