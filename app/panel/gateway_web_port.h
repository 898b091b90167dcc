#pragma once

// The panel gateway's handle on the hidden page that runs its last-resort
// requests inside a browser engine (see AirportGateway's web fallback).
//
// The hidden gateway web view implements it and hands it to the gateway with
// AirportGateway::bind before each page load; it calls releaseWeb with the
// same port before the port goes away, so the gateway never keeps a dangling
// one. Tests stand in with a fake that records the scripts and answers
// through AirportGateway::onMessage.

#include <QString>

namespace tarnwick::app {

class GatewayWebPort {
 public:
  virtual ~GatewayWebPort() = default;

  // Evaluates `script` in the current page without waiting for a result;
  // failures are ignored. The script reports back through the page's
  // "Gate" handler, whose messages reach AirportGateway::onMessage.
  virtual void runJavaScript(const QString& script) = 0;
};

}  // namespace tarnwick::app
