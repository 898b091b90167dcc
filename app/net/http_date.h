#pragma once

#include <QString>
#include <optional>

namespace tarnwick::app {

// Reads an HTTP date as servers send it in the Date header: the RFC 1123
// form ("Sun, 06 Nov 1994 08:49:37 GMT"), and the two obsolete forms every
// HTTP reader must accept (RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and
// asctime "Sun Nov  6 08:49:37 1994"). Gives milliseconds since the Unix
// epoch (UTC), or nothing when the text is not such a date.
std::optional<qint64> parseHttpDate(const QString& text);

}  // namespace tarnwick::app
