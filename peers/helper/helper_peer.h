// Stand-in for the privileged helper service: its side of the wire protocol
// (protocol 2) on a local socket, one request line in and one reply line
// out per connection, scriptable per connection and recording every
// request. Runs in-process on its own threads.

#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::peers {

// What the stand-in does on one connection, after reading its request.
struct HelperPeerStep {
  std::optional<std::string> reply =
      std::nullopt;                  // the reply line without its end; default: the verb's answer
  int delayMs = 0;                   // wait this long before answering
  bool crlf = false;                 // end the line with CR LF
  bool twoLines = false;             // follow the reply with a second line
  bool closeWithoutLineEnd = false;  // send the reply without a line end and close
  std::size_t oversizedBytes = 0;    // send this many bytes without a line end instead
  bool neverAnswer = false;          // hold the connection open until the client leaves
};

// One phase of a scripted tunnel: the state word "status" replies carry for
// `replies` status requests, with the exit cause they report ("" when the
// core did not crash).
struct TunnelPhase {
  std::string status;
  int replies = 1;
  std::string lastExit = {};
  std::string lastExitMsg = {};
};

class HelperPeer {
 public:
  // Listens on `socketPath`, or on a socket in a new temporary folder when
  // it is empty.
  explicit HelperPeer(std::string socketPath = {});
  ~HelperPeer();
  HelperPeer(const HelperPeer&) = delete;
  HelperPeer& operator=(const HelperPeer&) = delete;

  const std::string& socketPath() const { return socketPath_; }
  // The process serving the socket (this one).
  pid_t processId() const;

  // The version text of "version" replies (default "5") and the state word
  // of "status" replies (default "stopped"; "start" and "stop" change it).
  void setHelperVersion(std::string version);
  void setStatus(std::string word);
  std::string status() const;

  // Queues a step for the next connection; connections without a queued
  // step get the default answer at once.
  void script(HelperPeerStep step);

  // Queues the course of the tunnel after the next accepted "start": the
  // status replies walk through `phases`, and the last phase holds until a
  // "stop" or the next "start". Starts without a queued course go straight
  // to "running".
  void scriptTunnel(std::vector<TunnelPhase> phases);

  // While busy the stand-in accepts nobody and its listen queue is full, so
  // new clients are told the endpoint is busy.
  void setBusy(bool busy);

  // Every request line received so far (without its line end), in order.
  std::vector<std::string> requests() const;
  // Waits until at least `count` requests arrived; false on timeout.
  bool waitForRequests(std::size_t count, int timeoutMs) const;

  // The default answer to one request line.
  std::string answer(const std::string& requestLine);

 private:
  void acceptLoop();
  // Hands an accepted connection to an idle connection thread, or to a new
  // one when all are busy. Called under `mutex_`.
  void dispatch(int fd);
  void workerLoop();
  void serve(int fd);
  bool readRequest(int fd, std::string* line);
  bool holdUntilGone(int fd, int timeoutMs);
  void wakeAcceptor();

  std::string folder_;  // the temporary folder we made, removed at the end
  std::string socketPath_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd: readable once the stand-in stops
  int wakeFd_ = -1;  // eventfd: the acceptor re-reads its state

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string helperVersion_ = "5";
  std::string status_ = "stopped";
  std::deque<HelperPeerStep> steps_;
  std::deque<std::vector<TunnelPhase>> tunnels_;  // one per coming start
  std::deque<TunnelPhase> course_;                // of the running tunnel
  std::string lastExit_;
  std::string lastExitMsg_;
  std::vector<std::string> requests_;
  bool busy_ = false;
  bool acceptorPaused_ = false;
  std::vector<int> fillers_;
  std::set<int> live_;
  int activeConnections_ = 0;  // accepted connections not yet closed
  // Connection threads stay for the next connection rather than ending with
  // theirs: a thread started per connection waits for the scheduler first,
  // which on a busy machine costs more than the whole exchange.
  std::condition_variable work_;
  std::deque<int> pending_;  // accepted, waiting for a connection thread
  std::size_t idleWorkers_ = 0;
  bool workersStopping_ = false;
  std::vector<std::thread> workers_;  // started by the acceptor, joined at the end
  std::thread acceptor_;
};

}  // namespace tarnwick::peers
