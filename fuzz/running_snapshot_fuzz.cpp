// The running snapshot is read back from the preference file at start to
// understand a connection found running. What is adopted from the stored
// form is stored and adopted again unchanged, and the tag it gives a server
// is one of its own tags.

#include "app/base/json_text.h"
#include "app/connection/running_snapshot.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

TARNWICK_FUZZ_ENTRY {
  const auto json = json_text::parse(tarnwick::fuzz::textOf(data, size));
  if (!json) return 0;
  RunningSnapshot snapshot;
  snapshot.adopt(*json);
  RunningSnapshot again;
  again.adopt(snapshot.toJson());
  FUZZ_CHECK(again == snapshot);

  for (auto it = snapshot.tagKeys.cbegin(); it != snapshot.tagKeys.cend(); ++it) {
    const auto tag = snapshot.runningTagFor(it.key(), it.value());
    FUZZ_CHECK(tag == it.key());
    if (const auto other = snapshot.runningTagFor(QStringLiteral("\x01none"), it.value())) {
      FUZZ_CHECK(snapshot.tagKeys.value(*other) == it.value());
    }
  }
  return 0;
}
