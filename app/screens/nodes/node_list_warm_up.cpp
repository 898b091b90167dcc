#include "app/screens/nodes/node_list_warm_up.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/async/current_scheduler.h"
#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/nodes/node_regions.h"
#include "app/screens/nodes/node_sheet.h"
#include "app/screens/nodes/node_tile.h"
#include "app/screens/nodes/node_tile_source.h"
#include "app/ui/painted_text.h"
#include "app/screens/nodes/region_badge.h"
#include "app/ui/icons.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// At most how many rows are painted ahead (the rows a tall window shows
// at once).
constexpr int kMostRows = 16;

// The texts of one style that the list and the sheet show.
struct TextSample {
  TextStyle style;
  QStringList texts;
};

QList<TextSample> textSamples(const QStringList& names, int count) {
  return {
      {{14, 500}, names + QStringList{L().homeNoServersAvailable()}},
      {{14, 700}, names},
      {{11, 400}, {L().homeNodeCurrent()}},
      {{12, 600}, {QStringLiteral("0123456789ms"), L().homeTimeout(), L().retestCheck()}},
      {{16, 800}, {L().homeNodeSheetTitle(arg::ServerCount{count})}},
      {{13.5, 600},
       {L().homeUpdateSub(), L().homeUpdatingSub(), L().homeSpeedTest(), L().homeTesting()}},
  };
}

// Fonts stay loaded while a font of theirs lives: the warmed ones are
// kept, so the font cache does not let them go before the list is shown.
std::vector<PaintedText>& keptFonts() {
  static std::vector<PaintedText> kept;
  return kept;
}

}  // namespace

NodeListWarmUp::NodeListWarmUp(QWidget* context, std::weak_ptr<ScreenConnection> connection)
    : context_(context), connection_(std::move(connection)) {}

NodeListWarmUp::~NodeListWarmUp() = default;

void NodeListWarmUp::start(std::chrono::milliseconds delay) {
  timer_ = scheduler().singleShot(delay, [this] { next(); });
}

void NodeListWarmUp::next() {
  // While the list's region codes are worked out, a part per turn, the
  // slices wait: a slice and a part in one turn would make one long stall.
  const auto connection = connection_.lock();
  const bool waiting = connection && slicesRun_ > 0 && connection->regionCodesPending();
  if (waiting || step()) {
    timer_ = scheduler().singleShot(std::chrono::milliseconds(0), [this] { next(); });
  }
}

QImage& NodeListWarmUp::scratch() {
  const qreal ratio = context_ ? context_->devicePixelRatioF() : 1.0;
  // The rows as wide as the server sheet's, so their frames are painted
  // into the cache once and for all.
  const int width = NodeSheet::rowWidthIn(context_ ? context_->window()->width() : 0);
  const QSize size(qRound(std::max(width, 1) * ratio), qRound(NodeTilePainter::kHeight * ratio));
  if (scratch_.size() != size || scratch_.devicePixelRatio() != ratio) {
    scratch_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    scratch_.setDevicePixelRatio(ratio);
  }
  scratch_.fill(Qt::transparent);
  return scratch_;
}

QRectF NodeListWarmUp::scratchBox() const {
  return QRectF(QPointF(0, 0), QSizeF(scratch_.size()) / scratch_.devicePixelRatio());
}

bool NodeListWarmUp::step() {
  const std::shared_ptr<ScreenConnection> connection = connection_.lock();
  if (done_ || !context_ || !connection) {
    done_ = true;
    return false;
  }
  if (slicesRun_ == 0) plan(*connection);
  if (slicesRun_ >= static_cast<int>(slices_.size())) {
    done_ = true;
    completed_ = true;
    slices_.clear();
    scratch_ = QImage();
    return false;
  }
  slices_[slicesRun_++](*connection);
  return true;
}

void NodeListWarmUp::plan(const ScreenConnection& connection) {
  const QList<ProxyNode>& nodes = connection.nodes();
  const int count = static_cast<int>(nodes.size());
  const qreal rowPitch = NodeTilePainter::kHeight + 8;
  const int rows = std::min(
      {count, kMostRows, static_cast<int>(std::ceil(context_->window()->height() / rowPitch))});
  QStringList names;
  for (int i = 0; i < rows; ++i) {
    NodeTile tile;
    tile.name = nodes[i].name;
    names.append(tile.shownName());
  }

  // First the region codes: the connection works them out a part per turn
  // of the event loop on its own, beside the slices below.
  slices_.push_back([](const ScreenConnection& c) { c.regionCodes(); });
  // Then per text style its font (loading a font's file is the one slice
  // that cannot be cut smaller), then each text: shaped, glyphs drawn.
  for (const TextSample& sample : textSamples(names, count)) {
    const TextStyle style = sample.style;
    slices_.push_back([style](const ScreenConnection&) {
      keptFonts().emplace_back(style);
      keptFonts().back().height();
    });
    for (const QString& text : sample.texts) {
      slices_.push_back([this, style, text](const ScreenConnection&) {
        QPainter p(&scratch());
        PaintedText(style).paint(p, scratchBox(), text, kInk());
      });
    }
  }
  // Then the icons the rows and the sheet's header show.
  slices_.push_back([this](const ScreenConnection&) {
    QPainter p(&scratch());
    qreal x = 0;
    for (const Icon icon : {Icon::server, Icon::checkCircle, Icon::gauge, Icon::cloudDownload}) {
      paintIcon(p, QRectF(x, 0, 20, 20), icon, kAccent());
      x += 20;
    }
  });
  // Then the flag pictures of the first rows, one per slice (the first one
  // read also readies the image readers), and the rows as the list shows
  // them, one per slice: their badges, frames and texts.
  QStringList flags;
  for (int i = 0; i < rows; ++i) {
    const QString code = regionCodeOf(nodes[i].name);
    if (!code.isEmpty() && !flags.contains(code)) flags.append(code);
  }
  for (const QString& code : flags) {
    slices_.push_back([code](const ScreenConnection&) { RegionBadge::flagFor(code); });
  }
  // The rows are read from the connection once, by the first of them.
  auto source = std::make_shared<std::optional<NodeTileSource>>();
  for (int i = 0; i < rows; ++i) {
    slices_.push_back([this, i, count, source](const ScreenConnection& c) {
      if (c.nodes().size() != count) return;  // another list by now
      if (!*source) *source = NodeTileSource::of(c, true);
      QPainter p(&scratch());
      NodeTilePainter::paint(p, scratchBox(), (*source)->tileAt(i), NodeTileState{});
    });
  }
  // Last a sheet made and dropped unseen: what opening one runs through.
  slices_.push_back([this](const ScreenConnection&) {
    if (const auto c = connection_.lock()) NodeSheet::rehearse(c, context_->window()->size());
  });
}

void NodeListWarmUp::startOnce(QWidget* context, std::weak_ptr<ScreenConnection> connection) {
  // One for the process; a warm-up whose page went before it was through
  // gives way to the next page's.
  static NodeListWarmUp* once = nullptr;
  if (once && (once->completed_ || !once->done_)) return;
  delete once;
  once = new NodeListWarmUp(context, std::move(connection));
  once->start();
}

}  // namespace tarnwick::app
