// The two ways of telling the provider, and the rule that moves between them.

#include "engine/DdnsUpdater.h"
#include "engine/EngineShared.h"

namespace {

const char toHttpMode[] = "Alternando para modo HTTP";
const char toDnsMode[] = "Alternando para modo DNS";

// Tries in the current mode and, when that fails, once in the other, which
// is logged; a second failure goes back to the first mode without a log line.
// An engine that is being stopped makes no second try.
template <class Try>
bool tryBothModes(DdnsUpdater& engine, EngineShared& shared, UpdateModeState& state, Try tryMode)
{
    if (tryMode())
        return true;
    if (shared.stopRequested())
        return false;
    engine.switchMode(state, true);
    if (tryMode())
        return true;
    engine.switchMode(state, false);
    return false;
}

}  // namespace

bool DdnsUpdater::update(const RefString& hostName, const RefString& password, uint32_t ipv4, const uint8_t* ipv6,
                         UpdateModeState& state)
{
    return tryBothModes(*this, *shared, state, [&] {
        return state.mode == 1 ? updateDns(hostName, password, ipv4, ipv6, state)
                               : updateHttp(hostName, password, ipv4, ipv6, state);
    });
}

bool DdnsUpdater::getExternalIPv4(const RefString& hostName, uint32_t* address, UpdateModeState& state)
{
    return tryBothModes(*this, *shared, state, [&] {
        return state.mode == 1 ? checkIpDns(hostName, address, state) : checkIpHttp(hostName, address, state);
    });
}

void DdnsUpdater::switchMode(UpdateModeState& state, bool log)
{
    state.mode = state.mode == 1 ? 2 : 1;
    state.nameServer = 0;
    if (log)
        shared->log(state.mode == 2 ? toHttpMode : toDnsMode);
}
