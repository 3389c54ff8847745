#pragma once

// The reporter behind every SDK function that is known by name but has no host implementation.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ps2_stubs {

// A stub error that ends the guest program. Whoever runs guest code lets it end the run and must
// report it as a failure (a non-zero exit), not as a normal close.
class FatalStubError : public std::runtime_error {
public:
    explicit FatalStubError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr int32_t kUnimplementedWarningLimit = 8;

// Calls 1 to 8 for a name print the guest state and throw FatalStubError("Unimplemented PS2 stub
// called: <name>"); the ninth prints that later calls are suppressed; from the ninth on v0 = -1.
void reportUnimplementedStub(const char* name, uint8_t* rdram, nxr::R5900Context* ctx,
                             nxr::PS2Runtime* runtime);

// Defines the stub of an SDK function without an implementation: it only reports itself.
#define NXR_UNIMPLEMENTED_STUB(name)                                                                         \
    void name(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime) {                            \
        ::ps2_stubs::reportUnimplementedStub(#name, rdram, ctx, runtime);                                    \
    }

} // namespace ps2_stubs
