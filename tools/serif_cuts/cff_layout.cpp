/*
 * Rebuilds a CID-keyed CFF table around its global subroutines. The readers turn INDEXes and DICTs
 * into positions and entries, and OutlinesInOrder checks them, moves each outline into a
 * subroutine and packs the charset, FDSelect, CharStrings, Font DICTs and Private DICTs into
 * subroutine 0. Sizes are settled first with placeholder offsets of fixed width, and the real
 * offsets are filled in afterwards, so those steps cannot be swapped. Input that fails a check
 * gives nothing, not a partial table. The string views point into the caller's table or into local
 * strings, which must outlive them.
 */
#include "tools/serif_cuts/cff_layout.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarnwick::tools {
namespace {

// An INDEX of the table: where it starts and ends, and its objects' bounds
// (count + 1 positions in the table).
struct Index {
  std::size_t end = 0;
  // Stays empty for an empty INDEX, so object() needs an i below count().
  std::vector<std::size_t> bounds;

  std::size_t count() const { return bounds.empty() ? 0 : bounds.size() - 1; }
  std::string_view object(std::string_view cff, std::size_t i) const {
    return cff.substr(bounds[i], bounds[i + 1] - bounds[i]);
  }
};

// Big-endian, up to four bytes. Bounds are not checked here: callers first make sure that at +
// size lies within data.
unsigned readUnsigned(std::string_view data, std::size_t at, std::size_t size) {
  unsigned value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

std::optional<Index> readIndex(std::string_view cff, std::size_t at) {
  if (at + 2 > cff.size()) return std::nullopt;
  Index index;
  const std::size_t count = readUnsigned(cff, at, 2);
  // An empty INDEX is its two count bytes alone, without an offset size or offsets.
  if (count == 0) {
    index.end = at + 2;
    return index;
  }
  if (at + 3 > cff.size()) return std::nullopt;
  const std::size_t offSize = readUnsigned(cff, at + 2, 1);
  if (offSize < 1 || offSize > 4) return std::nullopt;
  const std::size_t offsets = at + 3;
  if (offsets + (count + 1) * offSize > cff.size()) return std::nullopt;
  // Offsets count from the byte before the objects' data.
  const std::size_t base = offsets + (count + 1) * offSize - 1;
  // Offsets start at 1 and may repeat (an empty object) but not fall. With at 0, two objects and
  // one-byte offsets, the offsets fill bytes 3 to 5, base is 5, and offset 1 gives position 6, the
  // first data byte.
  std::size_t previous = 1;
  for (std::size_t i = 0; i <= count; ++i) {
    const std::size_t offset = readUnsigned(cff, offsets + i * offSize, offSize);
    if ((i == 0 && offset != 1) || offset < previous || base + offset > cff.size()) {
      return std::nullopt;
    }
    previous = offset;
    index.bounds.push_back(base + offset);
  }
  index.end = index.bounds.back();
  return index;
}

// Writes the low size bytes of value, highest first; anything above them is dropped.
void put(std::string& out, unsigned value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The bytes an INDEX's offsets take when the last one is `last`.
std::size_t offsetSizeFor(std::size_t last) {
  return last <= 0xFF ? 1 : last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
}

std::string writeIndex(const std::vector<std::string_view>& objects) {
  std::string out;
  put(out, static_cast<unsigned>(objects.size()), 2);
  if (objects.empty()) return out;
  // Starts at 1 because offsets do, so total ends as the last offset. Objects of 200 and 54 bytes
  // give 255, which fits one-byte offsets; one byte more makes them two bytes wide.
  std::size_t total = 1;
  for (const std::string_view object : objects) total += object.size();
  const std::size_t offSize = offsetSizeFor(total);
  put(out, static_cast<unsigned>(offSize), 1);
  std::size_t offset = 1;
  put(out, static_cast<unsigned>(offset), offSize);
  for (const std::string_view object : objects) {
    offset += object.size();
    put(out, static_cast<unsigned>(offset), offSize);
  }
  for (const std::string_view object : objects) out += object;
  return out;
}

// A DICT as its entries: each operator (12 x as 1200 + x) with its operands'
// bytes, and the operands as integers where they are ones.
struct DictEntry {
  int op = 0;
  // Kept byte for byte, so an entry that is not rewritten leaves writeDict as it came in.
  std::string operands;
  // One value per operand, with 0 in place of a real number. writeDict ignores these, so a change
  // must go into operands.
  std::vector<long> values;
};

// Operands precede their operator, so they gather in entry until a byte up to 21 closes it.
std::optional<std::vector<DictEntry>> readDict(std::string_view dict) {
  std::vector<DictEntry> entries;
  DictEntry entry;
  for (std::size_t i = 0; i < dict.size();) {
    const auto b0 = static_cast<unsigned char>(dict[i]);
    std::size_t length = 0;
    long value = 0;
    bool integer = true;
    if (b0 <= 21) {
      if (b0 == 12) {
        if (i + 1 >= dict.size()) return std::nullopt;
        entry.op = 1200 + static_cast<unsigned char>(dict[i + 1]);
        i += 2;
      } else {
        entry.op = b0;
        i += 1;
      }
      entries.push_back(std::move(entry));
      // The moved-from entry has unspecified contents, so the next one starts from a fresh object.
      entry = DictEntry{};
      continue;
    }
    if (b0 == 28) {
      length = 3;
      if (i + length > dict.size()) return std::nullopt;
      // The cast restores the sign: bytes FF FE read as 65534 and become -2.
      value = static_cast<int16_t>(readUnsigned(dict, i + 1, 2));
    } else if (b0 == 29) {
      length = 5;
      if (i + length > dict.size()) return std::nullopt;
      value = static_cast<int32_t>(readUnsigned(dict, i + 1, 4));
    } else if (b0 == 30) {
      integer = false;
      length = 1;
      // A real number is packed in nibbles, and an F in either half of a byte ends it.
      while (true) {
        if (i + length >= dict.size()) return std::nullopt;
        const auto nibbles = static_cast<unsigned char>(dict[i + length++]);
        if ((nibbles & 0x0F) == 0x0F || (nibbles >> 4) == 0x0F) break;
      }
    } else if (b0 >= 32 && b0 <= 246) {
      length = 1;
      value = b0 - 139;
    } else if (b0 >= 247 && b0 <= 254) {
      length = 2;
      if (i + length > dict.size()) return std::nullopt;
      const long low = static_cast<unsigned char>(dict[i + 1]);
      // Covers 108 to 1131 and the negatives: 247 0 is 108, 250 255 is 3 * 256 + 255 + 108 = 1131,
      // and 251 0 is -108.
      value = b0 <= 250 ? (b0 - 247) * 256 + low + 108 : -(b0 - 251) * 256 - low - 108;
    } else {
      return std::nullopt;
    }
    entry.operands.append(dict.substr(i, length));
    entry.values.push_back(integer ? value : 0);
    i += length;
  }
  if (!entry.operands.empty()) return std::nullopt;  // operands without an operator
  return entries;
}

// An integer operand in the five-byte form, so a DICT's size does not
// depend on the offsets it holds.
std::string fixedOperand(long value) {
  std::string out(1, '\x1D');
  put(out, static_cast<unsigned>(static_cast<uint32_t>(value)), 4);
  return out;
}

std::string writeDict(const std::vector<DictEntry>& entries) {
  std::string out;
  for (const DictEntry& entry : entries) {
    out += entry.operands;
    if (entry.op >= 1200) {
      out += '\x0C';
      out += static_cast<char>(entry.op - 1200);
    } else {
      out += static_cast<char>(entry.op);
    }
  }
  return out;
}

// The pointer reaches into entries and is good until that vector grows or is replaced.
DictEntry* find(std::vector<DictEntry>& entries, int op) {
  for (DictEntry& entry : entries) {
    if (entry.op == op) return &entry;
  }
  return nullptr;
}

// Operator numbers as readDict reports them: ROS, bytes 12 30, is 1200 + 30 = 1230.
constexpr int kCharset = 15;
constexpr int kCharStrings = 17;
constexpr int kPrivate = 18;
constexpr int kSubrs = 19;
constexpr int kEncoding = 16;
constexpr int kRos = 1230;
constexpr int kFdArray = 1236;
constexpr int kFdSelect = 1237;

// The byte length of the charset or FDSelect at `at`; nothing when it runs
// past the table or is of no known format.
std::optional<std::size_t> charsetLength(std::string_view cff, std::size_t at, std::size_t glyphs) {
  if (at >= cff.size()) return std::nullopt;
  const unsigned format = readUnsigned(cff, at, 1);
  std::size_t length = 1;
  if (format == 0) {
    // Glyph 0 is not listed, hence the minus one. glyphs must be at least 1 or the subtraction
    // wraps; OutlinesInOrder refuses an empty CharStrings INDEX before it calls this.
    length += 2 * (glyphs - 1);
  } else if (format == 1 || format == 2) {
    const std::size_t countSize = format == 1 ? 1 : 2;
    for (std::size_t covered = 1; covered < glyphs;) {
      if (at + length + 2 + countSize > cff.size()) return std::nullopt;
      // A range stores its first id and how many follow it. Ten glyphs in one format 1 range with
      // 8 following give covered = 1 + 8 + 1 = 10 and length = 1 + 3 = 4.
      covered += readUnsigned(cff, at + length + 2, countSize) + 1;
      length += 2 + countSize;
    }
  } else {
    return std::nullopt;
  }
  if (at + length > cff.size()) return std::nullopt;
  return length;
}

std::optional<std::size_t> fdSelectLength(std::string_view cff, std::size_t at, std::size_t glyphs) {
  if (at >= cff.size()) return std::nullopt;
  const unsigned format = readUnsigned(cff, at, 1);
  std::size_t length = 0;
  if (format == 0) {
    length = 1 + glyphs;
  } else if (format == 3) {
    if (at + 3 > cff.size()) return std::nullopt;
    // Format byte, range count, three bytes per range and a two-byte sentinel: two ranges take 1 +
    // 2 + 6 + 2 = 11 bytes.
    length = 1 + 2 + 3 * static_cast<std::size_t>(readUnsigned(cff, at + 1, 2)) + 2;
  } else {
    return std::nullopt;
  }
  if (at + length > cff.size()) return std::nullopt;
  return length;
}

// A charstring that calls global subroutine `number` of `count`: the
// operand is biased as the format asks, then "callgsubr".
std::string callOf(std::size_t number, std::size_t count) {
  const long bias = count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
  // Subroutine 1 of 101 gives 1 - 107 = -106, the single byte 33. Subroutine 1 of 2000 gives 1 -
  // 1131 = -1130, the bytes 254 254.
  const long value = static_cast<long>(number) - bias;
  std::string out;
  if (value >= -107 && value <= 107) {
    out += static_cast<char>(value + 139);
  } else if (value >= 108 && value <= 1131) {
    out += static_cast<char>(((value - 108) >> 8) + 247);
    out += static_cast<char>((value - 108) & 0xFF);
  } else if (value >= -1131 && value <= -108) {
    out += static_cast<char>(((-value - 108) >> 8) + 251);
    out += static_cast<char>((-value - 108) & 0xFF);
  } else {
    // With the bias of 32768, numbers 0 to 65535 fall exactly into the signed 16-bit range.
    out += '\x1C';
    put(out, static_cast<unsigned>(static_cast<uint16_t>(value)), 2);
  }
  out += '\x1D';  // callgsubr
  return out;
}

}  // namespace

std::optional<std::string> OutlinesInOrder(std::string_view cff, const std::vector<unsigned>& order) {
  if (cff.size() < 4 || cff[0] != 1) return std::nullopt;
  const std::size_t headerSize = static_cast<unsigned char>(cff[2]);
  const auto names = readIndex(cff, headerSize);
  if (!names) return std::nullopt;
  const auto tops = readIndex(cff, names->end);
  if (!tops || tops->count() != 1) return std::nullopt;
  const auto strings = readIndex(cff, tops->end);
  if (!strings) return std::nullopt;
  const auto globalSubrs = readIndex(cff, strings->end);
  // The new subroutines take this INDEX's place, so existing ones, with calls that rely on their
  // numbers, are refused.
  if (!globalSubrs || globalSubrs->count() != 0) return std::nullopt;

  auto top = readDict(tops->object(cff, 0));
  if (!top || !find(*top, kRos) || find(*top, kPrivate) || find(*top, kEncoding)) return std::nullopt;
  // These four pointers are used again below to rewrite the offsets, so top must not gain or lose
  // entries from here on.
  DictEntry* charsetEntry = find(*top, kCharset);
  DictEntry* charStringsEntry = find(*top, kCharStrings);
  DictEntry* fdArrayEntry = find(*top, kFdArray);
  DictEntry* fdSelectEntry = find(*top, kFdSelect);
  for (const DictEntry* entry : {charsetEntry, charStringsEntry, fdArrayEntry, fdSelectEntry}) {
    // A real number was read as 0, so it is refused here along with zero and negative offsets.
    if (!entry || entry->values.size() != 1 || entry->values[0] <= 0) return std::nullopt;
  }
  // Gives the offset in the input table, even after operands has been rewritten, since values is
  // left alone.
  const auto at = [](const DictEntry* entry) { return static_cast<std::size_t>(entry->values[0]); };
  const auto charStrings = readIndex(cff, at(charStringsEntry));
  // One subroutine per glyph and one more must fit an INDEX's count.
  if (!charStrings || charStrings->count() == 0 || charStrings->count() >= 0xFFFF) return std::nullopt;
  const std::size_t glyphs = charStrings->count();
  const auto charsetSize = charsetLength(cff, at(charsetEntry), glyphs);
  const auto fdSelectSize = fdSelectLength(cff, at(fdSelectEntry), glyphs);
  const auto fdArray = readIndex(cff, at(fdArrayEntry));
  if (!charsetSize || !fdSelectSize || !fdArray || fdArray->count() == 0) return std::nullopt;

  // Each Font DICT with its Private DICT (which must call no subroutines
  // of its own: their numbers would not survive the move).
  std::vector<std::vector<DictEntry>> fontDicts;
  std::vector<std::string_view> privates;
  for (std::size_t i = 0; i < fdArray->count(); ++i) {
    auto dict = readDict(fdArray->object(cff, i));
    if (!dict) return std::nullopt;
    DictEntry* privateEntry = find(*dict, kPrivate);
    if (!privateEntry || privateEntry->values.size() != 2 || privateEntry->values[0] < 0 ||
        privateEntry->values[1] < 0) {
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(privateEntry->values[0]);
    const auto offset = static_cast<std::size_t>(privateEntry->values[1]);
    // Offset is checked first so that the subtraction cannot wrap, and no sum is formed that could
    // overflow.
    if (offset > cff.size() || size > cff.size() - offset) return std::nullopt;
    const std::string_view privateDict = cff.substr(offset, size);
    const auto privateEntries = readDict(privateDict);
    if (!privateEntries) return std::nullopt;
    for (const DictEntry& entry : *privateEntries) {
      if (entry.op == kSubrs) return std::nullopt;
    }
    // fontDicts and privates run in parallel: the same index gives a Font DICT and its Private
    // DICT.
    fontDicts.push_back(std::move(*dict));
    privates.push_back(privateDict);
  }

  // The global subroutines: first the structures every glyph's load reads
  // (below), as a subroutine no charstring calls, so they lie beside the
  // outlines drawn first; then the outlines in the order asked and the
  // rest in id order.
  const std::size_t subrs = glyphs + 1;
  // 0 means not placed yet, which works because subroutine 0 holds the shared structures and is no
  // glyph's.
  std::vector<std::size_t> subrOf(glyphs, 0);
  std::vector<std::string_view> objects(1);
  // With four glyphs and the order 2, 9, 2, glyph 2 becomes subroutine 1, 9 and the second 2 are
  // passed over, and the closing loop gives glyphs 0, 1 and 3 the numbers 2, 3 and 4.
  const auto place = [&](std::size_t glyph) {
    if (glyph >= glyphs || subrOf[glyph] != 0) return;
    subrOf[glyph] = objects.size();
    objects.push_back(charStrings->object(cff, glyph));
  };
  for (const unsigned glyph : order) place(glyph);
  for (std::size_t glyph = 0; glyph < glyphs; ++glyph) place(glyph);
  std::vector<std::string> calls;
  calls.reserve(glyphs);
  // Calls stay in glyph id order, so glyph ids keep their meaning and the charset and FDSelect can
  // be copied unchanged.
  for (std::size_t glyph = 0; glyph < glyphs; ++glyph) calls.push_back(callOf(subrOf[glyph], subrs));

  // Offsets in the DICTs take the fixed form, so every size below is known
  // before the offsets.
  const std::string_view charset = cff.substr(at(charsetEntry), *charsetSize);
  const std::string_view fdSelect = cff.substr(at(fdSelectEntry), *fdSelectSize);
  const auto privateOperands = [](std::size_t size, std::size_t offset) {
    return fixedOperand(static_cast<long>(size)) + fixedOperand(static_cast<long>(offset));
  };
  for (DictEntry* entry : {charsetEntry, charStringsEntry, fdArrayEntry, fdSelectEntry}) {
    entry->operands = fixedOperand(0);
  }
  for (std::size_t i = 0; i < fontDicts.size(); ++i) {
    find(fontDicts[i], kPrivate)->operands = privateOperands(privates[i].size(), 0);
  }
  // Run twice, for the size with placeholder offsets and later for the final bytes; both results
  // have the same length.
  const auto fontDictIndex = [&] {
    std::vector<std::string> bytes;
    for (const auto& dict : fontDicts) bytes.push_back(writeDict(dict));
    return writeIndex(std::vector<std::string_view>(bytes.begin(), bytes.end()));
  };
  const std::string charStringIndex =
      writeIndex(std::vector<std::string_view>(calls.begin(), calls.end()));
  const std::size_t fontDictIndexSize = fontDictIndex().size();
  std::size_t shared = charset.size() + fdSelect.size() + charStringIndex.size() + fontDictIndexSize;
  std::size_t outlineBytes = 0;
  // objects[0] is still empty here, so the shared structures are not counted twice.
  for (const std::string_view outline : objects) outlineBytes += outline.size();
  for (const std::string_view privateDict : privates) shared += privateDict.size();

  // Header and names, the Top DICT, the strings, then the subroutines'
  // INDEX: its offsets, and the shared structures first among its data.
  const std::string_view head = cff.substr(0, names->end);
  const std::string_view stringIndex = cff.substr(tops->end, strings->end - tops->end);
  // The last offset writeIndex will reach for the subroutines; it must match, as the offset size
  // follows from it.
  const std::size_t total = 1 + shared + outlineBytes;
  const std::size_t offSize = offsetSizeFor(total);
  const std::size_t topSize = writeIndex({writeDict(*top)}).size();
  // Where subroutine 0's data begins: past the count, the offset size byte and subrs + 1 offsets.
  // Four glyphs make five subroutines, so two-byte offsets put it 3 + 6 * 2 = 15 bytes after the
  // strings.
  const std::size_t charsetAt =
      head.size() + topSize + stringIndex.size() + 3 + (subrs + 1) * offSize;
  const std::size_t fdSelectAt = charsetAt + charset.size();
  const std::size_t charStringsAt = fdSelectAt + fdSelect.size();
  const std::size_t fdArrayAt = charStringsAt + charStringIndex.size();
  std::size_t privateAt = fdArrayAt + fontDictIndexSize;
  charsetEntry->operands = fixedOperand(static_cast<long>(charsetAt));
  fdSelectEntry->operands = fixedOperand(static_cast<long>(fdSelectAt));
  charStringsEntry->operands = fixedOperand(static_cast<long>(charStringsAt));
  fdArrayEntry->operands = fixedOperand(static_cast<long>(fdArrayAt));
  for (std::size_t i = 0; i < fontDicts.size(); ++i) {
    find(fontDicts[i], kPrivate)->operands = privateOperands(privates[i].size(), privateAt);
    privateAt += privates[i].size();
  }
  // The pieces must be joined in the order the offsets above were added up, or the DICTs would
  // point at the wrong bytes.
  std::string sharedBytes;
  sharedBytes.reserve(shared);
  sharedBytes += charset;
  sharedBytes += fdSelect;
  sharedBytes += charStringIndex;
  sharedBytes += fontDictIndex();
  for (const std::string_view privateDict : privates) sharedBytes += privateDict;
  // Only a view is stored, so sharedBytes must stay unchanged until writeIndex has copied it.
  objects[0] = sharedBytes;

  std::string out;
  out += head;
  out += writeIndex({writeDict(*top)});
  out += stringIndex;
  // Compares the bytes really written with the computed position, since a different size would
  // shift every offset set above.
  if (out.size() + 3 + (subrs + 1) * offSize != charsetAt) return std::nullopt;
  out += writeIndex(objects);
  return out;
}

}  // namespace tarnwick::tools
