#pragma once

// Which of the serif face's cuts draw "TarnSerif": those made for the
// interface's language (its own words added to the alphabets and the texts
// every language shares), so a process reads only its language's glyphs.

namespace tarnwick::app {

class AppLocale;

// Draws "TarnSerif" from the cuts made for `locale`'s language in place of
// those registered before. installFonts starts with the system's preferred
// language; the UI root follows the interface's. Needs the application
// object.
void useSerifCutsFor(const AppLocale& locale);

}  // namespace tarnwick::app
