#pragma once

// The home page's server card: the selected server with its region badge,
// how it was chosen, and its latency (a badge beside the name on a narrow
// window; a signal icon, badge and word under a rule on a wide one).
// Tapping anywhere opens the server picker (the page's action).

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::app {

class BlockColumn;
class DelayBadge;
class GlassTappable;
class IconView;
class RegionBadge;
class TextLabel;

struct NodeCardData {
  QString label;
  QString name;  // as received from the subscription
  std::optional<QString> regionCode;
  QString subtitle;
  std::optional<int> delay;  // milliseconds; negative: the test failed
  bool pending = false;      // a latency round waits for this server
  std::function<void()> onTap;
  bool wide = false;
  bool fill = false;
};

class NodeCard : public QWidget {
  Q_OBJECT

 public:
  explicit NodeCard(NodeCardData data = {}, QWidget* parent = nullptr);
  ~NodeCard() override;
  void set(NodeCardData data);
  const NodeCardData& data() const { return data_; }

  // The name shown: without its leading flag, or whole when that leaves
  // nothing.
  QString shownName() const;
  RegionBadge* regionBadge() const { return region_; }
  // The badge beside the name (narrow) and the one in the latency row (wide).
  DelayBadge* sideBadge() const { return sideBadge_; }
  DelayBadge* rowBadge() const { return rowBadge_; }
  QWidget* latencyRow() const { return latencyRow_; }
  TextLabel* delayWordLabel() const { return word_; }

 private:
  NodeCardData data_;
  bool signalTinted_ = false;
  GlassTappable* card_;
  QWidget* content_;
  std::unique_ptr<BlockColumn> column_;
  TextLabel* label_;
  TextLabel* change_;
  RegionBadge* region_;
  TextLabel* name_;
  TextLabel* subtitle_;
  QWidget* sideGap_;
  DelayBadge* sideBadge_;
  QWidget* latencyRow_;
  IconView* signal_;
  DelayBadge* rowBadge_;
  TextLabel* word_;
};

}  // namespace tarnwick::app
