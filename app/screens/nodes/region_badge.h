#pragma once

// A server's region as a 40 px badge: the region's flag picture from the
// bundled assets, or the server icon when the region is unknown, has no
// picture or its picture does not load.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace tarnwick::app {

class RegionBadge : public QWidget {
  Q_OBJECT

 public:
  // Without `code`, the region is read from `name`.
  RegionBadge(QString name, std::optional<QString> code, std::function<QColor()> fill,
              qreal radius, std::function<QColor()> iconColour, QWidget* parent = nullptr);

  void setServer(QString name, std::optional<QString> code);
  // The region code shown: `code`, else the one read from the name.
  QString code() const { return code_; }
  // Whether the flag picture is shown (else the server icon).
  bool showsFlag() const { return !flagFor(code_).isNull(); }
  QSize sizeHint() const override { return {kBox, kBox}; }

  // The code a badge of `name` with `code` shows.
  static QString codeFor(const QString& name, const std::optional<QString>& code);
  // The flag picture of `code`; null when the code has no picture in the
  // flag set or it cannot be loaded. Loaded once per code.
  static QImage flagFor(const QString& code);
  // The badge's content in a kBox square at `topLeft`: the fill at
  // `radius`, then the flag or the server icon.
  static void paint(QPainter& painter, QPointF topLeft, const QString& code, const QColor& fill,
                    qreal radius, const QColor& iconColour);

  static constexpr int kBox = 40;
  static constexpr QSizeF kFlag{28, 21};
  static constexpr int kIcon = 18;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What paint() copies: the badge drawn into `box`.
  static void paintContent(QPainter& painter, const QRectF& box, const QString& code,
                           const QColor& fill, qreal radius, const QColor& iconColour);

  QString code_;
  std::function<QColor()> fill_;
  qreal radius_;
  std::function<QColor()> iconColour_;
};

}  // namespace tarnwick::app
