/*
 * Lays out and paints one server row, and keeps built rows by index so that a rebuild replaces
 * only those whose fields changed. Painting first asks the layout for the boxes, then decides from
 * the row and the view's state which parts appear, so hover and focus change what is drawn but
 * never where it lies. The cache is used either through row() with a key, or through begin()
 * followed by take() for each index. Both ways first drop every row if the owner, palette or
 * language changed, because the per-row comparison looks at none of these.
 */
#include "app/screens/nodes/node_tile.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/l10n/app_loc.h"
#include "app/nodes/node_regions.h"
#include "app/screens/nodes/delay_badge.h"
#include "app/screens/nodes/latency_dots.h"
#include "app/screens/nodes/region_badge.h"
#include "app/ui/icons.h"
#include "app/ui/paint_cache.h"
#include "app/ui/painted_text.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }

const PaintedText& nameFont(bool selected) {
  static const PaintedText regular(TextStyle{14, 500});
  static const PaintedText bold(TextStyle{14, 700});
  return selected ? bold : regular;
}

const PaintedText& currentFont() {
  static const PaintedText font(TextStyle{11, 400});
  return font;
}

// Made anew on each call, since its text follows the current language and its colour the current
// palette; a static one would keep the first of each.
DelayPill checkPill() { return DelayPill{L().retestCheck(), kAccent()}; }

// The face of the latency area: the "Check" pill before the first result
// of a row with a retest control, else the latency badge.
QSizeF faceSize(const NodeTile& tile) {
  // Hover and focus play no part here: a pill that is hidden at rest still takes its room, so
  // nothing shifts when it appears.
  if (tile.hasRetest && tile.untested()) return checkPill().size();
  return DelayBadge::sizeFor(tile.delay, tile.pending, false);
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                          a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t,
                          a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

void focusRing(QPainter& painter, const QRectF& box, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(kAccent(), 0.8), 2));
  // The inset of 1 is half the pen's width, so the whole stroke stays inside the box.
  painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

}  // namespace

QString NodeTile::shownName() const {
  const QString bare = nameWithoutFlag(name);
  return bare.isEmpty() ? name : bare;
}

bool NodeTilePainter::revealed(const NodeTileState& state) {
  return state.hovered || state.rowFocus || state.retestFocus;
}

bool NodeTilePainter::retestShown(const NodeTile& tile, const NodeTileState& state) {
  // A row pending in a round is not untested(), so its control shows without hover too.
  return tile.hasRetest && (!tile.untested() || tile.retesting || revealed(state));
}

bool NodeTilePainter::retestTappable(const NodeTile& tile, const NodeTileState& state) {
  return retestShown(tile, state) && !tile.retesting;
}

bool NodeTilePainter::checkShown(const NodeTile& tile, const NodeTileState& state) {
  if (!tile.selected) return false;
  // While the row is retested no pill is drawn, only the dots, so the check mark stays even under
  // the pointer.
  return !(tile.hasRetest && tile.untested() && !tile.retesting && revealed(state));
}

NodeTileLayout NodeTilePainter::layout(const NodeTile& tile, const QRectF& frame) {
  NodeTileLayout l;
  l.frame = frame;
  const qreal midY = frame.center().y();
  l.badge = QRectF(frame.left() + kPadding, midY - RegionBadge::kBox / 2.0, RegionBadge::kBox,
                   RegionBadge::kBox);
  // `right` is the free edge and moves left as parts are placed. In a frame from 0 to 400 it
  // starts at 390; on a selected row the check takes 370 to 390 and leaves 362 for the latency
  // area.
  qreal right = frame.right() - kPadding;
  if (tile.selected) {
    l.check = QRectF(right - kCheck, midY - kCheck / 2, kCheck, kCheck);
    right = l.check.left() - 8;
  }
  const QSizeF face = faceSize(tile);
  // A retest control is always 44 high and at least 44 wide: a face 30 wide gets 44, one 50.3 wide
  // gets 51.
  const QSizeF area = tile.hasRetest
                          ? QSizeF(std::max(kControl, std::ceil(face.width())), kControl)
                          : QSizeF(std::ceil(face.width()), std::ceil(face.height()));
  l.latency = QRectF(right - area.width(), midY - area.height() / 2, area.width(), area.height());
  // An empty latency area needs no gap of 8 beside it, so the name runs up to the free edge.
  const qreal nameRight = area.width() > 0 ? l.latency.left() - 8 : right;
  // The lower bound keeps a very narrow frame from giving the name a negative width.
  l.name = QRectF(l.badge.right() + 12, frame.top(), std::max(0.0, nameRight - l.badge.right() - 12),
                  frame.height());
  return l;
}

void NodeTilePainter::paint(QPainter& painter, const QRectF& frame, const NodeTile& tile,
                            const NodeTileState& state) {
  const NodeTileLayout l = layout(tile, frame);
  painter.save();
  // Multiplied, not set, so an opacity the caller already chose still counts: 0.8 becomes 0.4.
  if (!tile.enabled) painter.setOpacity(painter.opacity() * 0.5);

  // The frame; its fill follows the selection over 200 ms (the view passes
  // the share while it moves). Settled frames are copied from a picture.
  const qreal share = state.selectedShare >= 0 ? state.selectedShare : (tile.selected ? 1 : 0);
  // A share of 0 or more from the view wins over the row's own selection, so a row already
  // selected can still be drawn part-way.
  const QColor fill = mix(kGlassFill(), kAccentSoft(), share);
  const QColor border = mix(kGlassStroke(), withAlpha(kAccent(), 0.45), share);
  const auto paintFrame = [&](QPainter& p, const QRectF& box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.restore();
  };
  // Only the two end states go through the pictures; each step of a move has its own colours and
  // would add a key used for a moment.
  if (share == 0 || share == 1) {
    static PaintCache frames(16);
    // The key holds the colours themselves rather than the selection, so a palette with other
    // colours gets other pictures.
    const QString key =
        QString::number(fill.rgba(), 16) + QLatin1Char(' ') + QString::number(border.rgba(), 16);
    // A copy that replaces pixels is right only if nothing beneath should show through. A disabled
    // row is painted at half opacity and therefore takes the blending branch.
    if (state.ground.isValid() && state.ground.alpha() == 255 && painter.opacity() == 1) {
      // On a solid list the frame's picture is kept laid on that colour,
      // as the row would show it: its copy then replaces the row's pixels
      // instead of blending every one of them.
      static PaintCache grounded(16, true);
      const QColor ground = state.ground;
      grounded.draw(painter, frame, key + QLatin1Char(' ') + QString::number(ground.rgba(), 16),
                    [&](QPainter& p, const QRectF& box) {
                      // The ground goes in first, so the corners outside the rounded frame carry
                      // it as well.
                      p.fillRect(box, ground);
                      frames.draw(p, box, key, paintFrame);
                    });
    } else {
      frames.draw(painter, frame, key, paintFrame);
    }
  } else {
    paintFrame(painter, frame);
  }

  RegionBadge::paint(painter, l.badge.topLeft(), tile.regionCode,
                     tile.selected ? kGlassFill() : kGlassFillStrong(), 5, inkSoft());

  // The name column, one line or two on the selected row.
  const PaintedText& nameText = nameFont(tile.selected);
  if (tile.selected) {
    // Both lines are centred as one block: heights of 18 and 14 with the gap of 2 make 34, which
    // starts 13 below the top of a 60 high frame.
    const qreal h = nameText.height() + 2 + currentFont().height();
    const qreal top = frame.center().y() - h / 2;
    nameText.paint(painter, QRectF(l.name.left(), top, l.name.width(), nameText.height()),
                   tile.shownName(), kInk());
    currentFont().paint(painter,
                        QRectF(l.name.left(), top + nameText.height() + 2, l.name.width(),
                               currentFont().height()),
                        L().homeNodeCurrent(), kAccent());
  } else {
    nameText.paint(painter, l.name, tile.shownName(), kInk());
  }

  // The latency area.
  if (!tile.hasRetest) {
    DelayBadge::paint(painter, l.latency, tile.delay, tile.pending, false, state.dots);
  } else if (retestShown(tile, state)) {
    if (tile.retesting) {
      // The face keeps its place unseen; the dots cover it.
      const QSizeF face = faceSize(tile);
      const QSizeF dots = LatencyDots::sizeFor(true);
      // The larger of each side, so the cover hides neither: a face of 50 x 22 and dots of 30 x 26
      // give 50 x 26.
      const QSizeF cover(std::max(face.width(), dots.width()), std::max(face.height(), dots.height()));
      const QRectF coverBox(l.latency.center() - QPointF(cover.width() / 2, cover.height() / 2),
                            cover);
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(inkSoft(), 0.12));
      painter.drawRoundedRect(coverBox, 8, 8);
      painter.restore();
      LatencyDots::paint(painter, coverBox, false, state.dots);
    } else if (tile.untested()) {
      checkPill().paint(painter, l.latency);
    } else {
      DelayBadge::paint(painter, l.latency, tile.delay, tile.pending, false, state.dots);
    }
    if (state.retestFocus) focusRing(painter, l.latency, 8);
  }

  if (checkShown(tile, state)) paintIcon(painter, l.check, Icon::checkCircle, kAccent());
  if (state.rowFocus) focusRing(painter, frame, kRadius);
  painter.restore();
}

NodeTileKey NodeTileMemo::keyOf(const NodeTile& tile) {
  // Filled by position, so the order must match the fields of NodeTileKey. Four bools stand in a
  // row there, and swapping two would still compile.
  return NodeTileKey{tile.name,      tile.regionCode, tile.selected,  tile.delay,
                     tile.pending,   tile.retesting,  tile.enabled,   tile.hasRetest,
                     kPalette().id,  L().localeName()};
}

namespace {

// A row and a row or key with the same look (the palette and language
// aside).
template <typename Fields>
bool sameFields(const NodeTile& tile, const Fields& other) {
  // A field added to NodeTile that changes its look must be compared here too, or the cache would
  // keep the old row after a change.
  return tile.name == other.name && tile.regionCode == other.regionCode &&
         tile.selected == other.selected && tile.delay == other.delay &&
         tile.pending == other.pending && tile.retesting == other.retesting &&
         tile.enabled == other.enabled && tile.hasRetest == other.hasRetest;
}

}  // namespace

bool NodeTileMemo::builtFor(const NodeTile& tile, const NodeTileKey& key) {
  return sameFields(tile, key);
}

void NodeTileMemo::follow(const void* owner, const QString& palette, const QString& locale) {
  // Another list, palette or language: no kept row looks as it would now.
  if (owner != owner_ || palette != palette_ || locale != locale_) {
    rows_.clear();
    owner_ = owner;
    palette_ = palette;
    locale_ = locale;
  }
}

// Growing fills the gap with empty slots: with 3 rows, index 5 makes 6 slots. It may also move the
// rows, so a reference from row() or take() holds only until the list grows, shrinks or is
// cleared.
std::optional<NodeTile>& NodeTileMemo::slot(int index) {
  if (index >= static_cast<int>(rows_.size())) rows_.resize(index + 1);
  return rows_[index];
}

const NodeTile& NodeTileMemo::row(int index, const std::function<NodeTile()>& build,
                                  const NodeTileKey& key, const void* owner) {
  follow(owner, key.palette, key.locale);
  auto& kept = slot(index);
  lastBuilt_ = !kept || !builtFor(*kept, key);
  // `build` runs only here, and must not call into this memo, since growing it would leave `kept`
  // dangling. Its row must match `key`, or the next pass builds it again.
  if (lastBuilt_) kept.emplace(build());
  return *kept;
}

void NodeTileMemo::begin(const void* owner) { follow(owner, kPalette().id, L().localeName()); }

const NodeTile& NodeTileMemo::take(int index, NodeTile&& tile) {
  auto& kept = slot(index);
  lastBuilt_ = !kept || !sameFields(*kept, tile);
  // `tile` is moved from only when it differs; otherwise the caller's row is left as it was.
  if (lastBuilt_) kept.emplace(std::move(tile));
  return *kept;
}

void NodeTileMemo::truncate(int count) {
  // A count below 0 empties the list, and one beyond the end changes nothing.
  if (count < static_cast<int>(rows_.size())) rows_.resize(std::max(0, count));
}

int NodeTileMemo::cachedCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(),
                                        [](const auto& slot) { return slot.has_value(); }));
}

}  // namespace tarnwick::app
