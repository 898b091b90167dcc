/*
 * Checks how latencies, which arrive by tag, are joined to servers, which are listed by position.
 * One fake connection is changed step by step, and each step reads the rows anew. The order
 * matters, because the tag index survives between calls and must notice each new list.
 */
#include "app/screens/nodes/node_tile_source.h"

#include <gtest/gtest.h>

#include "app/testing/fake_vpn_controller.h"

namespace tarnwick::app {
namespace {

using Latencies = QList<std::optional<int>>;

Latencies latenciesOf(const ScreenConnection& connection) {
  Latencies out;
  for (const NodeSheetRow& row : NodeTileSource::rowsOf(connection)) out.append(row.delay);
  return out;
}

TEST(NodeTileSourceTest, EachRowTakesTheLatencyOfItsTag) {
  FakeVpnController fake;
  fake.state.nodes = FakeVpnController::someNodes(5);
  // "a" twice; "x" belongs to no server.
  fake.state.nodeTags = {"a", "b", "a", "c", "d"};
  fake.state.delays = {{"a", 86}, {"c", -1}, {"x", 10}};
  // Both rows tagged "a" get 86, the -1 of "c" is kept as a failure, and "x" is dropped.
  EXPECT_EQ(latenciesOf(fake), (Latencies{86, std::nullopt, 86, -1, std::nullopt}));
  EXPECT_EQ(NodeTileSource::rowsOf(fake)[4].name, "Server 5");

  const struct {
    const char* what;
    QStringList tags;
    Latencies expected;
  } lists[] = {
      {"another order", {"d", "c", "b", "a", "a"}, {std::nullopt, -1, std::nullopt, 86, 86}},
      {"fewer tags than servers", {"a", "c"}, {86, -1, std::nullopt, std::nullopt, std::nullopt}},
      {"more tags than servers", {"x", "x", "x", "x", "x", "a"}, {10, 10, 10, 10, 10}},
      {"no tags", {}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  // The latencies above still apply here, up to the last case. A sixth tag has no row, so its 86
  // goes nowhere.
  for (const auto& list : lists) {
    SCOPED_TRACE(list.what);
    fake.state.nodeTags = list.tags;
    // The fake names its own tags when given none.
    if (list.tags.isEmpty()) fake.state.delays = {{"a", 86}};
    EXPECT_EQ(latenciesOf(fake), list.expected);
  }

  // A tag list changed in place is another list.
  fake.state.nodeTags = {"a", "b", "c", "d", "e"};
  fake.state.delays = {{"a", 86}, {"e", 300}};
  EXPECT_EQ(latenciesOf(fake), (Latencies{86, std::nullopt, std::nullopt, std::nullopt, 300}));
  // The index shares the old list, so this write moves the fake's list to new storage, and the
  // changed address causes a new index.
  fake.state.nodeTags[0] = QStringLiteral("e");
  EXPECT_EQ(latenciesOf(fake), (Latencies{300, std::nullopt, std::nullopt, std::nullopt, 300}));
}

}  // namespace
}  // namespace tarnwick::app
