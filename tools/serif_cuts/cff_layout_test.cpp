/*
 * Checks the layout against a real font: a small cut of an installed serif CJK face is made with
 * HarfBuzz, its CFF table is laid out anew, and the result is compared with the original. One test
 * puts the table back into the font and lets FreeType load and render each glyph, another parses
 * the stored subroutines with a reader of its own, and the last feeds in tables that must be
 * refused. The fixture makes the font and its table afresh for each test and skips where the face
 * is missing.
 */
#include "tools/serif_cuts/cff_layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <hb-subset.h>
#include <hb.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <vector>

namespace tarnwick::tools {
namespace {

constexpr const char* kSerif = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";

// Takes over the caller's reference: the bytes are copied first, then the blob is released.
std::string bytesOf(hb_blob_t* blob) {
  unsigned int size = 0;
  const char* data = hb_blob_get_data(blob, &size);
  std::string bytes(data, size);
  hb_blob_destroy(blob);
  return bytes;
}

// A small cut of the serif face as the cutter makes one: Latin, CJK and a
// symbol, with or without its subroutines.
std::string smallCut(bool desubroutinize) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(kSerif);
  if (!blob) return {};
  hb_face_t* face = hb_face_create(blob, 0);
  // The face holds a reference of its own, so the blob can be released at once.
  hb_blob_destroy(blob);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  for (const hb_codepoint_t code : {U'A', U'g', U'f', U'i', U'登', U'录', U'密', U'码', U'→', U'€'}) {
    hb_set_add(hb_subset_input_unicode_set(input), code);
  }
  // Without this flag the cut keeps its subroutines, the form the refusal test needs.
  if (desubroutinize) hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_DESUBROUTINIZE);
  hb_face_t* cut = hb_subset_or_fail(face, input);
  hb_subset_input_destroy(input);
  hb_face_destroy(face);
  if (!cut) return {};
  std::string bytes = bytesOf(hb_face_reference_blob(cut));
  hb_face_destroy(cut);
  return bytes;
}

std::string tableOf(const std::string& font, hb_tag_t tag) {
  // The blob borrows font's bytes without copying, which works because the face is gone before
  // this function returns. A table the font lacks comes back as an empty string.
  hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned int>(font.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  std::string table = bytesOf(hb_face_reference_table(face, tag));
  hb_face_destroy(face);
  return table;
}

// `font` with its CFF table replaced.
std::string withCff(const std::string& font, const std::string& cff) {
  hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned int>(font.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  hb_face_t* builder = hb_face_builder_create();
  hb_tag_t tags[64];
  // Goes in as the room in tags and comes back as the number of tags written.
  unsigned int count = 64;
  hb_face_get_table_tags(face, 0, &count, tags);
  for (unsigned int i = 0; i < count; ++i) {
    hb_blob_t* table = tags[i] == HB_TAG('C', 'F', 'F', ' ')
                           ? hb_blob_create(cff.data(), static_cast<unsigned int>(cff.size()),
                                            HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr)
                           : hb_face_reference_table(face, tags[i]);
    hb_face_builder_add_table(builder, tags[i], table);
    // The builder keeps its own reference, so this one is released for the new and the copied
    // tables alike.
    hb_blob_destroy(table);
  }
  std::string bytes = bytesOf(hb_face_reference_blob(builder));
  hb_face_destroy(builder);
  hb_face_destroy(face);
  return bytes;
}

// What FreeType makes of a glyph: its advance, outline in font units and
// its unhinted bitmap at 22 pixels.
struct Drawn {
  long advance = 0;
  std::vector<long> points;
  std::vector<char> tags;
  std::vector<short> contours;
  std::vector<unsigned char> bitmap;
  // Compares each member, so a difference in a single point, tag or pixel makes two glyphs
  // unequal.
  bool operator==(const Drawn&) const = default;
};

// A font FreeType cannot open gives an empty list, which the caller's size checks catch.
std::vector<Drawn> drawnGlyphs(const std::string& font) {
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  std::vector<Drawn> glyphs;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(font.data()),
                         static_cast<FT_Long>(font.size()), 0, &face) == 0) {
    for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
      Drawn drawn;
      // The outline is copied before the second load below, because both loads fill the same glyph
      // slot.
      if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
        const FT_Outline& outline = face->glyph->outline;
        drawn.advance = face->glyph->advance.x;
        for (int i = 0; i < outline.n_points; ++i) {
          drawn.points.push_back(outline.points[i].x);
          drawn.points.push_back(outline.points[i].y);
          drawn.tags.push_back(outline.tags[i]);
        }
        drawn.contours.assign(outline.contours, outline.contours + outline.n_contours);
      } else {
        // Marks a glyph that failed to load. The test asserts that the original font has none, so
        // two failures cannot pass as equal.
        drawn.advance = -1;
      }
      FT_Set_Pixel_Sizes(face, 0, 22);
      if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
          // Rows lie pitch bytes apart, which can be more than the width; copying width bytes
          // leaves the padding out of the comparison.
          const unsigned char* line = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
          drawn.bitmap.insert(drawn.bitmap.end(), line, line + bitmap.width);
        }
      }
      glyphs.push_back(std::move(drawn));
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return glyphs;
}

class CffLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the face reports a
    // skip and not a failure.
    if (access(kSerif, R_OK) != 0) GTEST_SKIP() << "the serif CJK face (fonts-noto-cjk) is not installed";
    font_ = smallCut(true);
    ASSERT_FALSE(font_.empty());
    cff_ = tableOf(font_, HB_TAG('C', 'F', 'F', ' '));
    ASSERT_FALSE(cff_.empty());
  }
  std::string font_;
  std::string cff_;
};

TEST_F(CffLayoutTest, EveryGlyphDrawsAsBeforeWhateverTheOrder) {
  const std::vector<Drawn> before = drawnGlyphs(font_);
  ASSERT_GT(before.size(), 10u);
  std::vector<unsigned> reversed(before.size());
  // Filling through reverse iterators puts 0 last: eleven glyphs give 10, 9, down to 0.
  std::iota(reversed.rbegin(), reversed.rend(), 0u);
  std::vector<unsigned> partial = {5, 2, 5, 999};  // repeated and unknown ids are passed over
  // A full order, a partial one and an empty one, so both the named glyphs and those filled in by
  // id are drawn.
  for (const auto& order : {reversed, partial, std::vector<unsigned>{}}) {
    const auto laidOut = OutlinesInOrder(cff_, order);
    ASSERT_TRUE(laidOut.has_value());
    const std::vector<Drawn> after = drawnGlyphs(withCff(font_, *laidOut));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t glyph = 0; glyph < before.size(); ++glyph) {
      EXPECT_NE(before[glyph].advance, -1) << glyph;
      EXPECT_TRUE(after[glyph] == before[glyph]) << "glyph " << glyph << " of " << order.size();
    }
  }
}

// The objects of the INDEX at `at`, and where the INDEX ends.
std::vector<std::string> indexObjects(const std::string& cff, std::size_t& at) {
  // Reads through at(), so a position past the table throws instead of reading stray memory.
  const auto number = [&](std::size_t from, std::size_t size) {
    std::size_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(cff.at(from + i));
    return value;
  };
  const std::size_t count = number(at, 2);
  std::vector<std::string> objects;
  if (count == 0) {
    at += 2;
    return objects;
  }
  const std::size_t offSize = number(at + 2, 1);
  // Offsets count from 1: with at 0, one object and one-byte offsets, base is 3 + 2 - 1 = 4 and
  // the object starts at byte 5.
  const std::size_t base = at + 3 + (count + 1) * offSize - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = number(at + 3 + i * offSize, offSize);
    objects.push_back(cff.substr(base + from, number(at + 3 + (i + 1) * offSize, offSize) - from));
  }
  // The last offset marks the end of the data, and moving at there lets the caller read the next
  // INDEX straight away.
  at = base + number(at + 3 + count * offSize, offSize);
  return objects;
}

// The outlines in the order they are stored: the global subroutines after
// the first, which holds the structures every glyph's load reads.
std::vector<std::string> storedOutlines(const std::string& cff) {
  std::size_t at = static_cast<unsigned char>(cff.at(2));
  for (int skipped = 0; skipped < 3; ++skipped) indexObjects(cff, at);  // names, Top DICT, strings
  std::vector<std::string> subroutines = indexObjects(cff, at);
  // With the shared structures gone, position i holds the outline stored i-th, counted from 0.
  subroutines.erase(subroutines.begin());
  return subroutines;
}

TEST_F(CffLayoutTest, OutlinesLieInTheOrderGiven) {
  // An empty order stores the outlines by glyph id, so byId[7] is glyph 7's outline and serves as
  // the reference.
  const std::vector<std::string> byId = storedOutlines(*OutlinesInOrder(cff_, {}));
  const std::vector<std::string> ordered = storedOutlines(*OutlinesInOrder(cff_, {7, 3, 9}));
  ASSERT_GT(byId.size(), 10u);
  ASSERT_EQ(ordered.size(), byId.size());
  // The named glyphs come first and the rest follow by id: 7, 3, 9, 0, 1, 2, 4, 5, 6, 8, 10 and so
  // on.
  std::vector<std::string> expected = {byId[7], byId[3], byId[9]};
  for (std::size_t glyph = 0; glyph < byId.size(); ++glyph) {
    if (glyph != 7 && glyph != 3 && glyph != 9) expected.push_back(byId[glyph]);
  }
  EXPECT_EQ(ordered, expected);
}

TEST_F(CffLayoutTest, RefusesTablesItCannotReadOrMove) {
  const std::string withSubroutines = tableOf(smallCut(false), HB_TAG('C', 'F', 'F', ' '));
  EXPECT_FALSE(OutlinesInOrder(withSubroutines, {}).has_value());
  EXPECT_FALSE(OutlinesInOrder("", {}).has_value());
  // A cmap table starts with a zero version byte, so it fails the check for a leading 1.
  EXPECT_FALSE(OutlinesInOrder(tableOf(font_, HB_TAG('c', 'm', 'a', 'p')), {}).has_value());
  // Cuts the table short at growing steps: each length up to 8, then 10, 12, 14, 16, 19 and on.
  // The early structures are tried closely while the number of runs stays small.
  for (std::size_t length = 0; length < cff_.size(); length += 1 + length / 8) {
    EXPECT_FALSE(OutlinesInOrder(std::string_view(cff_).substr(0, length), {}).has_value()) << length;
  }
}

}  // namespace
}  // namespace tarnwick::tools
