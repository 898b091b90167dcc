/*
 * Drives loading, updating and selection repair of the node list against the store and a
 * controller, with scripted answers for the download (source_), the panel (account_) and the
 * runner (runner_). A typical test stores a list, sets the answer, runs a load or update to its
 * end with run(), then checks the controller's list and the stored one separately, because the two
 * may rightly differ. Tests about overlapping work hold a download or a hook open, call
 * clock_.settle() so that the started coroutine gets to that point, act, and then release it.
 * Screen messages are compared as message keys with their arguments, log lines as literal text.
 */
#include "app/connection/node_list.h"

#include <gtest/gtest.h>

#include "app/nodes/subscription.h"
#include "app/testing/connection_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using A = ScriptedAnswer;

class NodeListTest : public ConnectionFixture {};

// Works on repinAfterReplace directly, without a load: the pin is taken from the old list, the
// list is swapped under the same index, and the repair has to find the right index. In the
// two-name case Dup2 has one server with its key before it, so its ordinal is 1; neither old name
// exists in the new list, and the second server with that key, Dup-x at index 1, is taken.
TEST_F(NodeListTest, ASelectionFollowsItsServerIntoTheNewList) {
  struct Case {
    const char* what;
    QList<ProxyNode> before;
    int selected;
    QList<ProxyNode> after;
    int nowSelected;
    std::optional<QString> lost;
    QString log;  // the last line, or "" for none
  };
  const ProxyNode a = node("A", "a.example");
  const ProxyNode b = node("B", "b.example");
  const ProxyNode c = node("C", "c.example");
  const Case cases[] = {
      {"moved from 3 to 0 and renamed: found by key alone",
       {a, b, c, node("D", "d.example")},
       3,
       {node("D-new", "d.example"), a, b, c},
       0,
       std::nullopt,
       "订阅: 顺序/名字变了,已把选中项跟着挪到「D-new」"},
      {"one server under two names: the same ordinal among them",
       {a, node("Dup1", "dup.example"), node("Dup2", "dup.example")},
       2,
       {node("Dup-y", "dup.example"), node("Dup-x", "dup.example"), a},
       1,
       std::nullopt,
       "订阅: 顺序/名字变了,已把选中项跟着挪到「Dup-x」"},
      {"new key, same name and protocol",
       {a, b},
       0,
       {b, node("A", "a2.example", "pw2")},
       1,
       std::nullopt,
       "订阅: 顺序/名字变了,已把选中项跟着挪到「A」"},
      {"gone: the first server not on this machine",
       {a, b},
       1,
       {node("Local", "127.0.0.1"), c},
       1,
       QStringLiteral("B"),
       "订阅: 你选的「B」这次更新后没有了,已暂时选中「C」"},
      {"gone and the list is empty",
       {a, b},
       1,
       {},
       0,
       QStringLiteral("B"),
       "订阅: 你选的「B」这次更新后没有了,已暂时选中「(空)」"},
      {"still at its place", {a, b}, 1, {c, b}, 1, std::nullopt, ""},
  };
  auto nodes = makeNodes();
  for (const Case& c : cases) {
    DiagLog::resetForTest();
    ctl_->setNodes(c.before, c.selected);
    const auto pin = nodes->pinRefAt(c.selected);
    // The old index is passed on purpose, even where it no longer fits: with the empty list it is
    // 1, and the repair must bring it down to 0.
    ctl_->setNodes(c.after, c.selected);
    EXPECT_EQ(nodes->repinAfterReplace(pin), c.lost) << c.what;
    EXPECT_EQ(ctl_->selected(), c.nowSelected) << c.what;
    // With no log line the index is -1, for which QList::value gives an empty string, so the case
    // that expects no line needs no branch of its own.
    EXPECT_EQ(loggedLines().value(loggedLines().size() - 1), c.log) << c.what;
    // The selection is written by a task that nobody awaits; it has to finish before the store is
    // read.
    clock_.settle();
    // The store is not cleared between cases, so where the index stays the same a stored value
    // could come from an earlier case and would prove nothing.
    if (c.nowSelected != c.selected) {
      EXPECT_EQ(run(Store::getSelected()), c.nowSelected) << c.what << ": stored";
    }
  }
}

TEST_F(NodeListTest, APanelLoadKeepsTheServerTheUserPickedDuringItAndMarksTheDay) {
  signedIn();
  storeNodes({node("A", "a.example"), node("B", "b.example")}, 1);
  source_->list = {node("C", "c.example"), node("B", "b.example"), node("A", "a.example")};
  auto nodes = makeNodes();
  // The hold has to be set before the load starts, otherwise the download would be answered at
  // once and there would be no moment in which to pick another server.
  const Completion<> release = source_->holdNext();
  auto loading = nodes->loadNodes();
  clock_.settle();
  ASSERT_EQ(names(ctl_->nodes()), QStringList({"A", "B"})) << "the stored list first";
  ctl_->setSelected(0);
  nodes->noteSelected(0);  // the user picks A while the download runs
  // The handle is const, so a copy is completed instead; copies share one state, and this releases
  // the held download.
  Completion<> copy = release;
  copy.complete();
  EXPECT_TRUE(run(std::move(loading)));

  // The load began with B pinned, which would give index 1 in the new list C, B, A. The pick made
  // during the download replaced that pin with A, hence 2.
  EXPECT_EQ(ctl_->selected(), 2) << "A, not the B the load started with";
  EXPECT_EQ(nodes->nodeError(), NodeError::none);
  ASSERT_EQ(source_->calls.size(), 1);
  EXPECT_EQ(source_->calls[0].url, kSubUrl);
  EXPECT_TRUE(source_->calls[0].airport);
  EXPECT_EQ(names(run(Store::getNodes())), QStringList({"C", "B", "A"}));
  EXPECT_EQ(run(Store::getSub()), kSubUrl);
  // A successful panel load marks its day in memory and in the store, and both must hold the same
  // key.
  EXPECT_EQ(nodes->subRefreshDay(), NodeList::dayKey(clock_.wallNow()));
  EXPECT_EQ(run(Store::getSubRefreshDay()), nodes->subRefreshDay());
  EXPECT_FALSE(nodes->loading());
}

// B was selected and is missing from the new list, so the selection falls to A, the first server
// not on this machine. The outcome carries both names, and the same pair goes into the message.
TEST_F(NodeListTest, AServerGoneFromALoadIsToldOnTheMessageLine) {
  signedIn();
  storeNodes({node("A", "a.example"), node("B", "b.example")}, 1);
  source_->list = {node("A", "a.example"), node("C", "c.example")};
  auto nodes = makeNodes();
  const SubRefreshOutcome outcome = run(nodes->refreshSubKeepingSelection());
  EXPECT_EQ(outcome, (SubRefreshOutcome{true, QStringLiteral("B"), QStringLiteral("A"), true}));
  EXPECT_EQ(ctl_->message(), "homeSubNodeGoneBody(B, A)");
  EXPECT_EQ(ctl_->msgKind(), MsgKind::other);
}

// Runs the panel load through its ways to fail and the one repair that succeeds. The stored list
// is always Old and the downloaded one New, so the name left in the controller tells whether the
// list was replaced.
TEST_F(NodeListTest, PanelLoadOutcomes) {
  struct Case {
    const char* what;
    bool storedSession;
    QString storedUrl;
    std::optional<PanelJson> repairReply;  // "me/subscription" when no session is stored
    std::exception_ptr download;           // null: the list arrives
    NodeError error;
    QString log;
    QString message;
  };
  const auto locked =
      std::make_exception_ptr(LockedSubscription(true, SubCryptoReason::keyUnavailable));
  const Case cases[] = {
      {"session without an address", true, "", std::nullopt, nullptr, NodeError::empty,
       "订阅: 会话里没有订阅地址(多半是套餐到期后台停发),拉不了线路", ""},
      {"no session, the panel is silent", false, "", std::nullopt, nullptr, NodeError::network,
       "补会话:服务器没答话", ""},
      {"no session, no account data", false, "", PanelJson::parse(R"({"data":null})"), nullptr,
       NodeError::empty, "补会话:账号无有效订阅", ""},
      {"no session, repaired", false, "", subscriptionReply(kSubUrl, 0, 0), nullptr,
       NodeError::none, "会话缺失,已用 getSubscribe 补回", "homeSubNodeGoneBody(Old, New)"},
      {"locked", true, kSubUrl, std::nullopt, locked, NodeError::locked,
       "订阅拉取失败:" + LockedSubscription(true, SubCryptoReason::keyUnavailable).text(),
       "subKeyUnavailable"},
      {"no usable server", true, kSubUrl, std::nullopt,
       std::make_exception_ptr(EmptySubscription()), NodeError::empty, "", ""},
      {"no answer", true, kSubUrl, std::nullopt,
       std::make_exception_ptr(SubscriptionError(QStringLiteral("连不上"))), NodeError::network,
       "订阅拉取失败:连不上", ""},
  };
  for (const Case& c : cases) {
    // Clearing comes before anything is stored for the case, or it would wipe the new data.
    // Dropping the controller as well keeps the list and message of the previous case out of this
    // one.
    run(Store::clearAccountNodes());
    run(Store::clearAuth());
    ctl_.reset();
    DiagLog::resetForTest();
    if (c.storedSession) {
      signedIn(c.storedUrl);
    } else {
      // A token without a session is what sends the load to the panel for a repair.
      run(Store::saveAuth(QLatin1String(kToken), QStringLiteral("a@example.com")));
    }
    storeNodes({node("Old", "old.example")}, 0);
    // No reply at all ends as a network error, while a reply whose data is null ends as empty: the
    // panel did answer, but the account has no subscription.
    account_->reply = c.repairReply;
    source_->list = {node("New", "new.example")};
    source_->failure = c.download;
    auto nodes = makeNodes();
    EXPECT_TRUE(run(nodes->loadNodes()));
    EXPECT_EQ(nodes->nodeError(), c.error) << c.what;
    EXPECT_EQ(names(ctl_->nodes()), QStringList(c.error == NodeError::none ? "New" : "Old"))
        << c.what << ": a failed load keeps the stored list";
    // An empty log in a case means that no line is checked, not that none may be written.
    if (!c.log.isEmpty()) {
      EXPECT_TRUE(loggedLines().contains(c.log)) << c.what;
    }
    EXPECT_EQ(ctl_->message(), c.message) << c.what;
    if (c.repairReply && c.error == NodeError::none) {
      EXPECT_EQ(account_->tokens.last(), kToken);
      EXPECT_TRUE(run(Store::getSession()).has_value()) << "the repaired session is stored";
    }
  }
}

// The first load is parked inside the latency cache hook and then made to throw. Its own caller
// gets the exception, a second caller is turned away at once, and a joiner merely waits and
// carries on.
TEST_F(NodeListTest, OneLoadAtATimeAndJoinersGoOnWhenItFails) {
  signedIn();
  Completion<> restoreGate;
  NodeListHooks hooks;
  int restores = 0;
  hooks.restoreLatencyCacheOnce = [&]() -> QCoro::Task<bool> {
    // The coroutine takes what it needs as parameters, which are kept in its frame. Captures would
    // belong to the temporary lambda object and dangle after the first suspension.
    return [](int& count, Completion<> gate) -> QCoro::Task<bool> {
      if (++count == 1) {
        co_await gate;
        throw std::runtime_error("store broke");
      }
      co_return false;
    }(restores, restoreGate);
  };
  auto nodes = makeNodes(true, hooks);
  bool firstFailed = false;
  auto first = [](std::shared_ptr<NodeList> list, bool& failed) -> QCoro::Task<> {
    try {
      co_await list->loadNodes();
    } catch (const std::runtime_error&) {
      failed = true;
    }
  }(nodes, firstFailed);
  clock_.settle();
  // This call must return without waiting, because the gate that lets the first load finish is
  // opened further down.
  EXPECT_FALSE(run(nodes->loadNodes()));
  EXPECT_TRUE(loggedLines().contains("订阅: 已经有一发在拉了,这次跳过"));
  auto joined = nodes->loadNodes(false, true);
  clock_.settle();
  EXPECT_TRUE(loggedLines().contains("订阅: 已经有一发在拉了,等它"));
  restoreGate.complete();
  // True says that the joiner waited for a load, not that the load succeeded; here it threw.
  EXPECT_TRUE(run(std::move(joined)));
  run(std::move(first));
  EXPECT_TRUE(firstFailed);
  // The in-flight mark must go away even when a load throws, or later loads would be skipped or
  // wait for one that is over.
  EXPECT_FALSE(nodes->loading());
}

TEST_F(NodeListTest, AListThatArrivesAfterLogoutIsKeptInMemoryOnly) {
  signedIn();
  storeNodes({node("A", "a.example")}, 0);
  source_->list = {node("B", "b.example")};
  auto nodes = makeNodes();
  Completion<> release = source_->holdNext();
  auto loading = nodes->loadNodes();
  clock_.settle();
  // Clearing happens while the download is held, so the list comes back under an epoch that is no
  // longer the store's. It still replaces A in memory, but the list and address in the store stay
  // empty.
  run(Store::clearAccountNodes());  // logout: the epoch moves
  release.complete();
  run(std::move(loading));
  EXPECT_EQ(names(ctl_->nodes()), QStringList({"B"}));
  EXPECT_TRUE(run(Store::getNodes()).isEmpty());
  EXPECT_TRUE(run(Store::getSub()).isEmpty());
  EXPECT_TRUE(loggedLines().contains("订阅: 拉回来时已经退出登录 / 换了账号,这份线路不落盘"));
}

TEST_F(NodeListTest, UpdateAgainstTheRunningListAndWhileBusy) {
  signedIn();
  storeNodes({node("Tokyo", "tokyo.example"), node("Osaka", "osaka.example")}, 0);
  // The first download equals the stored list, so the connection starts on Tokyo and Osaka, the
  // list that later updates are measured against.
  source_->list = run(Store::getNodes());
  auto nodes = makeNodes();
  ctl_->start();  // the fast way, as stored
  run(nodes->loadNodes());
  runner_.script("fastModeStatus", A::value(R"({"running":true,"port":17890,"proxyIsOurs":true})"));
  run(ctl_->connect());
  ASSERT_EQ(ctl_->status(), "connected");

  // Busy: another load runs.
  const Completion<> release = source_->holdNext();
  auto loading = nodes->loadNodes();
  clock_.settle();
  EXPECT_EQ(run(nodes->refreshSubscriptionNodes()),
            (SubUpdateResult{SubUpdateKind::busy, 2, NodeError::none}));
  Completion<> copy = release;
  copy.complete();
  run(std::move(loading));

  // A new list differs from the one the connection runs with, each time.
  source_->list = {node("Osaka", "osaka.example"), node("Nagoya", "nagoya.example")};
  // In the second round memory already holds Osaka and Nagoya, so the download brings nothing new.
  // The result is still an update that names Tokyo as lost, because the connection keeps running
  // with the old list.
  for (int round = 0; round < 2; ++round) {
    const SubUpdateResult result = run(nodes->refreshSubscriptionNodes());
    EXPECT_EQ(result, (SubUpdateResult{SubUpdateKind::updated, 2, NodeError::none,
                                       QStringLiteral("Tokyo"), ctl_->nodeName()}))
        << "round " << round;
    EXPECT_TRUE(source_->calls.last().bustCache);
    EXPECT_TRUE(nodes->runningListDiffers());
  }
  EXPECT_TRUE(loggedLines().contains("更新订阅: 线路有变化(共 2 条)"));
  EXPECT_FALSE(nodes->subRefreshing());

  // The same list as the running one.
  source_->list = {node("Tokyo", "tokyo.example"), node("Osaka", "osaka.example")};
  // In memory this replaces Osaka and Nagoya, yet the answer is unchanged, since the running
  // connection already has exactly these servers.
  EXPECT_EQ(run(nodes->refreshSubscriptionNodes()).kind, SubUpdateKind::unchanged);
}

// An empty list counts as failed even when it changed and no error is set, and an error outweighs
// a list that still has servers. Failed results drop the lost and current names; an unchanged one
// keeps them.
TEST_F(NodeListTest, JudgingAnUpdate) {
  EXPECT_EQ(NodeList::judgeSubUpdate(true, 0, NodeError::none, QStringLiteral("A"), std::nullopt),
            (SubUpdateResult{SubUpdateKind::failed, 0, NodeError::none}));
  EXPECT_EQ(NodeList::judgeSubUpdate(false, 3, NodeError::network, QStringLiteral("A"),
                                     QStringLiteral("B")),
            (SubUpdateResult{SubUpdateKind::failed, 3, NodeError::network}));
  EXPECT_EQ(
      NodeList::judgeSubUpdate(false, 3, NodeError::none, QStringLiteral("A"), QStringLiteral("B")),
      (SubUpdateResult{SubUpdateKind::unchanged, 3, NodeError::none, QStringLiteral("A"),
                       QStringLiteral("B")}));
}

TEST_F(NodeListTest, AStoredSelectionBeyondAnIntIsNotGiven) {
  for (const bool panel : {false, true}) {
    const QList<ProxyNode> list = {node("A", "a.example"), node("B", "b.example")};
    if (panel) {
      signedIn();
      source_->list = list;
    }
    storeNodes(list, 0);
    // The value is 4294967297. Cut down to a 32-bit int it would become 1, a valid index that
    // selects B, so expecting 0 shows that the range is checked before the conversion.
    run(Store::saveSelected(qint64{1} << 32 | 1, Store::accountEpoch()));
    auto nodes = makeNodes(panel);
    run(nodes->loadNodes());
    EXPECT_EQ(ctl_->selected(), 0) << (panel ? "panel" : "plain");
  }
}

TEST_F(NodeListTest, PlainModeUpdatesOnlyFromATypedAddress) {
  storeNodes({node("A", "a.example"), node("B", "b.example")}, 1);
  run(Store::saveSub(QStringLiteral("https://old.example/sub"), Store::accountEpoch()));
  auto nodes = makeNodes(false);
  run(nodes->loadNodes());
  EXPECT_TRUE(source_->calls.isEmpty()) << "plain mode never downloads at a load";
  EXPECT_EQ(nodes->subUrl(), "https://old.example/sub");
  EXPECT_EQ(run(nodes->refreshSubscriptionNodes()).kind, SubUpdateKind::notAirport);

  // An address of blanks counts as none, so the user is asked for one.
  run(nodes->updateSubscription(QStringLiteral("  ")));
  EXPECT_EQ(ctl_->message(), "vpnSubUrlRequired");

  // The failure stays set until it is cleared below, so both languages meet the same one. The
  // Chinese error text is shown only in the Chinese interface; the English one points to the
  // diagnostics instead.
  source_->fail(EmptySubscription());
  for (const auto language : {KeyEchoCatalogue::zh, KeyEchoCatalogue::en}) {
    const KeyEchoCatalogue inLanguage(language);
    run(nodes->updateSubscription(QStringLiteral(" https://new.example/sub ")));
    EXPECT_EQ(ctl_->message(), language == KeyEchoCatalogue::zh
                                   ? "vpnFetchFailed(" + EmptySubscription::text() + ")"
                                   : QStringLiteral("vpnFetchFailed(nativeDetailSeeDiag)"));
  }
  EXPECT_EQ(source_->calls.last().url, "https://new.example/sub");
  EXPECT_FALSE(source_->calls.last().airport);
  EXPECT_EQ(names(ctl_->nodes()), QStringList({"A", "B"}));
  EXPECT_EQ(ctl_->selected(), 1);
  // A failed download leaves the old address in memory and in the store, along with the list and
  // the selection. The new address is taken over only together with its list.
  EXPECT_EQ(nodes->subUrl(), "https://old.example/sub");
  EXPECT_EQ(run(Store::getSub()), "https://old.example/sub");
  EXPECT_EQ(nodes->nodeError(), NodeError::none) << "plain mode never sets the list's error";

  source_->failure = nullptr;
  source_->list = {node("A", "a.example"), node("C", "c.example")};
  run(nodes->updateSubscription(QStringLiteral("https://new.example/sub")));
  // The lost server is added as a second line, so the count of the update is not overwritten by
  // it.
  EXPECT_EQ(ctl_->message(), "vpnSubUpdatedCount(2)\nhomeSubNodeGoneBody(B, A)");
  EXPECT_EQ(nodes->subUrl(), "https://new.example/sub");
  EXPECT_EQ(run(Store::getSub()), "https://new.example/sub");
  EXPECT_EQ(names(run(Store::getNodes())), QStringList({"A", "C"}));
  EXPECT_EQ(run(Store::getSelected()), 0);
  EXPECT_FALSE(nodes->subUpdating());
}

}  // namespace
}  // namespace tarnwick::app
