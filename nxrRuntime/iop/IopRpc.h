#pragma once

// What crosses between the EE side and the IOP side for one remote procedure call and for one SIF
// copy: the request a client's call makes, the reply that says who served it, and the notice of a
// SIF transfer.

#include <cstdint>

#include "nxrRuntime/iop/IopHost.h"

namespace nxr::iop {

// The send and receive pairs each lie as an EeRange would (address, then size).
struct IopRpcRequest {
    uint64_t token = 0; // the call scope's token, set by the runtime
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    uint32_t sendAddress = 0; // 0: no send data
    uint32_t sendSize = 0;
    uint32_t receiveAddress = 0; // 0: no receive buffer
    uint32_t receiveSize = 0;

    EeRange send() const { return EeRange::of(sendAddress, sendSize); }
    EeRange receive() const { return EeRange::of(receiveAddress, receiveSize); }
};

// All fields zero: nobody served the call.
struct IopRpcReply {
    bool handled = false;
    uint32_t replyAddress = 0; // EE address of the reply data; the receive address: already in place
    bool signalOnNoWait = false;
    bool signalSemaphore = false;
    uint32_t iopServerRan = 0; // 1: an IRX server ran, so no EE-side server function runs
};

enum SifTransferKind : uint32_t {
    kSifTransferSetDma = 0,       // one element of an EE-to-IOP DMA list
    kSifTransferGetOtherData = 1, // an IOP-to-EE copy
};

// Each copy is announced with completed 0 before its bytes move and again with 1 after.
struct SifTransferNotice {
    uint32_t kind = kSifTransferSetDma;
    uint32_t completed = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t size = 0;
};

} // namespace nxr::iop
