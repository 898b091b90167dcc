// Share links of the kinds a real subscription mixes, each one different,
// for the configuration and subscription benchmarks: names in Chinese and
// with flag emoji, vmess links with and without a "#name" (whose name is
// then the payload's, in Chinese too), mieru links with and without "mtu".

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarnwick::bench {

inline QStringList SampleLinks(int count) {
  QStringList links;
  links.reserve(count);
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    const QString host = QStringLiteral("node") + n + QStringLiteral(".example.net");
    switch (i % 6) {
      case 0:
        links.append(QStringLiteral("vless://6f1c0e2a-3b4d-4c5e-8f90-a1b2c3d4e5f6@") + host +
                     QStringLiteral(":443?encryption=none&security=reality&sni=www.example.com"
                                    "&fp=chrome&pbk=Zq8n0rJbQ1T3b4XvE2wq6dFh7sKkLmNoPqRsTuVwXyA"
                                    "&sid=6ba85179e30d4fc2&type=grpc&serviceName=svc"
                                    "&flow=xtls-rprx-vision#%F0%9F%87%AD%F0%9F%87%B0%20HK%20") +
                     n);
        break;
      case 1:
        links.append(QStringLiteral("trojan://b3f1d2c4-pass-") + n + QLatin1Char('@') + host +
                     QStringLiteral(":443?sni=") + host +
                     QStringLiteral("&allowInsecure=0&type=tcp#%E6%97%A5%E6%9C%AC%20") + n);
        break;
      case 2:
        links.append(QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzc3dvcmQxMjM0NTY3OA@") + host +
                     QStringLiteral(":8388#SG%20") + n);
        break;
      case 3: {
        const QByteArray json =
            QStringLiteral(R"({"v":"2","ps":"美国 US %1 🇺🇸","add":"%2","port":"443",)"
                           R"("id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9","aid":"0",)"
                           R"("scy":"auto","net":"ws","type":"none","host":"%2",)"
                           R"("path":"/ray","tls":"tls","sni":"%2"})")
                .arg(n, host)
                .toUtf8();
        // Half of them carry no "#name": the name is inside the payload.
        links.append(QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64()) +
                     (i % 12 == 3 ? QString() : QStringLiteral("#US%20") + n));
        break;
      }
      case 4:
        links.append(QStringLiteral("anytls://pw-") + n + QLatin1Char('@') + host +
                     QStringLiteral(":443?sni=") + host + QStringLiteral("&insecure=0#TW%20") + n);
        break;
      default:
        links.append(QStringLiteral("mierus://user") + n + QStringLiteral(":secret@") + host +
                     QStringLiteral("?port=2000-2010&protocol=TCP&multiplexing=MULTIPLEXING_LOW") +
                     (i % 12 == 5 ? QStringLiteral("&mtu=1400") : QString()) +
                     QStringLiteral("#%E9%9F%A9%E5%9B%BD%20KR%20") + n);
        break;
    }
  }
  return links;
}

}  // namespace tarnwick::bench
