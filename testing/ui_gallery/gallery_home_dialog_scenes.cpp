// The scenes of the home page's sheets and dialogs: the custom rules sheet
// (empty, full, switched off), the rule editor with each of its messages,
// the notice bar and a long announcement, and the terminal proxy dialog in
// each of its states.

#include <QVBoxLayout>

#include "app/screens/custom_rules/custom_rules_sheet.h"
#include "app/screens/custom_rules/rule_editor.h"
#include "app/screens/notices/notice_bar.h"
#include "app/screens/notices/notice_dialog.h"
#include "app/screens/terminal_proxy/terminal_proxy_dialog.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_field.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::CustomRule;
using app::RuleAction;
using app::RuleKind;

// Builds the home page's overlays on an otherwise empty page and puts each into one fixed state.
// Most scenes take a sized stack, fill a fake connection or a sample value, push a route whose
// callback builds the sheet or dialog, and return the stack. The notice bar is the exception: it
// sits in a plain column without a stack. The registration function at the end pairs scene names
// with the arguments that select each state.
app::RootPageStack* emptyStack(QSize size) {
  auto* stack = new app::RootPageStack;
  // The size is set here, before a caller pushes its route, so the overlay opens on a stack that
  // already has the window's size.
  stack->resize(size);
  stack->setPage(new app::AuroraBackground(new QWidget));
  return stack;
}

// The three parts of the state are independent: rules can be present while `on` is false, as in
// the switched off scene. They are filled in before the sheet is built on the connection.
std::shared_ptr<app::FakeVpnController> connectionWithRules(QList<CustomRule> rules, bool on,
                                                            bool differ) {
  auto fake = std::make_shared<app::FakeVpnController>();
  fake->state.customRules = std::move(rules);
  fake->state.customRulesOn = on;
  fake->state.rulesDifferFromRunning = differ;
  return fake;
}

QWidget* rulesSheet(QSize size, std::shared_ptr<app::FakeVpnController> fake) {
  app::RootPageStack* stack = emptyStack(size);
  app::RouteOptions options;
  options.kind = app::RouteKind::bottomSheet;
  options.heights = app::SheetHeights{0.82, 0.45, 0.95};
  options.maxWidth = app::CustomRulesSheet::kWidth;
  // The callback holds its own share of the connection, so it doesn't depend on this function's
  // parameter staying alive.
  stack->push([fake](app::OverlayRoute* route) { return new app::CustomRulesSheet(fake, route); },
              options);
  return stack;
}

// The order matters to the switched off scene, which takes the first four rules with mid(0, 4): a
// domain, a full domain, a keyword and an address range. Moving rules across that border changes
// its picture too.
QList<CustomRule> manyRules() {
  return {
      {RuleKind::domain, QStringLiteral("example.com"), RuleAction::proxy},
      {RuleKind::domainFull, QStringLiteral("login.example.org"), RuleAction::direct},
      {RuleKind::keyword, QStringLiteral("steam"), RuleAction::direct},
      {RuleKind::ipCidr, QStringLiteral("10.0.0.0/8"), RuleAction::direct},
      {RuleKind::port, QStringLiteral("22,443,8000-8100"), RuleAction::proxy},
      {RuleKind::process, QStringLiteral("telegram-desktop"), RuleAction::proxy},
      {RuleKind::domain, QStringLiteral("ads.tracker.example.net"), RuleAction::reject},
      {RuleKind::ipCidr, QStringLiteral("2001:db8::/32"), RuleAction::reject},
      {RuleKind::domain, QStringLiteral("a-very-long-subdomain-name.of.some.example.co.uk"),
       RuleAction::proxy},
      {RuleKind::keyword, QStringLiteral("bilibili"), RuleAction::direct},
  };
}

// The editor after saving `text` as `kind` against `others`.
QWidget* editorWith(QSize size, std::optional<CustomRule> initial, RuleKind kind, QString text,
                    QList<CustomRule> others = {}) {
  app::RootPageStack* stack = emptyStack(size);
  // The callback copies the rule, the list and the text, so it doesn't refer to this call's
  // parameters.
  stack->push([=](app::OverlayRoute* route) {
    app::GlassDialog* dialog = app::RuleEditor::build(initial, others, route);
    if (auto* editor = dialog->findChild<app::RuleEditor*>()) {
      // The kind is set before save() runs, so the text is saved under the kind the scene asks
      // for, whatever kind the initial rule had.
      editor->setKind(kind);
      editor->field()->setText(text);
      // Null and empty differ here. A null text, as in the add scene, leaves the editor untouched
      // by a save, while the empty text of the "empty" error is not null and so is saved. Testing
      // isEmpty() instead would lose that error's message.
      if (!text.isNull()) editor->save();
    }
    return dialog;
  });
  return stack;
}

// `name` becomes the end of the scene's name, so it must be unique and plain Latin-1. `text` is
// UTF-8; nullptr stands for a long text that is made when the scene is built.
struct EditorError {
  const char* name;
  RuleKind kind;
  const char* text;
};

const EditorError kEditorErrors[] = {
    {"empty", RuleKind::domain, ""},
    {"too_long", RuleKind::domain, nullptr},
    {"not_ascii", RuleKind::domain, "例子.测试"},
    {"looks_like_ip", RuleKind::domain, "1.2.3.4"},
    {"bad_domain", RuleKind::domain, "localhost"},
    {"bad_keyword", RuleKind::keyword, "a"},
    {"bad_ip", RuleKind::ipCidr, "10.0.0.300"},
    {"bad_prefix", RuleKind::ipCidr, "10.0.0.0/33"},
    {"bad_port", RuleKind::port, "0"},
    {"bad_process", RuleKind::process, "C:\\Apps\\x.exe"},
    {"wildcard_in_full", RuleKind::domainFull, "*.example.org"},
    {"looks_like_process", RuleKind::domain, "setup.exe"},
    {"duplicate", RuleKind::process, "Chrome"},
};

app::Notice notice(QString title, QString content) {
  app::Notice n;
  n.title = std::move(title);
  // trimmed() returns a copy here, so `content` is still whole when the next line makes the plain
  // text from it.
  n.content = content.trimmed();
  n.text = app::htmlToPlainText(content);
  return n;
}

// Packs many kinds of Markdown into one text, among them a nested list, a code block, an image and
// a bare address followed directly by a bracket and a full stop. The 40 repeats add 840
// characters, to make the text long enough to scroll.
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
  // Static, so the list is still there after this function returns and the bar is drawn. Every
  // call sets the same three notices again; the last has no title.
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

QWidget* terminalScene(QSize size, QString way, bool running, bool failCopy) {
  app::RootPageStack* stack = emptyStack(size);
  auto fake = std::make_shared<app::FakeVpnController>();
  fake->state.way = way;
  fake->state.fastRunning = running;
  fake->state.fastPort = 7890;
  stack->push([fake](app::OverlayRoute* route) {
    // The copy function reports failure in every terminal scene and leaves the real clipboard
    // alone. The failure can only show once the button is clicked.
    return app::TerminalProxyDialog::build(fake, route, [](const QString&) { return false; });
  });
  // This must follow the push, because the button is looked up by its object name inside the top
  // route. If it isn't found, the scene stays as it was before a click.
  if (failCopy) {
    if (auto* copy = stack->top()->findChild<QAbstractButton*>(
            QString::fromLatin1(app::TerminalProxyDialog::kCopyName))) {
      copy->click();
    }
  }
  return stack;
}

}  // namespace

void registerHomeDialogScenes() {
  addScene(Scene{QStringLiteral("rules_sheet_empty"), [](QSize size) {
                   return rulesSheet(size, connectionWithRules({}, true, false));
                 }});
  addScene(Scene{QStringLiteral("rules_sheet_full"), [](QSize size) {
                   return rulesSheet(size, connectionWithRules(manyRules(), true, true));
                 }});
  addScene(Scene{QStringLiteral("rules_sheet_off"), [](QSize size) {
                   return rulesSheet(size, connectionWithRules(manyRules().mid(0, 4), false, false));
                 }});
  addScene(Scene{QStringLiteral("rule_editor_add"), [](QSize size) {
                   return editorWith(size, std::nullopt, RuleKind::domain, QString());
                 }});
  for (const EditorError& e : kEditorErrors) {
    // `e` is captured by copy because the builder runs after the loop has ended. The copied
    // pointers stay valid, as they point to string literals.
    addScene(Scene{QStringLiteral("rule_editor_error_") + QLatin1String(e.name), [e](QSize size) {
                     // The long text is 260 letters plus ".com", 264 characters, which is more
                     // than the 253 a DNS name may have.
                     const QString text = e.text ? QString::fromUtf8(e.text)
                                                 : QStringLiteral("a").repeated(260) + ".com";
                     const QList<CustomRule> others = {
                         {RuleKind::process, QStringLiteral("chrome"), RuleAction::direct}};
                     // The value "x" is only a start: editorWith replaces it in the field with the
                     // text under test before saving.
                     const CustomRule edited{e.kind, QStringLiteral("x"), RuleAction::reject};
                     return editorWith(size, edited, e.kind, text,
                                       others);
                   }});
  }
  addScene(Scene{QStringLiteral("notice_bar"), noticeBarScene});
  addScene(Scene{QStringLiteral("notice_dialog_long"), noticeDialogScene});
  addScene(Scene{QStringLiteral("terminal_proxy_fast"), [](QSize size) {
                   return terminalScene(size, QStringLiteral("fast"), true, false);
                 }});
  addScene(Scene{QStringLiteral("terminal_proxy_fast_required"), [](QSize size) {
                   return terminalScene(size, QStringLiteral("fast"), false, false);
                 }});
  addScene(Scene{QStringLiteral("terminal_proxy_tun"), [](QSize size) {
                   return terminalScene(size, QStringLiteral("tun"), false, false);
                 }});
  addScene(Scene{QStringLiteral("terminal_proxy_copy_failed"), [](QSize size) {
                   return terminalScene(size, QStringLiteral("fast"), true, true);
                 }});
}

}  // namespace tarnwick::gallery
