/*
 * Pins the stored form of a node and the rules for reading it back: exact key order, lossless
 * round trips, two required texts, and an empty list for anything malformed.
 */
#include "app/base/node.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(ProxyNodeTest, JsonKeepsKeyOrderAndRoundTrips) {
  const ProxyNode node{QStringLiteral("香港 01"), QStringLiteral("trojan://pw@h.example:443#x")};
  // Compares the dumped text because key order is part of what is being checked.
  EXPECT_EQ(node.toJson().dump(), R"({"name":"香港 01","link":"trojan://pw@h.example:443#x"})");
  EXPECT_EQ(ProxyNode::fromJson(node.toJson()), node);
  // The same node twice shows that duplicates are kept.
  EXPECT_EQ(ProxyNode::listFromText(ProxyNode::listToText({node, node})),
            (QList<ProxyNode>{node, node}));
}

TEST(ProxyNodeTest, ANameBeginningWithAByteOrderMarkReadsBackAsWritten) {
  // The mark must survive both writing and reading, or the name would come back one character
  // shorter.
  const ProxyNode node{QString(QChar(0xFEFF)) + QStringLiteral("香港 01"),
                       QStringLiteral("trojan://pw@h.example:443#x")};
  EXPECT_EQ(ProxyNode::listFromText(ProxyNode::listToText({node})), QList<ProxyNode>{node});
}

TEST(ProxyNodeTest, FromJsonNeedsTwoTexts) {
  using nlohmann::ordered_json;
  EXPECT_FALSE(ProxyNode::fromJson(ordered_json::parse(R"({"name":"a"})")));
  EXPECT_FALSE(ProxyNode::fromJson(ordered_json::parse(R"({"name":"a","link":1})")));
  EXPECT_FALSE(ProxyNode::fromJson(ordered_json::parse(R"(["a","b"])")));
  // Neither the order of keys nor an unknown one matters when reading.
  EXPECT_TRUE(ProxyNode::fromJson(ordered_json::parse(R"({"link":"l","name":"a","x":1})")));
}

TEST(ProxyNodeTest, StoredListWithOneBadElementReadsEmpty) {
  // The first element is a good node, yet the second, lacking a link, empties the whole result.
  EXPECT_TRUE(
      ProxyNode::listFromText(QStringLiteral(R"([{"name":"a","link":"ss://x"},{"name":"b"}])"))
          .isEmpty());
  // A single node object is not accepted as a list of one.
  EXPECT_TRUE(ProxyNode::listFromText(QStringLiteral(R"({"name":"a","link":"l"})")).isEmpty());
  EXPECT_TRUE(ProxyNode::listFromText(QStringLiteral("not json")).isEmpty());
  EXPECT_TRUE(ProxyNode::listFromText(QString()).isEmpty());
  EXPECT_EQ(ProxyNode::listFromText(QStringLiteral(R"([{"name":"a","link":"l"}])")).size(), 1);
}

}  // namespace
}  // namespace tarnwick::app
