#include "app/screens/home/home_page.h"

#include <QBoxLayout>
#include <QMetaObject>
#include <QResizeEvent>

#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/screens/home/connect_card.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/layout/home_layout_math.h"
#include "app/screens/nodes/mode_segments.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/page_header.h"
#include "app/ui/press_effects.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }

// The way choice's segments, built anew from the catalogue at each read.
QList<SegmentedBar::Item> winWaySegments() {
  return {{Icon::network, L().homeWayTun(), QStringLiteral("tun")},
          {Icon::bolt, L().homeWayFast(), QStringLiteral("fast")}};
}

}  // namespace

HomePage::HomePage(HomePageDeps deps, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homePage"));
  header_ = new PageHeader(L().homeOverviewTitle(), L().homeOverviewSub());
  card_ = new ConnectCard;

  // The current server (the information cards take this place in full).
  auto* server = new QWidget;
  auto* serverColumn = new QVBoxLayout(server);
  serverColumn->setContentsMargins(0, 0, 0, 0);
  serverColumn->setSpacing(4);
  serverLabel_ = new TextLabel({}, TextStyle{12, 400, 0, 0});
  serverLabel_->setColour(inkSoft);
  serverName_ = new TextLabel({}, TextStyle{16, 700, 0, 0});
  serverName_->setObjectName(QStringLiteral("homeServerName"));
  serverColumn->addWidget(serverLabel_);
  serverColumn->addWidget(serverName_);
  serverTap_ = new InkWell(server, {}, 6, QMargins(16, 14, 16, 14));
  serverCard_ = brandCard(serverTap_);

  auto* side = new QWidget;
  auto* sideColumn = new QVBoxLayout(side);
  sideColumn->setContentsMargins(0, 0, 0, 0);
  sideColumn->addWidget(new PaperDrop(1, serverCard_));
  sideColumn->addStretch(1);

  footer_ = new TextLabel({}, TextStyle{12, 400, 0, 1.4});
  footer_->setObjectName(QStringLiteral("homeMessage"));
  footer_->setColour(inkSoft);
  footer_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  footer_->setMaxLines(100);

  auto* column = new QWidget;
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  columnLayout->addWidget(header_);
  columnLayout->addSpacing(18);
  row_ = new QBoxLayout(QBoxLayout::LeftToRight);
  row_->setSpacing(18);
  row_->addWidget(new PaperDrop(0, card_), 6);
  row_->addWidget(side, 4);
  columnLayout->addLayout(row_);
  columnLayout->addSpacing(14);
  columnLayout->addWidget(footer_);
  columnLayout->addStretch(1);

  auto* scroll = new CenteredScroll(new ContentWidth(column, 1000), QMargins(16, 10, 16, 24));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);

  // The language: L() follows the locale notifier through the root's scope,
  // which hears it first; the texts are read again after it.
  connect(&localeNotifier(), &LocaleNotifier::changed, this, [this] {
    if (syncQueued_) return;
    syncQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          syncQueued_ = false;
          sync();
        },
        Qt::QueuedConnection);
  });
  paletteNotifier().listen(this, [this](const AppPalette&) { update(); });

  state_ = new HomePageState(std::move(deps), this, [this] { sync(); });
  sync();
}

HomePage::~HomePage() {
  // The state goes first: it detaches the tray and the controller listener
  // while the page is still whole.
  delete std::exchange(state_, nullptr);
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sync();
}

void HomePage::sync() {
  if (!state_) return;
  ++syncs_;
  HomePageState& st = *state_;
  const ScreenConnection& conn = st.connection();
  wide_ = homeIsWide(width());
  row_->setDirection(wide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  header_->setVisible(wide_);
  header_->titleLabel()->setText(L().homeOverviewTitle());
  header_->subtitleLabel()->setText(L().homeOverviewSub());

  const qreal k = compactK(false, height());
  ConnectCardModel model;
  model.maxSqueeze = wide_ ? squeezeCapFor(k) : 0;
  model.fillHeight = wide_ ? connectFillHeight(height()) : 0;
  model.statusText = conn.statusText();
  model.status = conn.status();
  model.subtitle = st.connectSubtitle();
  model.busy = st.busyState();
  model.buttonLabel = st.buttonLabel();
  QPointer<HomePageState> guard(state_);
  model.onPressed = [guard] {
    if (guard) spawn(guard->toggle(), QStringLiteral("homeToggle"));
  };
  model.buttonEnabled = !conn.busy();
  model.sealSize = sealSizeFor(k);

  const QString mode = conn.mode();
  const bool global = mode == u"Global";
  model.routing.label = L().homeRoutingLabel();
  model.routing.segments = kModeSegments();
  model.routing.value = mode;
  model.routing.onChanged = [guard](const QString& value) {
    if (guard) guard->setMode(value);
  };
  if (global) model.routing.description = L().homeModeGlobalDesc();
  model.routing.onHelp = [this] {
    spawn(showInfoDialog(this, L().homeRoutingHelpBody(), L().homeRoutingHelpTitle(), L().ok()),
          QStringLiteral("homeRoutingHelp"));
  };
  if (!global) {
    model.routing.footerValue = st.rulesSourceValue();
    model.routing.onFooterTap = [guard] {
      if (guard) guard->openRules();
    };
  }

  const QString way = conn.way();
  model.way.label = L().homeWayLabel();
  model.way.segments = winWaySegments();
  model.way.value = way;
  model.way.onChanged = [guard](const QString& value) {
    if (guard) spawn(guard->pickWinWay(value), QStringLiteral("homePickWay"));
  };
  model.way.description = way == u"fast" ? L().homeWayFastDesc() : L().homeWayTunDesc();
  model.way.onHelp = [this] {
    spawn(showInfoDialog(this, L().homeWayHelpBody(), L().homeWayHelpTitle(), L().ok()),
          QStringLiteral("homeWayHelp"));
  };
  card_->set(std::move(model));

  serverLabel_->setText(L().homeCurrentServer());
  serverName_->setText(conn.nodeName());
  const bool noServers = conn.nodes().isEmpty();
  serverTap_->setOnTap([guard, noServers] {
    if (!guard) return;
    if (noServers) {
      spawn(guard->recoverNoNodes(false), QStringLiteral("homeRecover"));
    } else {
      guard->openNodeSheet();
    }
  });

  const QString message = conn.message();
  footer_->setVisible(!message.isEmpty());
  footer_->setText(wide_ ? homeFooterOneLine(message) : message);
}

}  // namespace tarnwick::app
