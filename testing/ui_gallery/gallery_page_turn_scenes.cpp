// The page turn caught a quarter, half and three quarters of the way from
// a sign-in page to the home page: a two-page spread on the wide windows, a
// single turning page on the narrow one.

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <memory>

#include "app/ui/glass.h"
#include "app/ui/page_curl.h"
#include "app/ui/page_header.h"
#include "app/ui/page_turn.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::TextLabel;
using app::TextStyle;

QWidget* card(const QString& title, const QString& body) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new TextLabel(title, TextStyle{15, 800}));
  auto* soft = new TextLabel(body, TextStyle{13});
  soft->setColour([] { return QColor::fromRgba(app::kPalette().inkSoft); });
  layout->addWidget(soft);
  return app::brandCard(box, QMargins(16, 14, 16, 14));
}

// A page as the switcher photographs it: on the page background.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QWidget* content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), app::kBgDeep()); }
};

QWidget* page(QSize size, const QString& title, const QString& subtitle,
              const QList<std::pair<QString, QString>>& cards) {
  const bool narrow = size.width() < 760;
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(narrow ? 20 : 40, 28, narrow ? 20 : 40, 28);
  layout->setSpacing(14);
  layout->addWidget(new app::PageHeader(title, subtitle));
  layout->addSpacing(app::PageHeader::kRuleRoom);
  auto* grid = new QGridLayout;
  grid->setSpacing(14);
  for (int i = 0; i < cards.size(); ++i) {
    grid->addWidget(card(cards[i].first, cards[i].second), i / 2, i % 2);
  }
  layout->addLayout(grid);
  layout->addStretch();
  auto* shown = new Backdrop(new app::AuroraBackground(body));
  shown->setAttribute(Qt::WA_DontShowOnScreen);
  shown->resize(size);
  shown->show();
  return shown;
}

// One frame of a forward turn: the sign-in page turns away and uncovers
// the home page. The pages are photographed at the shot's pixel ratio.
class CurlShot : public QWidget {
 public:
  CurlShot(QSize size, qreal t)
      : t_(t),
        from_(page(size, QStringLiteral("登录 Sign in"), QStringLiteral("欢迎回来 · Welcome back"),
                   {{QStringLiteral("邮箱 Email"), QStringLiteral("name@example.test")},
                    {QStringLiteral("密码 Password"), QStringLiteral("••••••••")}})),
        to_(page(size, QStringLiteral("首页 Home"), QStringLiteral("已连接 · Connected"),
                 {{QStringLiteral("香港 01"), QStringLiteral("42 ms · 规则 Rules")},
                  {QStringLiteral("套餐 Plan"), QStringLiteral("还剩 23 天 · 86 GB")},
                  {QStringLiteral("公告 Notice"), QStringLiteral("Maintenance on Sunday")},
                  {QStringLiteral("Tokyo 03"), QStringLiteral("68 ms")}})) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const qreal ratio = p.device()->devicePixelRatioF();
    QString error;
    const std::optional<QImage> front = app::photographPage(from_.get(), ratio, &error);
    const std::optional<QImage> back = app::photographPage(to_.get(), ratio, &error);
    if (!front || !back) return;
    const app::PageCurlPainter curl{*front, *back, app::kGlassFillStrong(), app::kPalette().dark};
    curl.paint(p, size(), t_);
  }

 private:
  qreal t_;
  std::unique_ptr<QWidget> from_;
  std::unique_ptr<QWidget> to_;
};

}  // namespace

void registerPageTurnScenes() {
  for (const int percent : {25, 50, 75}) {
    addScene({QStringLiteral("kit_page_turn_%1").arg(percent),
              [percent](QSize size) { return new CurlShot(size, percent / 100.0); }});
  }
}

}  // namespace tarnwick::gallery
