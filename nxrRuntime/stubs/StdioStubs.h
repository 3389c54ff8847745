#pragma once

// The C library's stream functions over host streams. A guest FILE* is a small handle into one
// process-wide table; guest paths are confined to the host0 root of the host path set.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

struct StdioHandleTable {
    std::mutex mutex; // guards every member below
    std::unordered_map<uint32_t, std::FILE*> files;
    uint32_t nextHandle = 1;
};

StdioHandleTable& stdioHandleTable();

// Never 0 and never a handle in use. The table's mutex must be held.
uint32_t allocateStdioHandle(StdioHandleTable& table);
// The host stream of a handle, null for 0 and for anything the table does not hold.
std::FILE* lookupStdioFile(uint32_t handle);

// Only "r", "w" or "a", each optionally followed by "b" and "+" (in either order), reach the host.
bool isValidStdioMode(const char* mode);

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
NXR_STUB(fopen);
NXR_STUB(fclose);
NXR_STUB(fflush);
NXR_STUB(fread);
NXR_STUB(fwrite);
NXR_STUB(fseek);
NXR_STUB(ftell);
NXR_STUB(fprintf);
NXR_STUB(vfprintf);
NXR_STUB(puts);
#undef NXR_STUB

} // namespace ps2_stubs
