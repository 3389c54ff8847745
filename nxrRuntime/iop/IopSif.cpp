// The IOP-side SIF libraries sifcmd and sifman, and the serving of one RPC by a module's server.

#include "nxrRuntime/iop/IopSif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {
namespace {

// The minimum leaves room for the 12 header bytes that sendCommand() writes over the start of the
// packet. The maximum is the size of its local buffer.
constexpr uint32_t kMinCommandPacket = 16;
constexpr uint32_t kMaxCommandPacket = 112;
constexpr uint32_t kMaxDmaEntries = 32;
constexpr uint32_t kDmaEntryBytes = 16;
// Just enough to cover the last field that binding writes, the word at offset 36.
constexpr uint32_t kClientRecordBytes = 40;

// The switch is read on the first call and then kept. Any value that begins with 1 turns it on.
bool rpcAheadSwitch() {
    static const bool on = [] {
        const auto value = envString("NXR_IOP_RPC_AHEAD");
        return value && !value->empty() && (*value)[0] == '1';
    }();
    return on;
}

} // namespace

void IopSif::reset() {
    servers_.clear();
    nextTransferId_ = 1;
    initialised_ = true;
}

// Ids run from 1 to 0x7FFFFFFF and then start again at 1. The senders return 0 for failure, so 0
// must not be given out, and no id is negative when read as signed.
uint32_t IopSif::takeTransferId() {
    const uint32_t id = nextTransferId_;
    nextTransferId_ = id >= 0x7FFFFFFF ? 1 : id + 1;
    return id;
}

// A server registered with function 0 counts as absent, in agreement with callRpc().
bool IopSif::hasServer(uint32_t sid) const {
    const IopRpcServer* server = findServer(sid);
    return server != nullptr && server->function != 0;
}

// The pointer refers to the stored entry, so it must not be kept across a removal of that server
// or a reset.
const IopRpcServer* IopSif::findServer(uint32_t sid) const {
    const auto it = servers_.find(sid);
    return it == servers_.end() ? nullptr : &it->second;
}

// Without this, a later call for one of these services would jump into memory that no longer holds
// the module's code.
void IopSif::removeServersInRange(uint32_t address, uint32_t size) {
    std::erase_if(servers_,
                  [&](const auto& entry) { return iopAddressInRange(entry.second.function, address, size); });
}

IopRpcReply IopSif::callRpc(const IopRpcRequest& request, IopGuestExecutor& executor) {
    const auto it = servers_.find(request.sid);
    if (it == servers_.end() || it->second.function == 0) {
        return {};
    }
    // A copy is taken because the guest code run below can register or remove servers, which may
    // change or destroy the stored entry.
    const IopRpcServer server = it->second;
    if (request.sendSize != 0 && server.buffer != 0) {
        // Room is 0 when the buffer lies at or past the end of RAM, so nothing is copied then. A
        // buffer 16 bytes before the end takes at most 16 bytes.
        const uint32_t room = kIopRamSize - std::min(server.buffer, kIopRamSize);
        const uint32_t n = std::min(request.sendSize, room);
        if (n > 0) {
            std::vector<uint8_t> bytes(n);
            if (host_->readEeMemory(request.sendAddress, bytes.data(), n)) {
                memory_->writeBlock(server.buffer, bytes.data(), n);
            }
        }
    }
    if (rpcAheadSwitch()) {
        // The map leads from the server's queue to the id of the thread that serves it. A queue
        // without a known thread skips this step, and the server function is called all the same.
        if (const auto queue = rpcQueues_.find(server.queue); queue != rpcQueues_.end()) {
            executor.runRpcAhead(queue->second);
        }
    }
    const IopGuestCallResult call =
        executor.callGuestChecked(server.function, request.rpcNumber, server.buffer, request.sendSize, 0,
                                  server.gp, kIopDefaultGuestCallBudget);
    IopRpcReply reply;
    reply.handled = true;
    reply.replyAddress = request.receiveAddress;
    reply.signalOnNoWait = true;
    reply.signalSemaphore = true;
    reply.iopServerRan = 1;
    // The server has already run, so the call counts as handled even though there is nowhere to
    // put an answer.
    if (request.receiveAddress == 0 || request.receiveSize == 0) {
        return reply;
    }
    if (!call.returned()) {
        // An abandoned server left no answer: its v0 of the moment is no reply address.
        host_->zeroEeMemory(request.receiveAddress, request.receiveSize);
        return reply;
    }
    // A server that returns 0 is taken to have left its answer in its own receive buffer.
    const uint32_t replyData = call.v0 != 0 ? call.v0 : server.buffer;
    const uint32_t physical = iopPhysicalAddress(replyData);
    // With no usable reply address inside RAM, the receive area is left untouched.
    if (replyData == 0 || physical >= kIopRamSize) {
        return reply;
    }
    // The copy ends at the end of RAM and the rest is zeroed: a reply 16 bytes before the end, for
    // a receive size of 64, gives 16 bytes of data and 48 of zeros.
    const uint32_t n = std::min(request.receiveSize, kIopRamSize - physical);
    host_->writeEeMemory(request.receiveAddress, memory_->ram() + physical, n);
    if (n < request.receiveSize) {
        host_->zeroEeMemory(request.receiveAddress + n, request.receiveSize - n);
    }
    return reply;
}

uint32_t IopSif::sendCommand(IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    const uint32_t command = r[kIopA0], packet = r[kIopA1], size = r[kIopA2], extraSource = r[kIopA3];
    // The MIPS calling convention reserves 16 stack bytes for the four register arguments, so the
    // fifth and sixth lie at sp + 16 and sp + 20.
    const uint32_t extraDestination = memory_->read32(r[kIopSp] + 16);
    const int32_t extraSize = int32_t(memory_->read32(r[kIopSp] + 20));
    if (packet == 0 || size < kMinCommandPacket || size > kMaxCommandPacket ||
        !memory_->isRangeWritten(packet, size)) {
        return 0;
    }
    uint8_t buffer[kMaxCommandPacket] = {};
    // The header is put into this local copy, so the guest's own packet stays as it was.
    memory_->readBlock(packet, buffer, size);
    uint32_t extra = 0;
    if (extraSize > 0) {
        extra = uint32_t(extraSize);
        const uint32_t source = iopPhysicalAddress(extraSource);
        // The order of these tests matters: the source must be inside RAM before it is subtracted
        // from the RAM size, and the write comes last so that it happens after every other check
        // has passed. The extra data also reaches the EE before the command that refers to it.
        if (extraSource == 0 || extraDestination == 0 || !memory_->isRangeWritten(extraSource, extra) ||
            source >= kIopRamSize || extra > kIopRamSize - source ||
            !host_->writeEeMemory(extraDestination, memory_->ram() + source, extra)) {
            return 0;
        }
    }
    // The first word holds the packet size in its low byte and the extra size above it: 32 and 256
    // give 0x00010020.
    const uint32_t header[3] = {(size & 0xFF) | (extra << 8), extraDestination, command};
    std::memcpy(buffer, header, sizeof header);
    host_->sendSifCommandToEe(command, buffer, size);
    return takeTransferId();
}

uint32_t IopSif::setDma(uint32_t list, uint32_t count) {
    const uint32_t p = iopPhysicalAddress(list);
    // The start is checked before the subtraction, which would otherwise wrap, and the whole list
    // must fit in RAM.
    if (list == 0 || count < 1 || count > kMaxDmaEntries || p >= kIopRamSize ||
        uint64_t(count) * kDmaEntryBytes > kIopRamSize - p) {
        return 0;
    }
    struct Entry {
        uint32_t source, destination, size;
    };
    std::vector<Entry> entries;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = list + i * kDmaEntryBytes;
        const Entry e{memory_->read32(at), memory_->read32(at + 4), memory_->read32(at + 8)};
        // Empty and negative sizes are passed over without failing the list. A list made up of
        // nothing else still gets a transfer id.
        if (int32_t(e.size) <= 0) {
            continue;
        }
        const uint32_t source = iopPhysicalAddress(e.source);
        // One bad source refuses the whole list, while nothing has been copied yet.
        if (source >= kIopRamSize || e.size > kIopRamSize - source ||
            !memory_->isRangeWritten(e.source, e.size)) {
            return 0;
        }
        entries.push_back(e);
        largest = std::max(largest, e.size);
    }
    // Every destination is checked before anything is written.
    std::vector<uint8_t> scratch(largest);
    // Reading each destination shows whether it can be reached; the bytes are thrown away. The
    // scratch buffer has the largest entry's size, so it serves every entry.
    for (const Entry& e : entries) {
        if (!host_->readEeMemory(e.destination, scratch.data(), e.size)) {
            return 0;
        }
    }
    // Entries are copied in list order, so where destinations overlap the later entry's bytes
    // remain.
    for (const Entry& e : entries) {
        if (!host_->writeEeMemory(e.destination, memory_->ram() + iopPhysicalAddress(e.source), e.size)) {
            return 0;
        }
    }
    return takeTransferId();
}

bool IopSif::dispatchSifcmdImport(uint16_t index, IopCpuState& cpu) {
    // Indices in this range without a case below are accepted and answer 0.
    if (index < 4 || index > 29) {
        return false;
    }
    uint32_t* const r = cpu.gpr;
    const uint32_t a0 = r[kIopA0];
    uint32_t result = 0;
    switch (index) {
        case 10: // sceSifAddCmdHandler: commands from the EE to the IOP are not delivered
            // insert() reports true just for a command number not seen before, so repeated
            // registrations do not fill the log.
            if (reportedCommandHandlers_.insert(a0).second) {
                char line[112];
                std::snprintf(
                    line, sizeof line,
                    "[IOP] SIF command handler 0x%x registered: EE-to-IOP commands are not delivered",
                    unsigned(a0));
                host_->hostLog(kIopLogWarning, line);
            }
            break;
        case 12:
        case 13:
            result = sendCommand(cpu);
            break;
        case 15: // sceSifBindRpc
            // Binding finishes within the call: the record gets the service id at offset 4 and, at
            // offset 36, its own address, which is known to be nonzero here.
            if (a0 != 0 && memory_->isRangeWritten(a0, kClientRecordBytes)) {
                memory_->write32(a0 + 4, r[kIopA1]);
                memory_->write32(a0 + 36, a0);
            }
            break;
        case 17: { // sceSifRegisterRpc
            const uint32_t sp = r[kIopSp];
            // The last three values come from the stack, as the first four arguments fill the
            // registers. The caller's gp is kept for callRpc(), which runs the server function
            // with it.
            IopRpcServer server{r[kIopA1],
                                a0,
                                r[kIopA2],
                                r[kIopGp],
                                r[kIopA3],
                                memory_->read32(sp + 16),
                                memory_->read32(sp + 20),
                                memory_->read32(sp + 24)};
            // Registering a service id again replaces its earlier server.
            servers_[server.sid] = server;
            if (a0 != 0) {
                memory_->write32(a0 + 32, server.sid);
                memory_->write32(a0 + 40, server.function);
                memory_->write32(a0 + 44, server.buffer);
            }
            result = a0;
            break;
        }
        case 19: // sceSifSetRpcQueue
            rpcQueues_[a0] = int32_t(r[kIopA1]);
            result = a0;
            break;
        case 22: // sceSifRpcLoop
            // Records which thread serves the queue, for the lookup in callRpc(). The thread can
            // then sleep, because callRpc() calls the server function itself.
            if (IopThread* thread = kernel_->currentThread()) {
                rpcQueues_[a0] = thread->id;
            }
            kernel_->sleepCurrentThread(cpu);
            break;
        case 24: // sceSifRemoveRpc
            // The map is keyed by service id but the caller gives the server record's address, so
            // the entries are searched. The loop must end after the erase, which makes the
            // iterator invalid.
            for (auto it = servers_.begin(); it != servers_.end(); ++it) {
                if (it->second.serverData == a0) {
                    servers_.erase(it);
                    break;
                }
            }
            break;
        default:
            break;
    }
    r[kIopV0] = result;
    return true;
}

bool IopSif::dispatchSifmanImport(uint16_t index, IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    uint32_t result = 0;
    switch (index) {
        case 4:
        case 5:
            initialised_ = true;
            break;
        case 7:
            result = setDma(r[kIopA0], r[kIopA1]);
            break;
        // setDma() has finished its copies before it returns, so no transfer is pending and the
        // answer is the same for every id.
        case 8:
            result = uint32_t(-1);
            break;
        case 29:
            result = initialised_ ? 1 : 0;
            break;
        // Any other index is accepted with 0, so this function, unlike the one for sifcmd, does
        // not report an import as unhandled.
        default:
            break;
    }
    r[kIopV0] = result;
    return true;
}

} // namespace nxr::iop::detail
