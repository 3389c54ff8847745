/*
 * Serves requests from the IOP side by turning guest addresses, guest paths and file handles into
 * host pointers, host paths and streams. EE memory calls go through one range resolver over the
 * RDRAM of the innermost IopHostCallScope, with the runtime's own memory as fallback, so the work
 * should run while the caller's scope is alive. Open host files live in a table under their own
 * mutex, separate from the recursive one the scopes hold. Failures come back as false, 0, -1 or an
 * empty string, depending on the return type.
 */
#include "nxrRuntime/runtime/PS2IopHostAdapter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/sif/SifBufferRings.h"
#include "nxrRuntime/storage/GuestDevicePath.h"
#include "nxrRuntime/storage/McSnapshot.h"
#include "nxrRuntime/storage/StorageStubs.h"

namespace nxr {

namespace {

using CardFunction = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

// MemoryCardCall::function indexes this table directly, so the order is part of the interface: 0
// runs sceMcInit, 5 runs sceMcRead and 14, the last, runs sceMcMkdir. Inserting or moving an entry
// would send existing numbers to other functions.
constexpr CardFunction kCardFunctions[] = {
    ps2_stubs::sceMcInit,   ps2_stubs::sceMcGetInfo,  ps2_stubs::sceMcOpen,        ps2_stubs::sceMcClose,
    ps2_stubs::sceMcSeek,   ps2_stubs::sceMcRead,     ps2_stubs::sceMcWrite,       ps2_stubs::sceMcFlush,
    ps2_stubs::sceMcChdir,  ps2_stubs::sceMcGetDir,   ps2_stubs::sceMcSetFileInfo, ps2_stubs::sceMcDelete,
    ps2_stubs::sceMcFormat, ps2_stubs::sceMcUnformat, ps2_stubs::sceMcMkdir,
};

std::string narrow(const std::filesystem::path& path) {
    return path.string();
}

} // namespace

PS2IopHostAdapter::PS2IopHostAdapter(PS2Runtime* runtime) : runtime_(runtime) {}

PS2IopHostAdapter::~PS2IopHostAdapter() {
    std::lock_guard<std::mutex> lock(fileMutex_);
    files_.clear();
}

uint8_t* PS2IopHostAdapter::rdram() const {
    if (currentRdram_) {
        return currentRdram_;
    }
    return runtime_ ? runtime_->memory.rdram : nullptr;
}

// A null result is the one failure signal the read, write and zero methods test, whether the base
// is missing or the span has no data. They test it before they look at the length, so a
// zero-length access can fail too.
uint8_t* PS2IopHostAdapter::resolveEeRange(uint32_t address, uint64_t length) const {
    uint8_t* base = rdram();
    if (!base) {
        return nullptr;
    }
    // One guest memory, no wrap at the 32 MiB or at the scratchpad's end.
    const std::span<uint8_t> span = guestSpan(base, address, length);
    return span.data();
}

bool PS2IopHostAdapter::readEeMemory(uint32_t address, void* destination, uint64_t length) {
    if (!destination && length != 0) {
        return false;
    }
    uint8_t* host = resolveEeRange(address, length);
    if (!host) {
        return false;
    }
    if (length != 0) {
        std::memcpy(destination, host, length);
    }
    return true;
}

bool PS2IopHostAdapter::writeEeMemory(uint32_t address, const void* source, uint64_t length) {
    if (!source && length != 0) {
        return false;
    }
    uint8_t* host = resolveEeRange(address, length);
    if (!host) {
        return false;
    }
    if (length != 0) {
        std::memcpy(host, source, length);
    }
    return true;
}

bool PS2IopHostAdapter::zeroEeMemory(uint32_t address, uint64_t length) {
    uint8_t* host = resolveEeRange(address, length);
    if (!host) {
        return false;
    }
    if (length != 0) {
        std::memset(host, 0, length);
    }
    return true;
}

// The top three address bits select the window and the low 25 bits give the offset. For example,
// 0x80100000 is segment 4 and 0xA0100000 is segment 5, and both yield offset 0x00100000. The
// offset is 0 on failure, so callers must go by the return value, because 0 is also a valid
// offset.
bool PS2IopHostAdapter::translateEeAddress(uint32_t address, uint32_t& rdramOffset) {
    rdramOffset = 0;
    const uint32_t segment = address >> 29;
    if ((address & 0x7FFFC000u) == 0x70000000u) {
        return false; // the scratchpad has no RDRAM offset
    }
    // Only RDRAM's own windows map; anything else is not guest memory.
    if (segment != 0 && segment != 1 && segment != 4 && segment != 5) {
        return false;
    }
    rdramOffset = address & 0x1FFFFFFu;
    return true;
}

bool PS2IopHostAdapter::readIopMemory(uint32_t address, void* destination, uint64_t length) {
    return runtime_ && runtime_->readIopMemory(address, destination, length);
}

bool PS2IopHostAdapter::writeIopMemory(uint32_t address, const void* source, uint64_t length) {
    return runtime_ && runtime_->writeIopMemory(address, source, length);
}

bool PS2IopHostAdapter::zeroIopMemory(uint32_t address, uint64_t length) {
    return runtime_ && runtime_->zeroIopMemory(address, length);
}

// Checks the address alone, with length 0, so a true result says nothing about the bytes after it.
// The mask drops the top three bits: an accepted 0xA0001000 becomes 0x00001000.
bool PS2IopHostAdapter::translateIopAddress(uint32_t address, uint32_t& physical) {
    if (runtime_ && runtime_->isValidIopRange(address, 0)) {
        physical = address & 0x1FFFFFFFu;
        return true;
    }
    physical = 0;
    return false;
}

uint32_t PS2IopHostAdapter::allocateSifBuffer(uint32_t kind) {
    return sif::allocateSifRingBlock(rdram(), kind);
}

uint32_t PS2IopHostAdapter::allocateEeHeap(uint32_t size, uint32_t alignment) {
    return runtime_ ? runtime_->guestMalloc(size, alignment) : 0;
}

void PS2IopHostAdapter::freeEeHeap(uint32_t address) {
    if (runtime_) {
        runtime_->guestFree(address);
    }
}

// No host sample player exists yet: the call is taken and nothing is played.
void PS2IopHostAdapter::forwardSoundRpc(uint32_t, uint32_t, iop::EeRange, iop::EeRange) {}

std::string PS2IopHostAdapter::hostDirectory(int32_t kind) {
    const HostPathSet& paths = hostPathSet();
    switch (kind) {
        case iop::kHostDirectoryCdrom:
            return narrow(paths.cdrom0Root);
        case iop::kHostDirectoryDiscImage:
            return narrow(paths.discImagePath);
        case iop::kHostDirectoryHost:
            return narrow(paths.host0Root);
        case iop::kHostDirectoryMemoryCard:
            return narrow(paths.mc0Root);
        default:
            return narrow(paths.elfDirectory);
    }
}

// An empty string means there is no runtime or the path did not translate; openHostFile turns an
// empty path into handle 0, so the two can be chained without a check between them.
std::string PS2IopHostAdapter::resolveHostPath(std::string_view guestPath) {
    if (!runtime_) {
        return {};
    }
    const HostPathSet& paths = hostPathSet();
    const ps2_storage::GuestPathRoots roots{paths.host0Root, paths.cdrom0Root, paths.mc0Root};
    std::filesystem::path host;
    // The file table confines the result to the device's root.
    if (!runtime_->guestFiles.translateGuestPath(guestPath, roots, host)) {
        return {};
    }
    return narrow(host);
}

// Returns 0 for every failure, which is why 0 is kept out of the handle range. The stream is
// opened and measured before the lock is taken, so a slow open does not hold up reads on other
// handles. The size is recorded here once; hostFileSize does not see later growth of the file.
uint64_t PS2IopHostAdapter::openHostFile(std::string_view hostPath) {
    if (hostPath.empty()) {
        return 0;
    }
    const std::filesystem::path path{std::string(hostPath)};
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing,
    // and the test keeps directories out.
    if (!std::filesystem::is_regular_file(path, error)) {
        return 0;
    }
    auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!stream->is_open()) {
        return 0;
    }
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(fileMutex_);
    uint64_t handle = nextHandle_++;
    // The counter has wrapped: hand out 1 and continue from 2.
    if (handle == 0) {
        handle = 1;
        nextHandle_ = 2;
    }
    files_[handle] = HostFileEntry{std::move(stream), size};
    return handle;
}

bool PS2IopHostAdapter::hostFileSize(uint64_t handle, uint64_t& size) {
    size = 0;
    std::lock_guard<std::mutex> lock(fileMutex_);
    const auto found = files_.find(handle);
    if (found == files_.end()) {
        return false;
    }
    size = found->second.size;
    return true;
}

// Reaching the end of the file is a success with a short count: in a 100-byte file, offset 90 with
// length 20 gives true and bytesRead 10. The lock is held for the whole call because the seek and
// the read share the stream's single position.
bool PS2IopHostAdapter::readHostFile(uint64_t handle, uint64_t offset, void* buffer, uint64_t length,
                                     uint64_t& bytesRead) {
    bytesRead = 0;
    if (!buffer && length != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(fileMutex_);
    const auto found = files_.find(handle);
    // The stream offset is signed, so a larger value would turn negative in the cast below.
    if (found == files_.end() || offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return false;
    }
    std::ifstream& stream = *found->second.stream;
    // An earlier read that hit the end leaves the fail bit set, and seekg would then fail without
    // moving.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!stream) {
        stream.clear();
        return false;
    }
    if (length == 0) {
        return true;
    }
    const uint64_t wanted = std::min<uint64_t>(length, std::numeric_limits<std::streamsize>::max());
    stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(wanted));
    bytesRead = static_cast<uint64_t>(stream.gcount());
    // Only a bad stream counts as an error; end of file sets the eof and fail bits but not bad.
    if (bytesRead < length && stream.bad()) {
        stream.clear();
        return false;
    }
    stream.clear();
    return true;
}

void PS2IopHostAdapter::closeHostFile(uint64_t handle) {
    // Declared outside the locked block so that the stream is closed after the mutex is released.
    // Unknown or already closed handles are ignored.
    HostFileEntry entry;
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        const auto found = files_.find(handle);
        if (found == files_.end()) {
            return;
        }
        entry = std::move(found->second);
        files_.erase(found);
    }
}

// Calls the EE card function as guest code would, with the five arguments in a0 to a3 and t0 of a
// fresh context, so the caller's registers stay untouched. The result is taken from the
// memory-card state after the call, not from that context. A function number outside the table or
// a null runtime gives -1.
int32_t PS2IopHostAdapter::callMemoryCardFunction(const iop::MemoryCardCall& call) {
    if (call.function >= std::size(kCardFunctions) || !runtime_) {
        return -1;
    }
    R5900Context context;
    const int registers[5] = {kRegA0, kRegA1, kRegA2, kRegA3, kRegT0};
    for (int i = 0; i < 5; ++i) {
        // Sign-extends to the full 64 bits, as the EE holds 32-bit values: -1 becomes
        // 0xFFFFFFFFFFFFFFFF.
        context.setGpr64(registers[i], static_cast<uint64_t>(static_cast<int64_t>(call.arguments[i])));
    }
    kCardFunctions[call.function](rdram(), &context, runtime_);
    return ps2_storage::snapshotMemoryCardState().result;
}

bool PS2IopHostAdapter::isEeFunctionAddress(uint32_t address) {
    return runtime_ && runtime_->hasGuestFunction(address);
}

bool PS2IopHostAdapter::unsupportedHostRequest(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                               int32_t* result) {
    if (result) {
        *result = 0;
    }
    return false;
}

bool PS2IopHostAdapter::sendSifCommandToEe(uint32_t command, const void* packet, uint64_t length) {
    return sif::dispatchSifCommand(rdram(), runtime_, command, static_cast<const uint8_t*>(packet), length);
}

void PS2IopHostAdapter::hostLog(int32_t level, std::string_view message) {
    const char* prefix = level == iop::kIopLogWarning ? "[nxrIOP:warning]"
                         : level == iop::kIopLogError ? "[nxrIOP:error]"
                                                      : "[nxrIOP]";
    // The view need not end in a zero byte, so its length is passed as the precision.
    std::fprintf(stderr, "%s %.*s\n", prefix, static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

// lock_ is declared first and so is initialised first; the saved values are therefore read with
// the mutex already held. A nested scope saves the outer scope's values: if the outer token is 1,
// the inner one gets 2 and puts 1 back when it ends. Scopes must therefore end in reverse order.
IopHostCallScope::IopHostCallScope(PS2IopHostAdapter& adapter, uint8_t* rdram, R5900Context* caller)
    : lock_(adapter.callMutex_), adapter_(&adapter), savedRdram_(adapter.currentRdram_),
      savedContext_(adapter.currentContext_), savedToken_(adapter.currentToken_) {
    token_ = adapter.nextToken_++;
    // Token 0 stands for being outside every scope, so a wrapped counter skips it.
    if (token_ == 0) {
        token_ = adapter.nextToken_++;
    }
    adapter.currentRdram_ = rdram;
    adapter.currentContext_ = caller;
    adapter.currentToken_ = token_;
}

// Clearing adapter_ makes a second call do nothing, which also covers scopes that have been moved
// from.
void IopHostCallScope::restore() {
    if (adapter_) {
        adapter_->currentRdram_ = savedRdram_;
        adapter_->currentContext_ = savedContext_;
        adapter_->currentToken_ = savedToken_;
        adapter_ = nullptr;
    }
}

// The body runs before the members are destroyed, so the outer values are back in place before
// lock_ lets another thread in.
IopHostCallScope::~IopHostCallScope() {
    restore();
}

IopHostCallScope::IopHostCallScope(IopHostCallScope&& other) noexcept
    : lock_(std::move(other.lock_)), adapter_(other.adapter_), savedRdram_(other.savedRdram_),
      savedContext_(other.savedContext_), savedToken_(other.savedToken_), token_(other.token_) {
    // Leaves the source with nothing to restore; otherwise its destructor would end the call early
    // for the new owner.
    other.adapter_ = nullptr;
}

IopHostCallScope& IopHostCallScope::operator=(IopHostCallScope&& other) noexcept {
    if (this != &other) {
        // Must come before the lock assignment, which releases the mutex this scope holds; the
        // adapter's fields may only change under it.
        restore();
        lock_ = std::move(other.lock_);
        adapter_ = other.adapter_;
        savedRdram_ = other.savedRdram_;
        savedContext_ = other.savedContext_;
        savedToken_ = other.savedToken_;
        token_ = other.token_;
        other.adapter_ = nullptr;
    }
    return *this;
}

} // namespace nxr
