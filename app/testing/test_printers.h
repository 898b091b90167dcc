#pragma once

// GoogleTest printers for Qt text types, so failures show text rather than
// bytes. Include from tests only.

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    *os << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
  }
  *os << '}';
}
