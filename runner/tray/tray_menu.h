#pragma once

// The tray's popup menu: the model the application pushes, the plan of
// which items show and which can be chosen in each status, and the items
// themselves with their texts, as any menu toolkit can build them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/tray/tray_labels.h"
#include "runner/tray/tray_status.h"

namespace tarnwick::runner {

// The application's latest word on the menu.
struct TrayModel {
  bool canConnect = false;
  bool wayFast = false;  // true: fast mode; false: TUN
  std::vector<std::u16string> nodes;
  std::int32_t selected = -1;  // -1: none
  std::string connStatus;      // "running", "stopped", "starting", "stopping" or ""
  bool refreshing = false;
  bool operator==(const TrayModel&) const = default;
};

// Item ids.
enum TrayMenuId : int {
  kTrayMenuNone = 0,
  kTrayMenuTitle = 1001,
  kTrayMenuShowWindow = 1002,
  kTrayMenuConnect = 1003,
  kTrayMenuDisconnect = 1004,
  kTrayMenuQuit = 1005,
  kTrayMenuWayFast = 1006,
  kTrayMenuWayTun = 1007,
  kTrayMenuNodesEmpty = 1008,
  kTrayMenuMoreNodes = 1009,
  kTrayMenuFirstNode = 2000,  // + the server's index
};

inline constexpr std::size_t kTrayMenuMaxNodes = 40;
inline constexpr std::size_t kTrayMenuNodeUnits = 32;

struct TrayMenuPlan {
  std::u16string title;
  bool showWindowVisible = true;
  bool showWindowEnabled = true;
  bool connectVisible = false;
  bool connectEnabled = false;
  bool disconnectVisible = true;
  bool disconnectEnabled = false;
  bool quitVisible = true;
  bool quitEnabled = true;
  bool wayFastVisible = true;
  bool wayFastEnabled = false;
  bool wayTunVisible = true;
  bool wayTunEnabled = false;
  bool wayFastChecked = false;
  bool nodesVisible = true;
  bool nodesEnabled = false;
  std::vector<std::u16string> nodeNames;  // at most 40, each at most 32 units
  std::int32_t selected = -1;             // an index into nodeNames, or -1
  std::size_t moreCount = 0;              // names left out
  bool operator==(const TrayMenuPlan&) const = default;
};

// The plan for a status kind and a model (whose canConnect is the tray's
// latest canConnect flag); `title` is TrayTitle of the kind's label.
TrayMenuPlan PlanTrayMenu(TrayStatusKind kind, const TrayModel& model, std::u16string title);

// The "moreNodes" label with its first "{n}" replaced by the count.
std::u16string MoreNodesText(std::u16string_view label, std::size_t moreCount);

struct TrayMenuItem {
  enum class Kind { kAction, kSeparator, kSubmenu };
  Kind kind = Kind::kAction;
  int id = kTrayMenuNone;  // actions only
  std::u16string text;     // as the menu shows it: "&" marks a mnemonic
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  std::vector<TrayMenuItem> items;  // of a submenu
  bool operator==(const TrayMenuItem&) const = default;
};

// The menu of a plan, top level first: title, separator, show window,
// connect, disconnect, the way submenu, the server submenu, separator,
// quit. Server names have "&" doubled so they show as written.
std::vector<TrayMenuItem> TrayMenuItems(const TrayMenuPlan& plan, const TrayLabels& labels);

}  // namespace tarnwick::runner
