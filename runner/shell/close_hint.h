#pragma once

// Whether the close-to-tray hint has been shown to this user: it is shown
// once, ever.

namespace tarnwick::runner {

// True only when the setting reads as a number other than 0.
bool ReadCloseHintShown();
// Sets it to 1; a failed write leaves the hint to be shown again.
void WriteCloseHintShown();

}  // namespace tarnwick::runner
