/*
 * Reads and sets the process-wide HTTP transport through one shared Installed slot.
 */
#include "app/net/http_transport.h"

namespace tarnwick::app {

using TransportSlot = Installed<HttpTransport>;

HttpTransport& httpTransport() { return TransportSlot::get("the HTTP transport"); }

void setHttpTransport(HttpTransport* t) { TransportSlot::set(t); }

}  // namespace tarnwick::app
