// The diagnostics scrubber on a full core log (524,288 characters, what the
// report keeps of it) of each shape that once took it seconds: ordinary
// connection lines, and repeated IPv4 addresses, e-mail addresses, domain
// names, tokens, a line of dotted numbers and unclosed quoted tokens.
//
// - Each shape beside the same length of log text with no secret, address
//   or domain name in it, timed in turns. Goal: at most 3 times as long.
// - Each shape at 524,288 characters beside 131,072: the scrub is linear in
//   its text, so four times the text takes about four times as long (goal:
//   at most 5 times).

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/base/scrub_diagnostics.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {
namespace {

constexpr qsizetype kFull = 524'288;
constexpr qsizetype kQuarter = 131'072;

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

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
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

// Connection lines as the core writes them, with no address, domain name or
// secret in them.
QString Plain(qsizetype length) {
  return Repeated(length, [](int i) {
    return QStringLiteral("time=\"2026-12-17T03:%1:%2Z\" level=info msg=\"[TCP] "
                          "local:%3 --> upstream:443 match Match using proxy\"\n")
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(40001 + i % 20000);
  });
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

void Register() {
  const QString plain = Plain(kFull);
  for (const Shape& shape : Shapes()) {
    const QString full = Repeated(kFull, shape.piece);
    const std::string name = std::string("BM_Scrub/") + shape.name;
    RegisterInTurns(name + "/beside_plain", full, plain);
    RegisterInTurns(name + "/512Ki_beside_128Ki", full, Repeated(kQuarter, shape.piece));
  }
}

std::vector<Figure> Figures() {
  std::vector<Figure> figures;
  for (const Shape& shape : Shapes()) {
    const std::string name = std::string("BM_Scrub/") + shape.name;
    figures.push_back(InTurns(name + "/beside_plain", 3.0, "beside plain log text"));
    figures.push_back(InTurns(name + "/512Ki_beside_128Ki", 5.0, "linear: four times the text"));
  }
  return figures;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  tarnwick::bench::Register();
  return tarnwick::bench::RunWithFigures(argc, argv, tarnwick::bench::Figures());
}
