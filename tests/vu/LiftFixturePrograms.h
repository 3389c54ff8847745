#pragma once

// The synthetic VU1 microprograms the lifter is proven on: written with the tests' assembler, run
// under the census at build time so that nxr-vulifter lifts them from census images, and run again
// by the tests, lifted and interpreted side by side.

#include <cstdint>
#include <string>
#include <vector>

namespace nxr::test {

struct LiftFixture {
    const char* name;
    const char* source;
    std::vector<uint32_t> entries;
    bool racesXgkick = false; // stores into a packet its XGKICK is still sending
    // Kicks whatever VI1 points at: from random states mostly an oversized packet, whose staging
    // fault stops the interpreter but not the lifted program.
    bool kicksAnyPacket = false;
};

const std::vector<LiftFixture>& liftFixtures();
const LiftFixture& liftFixture(const std::string& name);

// The GIF packet the kicking programs send, at this data-memory address.
inline constexpr uint32_t kLiftFixturePacketAddress = 0x3000;
inline constexpr uint32_t kLiftFixturePacketBytes = 80;
void storeLiftFixturePacket(uint8_t* data);

} // namespace nxr::test
