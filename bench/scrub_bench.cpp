// The diagnostics scrubber on a core log of each shape that once took it
// seconds: ordinary connection lines, and repeated IPv4 addresses, e-mail
// addresses, domain names, tokens, a line of dotted numbers and unclosed
// quoted tokens; and on plain log text with no secret, address or domain
// name in it.
//
// - Each shape at 524,288 characters (what the report keeps of a core log)
//   beside the same length of plain log text, timed in turns. Goal: at most
//   2 times as long.
// - Each shape, plain text included, at 262,144 characters beside 131,072
//   and at 524,288 beside 262,144: the scrub is linear in its text, so each
//   doubling of the text about doubles the time (goal: at most 2.2 times).

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/base/scrub_diagnostics.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {
namespace {

constexpr qsizetype kSizes[] = {131'072, 262'144, 524'288};
constexpr qsizetype kFull = 524'288;

// `length` characters of the pieces `piece(i)` gives for i = 0, 1, …, the
// last one cut.
QString Repeated(qsizetype length, const std::function<QString(int)>& piece) {
  QString text;
  text.reserve(length + 256);
  for (int i = 0; text.size() < length; ++i) text += piece(i);
  text.truncate(length);
  return text;
}

struct Shape {
  const char* name;
  std::function<QString(int)> piece;
};

// Connection lines as the core writes them, with no address, domain name or
// secret in them.
QString PlainPiece(int i) {
  return QStringLiteral("time=\"2026-12-17T03:%1:%2Z\" level=info msg=\"[TCP] "
                        "local:%3 --> upstream:443 match Match using proxy\"\n")
      .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(i % 60, 2, 10, QLatin1Char('0'))
      .arg(40001 + i % 20000);
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"plain", PlainPiece},
      {"connection_log",
       [](int i) {
         return QStringLiteral("time=\"2026-12-17T03:%1:%2Z\" level=info msg=\"[TCP] "
                               "127.0.0.1:%3 --> www.site%4.com:443 match Match using proxy\"\n")
             .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
             .arg(i % 60, 2, 10, QLatin1Char('0'))
             .arg(40001 + i % 20000)
             .arg(i % 97);
       }},
      {"ipv4", [](int) { return QStringLiteral("8.8.8.8 "); }},
      {"email", [](int) { return QStringLiteral("u@example.com "); }},
      {"domain", [](int) { return QStringLiteral("api.example.com "); }},
      {"token", [](int) { return QStringLiteral("token=abcdef123 "); }},
      {"dotted_line", [](int) { return QStringLiteral("1.1.1.1."); }},
      {"unclosed_quote", [](int) { return QStringLiteral("token='x\n"); }},
  };
  return shapes;
}

void Scrub(const QString& text) {
  QString scrubbed = app::scrubDiagnostics(text);
  benchmark::DoNotOptimize(scrubbed);
}

// Times scrubbing `ours` and `floor` in turns, as NAME.
void RegisterInTurns(const std::string& name, QString ours, QString floor) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [ours, floor](benchmark::State& state) {
                                 TimeInTurns(state, [&] { Scrub(ours); }, [&] { Scrub(floor); });
                               })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1);
}

std::string SizeName(qsizetype size) { return std::to_string(size / 1024) + "Ki"; }

void Register() {
  const QString plain = Repeated(kFull, PlainPiece);
  for (const Shape& shape : Shapes()) {
    const std::string name = std::string("BM_Scrub/") + shape.name;
    if (std::string(shape.name) != "plain") {
      RegisterInTurns(name + "/512Ki_beside_plain", Repeated(kFull, shape.piece), plain);
    }
    for (std::size_t i = 1; i < std::size(kSizes); ++i) {
      RegisterInTurns(name + "/" + SizeName(kSizes[i]) + "_beside_" + SizeName(kSizes[i - 1]),
                      Repeated(kSizes[i], shape.piece), Repeated(kSizes[i - 1], shape.piece));
    }
  }
}

std::vector<Figure> Figures() {
  std::vector<Figure> figures;
  for (const Shape& shape : Shapes()) {
    const std::string name = std::string("BM_Scrub/") + shape.name;
    if (std::string(shape.name) != "plain") {
      figures.push_back(InTurns(name + "/512Ki_beside_plain", 2.0, "beside plain log text"));
    }
    for (std::size_t i = 1; i < std::size(kSizes); ++i) {
      figures.push_back(InTurns(name + "/" + SizeName(kSizes[i]) + "_beside_" +
                                    SizeName(kSizes[i - 1]),
                                2.2, "linear: twice the text"));
    }
  }
  return figures;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  tarnwick::bench::Register();
  return tarnwick::bench::RunWithFigures(argc, argv, tarnwick::bench::Figures());
}
