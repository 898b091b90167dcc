/*
 * Encodes and decodes the values, method calls and answer envelopes that cross a channel. A value
 * is a tag byte followed by its payload, with integers and lengths in little-endian order; lists
 * and maps nest by writing whole values after a count. Writer appends to a buffer, while Reader
 * walks over one and remembers its first failure, which lets the decoding functions chain reads
 * and check at the end. Each decoding passes through finish(), which accepts a result only if the
 * input was used up exactly.
 */
#include "bridge/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tarnwick::bridge {

namespace {

// These numbers are the wire format, so both sides must agree on them. The enum is unscoped so
// that its values convert to a plain byte when written and compare with one when read.
enum Tag : std::uint8_t {
  kTagNull = 0x00,
  kTagFalse = 0x01,
  kTagTrue = 0x02,
  kTagInt32 = 0x03,
  kTagInt64 = 0x04,
  kTagDouble = 0x05,
  kTagString = 0x06,
  kTagBytes = 0x07,
  kTagList = 0x08,
  kTagMap = 0x09,
};

// Numbered separately from Tag, since the first byte of an answer is read as an envelope tag: 00
// 00 is a success envelope that carries a null value.
enum EnvelopeTag : std::uint8_t {
  kEnvelopeSuccess = 0x00,
  kEnvelopeError = 0x01,
  kEnvelopeNotImplemented = 0x02,
};

class Writer {
 public:
  explicit Writer(StandardCodec::Bytes& out) : out_(out) {}

  void byte(std::uint8_t b) { out_.push_back(b); }

  // Lowest byte first, whatever the byte order of the machine: the 32-bit value 42 becomes 2A 00
  // 00 00. Callers cast to an unsigned type first.
  template <typename U>
  void littleEndian(U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  }

  // Lengths take four bytes on the wire, so a larger size throws instead of being cut off;
  // encoding can therefore fail with std::length_error.
  void length(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("value too large for the channel codec");
    }
    littleEndian(static_cast<std::uint32_t>(n));
  }

  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }

  // The length counts bytes, not characters, and no terminator follows: "go" becomes 06 02 00 00
  // 00 67 6F.
  void text(std::string_view s) {
    byte(kTagString);
    length(s.size());
    raw(s.data(), s.size());
  }

  void value(const EncodableValue& v) {
    using Kind = EncodableValue::Kind;
    switch (v.kind()) {
      case Kind::kNull:
        byte(kTagNull);
        break;
      case Kind::kBool:
        byte(v.asBool() ? kTagTrue : kTagFalse);
        break;
      case Kind::kInt32:
        byte(kTagInt32);
        // The cast keeps the bit pattern, so -1 goes out as FF FF FF FF and the reader's cast back
        // gives -1 again.
        littleEndian(static_cast<std::uint32_t>(v.asInt32()));
        break;
      case Kind::kInt64:
        byte(kTagInt64);
        littleEndian(static_cast<std::uint64_t>(v.asInt64()));
        break;
      case Kind::kDouble:
        byte(kTagDouble);
        // The bits are sent unchanged, so 1.0, which is 0x3FF0000000000000, ends in the bytes F0
        // 3F.
        littleEndian(std::bit_cast<std::uint64_t>(v.asDouble()));
        break;
      case Kind::kString:
        text(v.asString());
        break;
      case Kind::kBytes:
        byte(kTagBytes);
        length(v.asBytes().size());
        raw(v.asBytes().data(), v.asBytes().size());
        break;
      case Kind::kList:
        byte(kTagList);
        length(v.asList().size());
        for (const auto& item : v.asList()) value(item);
        break;
      case Kind::kMap:
        byte(kTagMap);
        // The count is of pairs, not of values. Keys are written as full tagged values, so they
        // need not be strings.
        length(v.asMap().size());
        for (const auto& [key, item] : v.asMap()) {
          value(key);
          value(item);
        }
        break;
    }
  }

 private:
  StandardCodec::Bytes& out_;
};

// Reads values from untrusted bytes. Every failure records its reason and
// offset; once failed, the reader stays failed and reads yield nothing.
class Reader {
 public:
  explicit Reader(StandardCodec::Input in) : in_(in) {}

  bool failed() const { return !error_.empty(); }
  bool atEnd() const { return pos_ == in_.size(); }
  std::size_t remaining() const { return in_.size() - pos_; }
  const std::string& error() const { return error_; }

  // Only the first failure is kept, as later ones merely follow from it. The text doubles as the
  // failed flag, and the offset added here keeps it from being empty.
  void fail(const std::string& why) {
    if (!failed()) error_ = why + " at byte " + std::to_string(pos_);
  }

  bool need(std::size_t n) {
    if (failed()) return false;
    if (remaining() < n) {
      fail("truncated input (" + std::to_string(n) + " bytes needed, " +
           std::to_string(remaining()) + " left)");
      return false;
    }
    return true;
  }

  std::optional<std::uint8_t> byte() {
    if (!need(1)) return std::nullopt;
    return in_[pos_++];
  }

  template <typename U>
  std::optional<U> littleEndian() {
    if (!need(sizeof(U))) return std::nullopt;
    U v = 0;
    // Each byte is widened to U before the shift; left as an int, it could not be shifted by 32
    // bits or more for a 64-bit value.
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(in_[pos_ + i]) << (8 * i);
    pos_ += sizeof(U);
    return v;
  }

  // A length or count whose items need at least `minItemSize` bytes each; a
  // declared size the rest of the input cannot hold is refused before any
  // memory is reserved for it.
  std::optional<std::size_t> size(std::size_t minItemSize) {
    auto n = littleEndian<std::uint32_t>();
    if (!n) return std::nullopt;
    // Multiplied in 64 bits so that a large count cannot wrap around. For a map with 9 bytes left,
    // a count of 4 needs at least 8 and passes, while 5 needs 10 and is refused.
    if (static_cast<std::uint64_t>(*n) * minItemSize > remaining()) {
      fail("declared size " + std::to_string(*n) + " exceeds the " + std::to_string(remaining()) +
           " bytes left");
      return std::nullopt;
    }
    return static_cast<std::size_t>(*n);
  }

  std::optional<std::string> stringPayload() {
    auto n = size(1);
    if (!n) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), *n);
    pos_ += *n;
    return s;
  }

  std::optional<std::string> text() {
    auto tag = byte();
    if (!tag) return std::nullopt;
    if (*tag != kTagString) {
      // Steps back so that the reported offset is that of the wrong tag and not of the byte after
      // it.
      --pos_;
      fail("expected a string");
      return std::nullopt;
    }
    return stringPayload();
  }

  // `depth` is the number of lists and maps around this value. Plain values do not add to it, so
  // it is raised only where a container is entered.
  std::optional<EncodableValue> value(int depth = 0) {
    auto tag = byte();
    if (!tag) return std::nullopt;
    switch (*tag) {
      case kTagNull:
        return EncodableValue();
      case kTagFalse:
        return EncodableValue(false);
      case kTagTrue:
        return EncodableValue(true);
      case kTagInt32: {
        auto v = littleEndian<std::uint32_t>();
        if (!v) return std::nullopt;
        return EncodableValue(static_cast<std::int32_t>(*v));
      }
      case kTagInt64: {
        auto v = littleEndian<std::uint64_t>();
        if (!v) return std::nullopt;
        return EncodableValue(static_cast<std::int64_t>(*v));
      }
      case kTagDouble: {
        auto v = littleEndian<std::uint64_t>();
        if (!v) return std::nullopt;
        return EncodableValue(std::bit_cast<double>(*v));
      }
      case kTagString: {
        auto s = stringPayload();
        if (!s) return std::nullopt;
        return EncodableValue(std::move(*s));
      }
      case kTagBytes: {
        auto n = size(1);
        if (!n) return std::nullopt;
        EncodableBytes b(in_.begin() + pos_, in_.begin() + pos_ + *n);
        pos_ += *n;
        return EncodableValue(std::move(b));
      }
      case kTagList:
      case kTagMap:
        return container(*tag, depth + 1);
      default:
        --pos_;
        fail("unknown value tag " + std::to_string(*tag));
        return std::nullopt;
    }
  }

 private:
  std::optional<EncodableValue> container(std::uint8_t tag, int depth) {
    // value() and container() call each other, so the limit bounds the stack that nested input can
    // use. An outermost list has depth 1, and a container at exactly kMaxDepth is still read.
    if (depth > StandardCodec::kMaxDepth) {
      fail("nesting deeper than " + std::to_string(StandardCodec::kMaxDepth));
      return std::nullopt;
    }
    if (tag == kTagList) {
      // An item takes at least its tag byte, so the count cannot exceed the bytes left and the
      // reserve() below stays in proportion to the input.
      auto n = size(1);
      if (!n) return std::nullopt;
      EncodableList list;
      list.reserve(*n);
      for (std::size_t i = 0; i < *n; ++i) {
        auto item = value(depth);
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
      }
      return EncodableValue(std::move(list));
    }
    // A pair takes at least two bytes, one tag for the key and one for the item.
    auto n = size(2);
    if (!n) return std::nullopt;
    EncodableMap map;
    for (std::size_t i = 0; i < *n; ++i) {
      auto key = value(depth);
      if (!key) return std::nullopt;
      auto item = value(depth);
      if (!item) return std::nullopt;
      // A repeated key would silently lose an entry; the encoder never
      // writes one, so the input is not ours.
      if (!map.emplace(std::move(*key), std::move(*item)).second) {
        fail("repeated map key");
        return std::nullopt;
      }
    }
    return EncodableValue(std::move(map));
  }

  StandardCodec::Input in_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Turns the reader's state into the final outcome. Leftover bytes are an error even after a good
// value: decoding 00 00 as a single value reads a null and then fails with "trailing bytes at byte
// 1".
template <typename T>
Decoded<T> finish(Reader& reader, std::optional<T> result) {
  if (result && !reader.atEnd()) reader.fail("trailing bytes");
  if (reader.failed() || !result) return Decoded<T>::fail(reader.error());
  return Decoded<T>::ok(std::move(*result));
}

}  // namespace

StandardCodec::Bytes StandardCodec::encode(const EncodableValue& value) {
  Bytes out;
  Writer(out).value(value);
  return out;
}

Decoded<EncodableValue> StandardCodec::decode(Input bytes) {
  Reader reader(bytes);
  auto value = reader.value();
  return finish(reader, std::move(value));
}

StandardCodec::Bytes StandardCodec::encodeMethodCall(const MethodCall& call) {
  Bytes out;
  Writer writer(out);
  writer.text(call.method);
  writer.value(call.arguments);
  return out;
}

Decoded<MethodCall> StandardCodec::decodeMethodCall(Input bytes) {
  Reader reader(bytes);
  std::optional<MethodCall> call;
  // The arguments are read only once the name has been; if either fails, `call` stays empty and
  // finish() reports the reader's error.
  if (auto method = reader.text()) {
    if (auto args = reader.value()) call.emplace(std::move(*method), std::move(*args));
  }
  return finish(reader, std::move(call));
}

StandardCodec::Bytes StandardCodec::encodeSuccessEnvelope(const EncodableValue& value) {
  Bytes out;
  Writer writer(out);
  writer.byte(kEnvelopeSuccess);
  writer.value(value);
  return out;
}

StandardCodec::Bytes StandardCodec::encodeErrorEnvelope(std::string_view code,
                                                        std::string_view message,
                                                        const EncodableValue& details) {
  Bytes out;
  Writer writer(out);
  writer.byte(kEnvelopeError);
  writer.text(code);
  writer.text(message);
  writer.value(details);
  return out;
}

StandardCodec::Bytes StandardCodec::encodeNotImplementedEnvelope() {
  // The tag is the whole message, so a further byte would be refused as trailing.
  return Bytes{kEnvelopeNotImplemented};
}

Decoded<MethodReply> StandardCodec::decodeEnvelope(Input bytes) {
  Reader reader(bytes);
  std::optional<MethodReply> reply;
  auto tag = reader.byte();
  // An empty optional equals none of the tags, so empty input falls through each branch and
  // finish() reports the truncation that byte() recorded.
  if (tag == kEnvelopeSuccess) {
    if (auto value = reader.value()) reply = MethodReply::success(std::move(*value));
  } else if (tag == kEnvelopeError) {
    // The three reads need no checks in between: after a failure the later ones return nothing and
    // leave the first reason in place.
    auto code = reader.text();
    auto message = reader.text();
    auto details = reader.value();
    if (code && message && details) {
      reply = MethodReply::error(std::move(*code), std::move(*message), std::move(*details));
    }
  } else if (tag == kEnvelopeNotImplemented) {
    reply = MethodReply::notImplemented();
  } else if (tag) {
    reader.fail("unknown envelope tag " + std::to_string(*tag));
  }
  return finish(reader, std::move(reply));
}

}  // namespace tarnwick::bridge
