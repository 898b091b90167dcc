#pragma once

// Lays out a CID-keyed CFF table so that the glyphs' outlines lie in a
// chosen order: every glyph's charstring becomes a call of the global
// subroutine holding its outline unchanged, and the global subroutines
// follow the order given. Drawing a glyph then reads its few bytes among
// the charstrings and its outline where the order put it, so the glyphs
// a page draws together can be stored together; the outlines, metrics and
// every pixel drawn stay the same.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tools {

// `cff` with its outlines in `order` (glyph ids; ids out of range or
// repeated are skipped, glyphs not named follow in id order). Nothing when
// the table is not a well-formed CID-keyed CFF without subroutines (the
// form a desubroutinized cut has).
std::optional<std::string> OutlinesInOrder(std::string_view cff, const std::vector<unsigned>& order);

}  // namespace tarnwick::tools
