/*
 * Emulates the remote-procedure-call library on the guest's own client, server and queue records,
 * with host-side maps keyed by SID and client address beside them. Binding and registering link a
 * client to a server record, in whichever order they come. callRpc fills both records and asks the
 * host for an answer, or else runs the guest's server function; finishCall then delivers the
 * reply, runs the end function and clears the busy flag. Guest functions run as kernel invocations
 * whose completions carry the call on. registryMutex guards the maps and lists, and rpcCallMutex,
 * taken before it, serialises calls until their hand-over.
 */
#include "nxrRuntime/sif/SifRpcStubs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/sif/EeMemoryClamped.h"
#include "nxrRuntime/sif/SifBufferRings.h"
#include "nxrRuntime/sif/SifHost.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"

namespace nxr::sif {

namespace {

using ps2_stubs::argU32;
using ps2_stubs::setReturnS32;

// Each record size is its last field's offset plus four bytes: 36 + 4 = 40 for a client, 64 + 4 =
// 68 for a server, 20 + 4 = 24 for a queue. A field added past the end needs the size raised too,
// because GuestRecord checks only this length.
constexpr uint32_t kClientSize = 40;
constexpr uint32_t kServerSize = 68;
constexpr uint32_t kQueueSize = 24;
// Bounds every walk along a linked list. The links lie in guest memory, so a list that loops back
// on itself would otherwise spin forever with registryMutex held.
constexpr uint32_t kChainLimit = 1024;
// Counts characters without the terminator: a path of 260 characters loads, one of 261 is refused.
constexpr uint32_t kModulePathMax = 260;
constexpr uint32_t kModuleArgumentsMax = 0x10000;

enum ClientField : uint32_t {
    kClientPacket = 0,
    kClientRpcId = 4,
    kClientSemaphore = 8,
    kClientMode = 12,
    kClientRpcNumber = 16,
    kClientBuffer = 20,
    kClientCallbackBuffer = 24,
    kClientEndFunction = 28,
    kClientEndParam = 32,
    kClientServer = 36,
};

// kServerSize_ is the offset of the size field (12), while kServerSize is the length of the whole
// record (68). Both convert to uint32_t, so the compiler does not catch a mix-up.
enum ServerField : uint32_t {
    kServerSid = 0,
    kServerFunction = 4,
    kServerBuffer = 8,
    kServerSize_ = 12,
    kServerCallbackFunction = 16,
    kServerCallbackBuffer = 20,
    kServerClient = 28,
    kServerPacket = 32,
    kServerRpcNumber = 36,
    kServerReceiveAddress = 40,
    kServerReceiveSize = 44,
    kServerReplyMode = 48,
    kServerCallId = 52,
    kServerLink = 56,
    kServerQueue = 64,
};

// Two separate chains meet here: kQueueLink heads the servers of this queue, joined through
// kServerLink, and kQueueNext joins the queues themselves.
enum QueueField : uint32_t {
    kQueueThread = 0,
    kQueueLink = 8,
    kQueueNext = 20,
};

// A guest record checked over its whole length; an empty one when it does not map.
class GuestRecord {
public:
    // Address 0 gives an empty record without a lookup, so a null guest pointer never resolves to
    // the start of RAM.
    GuestRecord(uint8_t* rdram, uint32_t address, uint32_t size)
        : address_(address), bytes_(address ? guestSpan(rdram, address, size) : std::span<uint8_t>()) {}
    explicit operator bool() const { return bytes_.data() != nullptr; }
    uint32_t address() const { return address_; }
    // Test the record with operator bool first: an empty one has a null data pointer, and neither
    // get, set nor zero checks for it. The copy through memcpy also works for addresses that are
    // not aligned to four bytes.
    uint32_t get(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, bytes_.data() + offset, 4);
        return v;
    }
    void set(uint32_t offset, uint32_t v) { std::memcpy(bytes_.data() + offset, &v, 4); }
    // Clears from up to but not including to.
    void zero(uint32_t from, uint32_t to) { std::memset(bytes_.data() + from, 0, to - from); }

private:
    uint32_t address_;
    std::span<uint8_t> bytes_;
};

// The sid is kept even when a bind finds no server, so that SifRegisterRpc can link the client
// later. busy is what SifCheckStatRpc reports.
struct RpcClientState {
    bool busy = false;
    uint32_t sid = 0;
};

// registryMutex guards all members but the call mutex. Neither mutex is recursive, so code holding
// registryMutex must not call setBusy, noteUnserved or finishCall, which lock it themselves.
struct EeRpcState {
    std::mutex rpcCallMutex;
    std::mutex registryMutex;
    uint32_t nextRpcId = 1;
    std::unordered_map<uint32_t, uint32_t> serverBySid; // SID -> server record
    std::unordered_map<uint32_t, RpcClientState> clientStates;
    // Guest address of the first queue, 0 for an empty list; the rest follow through kQueueNext.
    uint32_t queueListHead = 0;
    bool initialised = false;
    std::set<std::pair<uint32_t, uint32_t>> unservedLogged;
    uint64_t unservedCalls = 0;
    std::unordered_set<uint32_t> sendCommandsLogged;
};

// Never deleted, so no static destructor can destroy the mutexes while another thread still uses
// them at exit.
EeRpcState& rpcState() {
    static EeRpcState* state = new EeRpcState();
    return *state;
}

// Kept apart from EeRpcState, so the reset in SifInitRpc does not forget any module ids.
struct EeModuleTable {
    std::mutex mutex;
    std::unordered_set<int32_t> ids;
};

EeModuleTable& moduleTable() {
    static EeModuleTable* table = new EeModuleTable();
    return *table;
}

// Reads an argument relative to the guest's current stack pointer. A word that does not map reads
// as 0, which callers cannot tell from a stored zero.
uint32_t stackWord(uint8_t* rdram, const R5900Context* ctx, uint32_t offset) {
    const std::span<uint8_t> word = guestSpan(rdram, ctx->gpr32(kRegSp) + offset, 4);
    uint32_t v = 0;
    if (word.data()) {
        std::memcpy(&v, word.data(), 4);
    }
    return v;
}

void returnAddress(R5900Context* ctx, uint32_t address) {
    setReturnS32(ctx, static_cast<int32_t>(address));
}

// Accepts null, or an address at or above 64 KiB and below 32 MiB once the top three bits are
// ignored. So 0x00100000 and 0x80100000 pass, while 0x00000200 (too low) and 0x02000000 (too high)
// fail. This is how a size or small number in a pointer's place is recognised.
bool plausibleRpcPointer(uint32_t value) {
    return value == 0 || ((value & 0x1FFF0000u) != 0 && (value & 0x1E000000u) == 0);
}

// The upper bound matters because callRpc may take the id from the end parameter, which can just
// as well be a pointer: 0x00100000 is refused here.
bool usableSemaphore(uint32_t id) {
    return id >= 1 && id <= 0xFFFF;
}

// Creates the entry for a client that was never bound, and locks registryMutex itself.
void setBusy(uint32_t client, bool busy) {
    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    s.clientStates[client].busy = busy;
}

// Keeps the values even when they look wrong and only marks the layout, since chooseLayout may
// still pick it. endParam is not judged because it can hold any value.
iop::SifCallRpcLayout readLayout(uint32_t sendSize, uint32_t receiveAddress, uint32_t receiveSize,
                                 uint32_t endFunction, uint32_t endParam) {
    iop::SifCallRpcLayout layout{sendSize, receiveAddress, receiveSize, endFunction, endParam, false};
    layout.valid = sendSize <= kSifTransferMax && receiveSize <= kSifTransferMax &&
                   plausibleRpcPointer(receiveAddress) && plausibleRpcPointer(endFunction);
    return layout;
}

// The host's answer decides first: 2 means the stack layout, any other nonzero value the register
// layout, and 0 leaves the choice to the plausibility checks. The result refers into args, so the
// caller copies it while args is alive.
const iop::SifCallRpcLayout& chooseLayout(const iop::SifCallRpcArgs& args, int32_t answer) {
    if (answer == 2) {
        return args.stackLayout;
    }
    if (answer != 0) {
        return args.registerLayout;
    }
    const iop::SifCallRpcLayout& r = args.registerLayout;
    const iop::SifCallRpcLayout& s = args.stackLayout;
    // An all-zero stack passes as valid, so validity alone is not enough. If the register layout
    // fails because its receive address is 0x200, but its end function is 0x00120000 and the
    // stack's is 0, the register layout is still chosen.
    if (!r.valid && s.valid) {
        const bool registerEndIsPointer = r.endFunction != 0 && plausibleRpcPointer(r.endFunction);
        const bool stackEndIsPointer = s.endFunction != 0 && plausibleRpcPointer(s.endFunction);
        return registerEndIsPointer && !stackEndIsPointer ? r : s;
    }
    return r;
}

// A placeholder server record for a SID that only the IOP side serves: in the guest heap, never
// freed, so that clients bound to it never see the memory reused.
uint32_t placeholderServer(uint8_t* rdram, SifHost& host, uint32_t sid) {
    const uint32_t address = host.guestMalloc(kServerSize, 16);
    GuestRecord record(rdram, address, kServerSize);
    if (!record) {
        return 0;
    }
    // With function and buffer left at zero, callRpc copies no send data through this record and
    // runs no guest function for it; only the host can answer.
    record.zero(0, kServerSize);
    record.set(kServerSid, sid);
    return address;
}

// Counts every call but prints only for a new pair of SID and function number. The message is
// written after the lock is released, so slow output does not hold up the registry.
void noteUnserved(uint32_t sid, uint32_t rpcNumber) {
    EeRpcState& s = rpcState();
    bool first;
    {
        std::lock_guard<std::mutex> lock(s.registryMutex);
        ++s.unservedCalls;
        first = s.unservedLogged.emplace(sid, rpcNumber).second;
    }
    if (first) {
        std::fprintf(
            stderr,
            "[SifCallRpc] no server answered sid=0x%x rpc=0x%x; the receive buffer gets the send data "
            "or zeros\n",
            sid, rpcNumber);
    }
}

// Everything finishCall needs after callRpc has gone. The completion of a guest server function
// holds a copy, so this must stay free of pointers into callRpc's frame.
struct CallState {
    uint32_t client = 0;
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    uint32_t send = 0;
    uint32_t semaphore = 0;
    iop::SifCallRpcLayout layout;
};

void finishCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const CallState& call,
                uint32_t source, bool served);

// The order matters: the layout is chosen before the client record is written, and both records
// and the server's buffer are filled before any server runs, because a server may read them.
void callRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeRpcState& s = rpcState();
    std::unique_lock<std::mutex> callLock(s.rpcCallMutex);
    SifHost* host = sifHostOf(runtime);

    CallState call;
    call.client = argU32(ctx, 0);
    call.rpcNumber = argU32(ctx, 1);
    const uint32_t mode = argU32(ctx, 2);
    call.send = argU32(ctx, 3);

    iop::SifCallRpcArgs args;
    args.rpcNumber = call.rpcNumber;
    // The same call is read in two ways, as the argument positions depend on the guest's calling
    // convention. Here arguments 4 to 7 are followed by the first stack word; the other layout
    // takes all five values from stack offsets 16 to 32.
    args.registerLayout =
        readLayout(argU32(ctx, 4), argU32(ctx, 5), argU32(ctx, 6), argU32(ctx, 7), stackWord(rdram, ctx, 0));
    args.stackLayout =
        readLayout(stackWord(rdram, ctx, 16), stackWord(rdram, ctx, 20), stackWord(rdram, ctx, 24),
                   stackWord(rdram, ctx, 28), stackWord(rdram, ctx, 32));
    {
        std::lock_guard<std::mutex> lock(s.registryMutex);
        const auto found = s.clientStates.find(call.client);
        // A client that was never bound calls with SID 0.
        call.sid = found == s.clientStates.end() ? 0 : found->second.sid;
    }
    args.sid = call.sid;
    call.layout = chooseLayout(args, host ? host->chooseCallRpcLayout(args) : 0);

    GuestRecord client(rdram, call.client, kClientSize);
    // No state has changed yet, so a bad client pointer fails without leaving an entry marked
    // busy.
    if (!client) {
        setReturnS32(ctx, -1);
        return;
    }
    client.set(kClientRpcNumber, call.rpcNumber);
    client.set(kClientEndFunction, call.layout.endFunction);
    client.set(kClientEndParam, call.layout.endParam);
    client.set(kClientMode, mode);
    {
        std::lock_guard<std::mutex> lock(s.registryMutex);
        s.clientStates[call.client].busy = true;
        // Looks the server up again on each call, so a server registered since the bind replaces
        // the link stored in the client record.
        if (call.sid != 0) {
            const auto found = s.serverBySid.find(call.sid);
            if (found != s.serverBySid.end() && found->second != 0) {
                client.set(kClientServer, found->second);
            }
        }
    }

    // Read back from the record and not from the map: when the map has no entry, the link already
    // in the client record still counts.
    const uint32_t serverAddress = client.get(kClientServer);
    GuestRecord server(rdram, serverAddress, kServerSize);
    const uint32_t sendSize = call.layout.sendSize;
    if (server) {
        server.set(kServerClient, call.client);
        server.set(kServerPacket, client.get(kClientPacket));
        server.set(kServerRpcNumber, call.rpcNumber);
        server.set(kServerSize_, sendSize);
        server.set(kServerReceiveAddress, call.layout.receiveAddress);
        server.set(kServerReceiveSize, call.layout.receiveSize);
        // The mode is 0 only for a no-wait call (mode bit 0 set) without an end function. Mode 1
        // with end function 0 gives 0; mode 0 gives 1 whatever the end function is.
        server.set(kServerReplyMode, (mode & 1) && call.layout.endFunction == 0 ? 0 : 1);
        server.set(kServerCallId, 0);
        const uint32_t buffer = server.get(kServerBuffer);
        if (buffer != 0 && call.send != 0 && sendSize != 0) {
            copyEeMemoryClamped(rdram, buffer, call.send, sendSize);
        }
    }

    // SifBindRpc stores 0xFFFFFFFF, so unless the guest has put its own id in the record, the end
    // parameter is tried as the semaphore. usableSemaphore filters out values that cannot be one.
    const uint32_t clientSemaphore = client.get(kClientSemaphore);
    call.semaphore =
        clientSemaphore == 0 || clientSemaphore == 0xFFFFFFFFu ? call.layout.endParam : clientSemaphore;

    iop::IopRpcReply reply;
    if (host) {
        iop::IopRpcRequest request;
        request.sid = call.sid;
        request.rpcNumber = call.rpcNumber;
        request.sendAddress = call.send;
        request.sendSize = sendSize;
        request.receiveAddress = call.layout.receiveAddress;
        request.receiveSize = call.layout.receiveSize;
        reply = host->callIopRpc(rdram, ctx, request);
    }

    // One signal per call, whichever of the reply's flags asks for it: a second would let a later
    // wait on the semaphore return at once.
    const bool signal = (reply.signalOnNoWait && (mode & 1)) || reply.signalSemaphore;
    EeKernel* kernel = host ? host->eeKernel() : nullptr;
    if (signal && usableSemaphore(call.semaphore) && kernel) {
        kernel->signalSemaphore(static_cast<int32_t>(call.semaphore), false);
    }

    // The guest's own server runs only when no IOP server ran, and only if its function has a
    // translation. Otherwise the host's reply, handled or not, finishes the call below.
    if (reply.iopServerRan != 1 && server && kernel) {
        const uint32_t function = server.get(kServerFunction);
        if (function != 0 && host->hasGuestFunction(function)) {
            const uint32_t buffer = server.get(kServerBuffer);
            // Where the reply is taken from if the server function returns 0. When this is the
            // receive address, finishCall has nothing to copy.
            const uint32_t fallback = buffer != 0 ? buffer : call.layout.receiveAddress;
            ps2_syscalls::bindKernel(rdram, ctx, runtime);
            EeInvocation invocation;
            invocation.kind = kInvocationSifCallback;
            invocation.context = *ctx;
            R5900Context& c = invocation.context;
            c.pc = function;
            // The registers are 64 bits wide and hold 32-bit values sign-extended, so 0x80001000
            // must become 0xFFFFFFFF80001000; a plain widening would leave the upper half zero.
            c.setGpr64(kRegA0,
                       static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(call.rpcNumber))));
            c.setGpr64(kRegA1, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(buffer))));
            c.setGpr64(kRegA2, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sendSize))));
            c.setGpr64(kRegA3, 0);
            // The function gets the kernel's invocation stack, not the stack pointer copied from
            // the caller.
            c.setGpr64(kRegSp, static_cast<uint64_t>(
                                   static_cast<int64_t>(static_cast<int32_t>(kernel->invocationStack()))));
            c.setGpr64(kRegRa, 0);
            // Captures call by value, because callRpc's locals are gone when the function
            // finishes. A nonzero result in v0 is the address of the reply data.
            invocation.completion = [rdram, runtime, call, fallback](R5900Context& finished,
                                                                     R5900Context& resumed) {
                const uint32_t v0 = finished.gpr32(kRegV0);
                finishCall(rdram, &resumed, runtime, call, v0 != 0 ? v0 : fallback, true);
            };
            // Released first because the server function may make calls of its own, which lock the
            // same mutex. Control must not come back from enterGuestInvocation: unlocking callLock
            // a second time below would throw.
            callLock.unlock();
            kernel->enterGuestInvocation(std::move(invocation));
        }
    }
    callLock.unlock();
    if (!reply.handled) {
        noteUnserved(call.sid, call.rpcNumber);
    }
    finishCall(rdram, ctx, runtime, call, reply.replyAddress, reply.handled);
}

// Ends a call in either of two ways: directly from callRpc with the caller's context, or from the
// completion of a guest server function with the context being resumed. rpcCallMutex is no longer
// held in either case.
void finishCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const CallState& call,
                uint32_t source, bool served) {
    const uint32_t receive = call.layout.receiveAddress;
    const uint32_t receiveSize = call.layout.receiveSize;
    const uint32_t sendSize = call.layout.sendSize;
    if (receive != 0 && receiveSize != 0) {
        if (served) {
            // A served call with source 0 leaves the receive buffer as it is, and a reply already
            // in place needs no copy.
            if (source != 0 && source != receive) {
                copyEeMemoryClamped(rdram, receive, source, receiveSize);
            }
        } else if (call.send != 0 && sendSize != 0 && call.send != receive) {
            // Copies the smaller of the two sizes: 64 bytes sent and 16 expected copies 16, while
            // 16 sent and 64 expected copies 16 and leaves the other 48 untouched.
            copyEeMemoryClamped(rdram, receive, call.send, std::min(receiveSize, sendSize));
        } else {
            // Also reached when send and receive are the same buffer, which is then cleared.
            zeroEeMemoryClamped(rdram, receive, receiveSize);
        }
    }
    setReturnS32(ctx, 0);

    SifHost* host = sifHostOf(runtime);
    EeKernel* kernel = host ? host->eeKernel() : nullptr;
    uint32_t end = call.layout.endFunction;
    if (end == 0 || !host) {
        setBusy(call.client, false);
        return;
    }
    // The exact address wins whenever it has a translation. The lower bound keeps the subtraction
    // from wrapping around below zero.
    if (!host->hasGuestFunction(end) && end >= 0x10000 && host->hasGuestFunction(end - 0x10000)) {
        std::fprintf(stderr,
                     "[SifCallRpc] end function 0x%x has no translation; running 0x%x, 64 KiB lower, in its "
                     "place\n",
                     end, end - 0x10000);
        end -= 0x10000;
    }
    if (!host->hasGuestFunction(end) || !kernel) {
        if (usableSemaphore(call.semaphore) && kernel) {
            kernel->signalSemaphore(static_cast<int32_t>(call.semaphore), false);
        }
        // No completion will run on this path, so the flag has to be cleared here or
        // SifCheckStatRpc would report the client busy for good.
        setBusy(call.client, false);
        return;
    }
    ps2_syscalls::bindKernel(rdram, ctx, runtime);
    EeInvocation invocation;
    invocation.kind = kInvocationSifCallback;
    invocation.context = *ctx;
    invocation.context.pc = end;
    invocation.context.setGpr64(
        kRegA0, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(call.layout.endParam))));
    invocation.context.setGpr64(
        kRegSp, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(kernel->invocationStack()))));
    invocation.context.setGpr64(kRegRa, 0);
    // Copied out because call is a reference that may not outlive this function, while the
    // completion runs later.
    const uint32_t client = call.client;
    // The client stays busy until its end function has finished, so a guest polling
    // SifCheckStatRpc sees 1 while that function runs. The return value is set on the resumed
    // context, the one the caller continues with.
    invocation.completion = [client](R5900Context&, R5900Context& resumed) {
        setBusy(client, false);
        setReturnS32(&resumed, 0);
    };
    kernel->enterGuestInvocation(std::move(invocation));
}

// Returns the positive module id, or -1 for every failure: a bad path, bad arguments, no host, or
// a load the host did not handle.
int32_t loadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t pathAddress = argU32(ctx, 0);
    const uint32_t length = argU32(ctx, 1);
    const uint32_t argumentAddress = argU32(ctx, 2);
    if (!rdram) {
        return -1;
    }
    std::string path;
    if (pathAddress != 0) {
        for (uint32_t i = 0;; ++i) {
            // The mask wraps each byte's address within 32 MiB, so a path running past 0x01FFFFFF
            // continues at 0 instead of reading beyond guest memory.
            const char c = static_cast<char>(rdram[(pathAddress + i) & 0x1FFFFFFu]);
            if (c == 0) {
                break;
            }
            if (i == kModulePathMax) {
                return -1; // an over-long path would name another module once cut
            }
            path.push_back(c);
        }
    }
    if (path.empty()) {
        return -1;
    }
    std::vector<uint8_t> arguments;
    // With length 0 the argument address is ignored and the host gets a null pointer. Otherwise
    // the whole block must map and be at most 64 KiB, and it is copied before the host sees it.
    if (length != 0) {
        const std::span<uint8_t> bytes = guestSpan(rdram, argumentAddress, length);
        if (argumentAddress == 0 || length > kModuleArgumentsMax || !bytes.data()) {
            return -1;
        }
        arguments.assign(bytes.begin(), bytes.end());
    }
    SifHost* host = sifHostOf(runtime);
    if (!host) {
        return -1;
    }
    const iop::IopModuleLoadResult result = host->loadIopModule(
        path, arguments.empty() ? nullptr : arguments.data(), static_cast<int32_t>(length));
    // The id is recorded before the guest gets it, so a later SifStopModule recognises it.
    if (result.handled && result.moduleId > 0) {
        recordEeModuleId(result.moduleId);
        return result.moduleId;
    }
    return -1;
}

} // namespace

// Recording an id twice has no effect. Ids are not taken out again, even by SifStopModule, so
// stopping the same module a second time still reports success.
void recordEeModuleId(int32_t moduleId) {
    EeModuleTable& table = moduleTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.ids.insert(moduleId);
}

bool isEeModuleId(int32_t moduleId) {
    EeModuleTable& table = moduleTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return moduleId >= 1 && table.ids.count(moduleId) != 0;
}

uint64_t unservedRpcCalls() {
    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    return s.unservedCalls;
}

} // namespace nxr::sif

namespace ps2_syscalls {

using namespace nxr::sif;
using nxr::sif::GuestRecord;
using ps2_stubs::argU32;
using ps2_stubs::setReturnS32;

NXR_SIF_STUB(SifInitRpc) {
    (void)rdram;
    (void)runtime;
    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    // Only the first call resets anything; later ones keep existing bindings and servers. The
    // count of unserved calls and the sets of logged calls are not touched.
    if (!s.initialised) {
        s.serverBySid.clear();
        s.clientStates.clear();
        s.nextRpcId = 1;
        s.queueListHead = 0;
        resetSifRings();
        s.initialised = true;
    }
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(SifBindRpc) {
    const uint32_t address = argU32(ctx, 0);
    const uint32_t sid = argU32(ctx, 1);
    GuestRecord client(rdram, address, kClientSize);
    if (!client) {
        setReturnS32(ctx, -1);
        return;
    }
    // Clears offsets 16 to 39, the server link among them, so a record that was bound before reads
    // as unbound if no server is found now.
    client.zero(kClientRpcNumber, kClientSize);
    client.set(kClientPacket, 0);
    client.set(kClientSemaphore, 0xFFFFFFFFu);
    client.set(kClientMode, argU32(ctx, 2));
    EeRpcState& s = rpcState();
    uint32_t serverAddress = 0;
    {
        std::lock_guard<std::mutex> lock(s.registryMutex);
        client.set(kClientRpcId, s.nextRpcId++);
        const auto found = s.serverBySid.find(sid);
        serverAddress = found == s.serverBySid.end() ? 0 : found->second;
        // Stored before the outcome is known, so a client left unbound is completed when
        // SifRegisterRpc brings a server for this SID. Binding the same record again replaces its
        // SID and clears its busy flag.
        s.clientStates[address] = {false, sid};
    }
    SifHost* host = sifHostOf(runtime);
    if (serverAddress == 0) {
        if (!host || !host->hasIopRpcServer(sid)) {
            setReturnS32(ctx, 0); // unbound: nobody serves the SID yet
            return;
        }
        serverAddress = placeholderServer(rdram, *host, sid);
        std::lock_guard<std::mutex> lock(s.registryMutex);
        // Another bind may have made one meanwhile; the first stays.
        serverAddress = s.serverBySid.emplace(sid, serverAddress).first->second;
    }
    client.set(kClientServer, serverAddress);
    GuestRecord server(rdram, serverAddress, kServerSize);
    // Taken from the server record as it is now; SifRegisterRpc updates both fields if a server is
    // registered later.
    client.set(kClientBuffer, server ? server.get(kServerBuffer) : 0);
    client.set(kClientCallbackBuffer, server ? server.get(kServerCallbackBuffer) : 0);
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(SifCallRpc) {
    callRpc(rdram, ctx, runtime);
}

NXR_SIF_STUB(sceSifCallRpc) {
    callRpc(rdram, ctx, runtime);
}

// A client address that was never bound or called counts as idle and gives 0.
NXR_SIF_STUB(SifCheckStatRpc) {
    (void)rdram;
    (void)runtime;
    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    const auto found = s.clientStates.find(argU32(ctx, 0));
    setReturnS32(ctx, found != s.clientStates.end() && found->second.busy ? 1 : 0);
}

NXR_SIF_STUB(SifRegisterRpc) {
    (void)runtime;
    const uint32_t callbackFunction = stackWord(rdram, ctx, 16);
    const uint32_t callbackBuffer = stackWord(rdram, ctx, 20);
    const uint32_t queue = stackWord(rdram, ctx, 24);
    const uint32_t address = argU32(ctx, 0);
    const uint32_t sid = argU32(ctx, 1);
    GuestRecord server(rdram, address, kServerSize);
    if (!server) {
        setReturnS32(ctx, -1);
        return;
    }
    server.set(kServerSid, sid);
    server.set(kServerFunction, argU32(ctx, 2));
    server.set(kServerBuffer, argU32(ctx, 3));
    server.set(kServerSize_, 0);
    server.set(kServerCallbackFunction, callbackFunction);
    server.set(kServerCallbackBuffer, callbackBuffer);
    // Clears offsets 24 to 63, so the call fields and the link start at zero; a zero link marks
    // the end of a queue's chain. The queue field at 64 lies outside the range and is written
    // next.
    server.zero(24, 64);
    server.set(kServerQueue, queue);

    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    // A queue that is null or does not map is no error: the server is still registered by SID,
    // only in no chain.
    GuestRecord queueRecord(rdram, queue, kQueueSize);
    if (queueRecord) {
        if (queueRecord.get(kQueueLink) == 0) {
            queueRecord.set(kQueueLink, address);
        } else {
            uint32_t at = queueRecord.get(kQueueLink);
            // Appends at the tail. The walk stops if the server is already in the chain, since
            // linking it again would make a loop, and also at a record that does not map.
            for (uint32_t n = 0; n < kChainLimit; ++n) {
                GuestRecord link(rdram, at, kServerSize);
                if (!link || link.get(kServerLink) == address || at == address) {
                    break;
                }
                if (link.get(kServerLink) == 0) {
                    link.set(kServerLink, address);
                    break;
                }
                at = link.get(kServerLink);
            }
        }
    }
    // Replaces any earlier server for the SID, including a placeholder made by a bind.
    s.serverBySid[sid] = address;
    // Clients that bound before the server existed, or to an earlier one, are linked to it now.
    // Client records that no longer map are skipped.
    for (const auto& [clientAddress, state] : s.clientStates) {
        GuestRecord client(rdram, clientAddress, kClientSize);
        if (state.sid == sid && client) {
            client.set(kClientServer, address);
            client.set(kClientBuffer, server.get(kServerBuffer));
            client.set(kClientCallbackBuffer, callbackBuffer);
        }
    }
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(SifSetRpcQueue) {
    (void)runtime;
    const uint32_t address = argU32(ctx, 0);
    GuestRecord queue(rdram, address, kQueueSize);
    if (!queue) {
        setReturnS32(ctx, -1);
        return;
    }
    // Zero ends both the server chain and the list of queues, so the record can go in as the new
    // tail.
    queue.zero(0, kQueueSize);
    queue.set(kQueueThread, argU32(ctx, 1));
    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    if (s.queueListHead == 0) {
        s.queueListHead = address;
    } else {
        uint32_t at = s.queueListHead;
        // Meeting the queue itself means it is already listed; appending it again would close the
        // list into a loop.
        for (uint32_t n = 0; n < kChainLimit && at != address; ++n) {
            GuestRecord link(rdram, at, kQueueSize);
            if (!link) {
                break;
            }
            if (link.get(kQueueNext) == 0) {
                link.set(kQueueNext, address);
                break;
            }
            at = link.get(kQueueNext);
        }
    }
    setReturnS32(ctx, 0);
}

// Takes a server out of its queue's chain and returns its address, or 0 if it was not there. Only
// the chain changes: the SID map and the clients keep the server, so callRpc still finds it.
NXR_SIF_STUB(SifRemoveRpc) {
    (void)runtime;
    const uint32_t address = argU32(ctx, 0);
    GuestRecord queue(rdram, argU32(ctx, 1), kQueueSize);
    if (address == 0 || !queue) {
        setReturnS32(ctx, 0);
        return;
    }
    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    GuestRecord removed(rdram, address, kServerSize);
    // Read before anything is rewritten, as the record before this one takes over its link. In a
    // chain A, B, C, removing B makes A point to C.
    const uint32_t after = removed ? removed.get(kServerLink) : 0;
    bool found = false;
    if (queue.get(kQueueLink) == address) {
        queue.set(kQueueLink, after);
        found = true;
    } else {
        uint32_t at = queue.get(kQueueLink);
        for (uint32_t n = 0; n < kChainLimit && at != 0; ++n) {
            GuestRecord link(rdram, at, kServerSize);
            if (!link) {
                break;
            }
            if (link.get(kServerLink) == address) {
                link.set(kServerLink, after);
                found = true;
                break;
            }
            at = link.get(kServerLink);
        }
    }
    // Cleared only after a successful removal, so the record no longer points into the chain it
    // left, while one that was not found stays untouched.
    if (found && removed) {
        removed.set(kServerLink, 0);
    }
    returnAddress(ctx, found ? address : 0);
}

// Unlinks a queue the way SifRemoveRpc unlinks a server, but the head of this list is host state,
// so removing the first queue writes nothing to guest memory. The result is the queue's address,
// or 0 if it was not listed.
NXR_SIF_STUB(SifRemoveRpcQueue) {
    (void)runtime;
    const uint32_t address = argU32(ctx, 0);
    EeRpcState& s = rpcState();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    if (address == 0 || s.queueListHead == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    GuestRecord removed(rdram, address, kQueueSize);
    const uint32_t after = removed ? removed.get(kQueueNext) : 0;
    bool found = false;
    if (s.queueListHead == address) {
        s.queueListHead = after;
        found = true;
    } else {
        uint32_t at = s.queueListHead;
        for (uint32_t n = 0; n < kChainLimit && at != 0; ++n) {
            GuestRecord link(rdram, at, kQueueSize);
            if (!link) {
                break;
            }
            if (link.get(kQueueNext) == address) {
                link.set(kQueueNext, after);
                found = true;
                break;
            }
            at = link.get(kQueueNext);
        }
    }
    returnAddress(ctx, found ? address : 0);
}

NXR_SIF_STUB(SifLoadModule) {
    setReturnS32(ctx, loadModule(rdram, ctx, runtime));
}

NXR_SIF_STUB(sceSifLoadModule) {
    setReturnS32(ctx, loadModule(rdram, ctx, runtime));
}

// Separates three cases. If the host stops the module, the guest gets the module's own result and
// 0; if the host does not but the id was once loaded here, both are 0; for an unknown id both are
// -1.
NXR_SIF_STUB(SifStopModule) {
    const int32_t id = static_cast<int32_t>(argU32(ctx, 0));
    const uint32_t resultAddress = argU32(ctx, 3);
    int32_t moduleResult = -1;
    SifHost* host = sifHostOf(runtime);
    const bool stopped = host && host->stopIopModule(id, &moduleResult);
    const bool known = isEeModuleId(id);
    if (!stopped && known) {
        // Loaded before an IOP reset, which unloaded it: the guest's stop has nothing left to do.
        std::fprintf(stderr, "[SifStopModule] module %d is no longer loaded on the IOP\n", id);
    }
    // The result pointer is optional: with a null or unmapped address the module's result is
    // dropped and the return value stays the same.
    GuestRecord result(rdram, resultAddress, 4);
    if (result) {
        result.set(0, static_cast<uint32_t>(stopped ? moduleResult : known ? 0 : -1));
    }
    setReturnS32(ctx, stopped || known ? 0 : -1);
}

NXR_SIF_STUB(sceSifSendCmd) {
    (void)runtime;
    const uint32_t command = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 3);
    const uint32_t destination = stackWord(rdram, ctx, 16);
    const uint32_t size = stackWord(rdram, ctx, 20);
    {
        EeRpcState& s = rpcState();
        std::lock_guard<std::mutex> lock(s.registryMutex);
        if (s.sendCommandsLogged.insert(command).second) {
            std::fprintf(
                stderr,
                "[sceSifSendCmd] command 0x%x has no IOP handler here; only its extra data is copied\n",
                command);
        }
    }
    // A zero size or a null address on either side skips the copy, and the guest still gets 1.
    if (size != 0 && source != 0 && destination != 0) {
        copyEeMemoryClamped(rdram, destination, source, size);
    }
    setReturnS32(ctx, 1);
}

// Hands argument 0 back unchanged and allocates nothing.
NXR_SIF_STUB(sceRpcGetPacket) {
    (void)rdram;
    (void)runtime;
    setReturnS32(ctx, static_cast<int32_t>(argU32(ctx, 0)));
}

} // namespace ps2_syscalls

namespace ps2_stubs {

// These names forward to the ps2_syscalls versions, so a guest that mixes both sets works on one
// registry.
NXR_SIF_STUB(sceSifInitRpc) {
    ps2_syscalls::SifInitRpc(rdram, ctx, runtime);
}
NXR_SIF_STUB(sceSifBindRpc) {
    ps2_syscalls::SifBindRpc(rdram, ctx, runtime);
}
NXR_SIF_STUB(sceSifCheckStatRpc) {
    ps2_syscalls::SifCheckStatRpc(rdram, ctx, runtime);
}
NXR_SIF_STUB(sceSifRegisterRpc) {
    ps2_syscalls::SifRegisterRpc(rdram, ctx, runtime);
}
NXR_SIF_STUB(sceSifSetRpcQueue) {
    ps2_syscalls::SifSetRpcQueue(rdram, ctx, runtime);
}
NXR_SIF_STUB(sceSifRemoveRpc) {
    ps2_syscalls::SifRemoveRpc(rdram, ctx, runtime);
}
NXR_SIF_STUB(sceSifRemoveRpcQueue) {
    ps2_syscalls::SifRemoveRpcQueue(rdram, ctx, runtime);
}
// The last three stubs do no packet work; they only report the call under the name given here.
NXR_SIF_STUB(sceRpcFreePacket) {
    reportUnimplementedStub("sceRpcFreePacket", rdram, ctx, runtime);
}
NXR_SIF_STUB(sceRpcGetFPacket) {
    reportUnimplementedStub("sceRpcGetFPacket", rdram, ctx, runtime);
}
NXR_SIF_STUB(sceRpcGetFPacket2) {
    reportUnimplementedStub("sceRpcGetFPacket2", rdram, ctx, runtime);
}

} // namespace ps2_stubs
