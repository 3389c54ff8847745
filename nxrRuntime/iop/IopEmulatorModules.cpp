// SIF copies are announced to the IOP side; the emulator has no use for them.

#include "nxrRuntime/iop/IopEmulator.h"

namespace nxr::iop::detail {

void IopEmulator::notifySifTransfer(const SifTransferNotice&) {}

} // namespace nxr::iop::detail
