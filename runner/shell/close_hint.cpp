/*
 * Keeps the flag as one number in the user's key-value store; a read that returns anything but 0
 * counts as not shown.
 */
#include "runner/shell/close_hint.h"

#include <string>

#include "platform/key_value_store.h"
#include "runner/shell/shell_names.h"

namespace tarnwick::runner {

bool ReadCloseHintShown() {
  platform::StoreValue value;
  if (platform::UserStore().readValue(kShellSettingsKey, kCloseHintShownValue, &value) != 0) {
    return false;
  }
  // The type is checked first, so text stored there never counts.
  return value.type == platform::StoreValueType::kDword && value.number != 0;
}

void WriteCloseHintShown() {
  platform::UserStore().apply({{std::string(kShellSettingsKey), std::string(kCloseHintShownValue),
                                platform::StoreValue::Dword(1)}});
}

}  // namespace tarnwick::runner
