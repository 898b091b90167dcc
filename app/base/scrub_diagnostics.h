#pragma once

#include <QString>

namespace tarnwick::app {

// Masks secrets and personal data in log text before it leaves the process
// memory (file log, persisted log ring, diagnostics report): credentials
// given as key and value, as JSON members (escaped or not) or
// percent-encoded, bearer tokens, cookies, the user and password in an
// address, e-mail local parts, long URL path segments, UUIDs, proxy share
// links, public IPv4 addresses, IPv6 addresses and domain names outside a
// short allow-list.
// Pure; the same text always gives the same result. Linear in the text:
// each rule reads it a bounded number of times.
QString scrubDiagnostics(const QString& text);

// The same, adding to `steps` the work it took (characters searched or read
// by hand), which is at most a fixed multiple of the text's length.
QString scrubDiagnostics(const QString& text, qint64& steps);

// A value of at most 4 characters becomes "***"; a longer one keeps its
// first 2 and last 2 characters around "***".
QString maskDiagnosticValue(const QString& value);

}  // namespace tarnwick::app
