// The scenes of the surfaces and overlays: glass panels and cards, the page
// header and its controls, toasts, the glass dialog, the scroll bar, the
// busy dialog, and the squeeze and overhang layouts (the sheets have
// scenes of their own).

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/page_header.h"
#include "app/ui/squeeze_layout.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::TextLabel;
using app::TextStyle;

// Builds the scenes from the kit's own widgets with fixed sample content; the scene size comes in
// as an argument and a root widget goes back. The surfaces page is the common ground: it is a
// scene itself, the parent of the toasts, and the page under the dialog, scroll bar and busy
// scenes. Those three first get a sized page stack holding that page, then push a route over it.
// The layouts scene stands apart and builds its own body. Small helpers make the labels and cards
// that the pages share.
QColor surfaceInkSoft() { return QColor::fromRgba(app::kPalette().inkSoft); }

TextLabel* text(const QString& s, TextStyle style = TextStyle{14}, bool soft = false) {
  auto* label = new TextLabel(s, style);
  // The function itself is passed, not a colour, so the palette is read when the label asks and
  // not once here.
  if (soft) label->setColour(surfaceInkSoft);
  return label;
}

// Stacks the items from top to bottom in the order given, and the new widget becomes their parent.
// It has no margins of its own, because the card around it brings its insets.
QWidget* column(std::initializer_list<QWidget*> items, int spacing = 6) {
  auto* w = new QWidget;
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) layout->addWidget(item);
  return w;
}

// Without a tap callback, brandCard receives an empty function. The Tokyo card passes a callback
// that does nothing, which is still not empty, and so shows the tappable kind.
QWidget* glassCard(const QString& title, const QString& body, std::function<void()> tap = {}) {
  return app::brandCard(column({text(title, TextStyle{15, 800}), text(body, TextStyle{13}, true)}),
                        QMargins(16, 14, 16, 14), std::move(tap));
}

// Paints a decoration into its own rectangle, with room around it.
class DecoBox : public QWidget {
 public:
  // The decoration is kept as a function and called again at each paint, so it follows whatever
  // the tokens return at that moment.
  DecoBox(std::function<app::BoxDecoration()> deco, QString label)
      : deco_(std::move(deco)), label_(std::move(label)) {
    setFixedHeight(56);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Of the 56 px height, 6 px stay free above and 14 px below, which leaves a box 36 px high.
    // Painting is clipped to the widget, so anything the decoration draws outside its box has to
    // fit in these margins.
    const QRectF box = QRectF(rect()).adjusted(8, 6, -8, -14);
    app::paintDecoration(p, box, deco_());
    // The caption also picks its ink: the accent captions are written in white, while "glassDeco
    // 6" gets the normal ink. The test is case-sensitive, so a new accent box needs a caption that
    // starts in lower case.
    p.setPen(label_.startsWith(QLatin1String("accent")) ? QColor(Qt::white) : app::kInk());
    p.setFont(app::appFont(TextStyle{13, 700}));
    p.drawText(box, Qt::AlignCenter, label_);
  }

 private:
  std::function<app::BoxDecoration()> deco_;
  QString label_;
};

// The last string of each item is its id. The surfaces page passes "rule" as the selection, which
// matches the second item whatever its caption says.
QList<app::SegmentedBar::Item> modes() {
  return {{app::Icon::globe, QStringLiteral("全局 Global"), QStringLiteral("global")},
          {app::Icon::document, QStringLiteral("规则 Rules"), QStringLiteral("rule")},
          {app::Icon::house, QStringLiteral("直连 Direct"), QStringLiteral("direct")}};
}

// The page most overlays sit on: header, cards and controls.
QWidget* surfacesPage(QSize size) {
  // The limit is exclusive: a width of 759 gets side margins of 20 px, a width of 760 gets 40 px.
  const bool narrow = size.width() < 760;
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(narrow ? 20 : 40, 28, narrow ? 20 : 40, 28);
  layout->setSpacing(14);

  layout->addWidget(new app::PageHeader(QStringLiteral("套餐 Plans"),
                                        QStringLiteral("Pick what suits you · 随时可换"), nullptr,
                                        new app::HeaderPill(QStringLiteral("有效 ACTIVE"), true)));
  // This comes on top of the layout's ordinary 14 px spacing, so the header's rule has room before
  // the cards.
  layout->addSpacing(app::PageHeader::kRuleRoom);

  auto* cards = new QGridLayout;
  cards->setSpacing(14);
  cards->addWidget(glassCard(QStringLiteral("香港 01"), QStringLiteral("Glass panel, radius 6")), 0,
                   0);
  cards->addWidget(
      glassCard(QStringLiteral("Tokyo 03"), QStringLiteral("Tappable brand card"), [] {}), 0, 1);
  app::GlassStyle gradient;
  gradient.radius = 12;
  gradient.insets = QMargins(16, 14, 16, 14);
  gradient.gradient = [](const QRectF& r) { return QGradient(app::kGradientGlass(r)); };
  auto* balance = text(QStringLiteral("¥ 128.00 · gradient, radius 12"), TextStyle{15, 800});
  // Replaces the label's default ink, since this text sits on the gradient.
  balance->setColour([] { return QColor(Qt::white); });
  cards->addWidget(new app::GlassPanel(balance, gradient), 1, 0);
  app::GlassStyle small;
  small.radius = 4;
  small.insets = QMargins(12, 10, 12, 10);
  cards->addWidget(new app::GlassPanel(text(QStringLiteral("Radius 4 panel"), TextStyle{13}), small),
                   1, 1);
  layout->addLayout(cards);

  auto* decos = new QHBoxLayout;
  decos->addWidget(new DecoBox([] { return app::glassDeco(6); }, QStringLiteral("glassDeco 6")));
  decos->addWidget(new DecoBox([] { return app::accentDeco(); }, QStringLiteral("accentDeco 6")));
  decos->addWidget(new DecoBox([] { return app::accentDeco(5); }, QStringLiteral("accent 5")));
  layout->addLayout(decos);

  layout->addWidget(new app::SegmentedBar(modes(), QStringLiteral("rule"), {}, 1));
  auto* stacked = new app::SegmentedBar(
      {{app::Icon::globe, QStringLiteral("Proxy by the rules, with exceptions"), QStringLiteral("a")},
       {app::Icon::receipt, QStringLiteral("Direct"), QStringLiteral("b")},
       {app::Icon::gear, QStringLiteral("Block"), QStringLiteral("c")}},
      QStringLiteral("b"), {}, 2);
  layout->addWidget(stacked);

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  row->addWidget(new app::MiniGradientButton(QStringLiteral("续费 Renew"), [] {}));
  // The empty callback is what sets this button apart from the one before it.
  row->addWidget(new app::MiniGradientButton(QStringLiteral("Disabled"), {}));
  auto* on = new app::Switch;
  on->setChecked(true);
  row->addWidget(on);
  row->addWidget(new app::Switch);
  row->addWidget(new app::Spinner);
  row->addWidget(new app::HeaderPill(QStringLiteral("即将到期"), false));
  row->addStretch();
  layout->addLayout(row);
  // Takes up the spare height, so the rows above keep their own heights on a tall page.
  layout->addStretch();
  return new app::AuroraBackground(body);
}

QWidget* toastsScene(QSize size) {
  QWidget* page = surfacesPage(size);
  // The bars are a direct child of the page but not in its layout, so they float over the content.
  // Nothing sizes them automatically, which is why the geometry is set by hand below.
  auto* bars = new QWidget(page);
  auto* layout = new QVBoxLayout(bars);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(10);
  // The stretch comes first and pushes the toasts down to the bottom edge.
  layout->addStretch();
  layout->addWidget(new app::ToastBar({QStringLiteral("已复制 Copied to the clipboard"),
                                       app::ToastKind::info}));
  layout->addWidget(new app::ToastBar({QStringLiteral("Order paid · 支付成功"),
                                       app::ToastKind::success}));
  layout->addWidget(new app::ToastBar(
      {QStringLiteral("The payment could not be started. Check the network and try again; "
                      "the order stays open for 15 minutes."),
       app::ToastKind::error}));
  layout->addSpacing(10);
  bars->setGeometry(QRect(QPoint(), size));
  return page;
}

app::RootPageStack* stackOver(QSize size) {
  auto* stack = new app::RootPageStack;
  // The size is set before the page goes in, so the page and the routes pushed later meet a stack
  // that already has the scene's dimensions.
  stack->resize(size);
  stack->setPage(surfacesPage(size));
  return stack;
}

QWidget* surfaceDialogScene(QSize size) {
  auto* stack = stackOver(size);
  // The builder receives the route it is building for, so the actions can close that same route:
  // Cancel pops it with false, Sign out with true. "Later" has an empty callback and pops nothing.
  stack->push([](app::OverlayRoute* route) {
    return new app::GlassDialog(
        QStringLiteral("退出登录？ Sign out?"),
        app::GlassDialog::text(QStringLiteral(
            "You will need to sign in again on this computer. 本机保存的订阅会保留，下次登录后继续使用。")),
        {new app::GlassDialogAction(QStringLiteral("Later"), {}),
         new app::GlassDialogAction(QStringLiteral("取消 Cancel"), [route] { route->pop(false); }),
         new app::GlassDialogAction(QStringLiteral("退出 Sign out"), [route] { route->pop(true); },
                                    true, true)});
  });
  return stack;
}

// The scroll bar every scroll area shares, here in a glass dialog whose
// body is taller than the window, scrolled a little.
QWidget* scrollBarScene(QSize size) {
  auto* stack = stackOver(size);
  QStringList lines;
  for (int i = 1; i <= 40; ++i) {
    lines << QStringLiteral("%1. Faster server switching · 切换线路更快").arg(i);
  }
  // The lines are captured by copy, so the builder does not depend on this function's local list.
  stack->push([lines](app::OverlayRoute* route) {
    auto* dialog = new app::GlassDialog(
        QStringLiteral("更新说明 Release notes"), app::GlassDialog::text(lines.join(u'\n')),
        {new app::GlassDialogAction(QStringLiteral("好 OK"), [route] { route->pop(true); }, true)});
    dialog->body()->verticalScrollBar()->setValue(120);
    return dialog;
  });
  return stack;
}

QWidget* busyScene(QSize size) {
  auto* stack = stackOver(size);
  // No pop follows, so the busy route is left up for the scene to show.
  app::pushBusyRoute(stack, QStringLiteral("更新线路 Updating servers"),
                     QStringLiteral("Downloading the subscription… 正在下载订阅"));
  return stack;
}

// A connect card squeezed into too little height, a footer that hangs.
QWidget* layoutsScene(QSize size) {
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(28, 28, 28, 28);
  row->setSpacing(28);
  // The same card is built twice side by side, once with enough height and once without, so the
  // two can be compared in one picture.
  for (const int room : {260, 200}) {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const auto blockOf = [](const QString& s) {
      auto* b = text(s, TextStyle{14, 700});
      // A fixed height keeps the blocks rigid, so a lack of room has to come out of the gaps
      // between them.
      b->setFixedHeight(40);
      return b;
    };
    col->addWidget(blockOf(QStringLiteral("Seal · %1 px of room").arg(room)));
    col->addWidget(new app::SqueezeGap(14, 8));
    col->addWidget(blockOf(QStringLiteral("Node · 香港 01")));
    col->addWidget(new app::SqueezeGap(8, 4));
    col->addWidget(blockOf(QStringLiteral("Mode")));
    col->addWidget(new app::SqueezeGap(8, 4));
    col->addWidget(blockOf(QStringLiteral("Connect")));
    col->addStretch();
    auto* scope = new app::SqueezeScope(content, 1);
    auto* panel = new app::GlassPanel(scope, app::GlassStyle{QMargins(16, 12, 16, 12), 6, {}, {}, {}});
    // The insets take 24 px, leaving 236 px of 260 and 176 px of 200. Four blocks need 160 px, and
    // the gaps add 30 px at their larger values (14, 8, 8) or 16 px at their smaller ones (8, 4,
    // 4). The first panel holds the full 190 px with 46 px to spare for the stretch; the second
    // holds exactly the squeezed 176 px. Changing a block, gap or inset upsets this fit.
    panel->setFixedHeight(room);
    auto* side = new QWidget;
    auto* sideCol = new QVBoxLayout(side);
    sideCol->setContentsMargins(0, 0, 0, 0);
    sideCol->setSpacing(0);
    sideCol->addWidget(panel);
    auto* footer = text(QStringLiteral("Footer line hangs 20 px below its box"), TextStyle{12}, true);
    footer->setFixedHeight(44);
    footer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With a 44 px footer and an overhang of 20 px, 24 px remain as the part inside its box.
    // BottomOverhang is a layout, so it goes in with addLayout.
    sideCol->addLayout(new app::BottomOverhang(footer, 20));
    // The card has to be added after the footer: later siblings are painted over earlier ones, and
    // that order puts it on top of the hanging part.
    sideCol->addWidget(
        glassCard(QStringLiteral("Next card"), QStringLiteral("drawn over the hanging part")));
    sideCol->addStretch();
    // Equal stretch gives both columns the same width, and the top alignment keeps the panels'
    // upper edges level although their heights differ.
    row->addWidget(side, 1, Qt::AlignTop);
  }
  Q_UNUSED(size);
  return new app::AuroraBackground(body);
}

}  // namespace

// Passes the builder functions themselves, so each must keep the signature that takes a QSize and
// returns a QWidget pointer, even where the size goes unused.
void registerSurfaceScenes() {
  addScene(Scene{QStringLiteral("kit_surfaces"), surfacesPage});
  addScene(Scene{QStringLiteral("kit_toasts"), toastsScene});
  addScene(Scene{QStringLiteral("kit_dialog"), surfaceDialogScene});
  addScene(Scene{QStringLiteral("kit_busy"), busyScene});
  addScene(Scene{QStringLiteral("kit_scroll_bar"), scrollBarScene});
  addScene(Scene{QStringLiteral("kit_layouts"), layoutsScene});
}

}  // namespace tarnwick::gallery
