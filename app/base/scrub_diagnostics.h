#pragma once

#include <QString>

namespace tarnwick::app {

// Masks secrets and personal data in log text before it leaves the process
// memory (file log, persisted log ring, diagnostics report): credentials
// given as key and value or as JSON members, bearer tokens, e-mail local
// parts, long URL path segments, UUIDs, proxy share links, public IPv4
// addresses, IPv6 addresses and domain names outside a short allow-list.
// Pure; the same text always gives the same result.
QString scrubDiagnostics(const QString& text);

// A value of at most 4 characters becomes "***"; a longer one keeps its
// first 2 and last 2 characters around "***".
QString maskDiagnosticValue(const QString& value);

}  // namespace tarnwick::app
