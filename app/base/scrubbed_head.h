#pragma once

// Outside text (a reply's body or message, a program's output, an error's
// text) made fit for the log: scrubbed, and no longer than the log keeps,
// at a cost that does not grow with the text.
//
//   const ScrubbedHead head = scrubbedHead(body, 2048);
//   log(head.text + (head.cut ? "…" : ""));

#include <QString>

namespace tarnwick::app {

struct ScrubbedHead {
  QString text;      // scrubbed (scrub_diagnostics.h)
  bool cut = false;  // whether some of the text was left out
};

// The start of `text`, scrubbed, at most `keep` characters of it when it is
// longer. At most twice `keep` characters are scrubbed: the rest is never
// read. Where the read text was cut, a value that runs on past that cut was
// not seen whole by the scrubber: a quoted value without its closing quote,
// an address's user and password before its "@" or a key's value, whatever
// its length, and the end of a word that may be the start of an e-mail
// address, a domain name or a UUID. What is kept then ends before that
// value, and keeps all the scrubbed text before it.
ScrubbedHead scrubbedHead(const QString& text, qsizetype keep);

}  // namespace tarnwick::app
