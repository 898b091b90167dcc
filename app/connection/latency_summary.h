#pragma once

// The diagnosis a latency round leaves in the diagnostic log for support
// staff: how many servers gave a delay, a histogram of the reasons the core
// gave for the others, an alarm when nearly every server failed at the
// handshake (a wrong clock or a lapsed account, not bad servers), and one
// line per server with a reason, grouped by what the reason says about the
// server. Nothing of it is shown in the screens.
//
// A reason is a code, optionally followed by detail items each introduced
// by "|" ("DIAL_TIMEOUT|i/o timeout|10s"); a code may carry a note after ":"
// ("OK_T2:backup").

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "app/base/node.h"

namespace tarnwick::app {

// Outbound tag -> reason, in the order the reasons arrived.
using LatencyReasons = QList<QPair<QString, QString>>;

struct LatencySummary {
  // Writes the summary of a round that took `elapsedMs`. `tags` are the
  // outbound tags of `nodes`, in list order; `delays` the round's results.
  // A failure anywhere ends it silently: it only writes log lines.
  static void logSpeedTestSummary(qint64 elapsedMs, const LatencyReasons& reasons,
                                  const QList<ProxyNode>& nodes, const QStringList& tags,
                                  const QMap<QString, int>& delays);

  // The explanation of a whole reason, with its detail items in brackets.
  static QString whyText(const QString& reason);
  // The explanation of a code part ("OK_T2:backup" included).
  static QString whyBase(const QString& code);
  // The histogram label of a histogram code (the code part cut before ":").
  static QString whyShort(const QString& code);
  // The code part of a reason: the text before its first "|".
  static QString reasonKey(const QString& reason);
  // The cipher of an "ss://" link; empty for any other link or when it
  // cannot be read.
  static QString methodOf(const QString& link);
  // "host:port" of a share link, read from the decoded link (never the
  // encoded part, which may hold a user id or password); "?" when it
  // cannot be read.
  static QString serverOf(const QString& link);
  // scheme + " " + method + " " + server.
  static QString descriptorOf(const QString& link);
};

}  // namespace tarnwick::app
