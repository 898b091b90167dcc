// The tray labels file is the cache of the menu's texts, read at start
// before the application runs. Every label it gives is within the length
// limit, counted once, and the labels written out again read back the same.

#include "fuzz/fuzz_target.h"
#include "runner/tray/tray_labels.h"

using namespace tarnwick::runner;

TARNWICK_FUZZ_ENTRY {
  TrayLabels labels;
  const int count = ParseTrayLabels(tarnwick::fuzz::bytesOf(data, size), &labels);
  int given = 0;
  for (const std::u16string& text : labels.texts) {
    FUZZ_CHECK(text.size() <= kTrayLabelMaxUnits);
    if (!text.empty()) ++given;
  }
  FUZZ_CHECK(count == given);

  TrayLabels again;
  FUZZ_CHECK(ParseTrayLabels(SerializeTrayLabels(labels), &again) == count);
  FUZZ_CHECK(again == labels);
  return 0;
}
