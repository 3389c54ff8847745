// Build step of the lift tests: runs every synthetic microprogram from each of its entries in the
// interpreter with the census on, so that the census folder given as the argument holds their
// images and start addresses for nxr-vulifter.

#include <cstdio>
#include <cstring>
#include <memory>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/Vu1Census.h"
#include "nxrRuntime/vu/VuCore.h"
#include "tests/support/VuAssembler.h"
#include "tests/vu/LiftFixturePrograms.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vu_lift_fixture_census <census folder>\n");
        return 2;
    }
    nxr::armVu1Census(argv[1]);
    // One memory for all: the census knows an image by its memory's upload count and pointer.
    auto memory = std::make_unique<nxr::PS2Memory>();
    if (!memory->initialize(nxr::kRdramSize)) {
        return 1;
    }
    for (const nxr::test::LiftFixture& fixture : nxr::test::liftFixtures()) {
        std::memset(memory->vu1MicroMemory, 0, nxr::kVu1MemorySize);
        nxr::test::storeVuProgram(nxr::test::assembleVu(fixture.source), memory->vu1MicroMemory);
        memory->vu1MicroGeneration += 1;
        for (uint32_t entry : fixture.entries) {
            auto core = std::make_unique<nxr::VuCore>(1);
            nxr::test::storeLiftFixturePacket(memory->vu1DataMemory);
            core->execute(memory->vu1MicroMemory, nxr::kVu1MemorySize, memory->vu1DataMemory,
                          nxr::kVu1MemorySize, nullptr, memory.get(), entry, 0, 0, 1000000);
        }
    }
    nxr::writeVu1CensusManifest();
    // The census stays armed: the exit writer writes the same files once more.
    return 0;
}
