// The memory-card server. Two numberings of its functions are in use; both are accepted. The
// parameter records are read from the start of the send buffer; a name record's path is read by the
// card function itself from the send buffer in guest memory.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/sif/IopHleServices.h"

namespace nxr::iop::detail {

namespace {

// The numbers the host's card call takes, which differ from the guest's RPC numbers: guest
// function 10 is a flush, sent on as 7, while 10 here sets file information.
enum CardFunction : uint32_t {
    kCardInit = 0,
    kCardGetInfo = 1,
    kCardOpen = 2,
    kCardClose = 3,
    kCardSeek = 4,
    kCardRead = 5,
    kCardWrite = 6,
    kCardFlush = 7,
    kCardChdir = 8,
    kCardSetFileInfo = 10,
    kCardDelete = 11,
    kCardFormat = 12,
    kCardUnformat = 13,
    kCardMkdir = 14,
};

enum class Operation {
    Init,
    GetInfo,
    Open,
    Close,
    Seek,
    Read,
    Write,
    Flush,
    ChDir,
    GetDir,
    SetFileInfo,
    Delete,
    Format,
    Unformat,
    GetEntSpace,
    Function20,
    Unknown,
};

struct Classified {
    Operation operation;
    bool firstNumbering; // 1..20 and 254 rather than 112..128
};

// Folds both numberings into one operation: 2 and 113 are both Open, and only 2 sets
// firstNumbering. The flag matters later for the length of the Init reply and the size of the
// parameter block. Gaps such as 9 or 19 come out as Unknown.
Classified classify(uint32_t rpc) {
    switch (rpc) {
        case 254:
            return {Operation::Init, true};
        case 112:
            return {Operation::Init, false};
        case 1:
            return {Operation::GetInfo, true};
        case 120:
            return {Operation::GetInfo, false};
        case 2:
        case 113:
            return {Operation::Open, rpc == 2};
        case 3:
        case 114:
            return {Operation::Close, rpc == 3};
        case 4:
        case 117:
            return {Operation::Seek, rpc == 4};
        case 5:
            return {Operation::Read, true};
        case 115:
            return {Operation::Read, false};
        case 6:
        case 116:
            return {Operation::Write, rpc == 6};
        case 10:
        case 122:
            return {Operation::Flush, rpc == 10};
        case 12:
        case 123:
            return {Operation::ChDir, rpc == 12};
        case 13:
        case 118:
            return {Operation::GetDir, rpc == 13};
        case 14:
        case 124:
            return {Operation::SetFileInfo, rpc == 14};
        case 15:
        case 121:
            return {Operation::Delete, rpc == 15};
        case 16:
        case 119:
            return {Operation::Format, rpc == 16};
        case 17:
        case 128:
            return {Operation::Unformat, rpc == 17};
        case 18:
            return {Operation::GetEntSpace, true};
        case 20:
            return {Operation::Function20, true};
        default:
            return {Operation::Unknown, true};
    }
}

// Decides which of the two record layouts is read. Port and slot sit at bytes 0 and 4 of a name
// record but at 4 and 8 of a file record, so an operation listed wrongly would take its port from
// the wrong word.
bool usesNameRecord(Operation op) {
    return op == Operation::Open || op == Operation::ChDir || op == Operation::GetDir ||
           op == Operation::SetFileInfo || op == Operation::Delete || op == Operation::GetEntSpace;
}

constexpr uint32_t kFileRecordSize = 48;
// 20 bytes of header words and 1024 bytes for the path.
constexpr uint32_t kNameRecordSize = 1044;
constexpr uint32_t kNameOffset = 20;
constexpr int32_t kBadRecord = -5;

// Mirrors the guest's record byte for byte, so the field order must not change. Eight words take
// 32 bytes, which puts data at offset 32, where the write operation looks for its leading bytes.
struct FileRecord {
    int32_t fd, port, slot, size, offset, origin;
    uint32_t buffer, param;
    uint8_t data[16];
};
static_assert(sizeof(FileRecord) == kFileRecordSize);

// Copies instead of casting because the byte buffer promises no alignment. The caller must keep
// offset + 4 inside the buffer.
int32_t word(const uint8_t* p, uint32_t offset) {
    int32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

} // namespace

// The lock is released before the card call, so the host is never entered from here with mutex_
// held.
void McservService::resetService() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unknownRpcLogs_ = 0;
    }
    callCard(kCardInit, 0);
}

int32_t McservService::callCard(uint32_t function, int32_t a0, int32_t a1, int32_t a2, int32_t a3,
                                int32_t t0) {
    MemoryCardCall call;
    call.function = function;
    call.arguments[0] = a0;
    call.arguments[1] = a1;
    call.arguments[2] = a2;
    call.arguments[3] = a3;
    call.arguments[4] = t0;
    return host_.callMemoryCardFunction(call);
}

// The reply is marked handled even when the operation fails, as the error travels to the guest in
// the first word. The SID is not looked at, so both server ids behave alike.
IopRpcReply McservService::handleRpc(const IopRpcRequest& request) {
    IopRpcReply reply;
    reply.handled = true;
    reply.replyAddress = request.receiveAddress;
    bool threeWordInit = false;
    const int32_t result = serve(request, threeWordInit);
    // Only an Init in the first numbering (254) answers with three words; 112 gets the result
    // alone. A receive buffer shorter than 12 bytes takes as many of the words as fit, the result
    // first.
    if (threeWordInit) {
        const uint32_t words[3] = {static_cast<uint32_t>(result), 0x205, 0x206};
        writeReplyWords(host_, request.receive(), words);
    } else {
        const uint32_t words[1] = {static_cast<uint32_t>(result)};
        writeReplyWords(host_, request.receive(), words);
    }
    return reply;
}

int32_t McservService::serve(const IopRpcRequest& request, bool& threeWordInit) {
    const Classified kind = classify(request.rpcNumber);
    const uint32_t send = request.sendAddress;
    // Init and unknown functions are settled before the record is read, so they work without a
    // send buffer.
    if (kind.operation == Operation::Init) {
        threeWordInit = kind.firstNumbering;
        return callCard(kCardInit, 0);
    }
    if (kind.operation == Operation::Unknown) {
        bool log = false;
        {
            // The lock covers just the counter; formatting and the host call happen outside it.
            // After 32 lines the calls still return -5 but are no longer logged.
            std::lock_guard<std::mutex> lock(mutex_);
            if (unknownRpcLogs_ < kServiceLogCap) {
                ++unknownRpcLogs_;
                log = true;
            }
        }
        if (log) {
            char line[128];
            std::snprintf(line, sizeof line, "MCSERV unknown RPC sid=0x%x function=0x%x send=0x%x size=0x%x",
                          request.sid, request.rpcNumber, send, request.sendSize);
            host_.hostLog(kIopLogWarning, line);
        }
        return kBadRecord;
    }

    const bool named = usesNameRecord(kind.operation);
    const uint32_t recordSize = named ? kNameRecordSize : kFileRecordSize;
    uint8_t raw[kNameRecordSize] = {};
    // The whole record must be present: a close with a 16-byte send buffer gets -5 although it
    // uses only the first word. This holds even for operations with a fixed answer, such as
    // GetEntSpace.
    if (send == 0 || request.sendSize < recordSize || !host_.readEeMemory(send, raw, recordSize)) {
        return kBadRecord;
    }
    // A guest address, not a pointer into raw: a send buffer at 0x100000 gives 0x100014.
    const int32_t nameAddress = static_cast<int32_t>(send + kNameOffset);
    FileRecord file;
    // Done for name records as well, where these fields overlay the header and path and mean
    // nothing. Named operations must therefore read their values from raw.
    std::memcpy(&file, raw, kFileRecordSize);
    const int32_t port = named ? word(raw, 0) : file.port;
    const int32_t slot = named ? word(raw, 4) : file.slot;
    // A negative length from the guest becomes 0 before it can reach a card read or write.
    const int32_t size = std::max(file.size, 0);

    switch (kind.operation) {
        case Operation::GetInfo: {
            const uint32_t paramBytes = kind.firstNumbering ? 192 : 64;
            if (file.param != 0) {
                // Clearing first means that whatever the card function does not fill reads as
                // zero. The result addresses lie inside this block; the one at offset 144 is
                // passed only for the 192-byte form, since it would fall beyond a 64-byte block.
                host_.zeroEeMemory(file.param, paramBytes);
                return callCard(kCardGetInfo, port, slot, static_cast<int32_t>(file.param),
                                static_cast<int32_t>(file.param + 4),
                                kind.firstNumbering ? static_cast<int32_t>(file.param + 144) : 0);
            }
            return callCard(kCardGetInfo, port, slot, 0, 0, 0);
        }
        case Operation::Open: {
            const int32_t flags = word(raw, 8);
            // This flag turns the open into a directory creation, so the guest receives that
            // call's result and the flags are not passed on.
            if (flags & 0x40) {
                return callCard(kCardMkdir, port, slot, nameAddress);
            }
            return callCard(kCardOpen, port, slot, nameAddress, flags);
        }
        case Operation::Close:
            return callCard(kCardClose, file.fd);
        case Operation::Seek:
            return callCard(kCardSeek, file.fd, file.offset, file.origin);
        case Operation::Read:
            if (file.param != 0) {
                host_.zeroEeMemory(file.param, kind.firstNumbering ? 192 : 64);
            }
            return callCard(kCardRead, file.fd, static_cast<int32_t>(file.buffer), size);
        case Operation::Write: {
            int32_t leading = 0;
            // Here origin is a byte count: up to 16 leading bytes come from the record's own data
            // field and are written before the main buffer. With origin 3 and size 100, 3 bytes go
            // from send + 32, then 100 from buffer, and full success returns 103. Any other origin
            // skips the first write.
            if (file.origin >= 1 && file.origin <= 16) {
                leading = callCard(kCardWrite, file.fd, static_cast<int32_t>(send + 32), file.origin);
                // Stops before the main buffer, which would otherwise land at the wrong place in
                // the file.
                if (leading < 0) {
                    return leading;
                }
            }
            const int32_t rest = callCard(kCardWrite, file.fd, static_cast<int32_t>(file.buffer), size);
            // An error in the second write replaces the total, even though the leading bytes were
            // already written.
            return rest < 0 ? rest : leading + rest;
        }
        case Operation::Flush:
            return callCard(kCardFlush, file.fd);
        case Operation::ChDir:
            return callCard(kCardChdir, port, slot, nameAddress, word(raw, 16));
        case Operation::GetDir:
            return 0;
        case Operation::SetFileInfo:
            return callCard(kCardSetFileInfo, port, slot, nameAddress);
        case Operation::Delete:
            return callCard(kCardDelete, port, slot, nameAddress);
        case Operation::Format:
            return callCard(kCardFormat, port, slot);
        case Operation::Unformat:
            return callCard(kCardUnformat, port, slot);
        case Operation::GetEntSpace:
            return 1024;
        default:
            return 0; // function 20
    }
}

// The value stops at 32 because it counts logged calls, not received ones. It is read under the
// lock because handleRpc changes it under the same lock.
void McservService::appendServiceCounters(std::vector<IopServiceCounter>& counters) const {
    std::lock_guard<std::mutex> lock(mutex_);
    counters.push_back({"unknown_rpc_logs", unknownRpcLogs_, 0});
}

} // namespace nxr::iop::detail
