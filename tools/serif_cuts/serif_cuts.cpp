// Writes the interface's cuts of the application's serif face: for each
// bundled serif CJK file, the Simplified Chinese face of the collection cut
// down to the alphabetic scripts, punctuation and symbols and to every
// character of the given texts (the module's sources and built-in brand)
// and of the catalogue's alphabetic languages, renamed "TarnSerif" (style
// names kept: "Regular", "Medium", ...), as DIR/TarnSerif-<style>.otf; and
// beside it, for each of the catalogue's CJK languages ("zh", "zh-Hant",
// "ja", "ko"), the same cut with that language's own words added, as
// DIR/TarnSerif-<style>.<language>.otf. The application loads one set, its
// language's, so the interface's own words are drawn from fonts of well
// under a megabyte; the full face (tens of megabytes, 65,535 glyphs) is
// opened only by text that needs a character left out here (a server's or
// a notice's, or another language's), and draws it exactly as before.
// Within a cut the outlines lie in the order of use (cff_layout.h): ASCII,
// the characters of the frame texts (the words drawn around every page),
// then the characters the language's texts use most, so the few dozen a
// page draws sit together in the file instead of across all of it, and a
// process maps little more of the file than it reads.
//
//   tarnwick_serif_cuts_gen --out-dir DIR [--text FILE ...] [--frame-text FILE ...]
//                           [--catalogue FILE ...] [font.ttc ...]
//
// A catalogue file holds {"messages": [{"key": ..., "<language>": text,
// ...}]}. Without font files it reads the bundled serif CJK faces. A file
// that cannot be read or cut is left out; with none the folder holds no
// font and the application draws everything from the full face.
// DIR/cuts.stamp lists what was written.
//
// The punctuation the Simplified Chinese face draws full width where Latin
// text wants its proportional form (curly quotes, the bullet) takes, in
// every cut, the outline the collection's Japanese face draws it with (the
// faces share their outlines; only the character map points elsewhere).
// One family then draws both, so a font opens one face, not two. Every cut
// also draws the zero-width space (which the face lacks) as the space,
// which shaping sets without an advance.

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/desktop_look.h"
#include "tools/serif_cuts/cff_layout.h"

namespace {

constexpr const char* kFamily = "TarnSerif";

// What the labels put into an overlong word where it may break.
constexpr hb_codepoint_t kZeroWidthSpace = 0x200B;

// What the cut keeps (whatever of it the face has).
constexpr hb_codepoint_t kRanges[][2] = {
    {0x0020, 0x024F},  // Basic Latin, Latin-1, Latin Extended-A and -B
    {0x02B0, 0x036F},  // spacing modifiers, combining marks
    {0x0370, 0x052F},  // Greek, Cyrillic
    {0x1E00, 0x1EFF},  // Latin Extended Additional
    {0x2000, 0x214F},  // punctuation, super- and subscripts, currency, letterlike
    {0x2150, 0x22FF},  // number forms, arrows, mathematical operators
    {0x2460, 0x27BF},  // enclosed numbers, box drawing, shapes, symbols, dingbats
    {0xFFFD, 0xFFFD},  // replacement character
};

std::string utf8Name(hb_face_t* face, hb_ot_name_id_t id) {
  unsigned int size = 0;
  const unsigned int length = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, nullptr);
  if (length == 0) return {};
  std::string text(length + 1, '\0');
  size = static_cast<unsigned int>(text.size());
  hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, text.data());
  text.resize(size);
  return text;
}

std::vector<unsigned short> utf16Name(hb_face_t* face, hb_ot_name_id_t id) {
  unsigned int size = 0;
  const unsigned int length = hb_ot_name_get_utf16(face, id, HB_LANGUAGE_INVALID, &size, nullptr);
  if (length == 0) return {};
  std::vector<uint16_t> text(length + 1);
  size = static_cast<unsigned int>(text.size());
  hb_ot_name_get_utf16(face, id, HB_LANGUAGE_INVALID, &size, text.data());
  return {text.begin(), text.begin() + size};
}

std::vector<unsigned short> utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

void put16(std::string& out, unsigned value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

// A "name" table (format 0, Windows Unicode BMP, US English) holding
// `records` in ascending name-id order.
std::string nameTable(const std::vector<std::pair<unsigned, std::vector<unsigned short>>>& records) {
  std::string head;
  std::string strings;
  put16(head, 0);
  put16(head, static_cast<unsigned>(records.size()));
  put16(head, static_cast<unsigned>(6 + 12 * records.size()));
  for (const auto& [id, text] : records) {
    put16(head, 3);       // Windows
    put16(head, 1);       // Unicode BMP
    put16(head, 0x0409);  // English (United States)
    put16(head, id);
    put16(head, static_cast<unsigned>(text.size() * 2));
    put16(head, static_cast<unsigned>(strings.size()));
    for (const unsigned short unit : text) put16(strings, unit);
  }
  return head + strings;
}

// The face of a collection whose family ends in `region` (" SC": the
// Simplified Chinese one); else, when `orFirst`, its first; null when the
// file is not a font or has no such face.
hb_face_t* openFace(hb_blob_t* blob, const char* region = " SC", bool orFirst = true) {
  const unsigned int faces = hb_face_count(blob);
  const std::string tail = region;
  for (unsigned int i = 0; i < faces; ++i) {
    hb_face_t* face = hb_face_create(blob, i);
    std::string family = utf8Name(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
    if (family.empty()) family = utf8Name(face, HB_OT_NAME_ID_FONT_FAMILY);
    if (family.size() >= tail.size() &&
        family.compare(family.size() - tail.size(), tail.size(), tail) == 0) {
      return face;
    }
    hb_face_destroy(face);
  }
  return orFirst && faces > 0 ? hb_face_create(blob, 0) : nullptr;
}

// The characters of the cut's ranges that the Japanese face draws with
// another advance than the Simplified Chinese one, with the Japanese face's
// glyph: the punctuation the latter sets full width where Latin text wants
// its proportional form. None when the file has not both faces.
std::map<hb_codepoint_t, hb_codepoint_t> latinForms(hb_blob_t* blob) {
  std::map<hb_codepoint_t, hb_codepoint_t> codes;
  hb_face_t* cjk = openFace(blob, " SC", false);
  hb_face_t* latin = openFace(blob, " JP", false);
  if (cjk && latin) {
    hb_font_t* cjkFont = hb_font_create(cjk);
    hb_font_t* latinFont = hb_font_create(latin);
    for (const auto& range : kRanges) {
      for (hb_codepoint_t code = range[0]; code <= range[1]; ++code) {
        hb_codepoint_t a = 0, b = 0;
        if (!hb_font_get_nominal_glyph(cjkFont, code, &a) ||
            !hb_font_get_nominal_glyph(latinFont, code, &b)) {
          continue;
        }
        if (hb_font_get_glyph_h_advance(cjkFont, a) != hb_font_get_glyph_h_advance(latinFont, b)) {
          codes[code] = b;
        }
      }
    }
    hb_font_destroy(cjkFont);
    hb_font_destroy(latinFont);
  }
  if (cjk) hb_face_destroy(cjk);
  if (latin) hb_face_destroy(latin);
  return codes;
}

void putBigEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// `face` with a character map of its own: `codes`' glyphs in `face`, those
// of `forms` in their place. The tables of a collection's faces all reach
// the same outlines, so a glyph of a sister face is the face's own.
// Null when there is nothing to change or the face cannot be built.
hb_face_t* withForms(hb_face_t* face, const hb_set_t* codes,
                     const std::map<hb_codepoint_t, hb_codepoint_t>& forms) {
  if (forms.empty()) return nullptr;
  const unsigned int glyphCount = hb_face_get_glyph_count(face);
  hb_font_t* font = hb_font_create(face);
  std::vector<std::pair<hb_codepoint_t, hb_codepoint_t>> map;
  for (hb_codepoint_t code = HB_SET_VALUE_INVALID; hb_set_next(codes, &code);) {
    hb_codepoint_t glyph = 0;
    const auto form = forms.find(code);
    if (form != forms.end() && form->second < glyphCount) {
      glyph = form->second;
    } else if (!hb_font_get_nominal_glyph(font, code, &glyph)) {
      continue;
    }
    map.emplace_back(code, glyph);
  }
  hb_font_destroy(font);
  // The Windows subtables (format 4 for the basic plane, format 12 for
  // all), with the face's variation sequences (format 14) as they were:
  // without a basic-plane subtable FreeType makes one up from glyph names.
  std::string basic;
  {
    // Segments of consecutive characters with consecutive glyphs.
    std::vector<std::array<std::uint32_t, 3>> segments;  // first, last, delta
    for (const auto& [code, glyph] : map) {
      if (code > 0xFFFE) break;
      const std::uint32_t delta = (glyph - code) & 0xFFFF;
      if (!segments.empty() && segments.back()[1] + 1 == code && segments.back()[2] == delta) {
        segments.back()[1] = code;
      } else {
        segments.push_back({code, code, delta});
      }
    }
    segments.push_back({0xFFFF, 0xFFFF, 1});
    const auto count = static_cast<std::uint32_t>(segments.size());
    std::uint32_t power = 1, log = 0;
    while (power * 2 <= count) power *= 2, ++log;
    putBigEndian(basic, 4, 2);
    putBigEndian(basic, 16 + 8 * count, 2);
    putBigEndian(basic, 0, 2);  // language
    putBigEndian(basic, 2 * count, 2);
    putBigEndian(basic, 2 * power, 2);
    putBigEndian(basic, log, 2);
    putBigEndian(basic, 2 * count - 2 * power, 2);
    for (const auto& segment : segments) putBigEndian(basic, segment[1], 2);
    putBigEndian(basic, 0, 2);
    for (const auto& segment : segments) putBigEndian(basic, segment[0], 2);
    for (const auto& segment : segments) putBigEndian(basic, segment[2], 2);
    for (std::uint32_t i = 0; i < count; ++i) putBigEndian(basic, 0, 2);
  }
  std::string full;
  putBigEndian(full, 12, 2);
  putBigEndian(full, 0, 2);
  putBigEndian(full, static_cast<std::uint32_t>(16 + 12 * map.size()), 4);
  putBigEndian(full, 0, 4);  // language
  putBigEndian(full, static_cast<std::uint32_t>(map.size()), 4);
  for (const auto& [code, glyph] : map) {
    putBigEndian(full, code, 4);
    putBigEndian(full, code, 4);
    putBigEndian(full, glyph, 4);
  }
  std::string sequences;
  {
    hb_blob_t* old = hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p'));
    unsigned int size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(hb_blob_get_data(old, &size));
    const auto read = [&](unsigned int at, int bytes) {
      std::uint32_t value = 0;
      for (int i = 0; i < bytes; ++i) value = (value << 8) | data[at + i];
      return value;
    };
    const unsigned int records = size >= 4 ? read(2, 2) : 0;
    for (unsigned int i = 0; i < records && 4 + 8 * i + 8 <= size; ++i) {
      const unsigned int at = 4 + 8 * i;
      const std::uint32_t offset = read(at + 4, 4);
      if (read(at, 2) != 0 || read(at + 2, 2) != 5 || offset + 6 > size) continue;
      const std::uint32_t length = read(offset + 2, 4);
      if (read(offset, 2) == 14 && offset + length <= size) {
        sequences.assign(reinterpret_cast<const char*>(data) + offset, length);
      }
    }
    hb_blob_destroy(old);
  }
  const bool withSequences = !sequences.empty();
  const std::uint32_t records = withSequences ? 3 : 2;
  std::string cmap;
  putBigEndian(cmap, 0, 2);  // version
  putBigEndian(cmap, records, 2);
  std::uint32_t offset = 4 + 8 * records;
  if (withSequences) {
    putBigEndian(cmap, 0, 2);  // Unicode, variation sequences
    putBigEndian(cmap, 5, 2);
    putBigEndian(cmap, offset, 4);
    offset += static_cast<std::uint32_t>(sequences.size());
  }
  putBigEndian(cmap, 3, 2);  // Windows, basic plane
  putBigEndian(cmap, 1, 2);
  putBigEndian(cmap, offset, 4);
  offset += static_cast<std::uint32_t>(basic.size());
  putBigEndian(cmap, 3, 2);  // Windows, full repertoire
  putBigEndian(cmap, 10, 2);
  putBigEndian(cmap, offset, 4);
  cmap += sequences + basic + full;
  hb_face_t* builder = hb_face_builder_create();
  hb_tag_t tags[64];
  for (unsigned int start = 0;; start += 64) {
    unsigned int count = 64;
    hb_face_get_table_tags(face, start, &count, tags);
    for (unsigned int i = 0; i < count; ++i) {
      if (tags[i] == HB_TAG('c', 'm', 'a', 'p')) continue;
      hb_blob_t* table = hb_face_reference_table(face, tags[i]);
      hb_face_builder_add_table(builder, tags[i], table);
      hb_blob_destroy(table);
    }
    if (count < 64) break;
  }
  hb_blob_t* table = hb_blob_create(cmap.data(), static_cast<unsigned int>(cmap.size()),
                                    HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
  hb_face_builder_add_table(builder, HB_TAG('c', 'm', 'a', 'p'), table);
  hb_blob_destroy(table);
  hb_blob_t* whole = hb_face_reference_blob(builder);
  hb_face_destroy(builder);
  hb_face_t* built = hb_blob_get_length(whole) > 0 ? hb_face_create(whole, 0) : nullptr;
  hb_blob_destroy(whole);
  if (built != nullptr && hb_face_get_glyph_count(built) != glyphCount) {
    hb_face_destroy(built);
    built = nullptr;
  }
  return built;
}

struct Cut {
  std::string style;
  std::string data;
};

// The substitutions shaping applies in no particular language (each
// script's default language system): ligatures and local forms such as the
// ellipsis after Latin.
hb_set_t* defaultSubstitutions(hb_face_t* face) {
  static constexpr hb_tag_t kFeatures[] = {
      HB_TAG('c', 'c', 'm', 'p'), HB_TAG('l', 'o', 'c', 'l'), HB_TAG('r', 'l', 'i', 'g'),
      HB_TAG('c', 'a', 'l', 't'), HB_TAG('c', 'l', 'i', 'g'), HB_TAG('l', 'i', 'g', 'a'),
      HB_TAG('r', 'c', 'l', 't')};
  hb_set_t* lookups = hb_set_create();
  const unsigned int scripts = hb_ot_layout_table_get_script_tags(face, HB_OT_TAG_GSUB, 0, nullptr, nullptr);
  for (unsigned int script = 0; script < scripts; ++script) {
    unsigned int features[64];
    unsigned int count = 64;
    hb_ot_layout_language_get_feature_indexes(face, HB_OT_TAG_GSUB, script,
                                              HB_OT_LAYOUT_DEFAULT_LANGUAGE_INDEX, 0, &count, features);
    for (unsigned int i = 0; i < count; ++i) {
      hb_tag_t tag = 0;
      unsigned int one = 1;
      hb_ot_layout_table_get_feature_tags(face, HB_OT_TAG_GSUB, features[i], &one, &tag);
      if (std::find(std::begin(kFeatures), std::end(kFeatures), tag) == std::end(kFeatures)) continue;
      unsigned int indexes[64];
      unsigned int found = 64;
      hb_ot_layout_feature_get_lookups(face, HB_OT_TAG_GSUB, features[i], 0, &found, indexes);
      for (unsigned int k = 0; k < found; ++k) hb_set_add(lookups, indexes[k]);
    }
  }
  return lookups;
}

// The glyphs of `codes` in `face`, in that order, after the missing glyph;
// every few characters, the glyphs the default substitutions can put in
// their place join them.
std::vector<unsigned> glyphsOf(hb_face_t* face, const std::vector<hb_codepoint_t>& codes) {
  hb_set_t* lookups = defaultSubstitutions(face);
  hb_font_t* font = hb_font_create(face);
  hb_set_t* placed = hb_set_create();
  std::vector<unsigned> glyphs = {0};
  const auto place = [&](hb_codepoint_t glyph) {
    if (hb_set_has(placed, glyph)) return;
    hb_set_add(placed, glyph);
    glyphs.push_back(glyph);
  };
  const auto placeSubstitutes = [&] {
    hb_set_t* closure = hb_set_copy(placed);
    hb_ot_layout_lookups_substitute_closure(face, lookups, closure);
    for (hb_codepoint_t glyph = HB_SET_VALUE_INVALID; hb_set_next(closure, &glyph);) place(glyph);
    hb_set_destroy(closure);
  };
  for (std::size_t i = 0; i < codes.size(); ++i) {
    hb_codepoint_t glyph = 0;
    if (hb_font_get_nominal_glyph(font, codes[i], &glyph)) place(glyph);
    if ((i + 1) % 32 == 0) placeSubstitutes();
  }
  placeSubstitutes();
  hb_set_destroy(placed);
  hb_font_destroy(font);
  hb_set_destroy(lookups);
  return glyphs;
}

// The file's face cut down to `extra` (and the ranges above), with the
// Latin forms above, and renamed, its outlines stored in the order of
// `extra`'s characters; empty data when it fails.
Cut cutFile(const std::string& path, const std::vector<hb_codepoint_t>& extra) {
  Cut cut;
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) return cut;
  hb_face_t* face = openFace(blob);
  std::map<hb_codepoint_t, hb_codepoint_t> forms = latinForms(blob);
  hb_blob_destroy(blob);
  if (!face) return cut;
  // The labels break an overlong word with zero-width spaces, which the
  // face has no glyph for: every one of them would send text looking
  // through the fallback fonts and split the word's shaping there. The cut
  // maps it to the space, which shaping sets without an advance, as it sets
  // every invisible character.
  {
    hb_font_t* font = hb_font_create(face);
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(font, kZeroWidthSpace, &glyph) &&
        hb_font_get_nominal_glyph(font, ' ', &glyph)) {
      forms[kZeroWidthSpace] = glyph;
    }
    hb_font_destroy(font);
  }
  // The weight's own name ("Medium"), where the family name carries it.
  cut.style = utf8Name(face, HB_OT_NAME_ID_TYPOGRAPHIC_SUBFAMILY);
  if (cut.style.empty()) cut.style = utf8Name(face, HB_OT_NAME_ID_FONT_SUBFAMILY);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  hb_set_t* unicodes = hb_subset_input_unicode_set(input);
  for (const auto& range : kRanges) hb_set_add_range(unicodes, range[0], range[1]);
  for (const hb_codepoint_t code : extra) hb_set_add(unicodes, code);
  if (hb_face_t* formed = withForms(face, unicodes, forms)) {
    hb_face_destroy(face);
    face = formed;
  }
  // Every glyph carries its whole outline: opening a cut then builds no
  // tables of shared subroutines, and drawing a glyph reads its own bytes
  // alone. The outlines, and so every pixel drawn, stay the same.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_DESUBROUTINIZE);
  hb_face_t* subset = hb_subset_or_fail(face, input);
  hb_subset_input_destroy(input);
  if (subset) {
    const std::string style = cut.style;
    const std::string family = kFamily;
    std::string postscript = family;
    postscript.erase(std::remove(postscript.begin(), postscript.end(), ' '), postscript.end());
    const std::string name = nameTable({
        {HB_OT_NAME_ID_COPYRIGHT, utf16Name(face, HB_OT_NAME_ID_COPYRIGHT)},
        {HB_OT_NAME_ID_FONT_FAMILY, utf16(family)},
        {HB_OT_NAME_ID_FONT_SUBFAMILY, utf16(style)},
        {HB_OT_NAME_ID_UNIQUE_ID, utf16(postscript + "-" + style)},
        {HB_OT_NAME_ID_FULL_NAME, utf16(family + " " + style)},
        {HB_OT_NAME_ID_POSTSCRIPT_NAME, utf16(postscript + "-" + style)},
        {HB_OT_NAME_ID_LICENSE, utf16Name(face, HB_OT_NAME_ID_LICENSE)},
        {HB_OT_NAME_ID_LICENSE_URL, utf16Name(face, HB_OT_NAME_ID_LICENSE_URL)},
    });
    // The cut's tables, read back from its file (a face being built does
    // not list them), under the new name table.
    hb_blob_t* cutBlob = hb_face_reference_blob(subset);
    hb_face_t* cutFace = hb_face_create(cutBlob, 0);
    hb_blob_destroy(cutBlob);
    hb_face_t* builder = hb_face_builder_create();
    unsigned int count = 64;
    hb_tag_t tags[64];
    hb_face_get_table_tags(cutFace, 0, &count, tags);
    for (unsigned int i = 0; i < count; ++i) {
      if (tags[i] == HB_TAG('n', 'a', 'm', 'e')) continue;
      hb_blob_t* table = hb_face_reference_table(cutFace, tags[i]);
      if (tags[i] == HB_TAG('C', 'F', 'F', ' ')) {
        // The outlines a page draws together stored together (a cut not
        // of the form expected keeps the subsetter's order).
        unsigned int size = 0;
        const char* data = hb_blob_get_data(table, &size);
        if (auto laidOut = tarnwick::tools::OutlinesInOrder(std::string_view(data, size),
                                                            glyphsOf(cutFace, extra))) {
          hb_blob_destroy(table);
          table = hb_blob_create(laidOut->data(), static_cast<unsigned int>(laidOut->size()),
                                 HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
        }
      }
      hb_face_builder_add_table(builder, tags[i], table);
      hb_blob_destroy(table);
    }
    hb_blob_t* names = hb_blob_create(name.data(), static_cast<unsigned int>(name.size()),
                                      HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
    hb_face_builder_add_table(builder, HB_TAG('n', 'a', 'm', 'e'), names);
    hb_blob_destroy(names);
    hb_blob_t* font = hb_face_reference_blob(builder);
    unsigned int size = 0;
    const char* data = hb_blob_get_data(font, &size);
    cut.data.assign(data, size);
    hb_blob_destroy(font);
    hb_face_destroy(builder);
    hb_face_destroy(cutFace);
    hb_face_destroy(subset);
  }
  hb_face_destroy(face);
  return cut;
}

}  // namespace

// Every code point of UTF-8 text (malformed bytes are skipped).
void addUtf8Codes(const std::string& text, std::vector<hb_codepoint_t>& codes) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length <= 1 || i + static_cast<std::size_t>(length) > text.size()) {
      ++i;
      continue;
    }
    hb_codepoint_t code = lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    codes.push_back(code);
    i += static_cast<std::size_t>(length);
  }
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The ellipsis ends every elided text, whatever the language.
constexpr hb_codepoint_t kEllipsis = 0x2026;

// The distinct characters of `frame`, `own` and `shared` (each holding a
// character once per use), in the order their outlines are stored: the
// printable ASCII ones and the ellipsis, which every language draws, then
// those of the frame, then the most used first, in `own` before `shared`.
std::vector<hb_codepoint_t> byUse(const std::vector<hb_codepoint_t>& frame,
                                  const std::vector<hb_codepoint_t>& own,
                                  const std::vector<hb_codepoint_t>& shared) {
  std::map<hb_codepoint_t, std::tuple<bool, std::size_t, std::size_t>> uses;
  for (const hb_codepoint_t code : frame) std::get<0>(uses[code]) = true;
  for (const hb_codepoint_t code : own) ++std::get<1>(uses[code]);
  for (const hb_codepoint_t code : shared) ++std::get<2>(uses[code]);
  std::vector<hb_codepoint_t> codes;
  for (hb_codepoint_t code = 0x20; code < 0x7F; ++code) codes.push_back(code);
  codes.push_back(kEllipsis);
  const std::size_t ascii = codes.size();
  for (const auto& [code, count] : uses) {
    if ((code < 0x20 || code >= 0x7F) && code != kEllipsis) codes.push_back(code);
  }
  std::stable_sort(codes.begin() + static_cast<std::ptrdiff_t>(ascii), codes.end(),
                   [&](hb_codepoint_t a, hb_codepoint_t b) { return uses[a] > uses[b]; });
  return codes;
}

// The languages that get cuts of their own; every other language's words go
// into the cut all of them share.
const std::set<std::string> kOwnCutLanguages = {"zh", "zh-Hant", "ja", "ko"};

// A catalogue file's texts: those of the languages with cuts of their own
// by language, the others' into `shared`; false when it cannot be read.
bool addCatalogueCodes(const std::string& path, std::vector<hb_codepoint_t>& shared,
                       std::map<std::string, std::vector<hb_codepoint_t>>& byLanguage) {
  std::string text;
  if (!readFile(path, text)) return false;
  const nlohmann::json catalogue = nlohmann::json::parse(text, nullptr, false);
  if (!catalogue.is_object() || !catalogue.contains("messages") ||
      !catalogue["messages"].is_array()) {
    return false;
  }
  for (const nlohmann::json& message : catalogue["messages"]) {
    if (!message.is_object()) continue;
    for (const auto& [language, words] : message.items()) {
      if (!words.is_string() || language == "key" || language == "note" || language == "sameAs") {
        continue;
      }
      addUtf8Codes(words.get<std::string>(),
                   kOwnCutLanguages.contains(language) ? byLanguage[language] : shared);
    }
  }
  return true;
}

int main(int argc, char** argv) {
  std::string outDir;
  std::vector<std::string> fonts;
  std::vector<hb_codepoint_t> shared;
  std::vector<hb_codepoint_t> frame;
  std::map<std::string, std::vector<hb_codepoint_t>> byLanguage;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out-dir" && i + 1 < argc) {
      outDir = argv[++i];
    } else if ((arg == "--text" || arg == "--frame-text") && i + 1 < argc) {
      std::string text;
      if (!readFile(argv[++i], text)) {
        std::fprintf(stderr, "serif cuts: cannot read %s\n", argv[i]);
        return 1;
      }
      addUtf8Codes(text, shared);
      if (arg == "--frame-text") addUtf8Codes(text, frame);
    } else if (arg == "--catalogue" && i + 1 < argc) {
      if (!addCatalogueCodes(argv[++i], shared, byLanguage)) {
        std::fprintf(stderr, "serif cuts: cannot read the catalogue %s\n", argv[i]);
        return 1;
      }
    } else {
      fonts.push_back(arg);
    }
  }
  if (outDir.empty()) {
    std::fprintf(stderr,
                 "usage: tarnwick_serif_cuts_gen --out-dir DIR [--text FILE ...] [--frame-text FILE ...] "
                 "[--catalogue FILE ...] [font ...]\n");
    return 2;
  }
  if (fonts.empty()) fonts = tarnwick::platform::BundledSerifFontFiles();
  std::error_code error;
  std::filesystem::create_directories(outDir, error);
  // Cuts of an earlier run whose font is gone must not stay behind.
  for (const auto& entry : std::filesystem::directory_iterator(outDir, error)) {
    if (entry.path().extension() == ".otf") std::filesystem::remove(entry.path(), error);
  }
  // The shared cut (no suffix), then one per language with its own words.
  std::vector<std::pair<std::string, std::vector<hb_codepoint_t>>> sets = {{"", byUse(frame, {}, shared)}};
  for (const auto& [language, codes] : byLanguage) {
    sets.emplace_back("." + language, byUse(frame, codes, shared));
  }
  std::string stamp;
  // Writes `cut` as DIR/<prefix>-<style><suffix>.otf; false when it cannot.
  const auto write = [&](const Cut& cut, const std::string& prefix, const std::string& suffix,
                         const std::string& path) {
    const std::string name = prefix + "-" + cut.style + suffix + ".otf";
    std::ofstream file(outDir + "/" + name, std::ios::binary | std::ios::trunc);
    // In pieces of 64 KiB, as a copy writes a file: written in one call,
    // the cut sits in the page cache in blocks of up to 512 KiB, and a
    // process reading one outline has the kernel map the whole block
    // around it, undoing the order of the outlines above.
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < cut.data.size() && file.good(); at += kPiece) {
      const std::size_t piece = std::min(kPiece, cut.data.size() - at);
      file.write(cut.data.data() + at, static_cast<std::streamsize>(piece));
      file.flush();
    }
    if (!file.good()) {
      std::fprintf(stderr, "serif cuts: cannot write %s\n", name.c_str());
      return false;
    }
    stamp += name + " " + std::to_string(cut.data.size()) + " from " + path + "\n";
    return true;
  };
  const auto usable = [](const Cut& cut) {
    return !cut.data.empty() && !cut.style.empty() &&
           cut.style.find_first_of("/\\") == std::string::npos;
  };
  for (const std::string& path : fonts) {
    for (const auto& [suffix, codes] : sets) {
      const Cut cut = cutFile(path, codes);
      if (!usable(cut)) {
        std::fprintf(stderr, "serif cuts: %s left out (not a font the cut can read)\n",
                     path.c_str());
        break;
      }
      if (!write(cut, kFamily, suffix, path)) return 1;
    }
  }
  std::ofstream file(outDir + "/cuts.stamp", std::ios::binary | std::ios::trunc);
  file << stamp;
  return file.good() ? 0 : 1;
}
