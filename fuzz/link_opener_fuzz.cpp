// The link opener, on any text and any list of payment-app schemes a brand
// may name. What it hands to the system is a web page with a host or a link
// of a scheme the brand allows, never one of the schemes that reach local
// files, run script or drive the desktop; and the link read back from the
// text it is handed over as has that same scheme.

#include <QUrl>

#include "app/base/purchase_flow_launch.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

namespace {

bool alwaysRefused(const QString& scheme) {
  static const QStringList refused{
      QStringLiteral("file"),  QStringLiteral("data"),      QStringLiteral("javascript"),
      QStringLiteral("vbscript"), QStringLiteral("about"),  QStringLiteral("blob"),
      QStringLiteral("shell"), QStringLiteral("search-ms"), QStringLiteral("smb"),
  };
  return scheme.startsWith(QLatin1String("ms-")) || refused.contains(scheme);
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  // The first line: the brand's schemes, separated by commas; the rest: the link.
  const QString input = tarnwick::fuzz::textOf(data, size);
  const qsizetype newline = input.indexOf(u'\n');
  const QStringList schemes =
      newline < 0 ? QStringList() : input.left(newline).split(u',', Qt::SkipEmptyParts);
  const QString text = newline < 0 ? input : input.mid(newline + 1);
  setPaymentAppSchemes(schemes);
  const QStringList allowed = paymentAppSchemes();

  const QUrl link = externalLinkOf(text);
  if (!link.isValid()) return 0;
  const QString scheme = link.scheme().toLower();
  const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
  FUZZ_CHECK(!alwaysRefused(scheme));
  FUZZ_CHECK(web ? !link.host().isEmpty() : allowed.contains(scheme));

  const QUrl handed(link.toString(QUrl::FullyEncoded));
  FUZZ_CHECK(handed.scheme().toLower() == scheme);
  if (web) FUZZ_CHECK(!handed.host().isEmpty());
  return 0;
}
