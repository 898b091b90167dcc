#include "app/ui/diagnostics_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/async/installed.h"
#include "app/connection/vpn_bridge.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/store_test_fixture.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/seal_logo.h"
#include "app/ui/system_look.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "bridge/engine.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using tarnwick::testing::TaskRecord;
using A = ScriptedAnswer;

class DiagnosticsDialogTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
    stack_.resize(800, 600);
    page_ = new QWidget;
    stack_.setPage(page_);
    stack_.show();
  }
  void TearDown() override {
    // The dialogs go while everything their steps touch is still there.
    for (OverlayRoute* route : stack_.routes()) route->remove();
    settle();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));
    StoreFixture::TearDown();
  }

  // Starts showing the dialog over the page and lets the report come in.
  std::shared_ptr<TaskRecord<void>> open(ClipboardWrite clipboard, QWidget* context = nullptr) {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(
        DiagnosticsDialog::show(context ? context : page_.data(), vpn_, std::move(clipboard)),
        record);
    settle();
    return record;
  }
  void settle() {
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      clock_.advance(0ms);
    }
  }
  template <typename T = QWidget>
  T* part(const char* name) const {
    return stack_.top() ? stack_.top()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  QString notice() const {
    auto* host = stack_.findChild<SnackBarHost*>();
    return host ? host->shownText() : QString();
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  bridge::Engine engine_;
  FakeVpnHost runner_{engine_};
  VpnBridge vpn_{engine_.appMessenger()};
  RootPageStack stack_;
  QPointer<QWidget> page_;
};

TEST_F(DiagnosticsDialogTest, ShowsTheScrubbedReportAndCopiesWhatItShows) {
  DiagLog::add("下载 https://panel.example.net/api/v1/client/subscribe?token=9f8e7d6c5b4a3210fedc");
  runner_.script("neLog", A::value("controller secret: cTrL-s3cret-Value\n"
                                   "vmess://eyJhZGQiOiIxLjIuMy40In0="));
  QStringList copied;
  const auto record = open([&copied](const QString& text) {
    copied << text;
    return true;
  });
  ASSERT_NE(stack_.top(), nullptr);
  auto* dialog = qobject_cast<GlassDialog*>(stack_.top()->content());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title()->text(), "homeDiagTitle");
  EXPECT_EQ(part<TextLabel>(DiagnosticsDialog::kScrubbedName)->text(), "homeDiagScrubbed");
  auto* report = part<QPlainTextEdit>(DiagnosticsDialog::kReportName);
  ASSERT_NE(report, nullptr);
  const QString shown = report->toPlainText();
  EXPECT_TRUE(report->isReadOnly());
  EXPECT_TRUE(report->textInteractionFlags() & Qt::TextSelectableByMouse);
  for (const char* secret : {"9f8e7d6c5b4a3210fedc", "panel.example.net", "cTrL-s3cret-Value",
                             "eyJhZGQiOiIxLjIuMy40In0="}) {
    EXPECT_THAT(shown.toStdString(), Not(HasSubstr(secret)));
  }
  EXPECT_THAT(shown.toStdString(), HasSubstr("<节点链接已隐去>"));

  // Copy twice: the same text each time, the notice each time, still open.
  auto* copy = part<GlassDialogAction>(DiagnosticsDialog::kCopyName);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), "homeDiagCopyAll");
  copy->click();
  EXPECT_EQ(notice(), "homeDiagCopied");
  copy->click();
  EXPECT_EQ(copied, QStringList({shown, shown}));
  EXPECT_EQ(notice(), "homeDiagCopied");
  EXPECT_FALSE(record->finished);
  ASSERT_EQ(stack_.routes().size(), 1);

  auto* close = part<GlassDialogAction>(DiagnosticsDialog::kCloseName);
  EXPECT_EQ(close->text(), "homeDiagClose");
  close->click();
  settle();
  EXPECT_TRUE(stack_.routes().isEmpty());
  EXPECT_TRUE(record->finished);
}

// Half a megabyte of report goes into the view a piece at a time, so the
// dialog shows at once; the view then holds all of it, as copied.
TEST_F(DiagnosticsDialogTest, ALongReportFillsTheViewAPieceAtATime) {
  QString report;
  for (int i = 0; report.size() < 524'288; ++i) {
    report += QString("line %1 level=info 内核 😀\n").arg(i);
  }
  QStringList copied;
  stack_.push([&](OverlayRoute* route) {
    return DiagnosticsDialog::build(route, report, [&copied](const QString& text) {
      copied << text;
      return true;
    });
  });
  auto* view = part<QPlainTextEdit>(DiagnosticsDialog::kReportName);
  ASSERT_NE(view, nullptr);
  EXPECT_LT(view->document()->characterCount(), report.size() / 4);
  part<GlassDialogAction>(DiagnosticsDialog::kCopyName)->click();
  EXPECT_EQ(copied, QStringList{report}) << "the whole report, before it is all in view";

  settle();
  QPlainTextEdit whole;
  whole.setPlainText(report);
  EXPECT_EQ(view->toPlainText(), whole.toPlainText());
}

TEST_F(DiagnosticsDialogTest, AFailingClipboardSaysSoInsteadOfCopied) {
  int tries = 0;
  open([&tries](const QString&) {
    ++tries;
    return false;
  });
  part<GlassDialogAction>(DiagnosticsDialog::kCopyName)->click();
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(notice(), "homeDiagCopyFailed");
  EXPECT_EQ(stack_.routes().size(), 1) << "the report stays there to copy by hand";
}

TEST_F(DiagnosticsDialogTest, TheSystemClipboardTakesTheReport) {
  ASSERT_TRUE(writeSystemClipboard("诊断 report"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "诊断 report");
}

TEST_F(DiagnosticsDialogTest, NoDialogWhenTheContextWentWhileCollecting) {
  runner_.script("neLog", A::value("late").after(2s));
  auto* context = new QWidget(page_);
  const auto record = open([](const QString&) { return true; }, context);
  delete context;
  clock_.advance(2s);
  settle();
  EXPECT_TRUE(record->finished);
  EXPECT_TRUE(stack_.routes().isEmpty());
}

// Presses on the mark, then holds, moves or lets go.
TEST_F(DiagnosticsDialogTest, TheBrandMarkOpensTheReportOnALongPressOnly) {
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    QPoint moveTo;  // (0, 0): stays
    bool release;
    bool opens;
  };
  const Case cases[] = {
      {"held", 500ms, {}, false, true},
      {"let go early", 499ms, {}, true, false},
      {"moved away", 500ms, {25, 12}, false, false},
      {"moved a little", 500ms, {12, 12}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrandMark mark(30, page_);
    mark.show();
    int opened = 0;
    mark.setOnLongPress([&opened] { ++opened; });
    QTest::mousePress(&mark, Qt::LeftButton, {}, QPoint(2, 2));
    if (!c.moveTo.isNull()) {
      QMouseEvent move(QEvent::MouseMove, QPointF(2, 2) + c.moveTo, mark.mapToGlobal(QPointF()),
                       Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(&mark, &move);
    }
    clock_.advance(c.release ? c.held : c.held - 1ms);
    if (c.release) QTest::mouseRelease(&mark, Qt::LeftButton, {}, QPoint(2, 2));
    clock_.advance(c.release ? 1s : 1ms);
    EXPECT_EQ(opened, c.opens ? 1 : 0);
    QTest::mouseRelease(&mark, Qt::LeftButton, {}, QPoint(2, 2));
  }
}

TEST_F(DiagnosticsDialogTest, TheBrandMarkOpensItThroughTheInstalledChannel) {
  Installed<VpnBridge>::Scope installed(vpn_);
  auto* mark = new BrandMark(30, page_);
  mark->show();
  QTest::mousePress(mark, Qt::LeftButton, {}, QPoint(4, 4));
  clock_.advance(BrandMark::kLongPress);
  settle();
  ASSERT_EQ(stack_.routes().size(), 1);
  EXPECT_NE(part(DiagnosticsDialog::kReportName), nullptr);
  EXPECT_EQ(runner_.count("neLog"), 1);
}

}  // namespace
}  // namespace tarnwick::app
