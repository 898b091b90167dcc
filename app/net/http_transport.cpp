#include "app/net/http_transport.h"

#include "app/async/installed.h"

namespace tarnwick::app {

using TransportSlot = Installed<HttpTransport>;

HttpTransport& httpTransport() { return TransportSlot::get("the HTTP transport"); }

void setHttpTransport(HttpTransport* t) { TransportSlot::set(t); }

ScopedHttpTransport::ScopedHttpTransport(HttpTransport& t) : previous_(TransportSlot::current()) {
  setHttpTransport(&t);
}

ScopedHttpTransport::~ScopedHttpTransport() { setHttpTransport(previous_); }

}  // namespace tarnwick::app
