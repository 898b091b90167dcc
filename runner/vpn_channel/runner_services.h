// Start-up wiring of "bridge/vpn": the runner's services plugged into the
// channel's ports.

#pragma once

#include "bridge/engine.h"
#include "runner/helper/helper_transport.h"

namespace tarnwick::runner {

// Registers the runner's channels on the engine's registrar with the helper
// transport (none when it could not be made) and the real services behind
// their ports, and gives fast mode the channel's "fastmode" lane. False when the channels could not
// be registered (the reason is logged). Called once, on the main thread.
bool StartVpnChannel(bridge::Engine& engine, HelperTransport* helper);

}  // namespace tarnwick::runner
