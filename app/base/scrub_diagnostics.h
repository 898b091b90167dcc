#pragma once

#include <QString>

namespace tarnwick::app {

// Masks secrets and personal data in log text before it leaves the process
// memory (file log, persisted log ring, diagnostics report): credentials
// given as key and value, long URL path segments, UUIDs, proxy share links,
// public IPv4 addresses, IPv6 addresses and domain names outside a short
// allow-list (names of programs and of our own log files stay); then,
// masking only, what those replacements miss: quoted and escaped JSON
// values, the Authorization and Cookie headers, bearer tokens, the user and
// password in an address, e-mail local parts, percent-encoded values,
// compressed IPv6 addresses and the subscription key.
// Pure; the same text always gives the same result. Every pattern runs on
// an engine that never backtracks, so the time taken is linear in the text.
QString scrubDiagnostics(const QString& text);

// A value of at most 4 characters becomes "***"; a longer one keeps its
// first 2 and last 2 characters around "***".
QString maskDiagnosticValue(const QString& value);

}  // namespace tarnwick::app
