// The scenes of the home page's sheets and dialogs: the notice bar and a
// long announcement.

#include <QVBoxLayout>

#include "app/screens/notices/notice_bar.h"
#include "app/screens/notices/notice_dialog.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

app::RootPageStack* emptyStack(QSize size) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(new app::AuroraBackground(new QWidget));
  return stack;
}

app::Notice notice(QString title, QString content) {
  app::Notice n;
  n.title = std::move(title);
  n.content = content.trimmed();
  n.text = app::htmlToPlainText(content);
  return n;
}

QString longNotice() {
  return QStringLiteral(
      "## Maintenance this weekend\n\n"
      "Servers in **Hong Kong** and *Tokyo* restart on Saturday between 02:00 and 04:00. "
      "Details: https://status.example.com/maintenance).\n\n"
      "> Your connection moves to another server by itself; nothing to do.\n\n"
      "- Hong Kong 01-04\n- Tokyo 02, 05\n  - Tokyo 06 stays up\n\n"
      "1. Update the client\n2. Reconnect once\n\n"
      "Inline `code` and a block:\n\n"
      "```\nexport https_proxy=http://127.0.0.1:7890\n```\n\n"
      "---\n\n"
      "![banner](https://img.example.com/banner.png)\n\n"
      "~~Old plan prices~~ are gone. [Read more](https://example.com/news) "
      "or write to support.\n\n"
      "### 中文说明\n\n本周末维护期间连接可能短暂中断，敬请谅解。\n\n") +
      QStringLiteral("More text to scroll. ").repeated(40);
}

QWidget* noticeBarScene(QSize size) {
  static app::Observable<QList<app::Notice>> notices;
  notices.set({notice(QStringLiteral("**Maintenance** this weekend: Hong Kong and Tokyo"),
                      QStringLiteral("x")),
               notice(QStringLiteral("New servers"), QStringLiteral("y")),
               notice(QString(), QStringLiteral("z"))});
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 18, 20, 18);
  column->addWidget(new app::NoticeBar(notices));
  column->addStretch();
  Q_UNUSED(size);
  return new app::AuroraBackground(body);
}

QWidget* noticeDialogScene(QSize size) {
  app::RootPageStack* stack = emptyStack(size);
  const app::Notice n = notice(QStringLiteral("# Maintenance **this weekend**"), longNotice());
  stack->push([n](app::OverlayRoute* route) { return app::buildNoticeDialog(route, n); });
  return stack;
}

}  // namespace

void registerHomeDialogScenes() {
  addScene(Scene{QStringLiteral("notice_bar"), noticeBarScene});
  addScene(Scene{QStringLiteral("notice_dialog_long"), noticeDialogScene});
}

}  // namespace tarnwick::gallery
