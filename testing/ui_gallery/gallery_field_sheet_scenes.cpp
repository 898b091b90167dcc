// The scenes of the text field, the bottom sheets and the snack bars: the
// field in each of its states and both looks, sheets at their heights and
// widths, and two queued snack bars over the main shell (above its tab bar
// on the narrow shot).

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <string_view>

#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::TextField;
using app::TextLabel;
using app::TextStyle;

QColor inkSoft() { return QColor::fromRgba(app::kPalette().inkSoft); }

TextLabel* caption(const QString& s) {
  auto* label = new TextLabel(s, TextStyle{11.5, 700, 1});
  label->setColour(inkSoft);
  label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  label->setMinimumHeight(26);
  return label;
}

TextField* field(const QString& label, const QString& hint = {}) {
  auto* f = new TextField(label);
  f->setHint(hint);
  return f;
}

// The field in every state, the underline look on the left and the filled
// look on the right.
QWidget* textFieldScene(QSize size) {
  auto* body = new QWidget;
  auto* columns = new QHBoxLayout(body);
  const bool narrow = size.width() < 760;
  columns->setContentsMargins(narrow ? 20 : 40, 14, narrow ? 20 : 40, 24);
  columns->setSpacing(32);
  auto* lines = new QVBoxLayout;
  auto* boxes = new QVBoxLayout;
  lines->setSpacing(6);
  boxes->setSpacing(6);
  columns->addLayout(lines, 1);
  columns->addLayout(boxes, 1);

  struct State {
    const char* name;
    std::function<void(TextField*)> set;
  };
  const State states[] = {
      {"EMPTY", [](TextField*) {}},
      {"FOCUSED, HINT", [](TextField* f) { focusWhenShown(f, Qt::OtherFocusReason); }},
      {"FILLED", [](TextField* f) { f->setText(QStringLiteral("reader@example.org")); }},
      {"HELPER", [](TextField* f) {
         f->setText(QStringLiteral("4829"));
         f->setHelper(QStringLiteral("If it doesn't arrive, check your spam folder · 请查看垃圾邮件"));
       }},
      {"ERROR", [](TextField* f) {
         f->setText(QStringLiteral("reader@"));
         f->setError(QStringLiteral("This email address isn't accepted. Only these email providers "
                                    "are supported: example.org"));
       }},
      {"OBSCURED", [](TextField* f) {
         f->setText(QStringLiteral("correct horse"));
         f->setObscured(true);
       }},
      {"DISABLED", [](TextField* f) {
         f->setText(QStringLiteral("reader@example.org"));
         f->setEnabled(false);
       }},
  };
  for (const State& state : states) {
    const bool focused = std::string_view(state.name) == "FOCUSED, HINT";
    auto* line = field(QStringLiteral("邮箱 Email"), QStringLiteral("you@example.org"));
    if (std::string_view(state.name) == "OBSCURED") line->setLabel(QStringLiteral("密码 Password"));
    auto* box = new TextField(QStringLiteral("Password"), app::TextFieldStyle::filled());
    box->setHint(QStringLiteral("At least 8 characters"));
    box->setLeadingIcon(app::Icon::info);
    state.set(line);
    // One field at a time has the focus.
    if (!focused) state.set(box);
    lines->addWidget(caption(QString::fromLatin1(state.name)));
    lines->addWidget(line);
    boxes->addWidget(caption(focused ? QStringLiteral("(FOCUS IS ON THE LEFT)")
                                     : QString::fromLatin1(state.name)));
    boxes->addWidget(box);
  }
  // A field with a control at its end, as the coupon field has.
  boxes->addWidget(caption(QStringLiteral("UNDERLINED, TRAILING CONTROL, NO LABEL")));
  auto* coupon = field({}, QStringLiteral("Coupon code · 优惠码"));
  coupon->setLeadingIcon(app::Icon::receipt);
  coupon->setTrailing(new app::GlassDialogAction(QStringLiteral("Verify"), [] {}, true));
  boxes->addWidget(coupon);
  lines->addStretch();
  boxes->addStretch();
  return new app::AuroraBackground(body);
}

// A page for the sheets to cover: a few cards.
QWidget* pageBelow() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(14);
  for (const char* name : {"香港 01 · Hong Kong", "Tokyo 03", "Singapore 02"}) {
    auto* title = new TextLabel(QString::fromUtf8(name), TextStyle{15, 800});
    column->addWidget(app::brandCard(title, QMargins(16, 14, 16, 14)));
  }
  column->addStretch();
  return new app::AuroraBackground(body);
}

// A server list as the picker shows it: title row, then rows that scroll.
QWidget* serverList(app::OverlayRoute*) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 4, 16, 0);
  column->setSpacing(10);
  column->addWidget(new TextLabel(QStringLiteral("选择线路 Servers (12)"), TextStyle{16, 800}));
  auto* rows = new QWidget;
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 0, 16);
  list->setSpacing(8);
  const char* names[] = {"香港 01", "Tokyo 03", "Singapore 02", "Los Angeles 05",
                         "Frankfurt 01", "London 02", "Seoul 01", "台北 02",
                         "Toronto 01", "Sydney 01", "Amsterdam 03", "Paris 01"};
  for (const char* name : names) {
    auto* text = new TextLabel(QString::fromUtf8(name), TextStyle{14, 500});
    list->addWidget(app::brandCard(text, QMargins(14, 12, 14, 12)));
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  rows->setAutoFillBackground(false);
  scroll->setWidget(rows);
  column->addWidget(scroll, 1);
  return content;
}

// A sheet over the page: `heights` none is a sheet as tall as its content.
QWidget* sheetOver(QSize size, std::optional<app::SheetHeights> heights, int maxWidth,
                   app::RouteBuilder build) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(pageBelow());
  app::RouteOptions options;
  options.kind = app::RouteKind::bottomSheet;
  options.heights = heights;
  options.maxWidth = maxWidth;
  stack->push(std::move(build), options);
  return frameWindow(stack);
}

// The confirm-order sheet's shape: title, plan line, coupon field, buttons.
QWidget* confirmOrder(app::OverlayRoute*) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 4, 20, 20);
  column->setSpacing(12);
  column->addWidget(new TextLabel(QStringLiteral("确认订单 Confirm order"), TextStyle{16, 800}));
  auto* plan = new TextLabel(QStringLiteral("Pro  ·  Quarterly · 季付"), TextStyle{14});
  plan->setColour(inkSoft);
  column->addWidget(plan);
  auto* coupon = new TextField(QStringLiteral("Coupon · 优惠码"));
  coupon->setLeadingIcon(app::Icon::receipt);
  coupon->setTrailing(new app::GlassDialogAction(QStringLiteral("Verify"), [] {}, true));
  coupon->setText(QStringLiteral("SPRING20"));
  coupon->setHelper(QStringLiteral("Coupon accepted: 20% off"));
  column->addWidget(coupon);
  return content;
}

QWidget* snackScene(QSize size, bool replace) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(shellOnBackground(5));
  auto* host = new app::SnackBarHost(stack);
  host->queue(QStringLiteral("Opening… · 正在打开"));
  host->queue(QStringLiteral("Couldn't open your browser. Please open the link manually."));
  if (replace) {
    host->replace(QStringLiteral("The autostart folder most likely couldn't be written to; you "
                                 "can add the app by hand in the desktop's startup applications."));
  }
  return frameWindow(stack);
}

}  // namespace

void registerFieldAndSheetScenes() {
  addScene(Scene{QStringLiteral("kit_text_field"), textFieldScene});
  // The server picker at its initial height (0.7), the full window wide.
  addScene(Scene{QStringLiteral("kit_sheet_initial"), [](QSize size) {
                   return sheetOver(size, app::SheetHeights{0.7, 0.4, 0.92}, 0, serverList);
                 }});
  // The custom-rules sheet at its maximum (0.95), at most 640 wide.
  addScene(Scene{QStringLiteral("kit_sheet_maximum"), [](QSize size) {
                   return sheetOver(size, app::SheetHeights{0.95, 0.45, 0.95}, 640, serverList);
                 }});
  // A sheet at its minimum (0.4).
  addScene(Scene{QStringLiteral("kit_sheet_minimum"), [](QSize size) {
                   return sheetOver(size, app::SheetHeights{0.4, 0.4, 0.92}, 640, serverList);
                 }});
  // A sheet as tall as its content, at most 640 wide.
  addScene(Scene{QStringLiteral("kit_sheet_fit"),
                 [](QSize size) { return sheetOver(size, std::nullopt, 640, confirmOrder); }});
  // Two notes queued over the shell's settings page: the first shows.
  addScene(Scene{QStringLiteral("kit_snack_queue"),
                 [](QSize size) { return snackScene(size, false); }});
  // The same, then a note that replaces both (two lines when narrow).
  addScene(Scene{QStringLiteral("kit_snack_replace"),
                 [](QSize size) { return snackScene(size, true); }});
}

}  // namespace tarnwick::gallery
