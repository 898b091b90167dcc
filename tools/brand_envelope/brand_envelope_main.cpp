// Writes a brand configuration as an envelope:
//
//   tarnwick-brand-envelope brand_config.json brand_config.envelope
//
// The input must be a brand configuration the application accepts (a JSON
// object whose "airport" and "update" are objects when present). The output
// is one line, "VXCFG1." followed by the envelope, which the application
// reads in place of the plain JSON, as its asset or as a remote copy.

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <cstdio>
#include <exception>

#include "app/base/brand_config.h"
#include "app/base/brand_envelope.h"

using namespace tarnwick::app;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tarnwick-brand-envelope input.json output\n");
    return 2;
  }
  QFile in(args[0]);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(args[0]));
    return 1;
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8.decode(in.readAll());
  const QString text = decoded.trimmed();
  if (utf8.hasError() || !text.startsWith(QLatin1Char('{'))) {
    std::fprintf(stderr, "%s is not a JSON object in UTF-8\n", qPrintable(args[0]));
    return 1;
  }
  const auto json = BrandConfig::parseText(text);
  if (!json) {
    std::fprintf(stderr, "%s is not a JSON object\n", qPrintable(args[0]));
    return 1;
  }
  try {
    BrandConfig::fromJson(*json);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(args[0]), e.what());
    return 1;
  }

  QFile out(args[1]);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write((BrandEnvelope::encode(text) + QLatin1Char('\n')).toLatin1()) < 0 || !out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
    return 1;
  }
  return 0;
}
