// Writes the outline table of the seal's glyphs as C++ source: for each
// character its bounding box and a flat command list in font units scaled to
// a 1000-unit em, y growing upwards.
//
// Commands: 0 x y (move to), 1 x y (line to), 2 cx cy x y (quadratic),
// 3 x1 y1 x2 y2 x y (cubic), 4 (close the contour).
//
//   tarnwick_seal_glyphs_gen --out seal_glyph_table.inc [font.ttc ...]
//
// Without font files it reads the bundled serif CJK faces, preferring the
// bold one, and the Simplified Chinese face of a collection.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop_look.h"

namespace {

struct Glyph {
  const char* name;      // comment text
  const char* literal;   // C++ character literal
  unsigned long code;
};

// The brand glyph first, then the second glyph of the name.
const Glyph kGlyphs[] = {
    {"U+67AD", "u'\\u67AD'", 0x67AD},
    {"U+821F", "u'\\u821F'", 0x821F},
};

struct Writer {
  std::vector<double> numbers;
  double scale = 1.0;
  bool open = false;
  void add(double v) { numbers.push_back(std::round(v * scale * 100.0) / 100.0); }
  void point(const FT_Vector* p) {
    add(static_cast<double>(p->x));
    add(static_cast<double>(p->y));
  }
  void closeIfOpen() {
    if (open) numbers.push_back(4);
    open = false;
  }
};

int moveTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<Writer*>(user);
  w->closeIfOpen();
  w->numbers.push_back(0);
  w->point(to);
  w->open = true;
  return 0;
}

int lineTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<Writer*>(user);
  w->numbers.push_back(1);
  w->point(to);
  return 0;
}

int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* w = static_cast<Writer*>(user);
  w->numbers.push_back(2);
  w->point(control);
  w->point(to);
  return 0;
}

int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* w = static_cast<Writer*>(user);
  w->numbers.push_back(3);
  w->point(c1);
  w->point(c2);
  w->point(to);
  return 0;
}

std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// The face to read: the Simplified Chinese one of a collection, else the first.
FT_Face openFace(FT_Library lib, const std::string& path) {
  FT_Face probe = nullptr;
  if (FT_New_Face(lib, path.c_str(), -1, &probe) != 0) return nullptr;
  const FT_Long faces = probe->num_faces;
  FT_Done_Face(probe);
  FT_Face first = nullptr;
  for (FT_Long i = 0; i < faces; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), i, &face) != 0) continue;
    const std::string family = face->family_name ? face->family_name : "";
    if (family.size() >= 3 && family.compare(family.size() - 3, 3, " SC") == 0) {
      if (first) FT_Done_Face(first);
      return face;
    }
    if (!first) {
      first = face;
    } else {
      FT_Done_Face(face);
    }
  }
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::vector<std::string> fonts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      fonts.push_back(arg);
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: %s --out FILE [FONT...]\n", argv[0]);
    return 2;
  }
  if (fonts.empty()) {
    const auto bundled = tarnwick::platform::BundledSerifFontFiles();
    for (const auto& f : bundled) {
      if (f.find("-Bold.") != std::string::npos) fonts.insert(fonts.begin(), f);
      else fonts.push_back(f);
    }
  }
  if (fonts.empty()) {
    std::fprintf(stderr, "seal glyphs: no serif CJK font found (fonts-noto-cjk)\n");
    return 1;
  }
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return 1;
  FT_Face face = openFace(lib, fonts.front());
  if (!face) {
    std::fprintf(stderr, "seal glyphs: cannot read %s\n", fonts.front().c_str());
    return 1;
  }
  std::ostringstream text;
  text << "// Generated at build time by tools/seal_glyphs from "
       << (face->family_name ? face->family_name : "?") << " "
       << (face->style_name ? face->style_name : "") << ".\n"
       << "// The font is under the SIL Open Font License 1.1 "
          "(app/assets/licenses/noto-serif-cjk-OFL.txt).\n";
  const FT_Outline_Funcs funcs{&moveTo, &lineTo, &conicTo, &cubicTo, 0, 0};
  for (const Glyph& g : kGlyphs) {
    const FT_UInt index = FT_Get_Char_Index(face, g.code);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING |
                                                     FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      std::fprintf(stderr, "seal glyphs: %s has no outline for %s\n", fonts.front().c_str(),
                   g.name);
      return 1;
    }
    Writer w;
    w.scale = 1000.0 / static_cast<double>(face->units_per_EM);
    FT_Outline_Decompose(&face->glyph->outline, &funcs, &w);
    w.closeIfOpen();
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    text << "// " << g.name << "\n{" << g.literal << ", {" << number(box.xMin * w.scale) << ", "
         << number(box.yMin * w.scale) << ", " << number(box.xMax * w.scale) << ", "
         << number(box.yMax * w.scale) << "}, {";
    for (size_t i = 0; i < w.numbers.size(); ++i) {
      text << (i % 16 == 0 ? "\n    " : " ") << number(w.numbers[i]) << ",";
    }
    text << "\n}},\n";
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << text.str();
  return file.good() ? 0 : 1;
}
