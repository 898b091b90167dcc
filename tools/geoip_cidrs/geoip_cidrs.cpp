// Turns one country's ranges of the text GeoIP files that Debian's
// tor-geoipdb package ships (/usr/share/tor/geoip and geoip6, lines
// "low,high,CC") into a rule-set file of CIDR blocks.
//
//   tarnwick-geoip-cidrs GEOIP GEOIP6 COUNTRY OUT
//
// The ranges of the country are merged where they touch and written as the
// fewest CIDR blocks that cover exactly the same addresses: IPv4 first, then
// IPv6, each in address order. The files' own comment header (source and
// licence of the data) is carried into the output.

#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

using U128 = unsigned __int128;

struct Range {
  U128 low;
  U128 high;
};

struct Ranges {
  std::vector<Range> v4;
  std::vector<Range> v6;
  QStringList header;  // the comment lines of the IPv4 file
};

std::optional<U128> parseV4(const QString& text) {
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok);
  if (!ok || value > 0xffffffffULL) return std::nullopt;
  return U128(value);
}

std::optional<U128> parseV6(const QString& text) {
  QHostAddress address;
  if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol) {
    return std::nullopt;
  }
  const Q_IPV6ADDR bytes = address.toIPv6Address();
  U128 value = 0;
  for (int i = 0; i < 16; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool readFile(const QString& path, const QString& country, bool v6, Ranges& out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
    return false;
  }
  QTextStream in(&file);
  int lineNo = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    ++lineNo;
    if (line.startsWith(QLatin1Char('#'))) {
      if (!v6) out.header.append(line);
      continue;
    }
    if (line.isEmpty()) continue;
    const QStringList fields = line.split(QLatin1Char(','));
    const auto low =
        fields.size() == 3 ? (v6 ? parseV6(fields[0]) : parseV4(fields[0])) : std::nullopt;
    const auto high =
        fields.size() == 3 ? (v6 ? parseV6(fields[1]) : parseV4(fields[1])) : std::nullopt;
    if (!low || !high || *low > *high) {
      std::fprintf(stderr, "%s:%d: not a range line\n", qPrintable(path), lineNo);
      return false;
    }
    if (fields[2] == country) (v6 ? out.v6 : out.v4).push_back({*low, *high});
  }
  return true;
}

std::vector<Range> merged(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.low < b.low; });
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (!out.empty() && (out.back().high == ~U128(0) || r.low <= out.back().high + 1)) {
      out.back().high = std::max(out.back().high, r.high);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Largest aligned blocks from the low end: the block size is limited by the
// alignment of the start and by what is left of the range.
std::vector<std::pair<U128, int>> cidrs(const Range& range, int bits) {
  std::vector<std::pair<U128, int>> out;
  U128 start = range.low;
  while (true) {
    int size = 0;  // log2 of the block size
    while (size < bits) {
      const U128 mask = size + 1 == 128 ? ~U128(0) : (U128(1) << (size + 1)) - 1;
      if ((start & mask) != 0) break;
      if (start + mask > range.high || start + mask < start) break;
      ++size;
    }
    out.emplace_back(start, bits - size);
    const U128 last = start + ((size == 128) ? ~U128(0) : ((U128(1) << size) - 1));
    if (last >= range.high) break;
    start = last + 1;
  }
  return out;
}

QString v4Text(U128 value) { return QHostAddress(quint32(value)).toString(); }

QString v6Text(U128 value) {
  Q_IPV6ADDR bytes;
  for (int i = 15; i >= 0; --i) {
    bytes[i] = quint8(value & 0xff);
    value >>= 8;
  }
  return QHostAddress(bytes).toString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tarnwick-geoip-cidrs GEOIP GEOIP6 COUNTRY OUT\n");
    return 2;
  }
  const QString country = QString::fromLocal8Bit(argv[3]).toUpper();
  Ranges ranges;
  if (!readFile(QString::fromLocal8Bit(argv[1]), country, false, ranges) ||
      !readFile(QString::fromLocal8Bit(argv[2]), country, true, ranges)) {
    return 1;
  }
  QFile out(QString::fromLocal8Bit(argv[4]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "cannot write %s\n", argv[4]);
    return 1;
  }
  QTextStream text(&out);
  text << "# IP ranges of country " << country << ", IPv4 then IPv6, one CIDR block a line.\n";
  text << "# Taken from Debian's tor-geoipdb text files: the ranges of this country,\n";
  text << "# merged where they touch and written as CIDR blocks. Their header follows.\n";
  for (const QString& line : ranges.header) text << line << "\n";
  int blocks = 0;
  for (const Range& r : merged(ranges.v4)) {
    for (const auto& [start, prefix] : cidrs(r, 32)) {
      text << v4Text(start) << "/" << prefix << "\n";
      ++blocks;
    }
  }
  for (const Range& r : merged(ranges.v6)) {
    for (const auto& [start, prefix] : cidrs(r, 128)) {
      text << v6Text(start) << "/" << prefix << "\n";
      ++blocks;
    }
  }
  text.flush();
  if (out.error() != QFile::NoError) {
    std::fprintf(stderr, "cannot write %s\n", argv[4]);
    return 1;
  }
  std::fprintf(stderr, "%d blocks\n", blocks);
  return 0;
}
