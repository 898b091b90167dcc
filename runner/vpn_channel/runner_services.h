// Start-up wiring of "bridge/vpn": the helper-service client and the
// runner's services plugged into the channel's ports.

#pragma once

#include "bridge/engine.h"

namespace tarnwick::runner {

// Creates the one helper transport, registers the runner's channels on the
// engine's registrar with the real services behind their ports, and gives
// fast mode the channel's "fastmode" lane. False when the channels could not
// be registered (the reason is logged). Called once, on the main thread.
bool StartVpnChannel(bridge::Engine& engine);

}  // namespace tarnwick::runner
