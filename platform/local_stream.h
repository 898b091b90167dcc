#pragma once

// A client connection to a local stream endpoint served by another process
// on this machine (a named pipe on Windows, an AF_UNIX socket here), with
// the server's identity and I/O that another thread can cancel.
//
// The connection is held by shared pointer: whoever may still cancel it
// keeps it alive, so a late cancel can never reach a descriptor that was
// closed and reused. It is closed when the last holder lets go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::platform {

struct PeerIdentity {
  bool known = false;
  std::uint32_t processId = 0;
  std::uint32_t userId = 0;
};

class LocalStreamConnection {
 public:
  virtual ~LocalStreamConnection() = default;

  // The process serving the endpoint, as the system reports it.
  virtual PeerIdentity peer() const = 0;

  // Writes up to `data.size()` bytes, blocking until at least one is
  // written. Returns 0 with `*written` set, or an error: kErrorBrokenPipe
  // when the other end is gone, kErrorOperationAborted once cancelled.
  virtual std::uint32_t write(std::string_view data, std::size_t* written) = 0;

  // Reads up to `capacity` bytes, blocking until some arrive. Returns 0 with
  // `*got` > 0, kErrorBrokenPipe at the end of the stream, or
  // kErrorOperationAborted once cancelled.
  virtual std::uint32_t read(char* buffer, std::size_t capacity, std::size_t* got) = 0;

  // Aborts pending and later I/O on this connection; any thread, any time.
  virtual void cancel() = 0;
};

struct LocalStreamOpen {
  std::uint32_t error = 0;  // 0 when `connection` is set
  std::shared_ptr<LocalStreamConnection> connection;
};

// Connects without waiting. Errors: kErrorFileNotFound when nothing serves
// the endpoint, kErrorPathNotFound, kErrorAccessDenied, kErrorPipeBusy when
// the server has no room for another connection now, others as they come.
LocalStreamOpen ConnectLocalStream(const std::string& endpoint);

// Waits up to `timeoutMs` for the endpoint to have room again after
// kErrorPipeBusy; returns early at the latest after a short poll period.
void WaitLocalStream(const std::string& endpoint, int timeoutMs);

// The endpoint of a well-known system-wide name, e.g. "Tarnwick-helper"
// becomes "/run/Tarnwick-helper.sock" (a root-owned folder).
std::string LocalStreamEndpoint(std::string_view stem);

}  // namespace tarnwick::platform
