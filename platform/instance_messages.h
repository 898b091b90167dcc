#pragma once

// Short text messages from a later start of the runner (or the installer's
// quit request) to the running instance, over a per-user local endpoint
// beside the single-instance lock. The server reports who sent each message
// so the receiver can refuse strangers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/local_stream.h"

namespace tarnwick::platform {

// The longest message the server reads; the rest of a longer one is dropped.
inline constexpr std::size_t kInstanceMessageLimit = 256;

// The endpoint of the instance named `name` in InstanceRuntimeDir(); empty
// when that folder is unknown.
std::string InstanceMessageEndpoint(std::string_view name);

// The user id this process runs as.
std::uint32_t ProcessUserId();

class InstanceMessageServer {
 public:
  // Called on the server's own thread with each message (without its line
  // end) and the sender as the system reports it; true when the message is
  // taken. One that is not taken is refused to its sender, who may try
  // again later (a process on its way out takes nothing more).
  using Handler = std::function<bool(const std::string& message, const PeerIdentity& sender)>;

  // Serves `name`. Only the holder of the instance lock may call this: a
  // leftover endpoint of a run that crashed is replaced. Fails (nullptr,
  // `error` set) when the endpoint cannot be made.
  static std::unique_ptr<InstanceMessageServer> Start(std::string_view name, Handler handler,
                                                      std::uint32_t* error);

  virtual ~InstanceMessageServer() = default;
};

// A connection to the running instance's endpoint, for one message.
class InstanceMessageClient {
 public:
  // Connects to the instance `name`. nullptr with `error` kErrorFileNotFound
  // when nobody serves the endpoint, another error otherwise.
  static std::unique_ptr<InstanceMessageClient> Connect(std::string_view name,
                                                        std::uint32_t* error);
  virtual ~InstanceMessageClient() = default;

  // The process that took the connection, as the system reports it.
  virtual PeerIdentity server() const = 0;

  // Sends `message` and waits until the server has taken it: 0 when it has,
  // kErrorConnectionRefused when the server refused it, else the error. One
  // message per connection (send or post).
  virtual std::uint32_t send(std::string_view message) = 0;

  // Queues `message` for the server without waiting for it to be taken: 0
  // once the whole message is in the connection (a server that is busy or
  // stopped reads it when it serves again), else the error.
  virtual std::uint32_t post(std::string_view message) = 0;
};

// Connect() and send() in one.
std::uint32_t SendInstanceMessage(std::string_view name, std::string_view message);

}  // namespace tarnwick::platform
