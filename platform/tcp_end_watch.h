#pragma once

// How the other end of a TCP connection ended it: in order (all it sent
// has arrived) or by a reset (it gave the connection up, and what it meant
// to send may be missing). A socket library that reports both as the same
// "closed by the remote host" closes its own descriptor on seeing either,
// so the watch holds a handle of its own to the connection and can still be
// asked afterwards.

#include <cstdint>

namespace tarnwick::platform {

class TcpEndWatch {
 public:
  // Holds the connected socket `descriptor` (a second handle to it); the
  // connection stays open until both its owner and the watch let go. When
  // no handle can be made, the watch knows nothing.
  explicit TcpEndWatch(std::intptr_t descriptor);
  ~TcpEndWatch();
  TcpEndWatch(const TcpEndWatch&) = delete;
  TcpEndWatch& operator=(const TcpEndWatch&) = delete;

  // True once the other end has reset the connection; false while it is
  // open, after an orderly close, and when the system cannot tell.
  bool peerReset() const;

 private:
  std::intptr_t handle_;
};

}  // namespace tarnwick::platform
