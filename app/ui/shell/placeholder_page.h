#pragma once
// The stand-in for a screen that is not built yet: a glass card in the
// middle of the page naming the page and what will be there. The shell and
// the gate show it wherever their seams have no screen.
#include <QString>
#include <QWidget>

namespace tarnwick::app {

class PlaceholderPage : public QWidget {
  Q_OBJECT

 public:
  PlaceholderPage(QString title, QString note, QWidget* parent = nullptr);
  QString title() const { return title_; }

 private:
  QString title_;
};

}  // namespace tarnwick::app
