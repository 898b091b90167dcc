#pragma once

// The stand-in for the service's panel: a small HTTP/1.1 server on loopback,
// plain and TLS, whose answers tests script route by route.
//
//   PanelServer panel;
//   ASSERT_TRUE(panel.listenHttp());
//   panel.reply("GET", "/api/web/site", PanelResponse::json(R"({"data":{}})"));
//   panel.reply("GET", "/slow", PanelResponse::text("late").withDelay(2s));
//   panel.reply("GET", "/dead", PanelResponse::silence());
//   panel.route("POST", "/api/web/passport/auth/login", [](const PanelRequest& r) {
//     return r.formValue("password") == "pw" ? PanelResponse::json(...) : ...;
//   });
//   ... the code under test talks to panel.httpUrl() ...
//   EXPECT_EQ(panel.requests("/api/web/site").size(), 1);
//
// Every answer carries a Date header from the server's clock (setClock), one
// request per connection ("Connection: close"). Routes registered later win
// over earlier ones, so a test can override the demo routes. Unknown paths
// get 404 {"message":"not found"}. Everything runs on the thread that made
// the server; delays use real time.

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace tarnwick::peers {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct PanelRequest {
  QByteArray method;
  QString path;   // decoded, without the query
  QString query;  // as sent, without "?"
  HeaderList headers;
  QByteArray body;
  bool tls = false;
  QDateTime receivedAt;  // by the server's clock

  // The first value of a header (any case), empty when absent.
  QByteArray header(const QByteArray& name) const;
  QUrlQuery queryItems() const { return QUrlQuery(query); }
  // A field of a form-encoded body ("a=1&b=2").
  QString formValue(const QString& name) const;
};

struct PanelResponse {
  enum class Fault {
    None,
    Silence,          // accept the request, never answer, keep the connection
    Close,            // close the connection without answering
    CloseMidHeaders,  // send the status line, then close
  };

  int status = 200;
  HeaderList headers;
  QByteArray body;
  std::chrono::milliseconds delay{0};
  Fault fault = Fault::None;
  // Leave out the server's Date header (or set one of your own in headers).
  bool omitDate = false;

  static PanelResponse json(const QByteArray& body, int status = 200);
  static PanelResponse text(const QByteArray& body, int status = 200);
  static PanelResponse empty(int status);
  static PanelResponse silence();
  static PanelResponse closed();

  PanelResponse& withHeader(const QByteArray& name, const QByteArray& value);
  PanelResponse& withDelay(std::chrono::milliseconds d);
  PanelResponse& withoutDate();
};

using PanelHandler = std::function<PanelResponse(const PanelRequest&)>;

class PanelServer : public QObject {
  Q_OBJECT

 public:
  explicit PanelServer(QObject* parent = nullptr);
  ~PanelServer() override;

  // Plain HTTP on `address`:`port` (0: any free port). False when it cannot listen.
  bool listenHttp(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
  // HTTPS with the given certificate, its key and the chain above it.
  bool listenHttps(const QSslCertificate& certificate, const QSslKey& key,
                   const QList<QSslCertificate>& chain = {}, quint16 port = 0,
                   const QHostAddress& address = QHostAddress::LocalHost);

  quint16 httpPort() const;
  quint16 httpsPort() const;
  // "http://127.0.0.1:<port>" and "https://127.0.0.1:<port>" (for the
  // listening address; "localhost" is not used, so IP validation is tested).
  QString httpUrl() const;
  QString httpsUrl() const;

  // Routes: `method` "*" matches any method; `path` is matched exactly, or
  // as a prefix with routePrefix.
  void route(const QByteArray& method, const QString& path, PanelHandler handler);
  void routePrefix(const QByteArray& method, const QString& prefix, PanelHandler handler);
  // A fixed answer.
  void reply(const QByteArray& method, const QString& path, PanelResponse response);
  // Answers in turn; the last one repeats.
  void replySequence(const QByteArray& method, const QString& path, QList<PanelResponse> responses);
  // Drops every route.
  void clearRoutes();
  // A front that sees every request before the routes and may answer it
  // itself (nothing: the routes answer). Empty: no front.
  using Front = std::function<std::optional<PanelResponse>(const PanelRequest&)>;
  void setFront(Front front) { front_ = std::move(front); }

  // The clock behind Date headers and request stamps (default: system time).
  void setClock(std::function<QDateTime()> clock);
  // A fixed Date for every answer; nothing returns to the clock.
  void setFixedDate(std::optional<QDateTime> date);
  QDateTime now() const;

  // Every request so far, in arrival order; or those for one path.
  QList<PanelRequest> requests() const { return log_; }
  QList<PanelRequest> requests(const QString& path) const;
  void clearRequests() { log_.clear(); }

  // The Date header form: "Sun, 06 Nov 1994 08:49:37 GMT".
  static QByteArray httpDate(const QDateTime& t);

 signals:
  void requestReceived(const tarnwick::peers::PanelRequest& request);

 private:
  struct Route {
    QByteArray method;
    QString path;
    bool prefix = false;
    PanelHandler handler;
  };
  class Connection;

  // Listens with `server` (taken over; deleted when it cannot listen).
  QTcpServer* serve(QTcpServer* server, quint16 port, const QHostAddress& address, bool tls);
  void adopt(QTcpSocket* socket, bool tls);
  void readFrom(QTcpSocket* socket, Connection* connection);
  PanelResponse dispatch(const PanelRequest& request);
  void respond(QPointer<QTcpSocket> socket, const PanelResponse& response);
  void send(QTcpSocket* socket, const PanelResponse& response);

  QTcpServer* http_ = nullptr;
  QTcpServer* https_ = nullptr;
  std::vector<Route> routes_;
  Front front_;
  QList<PanelRequest> log_;
  std::function<QDateTime()> clock_;
  std::optional<QDateTime> fixedDate_;
};

}  // namespace tarnwick::peers
