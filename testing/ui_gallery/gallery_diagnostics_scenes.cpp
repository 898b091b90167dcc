// The scenes of the diagnostics report: its dialog over a page with the
// brand mark, the notice after a copy the clipboard refused, a core log
// whose end a power loss left as NUL bytes, and node names whose direction
// controls (an override, an embedding, an isolate left open) and Hebrew
// letters turn their own line only.

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/connection/diagnostics.h"
#include "app/ui/diagnostics_dialog.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/seal_logo.h"
#include "app/ui/text_label.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

// A report as collect() gives it, with the secrets it must never show.
QString sampleReport() {
  QString app;
  for (int i = 0; i < 12; ++i) {
    app += QStringLiteral("[03-07 09:%1:01] 测速完成 香港 %2 · %3 ms\n")
               .arg(10 + i)
               .arg(i + 1, 2, 10, QLatin1Char('0'))
               .arg(40 + 7 * i);
  }
  app += QStringLiteral(
      "[03-07 09:23:14] 订阅下载失败: "
      "https://panel.example.net/api/v1/client/subscribe?token=9f8e7d6c5b4a3210fedc");
  const app::DiagnosticsReport report(
      QStringLiteral("==== App 诊断 ====\n") + app +
          QStringLiteral("\n\n==== 内核日志 ====\n"
                         "==== 装机环境体检(Linux)====\n"
                         "App 版本    : 1.0.4 (6)\n"
                         "controller secret: cTrL-s3cret-Value\n"
                         "outbound "
                         "vless://0f1e2d3c-aaaa-bbbb-cccc-0123456789ab@203.0.113.9:443#HK\n"),
      QStringLiteral("\n==== 完整日志文件 ====\n/home/user/.local/share/Tarnwick/logs/app.log"));
  return report.text();
}

// A core log whose end a power loss left as NUL bytes, after a line with
// no place to break (a separator line of 3,000 "="), far longer than the
// view's lines.
QString powerLossReport() {
  const app::DiagnosticsReport report(
      QStringLiteral("==== App 诊断 ====\n[03-07 09:23:14] 测速完成 香港 01 · 40 ms\n\n"
                     "==== 内核日志 ====\n[03-07 09:23:15] 连接成功\n") +
          QString(65'536, QChar(0)) + u'\n' + QString(3000, u'=') + u'\n',
      QStringLiteral("\n==== 完整日志文件 ====\n/home/user/.local/share/Tarnwick/logs/app.log"));
  return report.text();
}

// Lines whose node names hold direction controls left open or Hebrew
// letters, each followed by a line that reads left to right.
QString directionReport() {
  QString app;
  const QString names[] = {
      QStringLiteral("\u202E香港 01 HK-override"),
      QStringLiteral("\u202B日本 02 JP-embedding"),
      QStringLiteral("\u2067新加坡 03 SG-isolate"),
      QStringLiteral("\u05d9\u05e9\u05e8\u05d0\u05dc 04 IL"),
  };
  int second = 10;
  for (const QString& name : names) {
    app += QStringLiteral("[03-07 09:23:%1] 选中节点 %2\n").arg(second++).arg(name);
    app += QStringLiteral("[03-07 09:23:%1] after: ABC 123 DEF 456 · 40 ms\n").arg(second++);
  }
  const app::DiagnosticsReport report(
      QStringLiteral("==== App 诊断 ====\n") + app +
          QStringLiteral("\n==== 内核日志 ====\n[03-07 09:23:20] 连接成功\n"),
      QStringLiteral("\n==== 完整日志文件 ====\n/home/user/.local/share/Tarnwick/logs/app.log"));
  return report.text();
}

QWidget* pageWithMark(QSize size) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 18, 20, 18);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(9);
  bar->addWidget(new app::BrandMark(30));
  bar->addWidget(new app::TextLabel(QStringLiteral("Tarnwick"), app::TextStyle{20, 800, -0.3}), 1);
  column->addLayout(bar);
  column->addStretch();
  Q_UNUSED(size);
  return new app::AuroraBackground(body);
}

app::RootPageStack* dialogOver(QSize size, app::ClipboardWrite clipboard,
                               const QString& report = sampleReport()) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(pageWithMark(size));
  stack->push([report, clipboard](app::OverlayRoute* route) {
    return app::DiagnosticsDialog::build(route, report, clipboard);
  });
  return stack;
}

QWidget* dialogScene(QSize size) {
  return dialogOver(size, [](const QString&) { return true; });
}

QWidget* copyFailedScene(QSize size) {
  app::RootPageStack* stack = dialogOver(size, [](const QString&) { return false; });
  auto* copy = stack->top()->findChild<app::GlassDialogAction*>(
      QString::fromLatin1(app::DiagnosticsDialog::kCopyName));
  if (copy) copy->click();
  return stack;
}

QWidget* powerLossScene(QSize size) {
  return dialogOver(size, [](const QString&) { return true; }, powerLossReport());
}

QWidget* directionScene(QSize size) {
  return dialogOver(size, [](const QString&) { return true; }, directionReport());
}

}  // namespace

void registerDiagnosticsScenes() {
  addScene(Scene{QStringLiteral("diagnostics_dialog"), dialogScene});
  addScene(Scene{QStringLiteral("diagnostics_copy_failed"), copyFailedScene});
  addScene(Scene{QStringLiteral("diagnostics_power_loss"), powerLossScene});
  addScene(Scene{QStringLiteral("diagnostics_direction"), directionScene});
}

}  // namespace tarnwick::gallery
