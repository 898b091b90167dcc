/*
 * Builds the tray's popup menu in two passes. PlanTrayMenu turns a status kind and the pushed
 * model into flags, shortened names and counts; TrayMenuItems then turns that plan and a set of
 * labels into a tree of items with ids. No state is kept between calls, so equal arguments give
 * equal results and a plan or menu can be compared with ==. The small builders at the top fill in
 * one item each and leave its other fields at the struct's defaults.
 */
#include "runner/tray/tray_menu.h"

#include <algorithm>
#include <utility>

namespace tarnwick::runner {
namespace {

using Item = TrayMenuItem;

Item Action(int id, std::u16string text, bool enabled = true) {
  Item item;
  item.id = id;
  item.text = std::move(text);
  item.enabled = enabled;
  return item;
}

Item Check(int id, std::u16string text, bool enabled, bool checked) {
  Item item = Action(id, std::move(text), enabled);
  item.checkable = true;
  item.checked = checked;
  return item;
}

Item Separator() {
  Item item;
  item.kind = Item::Kind::kSeparator;
  return item;
}

Item Submenu(std::u16string text, bool enabled, std::vector<Item> items) {
  Item item;
  item.kind = Item::Kind::kSubmenu;
  item.text = std::move(text);
  item.enabled = enabled;
  item.items = std::move(items);
  return item;
}

// A server name as a menu text: "&" would underline the next character.
std::u16string MenuText(std::u16string_view name) {
  std::u16string text;
  for (const char16_t unit : name) {
    text += unit;
    // "A&B" becomes "A&&B". The doubling runs on names already cut to 32 units, so an item's text
    // can be longer than its name in the plan.
    if (unit == u'&') text += u'&';
  }
  return text;
}

}  // namespace

TrayMenuPlan PlanTrayMenu(TrayStatusKind kind, const TrayModel& model, std::u16string title) {
  using K = TrayStatusKind;
  TrayMenuPlan plan;
  plan.title = std::move(title);
  plan.connectVisible = model.canConnect;
  plan.connectEnabled = model.canConnect && kind == K::kStopped;
  // Disconnect stays available while the state is unknown or a start is still running. In
  // kStopping this line and its neighbours turn off connect, disconnect and both ways together.
  plan.disconnectEnabled = kind == K::kUnknown || kind == K::kStarting || kind == K::kRunning;
  plan.wayFastEnabled = kind == K::kStopped || kind == K::kRunning;
  plan.wayTunEnabled = plan.wayFastEnabled;
  plan.wayFastChecked = model.wayFast;
  plan.nodesEnabled = !model.refreshing;

  const std::size_t kept = std::min(model.nodes.size(), kTrayMenuMaxNodes);
  for (std::size_t i = 0; i < kept; ++i) {
    plan.nodeNames.push_back(CutAtUnits(model.nodes[i], kTrayMenuNodeUnits));
  }
  // With 43 servers, 40 are kept and moreCount is 3. A model selection of 41 then becomes -1,
  // because no shown item could carry its check mark.
  plan.moreCount = model.nodes.size() - kept;
  plan.selected = model.selected >= 0 && static_cast<std::size_t>(model.selected) < kept
                      ? model.selected
                      : -1;
  return plan;
}

std::u16string MoreNodesText(std::u16string_view label, std::size_t moreCount) {
  std::u16string text(label);
  const std::size_t slot = text.find(u"{n}");
  // A label without the slot is returned as it is, without a count.
  if (slot == std::u16string::npos) return text;
  const std::string digits = std::to_string(moreCount);
  return text.replace(slot, 3, std::u16string(digits.begin(), digits.end()));
}

std::vector<TrayMenuItem> TrayMenuItems(const TrayMenuPlan& plan, const TrayLabels& labels) {
  using L = TrayLabel;
  std::vector<Item> menu;
  menu.push_back(Action(kTrayMenuTitle, plan.title, false));
  menu.push_back(Separator());
  if (plan.showWindowVisible) {
    menu.push_back(Action(kTrayMenuShowWindow, labels[L::kShowWindow], plan.showWindowEnabled));
  }
  if (plan.connectVisible) {
    menu.push_back(Action(kTrayMenuConnect, labels[L::kConnect], plan.connectEnabled));
  }
  if (plan.disconnectVisible) {
    menu.push_back(Action(kTrayMenuDisconnect, labels[L::kDisconnect], plan.disconnectEnabled));
  }

  std::vector<Item> ways;
  if (plan.wayFastVisible) {
    ways.push_back(
        Check(kTrayMenuWayFast, labels[L::kWayFast], plan.wayFastEnabled, plan.wayFastChecked));
  }
  // The TUN mark is the inverse of the fast one, so when both items show, exactly one is checked.
  if (plan.wayTunVisible) {
    ways.push_back(
        Check(kTrayMenuWayTun, labels[L::kWayTun], plan.wayTunEnabled, !plan.wayFastChecked));
  }
  menu.push_back(Submenu(labels[L::kWayMenu], true, std::move(ways)));

  if (plan.nodesVisible) {
    std::vector<Item> nodes;
    if (plan.nodeNames.empty()) {
      nodes.push_back(Action(kTrayMenuNodesEmpty, labels[L::kNodesEmpty], false));
    } else {
      for (std::size_t i = 0; i < plan.nodeNames.size(); ++i) {
        // The id carries the position: the fourth name gets 2003. Names must therefore keep the
        // model's order, and two servers with the same name still have different ids.
        nodes.push_back(Check(kTrayMenuFirstNode + static_cast<int>(i),
                              MenuText(plan.nodeNames[i]), true,
                              static_cast<std::int32_t>(i) == plan.selected));
      }
      if (plan.moreCount > 0) {
        nodes.push_back(Separator());
        nodes.push_back(Action(kTrayMenuMoreNodes,
                               MoreNodesText(labels[L::kMoreNodes], plan.moreCount), false));
      }
    }
    menu.push_back(Submenu(labels[L::kNodesMenu], plan.nodesEnabled, std::move(nodes)));
  }

  menu.push_back(Separator());
  if (plan.quitVisible) menu.push_back(Action(kTrayMenuQuit, labels[L::kQuit], plan.quitEnabled));
  return menu;
}

}  // namespace tarnwick::runner
