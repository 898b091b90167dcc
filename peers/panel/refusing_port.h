#pragma once

// A loopback port that refuses every connection, for a panel address that is
// down: the port stays bound for the object's lifetime but never listens, so
// a connection attempt is refused at once and no other program can take the
// port meanwhile.
//
//   RefusingPort down;
//   gateway.setBases({down.httpUrl(), panel.httpUrl()});

#include <QString>

namespace tarnwick::peers {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // 0 when no port could be bound.
  quint16 port() const { return port_; }
  // "http://127.0.0.1:<port>"
  QString httpUrl() const;

 private:
  int fd_ = -1;
  quint16 port_ = 0;
};

}  // namespace tarnwick::peers
