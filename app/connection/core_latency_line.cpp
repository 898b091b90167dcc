/*
 * Sorts one line of core output into a closing line, a server's result or something to ignore. The
 * kind is set before the numbers are checked, so a line with a bad number still keeps its kind
 * beside the error.
 */
#include "app/connection/core_latency_line.h"

#include "app/base/json_text.h"
#include "app/base/lenient_json.h"

namespace tarnwick::app {

CoreLatencyLine readCoreLatencyLine(const QString& raw) {
  CoreLatencyLine line;
  const QString trimmed = raw.trimmed();
  if (trimmed.isEmpty()) return line;
  const auto json = json_text::parse(trimmed);
  if (!json || !json->is_object()) return line;

  // Only a JSON true closes the run: {"done":1} falls through and is read as a possible result. A
  // closing line wins even if it also has a "node".
  if (const auto done = json->find("done"); done != json->end() && *done == true) {
    line.kind = CoreLatencyLine::Kind::done;
    if (const auto total = json->find("total"); total != json->end()) {
      if (!total->is_number()) {
        line.error = QStringLiteral("结束行的 total 不是数字");
      } else {
        line.total = wholeInt(*total);
      }
    }
    const auto timeout = json->find("timeout");
    line.timedOut = timeout != json->end() && *timeout == true;
    return line;
  }

  const auto node = json->find("node");
  if (node == json->end() || node->is_null()) return line;
  line.tag = textOf(&*node);
  if (line.tag.isEmpty()) return line;
  line.kind = CoreLatencyLine::Kind::result;
  if (const auto delay = json->find("delay"); delay != json->end() && !delay->is_null()) {
    if (delay->is_number()) {
      // A number too large for an int gives -1 without an error.
      line.delay = wholeInt(*delay).value_or(-1);
    } else {
      line.error = QStringLiteral("「") + line.tag + QStringLiteral("」的 delay 不是数字");
    }
  }
  line.reason = textOf(member(*json, "reason"));
  return line;
}

}  // namespace tarnwick::app
