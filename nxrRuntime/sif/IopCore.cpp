/*
 * Routes the EE side's requests between the emulated IOP and a set of host services. Loading a
 * module by path or stopping one changes the module registry, and the table from SID to service is
 * then rebuilt from it, so RPC routing is as current as the last rebuild. Layout choice, transfer
 * notices and status ask the registry afresh instead. IOP time, memory and heap calls go straight
 * to the emulator.
 */
#include "nxrRuntime/sif/IopCore.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopPath.h"
#include "nxrRuntime/sif/IopHleServices.h"

namespace nxr::iop {

using detail::IopService;

// Owns everything behind the facade. The SID table holds bare pointers into the services list;
// they stay valid because the services are added in the constructor and kept, even across a reset.
struct IopCore::State {
    explicit State(IopHost& h) : host(h), emulator(h) {
        services.push_back(std::make_unique<detail::McservService>(h));
        services.push_back(std::make_unique<detail::DbcmanService>(h));
        services.push_back(std::make_unique<detail::LibSdService>(h));
    }

    bool isServiceActive(const IopService& service) const {
        std::vector<std::string> names;
        for (std::string_view name : service.moduleNames()) {
            names.emplace_back(name);
        }
        return registry.anyModuleLoaded(names);
    }

    void registerServiceModules() {
        std::vector<std::string> names;
        for (const auto& service : services) {
            for (std::string_view name : service->moduleNames()) {
                names.emplace_back(name);
            }
        }
        registry.setServiceModules(std::move(names));
    }

    // All or nothing: if two active services claim one SID, the second emplace fails, the error
    // text is kept for the status and the whole table is emptied. No service then receives an RPC
    // until a later rebuild finds no duplicate.
    void rebuildServiceIds() {
        serviceBySid.clear();
        lastError.clear();
        for (const auto& service : services) {
            if (!isServiceActive(*service)) {
                continue;
            }
            for (uint32_t sid : service->serviceIds()) {
                if (!serviceBySid.emplace(sid, service.get()).second) {
                    char text[64];
                    std::snprintf(text, sizeof text, "duplicate IOP SID 0x%x in core services", sid);
                    lastError = text;
                    serviceBySid.clear();
                    return;
                }
            }
        }
    }

    void recordModuleLoad(std::string_view path, bool fallback) {
        if (loadLog.size() >= kIopLoadLogCap || !loggedPaths.emplace(path).second) {
            return;
        }
        std::string line = fallback ? "[IOP:HLE] fallback module='" : "[IOP:load-failed] module='";
        line += path;
        line += fallback ? "' physical IRX unavailable; using registered HLE provider"
                         : "' no HLE provider accepted the module; physical IRX was not loaded";
        loadLog.push_back(line);
        host.hostLog(fallback ? kIopLogInfo : kIopLogWarning, line);
    }

    IopHost& host;
    std::vector<std::unique_ptr<IopService>> services;
    std::unordered_map<uint32_t, IopService*> serviceBySid;
    std::vector<std::string> loadLog;
    std::unordered_set<std::string> loggedPaths;
    std::string lastError;
    IopModuleRegistry registry;
    detail::IopEmulator emulator;
};

// The module names go in before the first rebuild, since the rebuild asks the registry which
// services are active.
IopCore::IopCore(IopHost& host) : state_(std::make_unique<State>(host)) {
    state_->registerServiceModules();
    state_->rebuildServiceIds();
}

// Defined here because State is complete only in this file, which the unique_ptr needs in order to
// delete it.
IopCore::~IopCore() = default;

// The source is left with a null state_, so it may be destroyed or assigned to, but its calls that
// reach the state must not be used.
IopCore::IopCore(IopCore&& other) noexcept
    : eeCycleCarry_(other.eeCycleCarry_), state_(std::move(other.state_)) {
    other.eeCycleCarry_ = 0;
}

IopCore& IopCore::operator=(IopCore&& other) noexcept {
    eeCycleCarry_ = other.eeCycleCarry_;
    state_ = std::move(other.state_);
    other.eeCycleCarry_ = 0;
    return *this;
}

// The registry is reset before the services and the emulator, then given the service names again.
// The table is rebuilt last so that it reflects the fresh registry and not the modules loaded
// before.
void IopCore::reset() {
    eeCycleCarry_ = 0;
    State& s = *state_;
    s.registry.reset();
    s.loadLog.clear();
    s.loggedPaths.clear();
    for (const auto& service : s.services) {
        service->resetService();
    }
    s.emulator.reset();
    s.registerServiceModules();
    s.rebuildServiceIds();
}

void IopCore::advanceEeCycles(uint64_t eeCycles) {
    eeCycleCarry_ += eeCycles;
    if (eeCycleCarry_ < kEeCyclesPerIopStep) {
        return;
    }
    // With a carry of 2047, adding 10 gives 2057: 257 IOP cycles run and 1 EE cycle stays. Keeping
    // the remainder stops the two clocks drifting apart through rounding.
    const uint64_t iopCycles = eeCycleCarry_ >> 3;
    eeCycleCarry_ &= 7;
    advance(iopCycles);
}

void IopCore::advance(uint64_t iopCycles) {
    state_->emulator.advance(iopCycles);
}

void IopCore::signalVblank(bool start) {
    state_->emulator.signalVblank(start);
}

IopRpcReply IopCore::callRpc(const IopRpcRequest& request) {
    const auto found = state_->serviceBySid.find(request.sid);
    const IopRpcReply reply = state_->emulator.callRpc(request);
    // The emulator's answer wins even when a service owns the SID. If nobody takes the call, its
    // unhandled reply goes back to the caller.
    if (reply.handled || found == state_->serviceBySid.end()) {
        return reply;
    }
    return found->second->handleRpc(request);
}

bool IopCore::hasRpcServer(uint32_t sid) const {
    return state_->serviceBySid.count(sid) != 0 || state_->emulator.hasRpcServer(sid);
}

// Services are asked in the order they were added and the first non-zero answer wins. None of the
// three overrides the method, so with them the result is 0.
int32_t IopCore::chooseCallRpcLayout(const SifCallRpcArgs& args) const {
    for (const auto& service : state_->services) {
        if (!state_->isServiceActive(*service)) {
            continue;
        }
        if (const int32_t answer = service->chooseCallRpcLayout(args)) {
            return answer;
        }
    }
    return 0;
}

IopModuleLoadResult IopCore::loadModule(std::string_view path, const uint8_t* arguments,
                                        int32_t argumentLength) {
    State& s = *state_;
    const IopPath parsed = parseIopPath(path);
    if (parsed.kind == IopPathKind::Invalid) {
        return IopModuleLoadResult{true, -1, -1};
    }
    if (parsed.kind != IopPathKind::Rom0) {
        const IopModuleLoadResult physical = s.emulator.loadModule(path, arguments, argumentLength);
        if (physical.moduleId > 0) {
            s.registry.markLoaded(physical.moduleId, path);
            s.rebuildServiceIds();
            return physical;
        }
    }
    const IopModuleLoadResult hle = s.registry.provideHleModule(path);
    if (hle.moduleId <= 0) {
        s.recordModuleLoad(path, false);
        return hle;
    }
    s.rebuildServiceIds();
    if (parsed.kind != IopPathKind::Rom0) {
        s.recordModuleLoad(path, true);
    }
    return hle;
}

IopModuleLoadResult IopCore::loadModuleBuffer(uint32_t eeImageAddress, const uint8_t* arguments,
                                              int32_t argumentLength) {
    return state_->emulator.loadModuleBuffer(eeImageAddress, arguments, argumentLength);
}

bool IopCore::stopModule(int32_t moduleId, int32_t* result) {
    State& s = *state_;
    // The registry gets the first chance to release the id; the emulator is asked only if it
    // declines. A module the emulator unloads must be forgotten before the rebuild, or its service
    // could keep its SIDs. When both refuse, the table is left alone.
    if (s.registry.releaseHleModule(moduleId, result)) {
        s.rebuildServiceIds();
        return true;
    }
    if (!s.emulator.unloadModule(moduleId, result)) {
        return false;
    }
    s.registry.forgetModule(moduleId);
    s.rebuildServiceIds();
    return true;
}

void IopCore::notifySifTransfer(const SifTransferNotice& notice) {
    for (const auto& service : state_->services) {
        // Asks the registry and not the SID table, so active services still get notices when a
        // duplicate SID has emptied the table.
        if (state_->isServiceActive(*service)) {
            service->onSifTransfer(notice);
        }
    }
    state_->emulator.notifySifTransfer(notice);
}

bool IopCore::readIopMemory(uint32_t address, void* destination, uint64_t length) {
    return state_->emulator.readMemory(address, destination, length);
}

bool IopCore::writeIopMemory(uint32_t address, const void* source, uint64_t length) {
    return state_->emulator.writeMemory(address, source, length);
}

bool IopCore::zeroIopMemory(uint32_t address, uint64_t length) {
    return state_->emulator.zeroMemory(address, length);
}

bool IopCore::isValidIopRange(uint32_t address, uint64_t length) {
    return detail::IopEmulator::isValidRange(address, length);
}

uint32_t IopCore::allocIopHeap(uint32_t size, uint32_t alignment) {
    return state_->emulator.allocSysMemory(size, alignment);
}

bool IopCore::freeIopHeap(uint32_t address) {
    return state_->emulator.freeSysMemory(address);
}

IopStatus IopCore::statusSnapshot() const {
    const State& s = *state_;
    IopStatus status;
    status.iopCycles = s.emulator.cycles();
    status.instructionsRetired = s.emulator.instructionsRetired();
    status.loadedModuleCount = static_cast<uint32_t>(s.emulator.loadedModuleCount());
    status.threadCount = static_cast<uint32_t>(s.emulator.threadCount());
    status.rpcServerCount = static_cast<uint32_t>(s.emulator.rpcServerCount());
    // Inactive services are listed too, with active false.
    for (const auto& service : s.services) {
        IopServiceStatus entry;
        entry.name = std::string(service->serviceName());
        // The two calls return separate spans, but both view the same static array, so begin and
        // end form a valid pair.
        entry.serviceIds.assign(service->serviceIds().begin(), service->serviceIds().end());
        entry.active = s.isServiceActive(*service);
        service->appendServiceCounters(entry.counters);
        status.services.push_back(std::move(entry));
    }
    status.messages = s.loadLog;
    if (!s.lastError.empty()) {
        status.messages.push_back(s.lastError);
    }
    return status;
}

detail::IopEmulator& IopCore::emulator() {
    return state_->emulator;
}

IopModuleRegistry& IopCore::registry() {
    return state_->registry;
}

} // namespace nxr::iop
