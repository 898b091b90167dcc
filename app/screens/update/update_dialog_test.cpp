/*
 * Shows the two update dialogs on a page stack and reads back their titles, buttons, body text and
 * sizes. The flow's state is either published straight into a shared InAppUpdate or reached by
 * pressing a button, and the dialog is expected to match it. Each dialog runs as a started task,
 * since it ends only when the dialog closes, and settle() has to run after a show or a press
 * before the result is read. The catalogue echoes its keys, so the expected texts are message keys
 * with their arguments in brackets.
 */
#include "app/screens/update/update_dialog.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/base/purchase_flow_launch.h"
#include "app/base/store.h"
#include "app/testing/fake_update_installer.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/scripted_download_transport.h"
#include "app/testing/dialog_stack_fixture.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::TaskRecord;
using Phase = UpdatePhase;

// Takes no byte counts, so the tables write downloading states out in full as {phase, received,
// total, error, slow}.
UpdateFlowState state(Phase phase, QString error = {}, bool slow = false) {
  UpdateFlowState s = UpdateFlowState::of(phase);
  s.error = std::move(error);
  s.slow = slow;
  return s;
}

class UpdateDialogTest : public DialogStackFixture {
 protected:
  void SetUp() override {
    DialogStackFixture::SetUp();
    // Turns up as the argument in "meUpdateNeedsPermission(Tarnwick)".
    brand_.appName = QStringLiteral("Tarnwick");
  }
  // Starts the dialog and returns while it is still open; awaiting the task here would block until
  // somebody closed it.
  std::shared_ptr<TaskRecord<void>> showInApp(bool forced, const QString& url = kUrl,
                                              const QString& note = {}) {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(
        showInAppUpdateDialog(page_, flow_, brand_,
                              UpdateOffer{QStringLiteral("1.5.0"), url, note, forced},
                              [] { return false; }),
        record);
    settle();
    return record;
  }
  // The returned record lets a test see whether the dialog's task has ended, which is how closing
  // is told apart from staying open.
  std::shared_ptr<TaskRecord<void>> showPlain(bool forced) {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(
        showPlainUpdateDialog(page_, UpdateOffer{QStringLiteral("1.5.0"), kUrl,
                                                 QStringLiteral("Faster"), forced}),
        record);
    settle();
    return record;
  }
  // Escape, then a tap on the shade: true when the dialog went.
  bool closesWithoutAction() {
    // Fetched once and used again for the tap, which is sent only if a route is still on the stack
    // after Escape.
    OverlayRoute* route = stack_.top();
    QTest::keyClick(route, Qt::Key_Escape);
    settle();
    if (stack_.routes().isEmpty()) return true;
    // Three pixels in from the route's top left corner, so that the tap lands on the shade and not
    // on the dialog.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3));
    settle();
    return stack_.routes().isEmpty();
  }

  static inline const QString kUrl = QStringLiteral("https://dl.example/tw");
  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  BrandConfig brand_;
  testing::FakeUpdateInstaller installer_;
  ScriptedDownloadTransport sites_;
  // Built from the installer and the transport above, so it has to stay declared after them:
  // members are constructed in order of declaration.
  InAppUpdate flow_{installer_, sites_, QStringLiteral("ua"), [](const QString&) {}};
  OverlayInspector overlays_{&stack_};
};

// Each row publishes a state before the dialog opens, so this also shows that a dialog opened in
// the middle of a flow picks it up where it stands.
TEST_F(UpdateDialogTest, ButtonsAndGuardFollowThePhase) {
  struct Case {
    bool forced;
    UpdateFlowState state;
    QStringList actions;
    QString phaseText;
    bool guarded;
  };
  const QStringList idleButtons = {"meUpdateIgnoreVersion", "meUpdateLater", "meUpdateInstallNow"};
  // In these rows the dialog is guarded when the update is forced, or while it is preparing,
  // downloading, handed off or installing without the slow flag. Forcing also takes away the
  // buttons that would leave the dialog. Progress is a whole percentage: 50'000 of 100'000 gives
  // 50, and an unknown total of 0 gives 0 instead of a division by zero.
  const Case cases[] = {
      {false, state(Phase::idle), idleButtons, "meUpdateHowToWin", false},
      {true, state(Phase::idle), {"meUpdateInstallNow"}, "meUpdateHowToWin", true},
      {false, state(Phase::preparing), {}, "meUpdatePreparing", true},
      {false, state(Phase::needsPermission),
       {"meUpdateLater", "meUpdateOpenSite", "meUpdateGrantPermission"},
       "meUpdateNeedsPermission(Tarnwick)", false},
      {false, UpdateFlowState{Phase::downloading, 0, 0, {}, false}, {"cancel"},
       "meUpdateDownloading(0)", true},
      {false, UpdateFlowState{Phase::downloading, 50'000, 100'000, {}, false}, {"cancel"},
       "meUpdateDownloading(50)", true},
      {false, state(Phase::installing), {}, "meUpdateInstalling", true},
      {false, state(Phase::installing, {}, true), {"meUpdateClose", "meUpdateOpenSite"},
       "meUpdateInstalling", false},
      {true, state(Phase::installing, {}, true), {"meUpdateOpenSite"}, "meUpdateInstalling", true},
      {false, state(Phase::handedOff), {}, "meUpdateHandedOff", true},
      {false, state(Phase::cancelled), {"meUpdateLater", "meUpdateOpenSite", "meUpdateRetry"},
       "meUpdateCancelled", false},
      {false, state(Phase::failed, "network"),
       {"meUpdateLater", "meUpdateOpenSite", "meUpdateRetry"}, "meUpdateFailNetwork", false},
      {false, state(Phase::failed, "invalidPackage"),
       {"meUpdateLater", "meUpdateOpenSite", "meUpdateRetry"}, "meUpdateFailInstall", false},
      {false, state(Phase::failed, "notNewer"), {"meUpdateLater", "meUpdateOpenSite"},
       "meUpdateFailPackage", false},
      {true, state(Phase::failed, "packageMismatch"), {"meUpdateOpenSite"}, "meUpdateFailPackage",
       true},
  };
  for (const Case& c : cases) {
    flow_.publishForTesting(c.state);
    showInApp(c.forced);
    // Also proves that closeAll() left nothing over from the row before.
    ASSERT_EQ(overlays_.count(), 1);
    // Names the row in a failure message, for example the phase followed by " forced", the error
    // code and " slow".
    const QString what = phaseName(c.state.phase) + (c.forced ? " forced" : "") + " " +
                         c.state.error + (c.state.slow ? " slow" : "");
    EXPECT_EQ(overlays_.top().title,
              c.forced ? "meUpdateForcedTitle(1.5.0)" : "meUpdateFoundTitle(1.5.0)")
        << what.toStdString();
    EXPECT_EQ(overlays_.top().actions, c.actions) << what.toStdString();
    EXPECT_TRUE(overlays_.top().body.contains(c.phaseText)) << overlays_.describe().toStdString();
    EXPECT_EQ(overlays_.top().body.contains("meUpdateForcedBody"), c.forced);
    // Two bools that differ: a guarded dialog must not close and an unguarded one must. This comes
    // last in the row because it may remove the dialog the other checks read; closeAll() then
    // clears away those that stayed.
    EXPECT_NE(closesWithoutAction(), c.guarded) << what.toStdString();
    closeAll();
  }
  // Open site is primary only when a retry cannot help.
  flow_.publishForTesting(state(Phase::failed, "packageMismatch"));
  // Forced with an error that no retry can cure leaves a single button, so the first action found
  // is the open site one. value(0) gives null on an empty list, hence the assertion below.
  showInApp(true);
  auto* site = stack_.top()->findChildren<GlassDialogAction*>().value(0);
  ASSERT_NE(site, nullptr);
  // Compared with a sample primary button that lives only for this expression, so no colour value
  // has to be kept here.
  EXPECT_EQ(site->labelColour(), GlassDialogAction("x", [] {}, true).labelColour());
}

// The lowest edge of the visible widgets directly inside `parent`, in its
// coordinates.
int lowestVisibleChild(const QWidget* parent) {
  // Stays 0 when no child is visible. QRect::bottom() is the last row inside the rectangle, so a
  // child at y 10 with height 20 has bottom 29 and its edge at 30.
  int bottom = 0;
  for (const QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) bottom = qMax(bottom, child->geometry().bottom() + 1);
  }
  return bottom;
}

// Covers bodies with a short note, a long note, a progress bar and a phase text alone, with and
// without buttons.
TEST_F(UpdateDialogTest, TheDialogIsAsTallAsWhatItShows) {
  const QString shortNote = QStringLiteral("Faster\nFixes");
  QStringList lines;
  // Forty lines are meant to be taller than the note box's 220 px limit, while the two lines of
  // the short note stay below it.
  for (int i = 0; i < 40; ++i) lines << QStringLiteral("Line %1").arg(i);
  const QString longNote = lines.join(u'\n');
  struct Case {
    UpdateFlowState state;
    QString note;
  };
  const Case cases[] = {
      {state(Phase::idle), shortNote},
      {state(Phase::idle), longNote},
      {UpdateFlowState{Phase::downloading, 1, 2, {}, false}, shortNote},
      {state(Phase::preparing), {}},
      {state(Phase::handedOff), {}},
      {state(Phase::failed, "network"), {}},
  };
  for (const Case& c : cases) {
    flow_.publishForTesting(c.state);
    showInApp(false, kUrl, c.note);
    // Counts line breaks, not lines: the short note is labelled 1, the long one 39 and an empty
    // one 0.
    const std::string what = (phaseName(c.state.phase) + " note lines " +
                              QString::number(c.note.count(u'\n'))).toStdString();
    auto* dialog = stack_.top()->findChild<GlassDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The body ends with its last shown piece: a hidden progress bar leaves
    // no gap behind.
    QWidget* body = dialog->body()->widget();
    EXPECT_EQ(lowestVisibleChild(body), body->height()) << what;
    // The body's scroll area is exactly as high as its content, so only the note's own box ever
    // needs to scroll in these rows.
    EXPECT_EQ(dialog->body()->height(), body->height()) << what;
    // Nothing under the buttons but the row's margin; no buttons, no row.
    const QList<GlassDialogAction*> buttons = dialog->findChildren<GlassDialogAction*>();
    // The preparing and handed-off rows come this way, as those phases offer no action.
    if (buttons.isEmpty()) {
      EXPECT_EQ(dialog->actionRow(), nullptr) << what;
      // With a body whose last pixel row is 179, a dialog 200 high leaves 200 - 179 - 1 = 20 px
      // below it.
      EXPECT_EQ(dialog->height() - dialog->body()->geometry().bottom() - 1, 20) << what;
    } else {
      ASSERT_NE(dialog->actionRow(), nullptr) << what;
      EXPECT_EQ(dialog->actionRow()->geometry().bottom() + 1, dialog->height()) << what;
      // The 8 px are the row's lower margin, counted from the lowest visible button.
      EXPECT_EQ(lowestVisibleChild(dialog->actionRow()) + 8, dialog->actionRow()->height())
          << what;
    }
    // The note scrolls in its own box once it is taller than 220 px.
    if (!c.note.isEmpty()) {
      auto* box = body->findChild<QScrollArea*>();
      ASSERT_NE(box, nullptr) << what;
      const bool longOne = c.note == longNote;
      // Comparing the two bools checks both directions: the long note is cut to exactly 220 px,
      // and the short one must not be padded to it.
      EXPECT_EQ(box->height() == 220, longOne) << what;
      // A scroll bar maximum of 0 means that the whole note fits.
      EXPECT_EQ(box->verticalScrollBar()->maximum() > 0, longOne) << what;
    }
    closeAll();
  }
}

TEST_F(UpdateDialogTest, TheDialogFollowsTheFlowAndClosingResetsIt) {
  // No installed copy here: the flow fails at once, and the dialog shows it.
  showInApp(false);
  ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateInstallNow")));
  settle();
  EXPECT_EQ(flow_.state(), UpdateFlowState::failedWith("unsupported"));
  // No retry button: trying again cannot help with "unsupported".
  EXPECT_EQ(overlays_.top().actions, (QStringList{"meUpdateLater", "meUpdateOpenSite"}));
  EXPECT_TRUE(overlays_.top().body.contains("meUpdateFailUnsupported"));

  // Open site hands the address to the browser and the dialog stays.
  QStringList opened;
  // Catches the addresses that would go to the system, so no browser starts; returning true
  // reports them as opened. The list is declared first because the opener's function refers to it.
  ScopedExternalOpener opener([&](const QUrl& url) {
    opened.append(url.toString());
    return true;
  });
  ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateOpenSite")));
  settle();
  EXPECT_EQ(opened, (QStringList{kUrl}));
  EXPECT_EQ(overlays_.count(), 1);

  ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateLater")));
  settle();
  EXPECT_TRUE(overlays_.empty());
  // The failure is gone, so the next dialog would begin at idle again.
  EXPECT_EQ(flow_.state(), UpdateFlowState::of(Phase::idle));
}

TEST_F(UpdateDialogTest, SkipRemembersTheVersionAndOnlyWebAddressesOpen) {
  QStringList opened;
  ScopedExternalOpener opener([&](const QUrl& url) {
    opened.append(url.toString());
    return true;
  });
  // The offer carries an address that must not be opened. Skipping still stores the version, and
  // the check of `opened` at the end covers this dialog too.
  showInApp(false, QStringLiteral("file:///etc/passwd"));
  ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateIgnoreVersion")));
  settle();
  EXPECT_TRUE(overlays_.empty());
  EXPECT_EQ(run(Store::getIgnoredVersion()), QStringLiteral("1.5.0"));

  // Other schemes, an empty address and an https address without a host are dropped; the last
  // entry shows that a proper one still gets through.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "alipays://x", "",
                              "https://", "http://dl.example/a"}) {
    openUpdateLink(QString::fromLatin1(address));
  }
  settle();
  EXPECT_EQ(opened, (QStringList{"http://dl.example/a"}));
}

TEST_F(UpdateDialogTest, PlainDialog) {
  QStringList opened;
  ScopedExternalOpener opener([&](const QUrl& url) {
    opened.append(url.toString());
    return true;
  });
  // Not forced: download now closes the dialog, then opens the address.
  auto shown = showPlain(false);
  EXPECT_EQ(overlays_.top().actions,
            (QStringList{"meUpdateIgnoreVersion", "meUpdateLater", "meUpdateDownloadNow"}));
  // The note follows its heading on the next line.
  EXPECT_TRUE(overlays_.top().body.contains("meUpdateChangelogTitle\nFaster"));
  ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateDownloadNow")));
  settle();
  EXPECT_TRUE(overlays_.empty());
  // The task ends with the dialog.
  EXPECT_TRUE(shown->finished);
  EXPECT_EQ(opened, (QStringList{kUrl}));

  // Forced: download now only; the dialog stays and cannot be dismissed.
  shown = showPlain(true);
  EXPECT_EQ(overlays_.top().actions, (QStringList{"meUpdateDownloadNow"}));
  ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateDownloadNow")));
  settle();
  // The list still holds the address from the first half, so the second press makes it two.
  EXPECT_EQ(opened.size(), 2);
  EXPECT_FALSE(closesWithoutAction());
  // Neither the download nor Escape or the tap has ended the task.
  EXPECT_FALSE(shown->finished);
}

}  // namespace
}  // namespace tarnwick::app
