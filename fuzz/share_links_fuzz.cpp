// Subscriptions and the share links in them come from the panel or any
// address a user types. The node list they give survives the store's round
// trip; every server gets one distinct tag that no built-in target holds;
// and each link either becomes an outbound under its tag or is refused with
// the builder's own error, as is the whole configuration, which is a JSON
// object when it is built.

#include <QSet>

#include "app/base/json_text.h"
#include "app/nodes/kernel_config.h"
#include "app/nodes/subscription.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

TARNWICK_FUZZ_ENTRY {
  const QList<ProxyNode> nodes = Subscription::parse(tarnwick::fuzz::textOf(data, size));
  FUZZ_CHECK(ProxyNode::listFromText(ProxyNode::listToText(nodes)) == nodes);

  const QStringList tags = KernelConfig::tagsFor(nodes);
  FUZZ_CHECK(tags.size() == nodes.size());
  FUZZ_CHECK(QSet<QString>(tags.begin(), tags.end()).size() == tags.size());
  for (const QString& tag : tags) {
    FUZZ_CHECK(!tag.trimmed().isEmpty());
    FUZZ_CHECK(!KernelConfig::reservedTags().contains(tag));
  }

  for (qsizetype i = 0; i < nodes.size(); ++i) {
    try {
      const auto outbound = KernelConfig::outboundFor(nodes[i].link, tags[i]);
      FUZZ_CHECK(outbound.is_object());
      FUZZ_CHECK(json_text::stringOf(outbound.value("name", nlohmann::ordered_json())) == tags[i]);
    } catch (const KernelConfigError&) {
      // A link the builder cannot use, refused with its own message.
    }
  }
  try {
    const QString config = KernelConfig::buildMulti(nodes, 0, 0, QStringLiteral("/rulesets"));
    const auto json = json_text::parse(config);
    FUZZ_CHECK(json && json->is_object());
  } catch (const KernelConfigError&) {
  }
  return 0;
}
