/*
 * Decodes the application's tray calls and sends commands back over the same channel. Labels and
 * menu models are passed on to the tray when one is set, while a beat is kept as a clock reading
 * that isAppAlive later compares with the present. That reading and the tray pointer are atomics;
 * the channel pointer is plain and has to be attached before a command can leave.
 */
#include "runner/tray/tray_channel_host.h"

#include <utility>

#include "platform/system_info.h"
#include "platform/text_util.h"
#include "runner/tray/tray_labels.h"

namespace tarnwick::runner {
namespace {

using bridge::EncodableValue;

// The text under `key` as UTF-16; empty when it is missing or not text.
std::u16string WideStringArg(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = arguments.find(key);
  if (value == nullptr || !value->isString()) return {};
  return platform::Utf8ToWide(value->asString());
}

TrayLabels LabelsOf(const EncodableValue& arguments) {
  TrayLabels labels;
  // Keys and texts share one index. A missing or non-text label becomes empty, which the merge
  // takes as "keep the current text".
  for (std::size_t i = 0; i < kTrayLabelCount; ++i) {
    labels.texts[i] = WideStringArg(arguments, kTrayLabelKeys[i]);
  }
  return labels;
}

// Writes `*out` only for a real bool, so otherwise the default already in the model stands.
void ReadBool(const EncodableValue& arguments, const char* key, bool* out) {
  const EncodableValue* value = arguments.find(key);
  if (value != nullptr && value->isBool()) *out = value->asBool();
}

TrayModel ModelOf(const EncodableValue& arguments) {
  TrayModel model;
  ReadBool(arguments, "canConnect", &model.canConnect);
  ReadBool(arguments, "wayFast", &model.wayFast);
  ReadBool(arguments, "refreshing", &model.refreshing);
  if (const EncodableValue* status = arguments.find("connStatus");
      status != nullptr && status->isString()) {
    model.connStatus = status->asString();
  }
  // Only a 32-bit integer: a wider value is no index the menu could show.
  if (const EncodableValue* selected = arguments.find("selected");
      selected != nullptr && selected->isInt32()) {
    model.selected = selected->asInt32();
  }
  if (const EncodableValue* nodes = arguments.find("nodes"); nodes != nullptr && nodes->isList()) {
    for (const EncodableValue& node : nodes->asList()) {
      // Entries that are not text are dropped and the rest close up: "a", 7, "b" gives two nodes,
      // with "b" at index 1.
      if (node.isString()) model.nodes.push_back(platform::Utf8ToWide(node.asString()));
    }
  }
  return model;
}

}  // namespace

TrayChannelHost::TrayChannelHost(std::function<std::int64_t()> clockMs)
    : clockMs_(std::move(clockMs)) {}

void TrayChannelHost::attachTrayChannel(bridge::MethodChannel& channel) { channel_ = &channel; }

void TrayChannelHost::handleTrayCall(const bridge::MethodCall& call,
                                     std::unique_ptr<bridge::MethodResult> result) {
  if (call.method == kTrayLabelsMethod) {
    // Also with no map: the file is then written with the texts unchanged.
    MergeTrayLabels(LabelsOf(call.arguments));
    SaveTrayLabels();
    if (TrayIcon* tray = tray_.load()) tray->trayLabelsChanged();
    result->success();
  } else if (call.method == kTrayAliveMethod) {
    // Only an explicit false ends the beat; no argument, or one of another type, counts as alive.
    const bool gone = call.arguments.isBool() && !call.arguments.asBool();
    beatMs_.store(gone ? 0 : clockMs_());
    result->success();
  } else if (call.method == kTrayModelMethod) {
    // Taken before the tray is looked up, so a model counts as a beat even while no tray is set.
    beatMs_.store(clockMs_());
    if (TrayIcon* tray = tray_.load()) {
      TrayModel model = ModelOf(call.arguments);
      tray->setTrayCanConnect(model.canConnect);
      tray->traySetMenuModel(std::move(model));
    }
    result->success();
  } else {
    result->notImplemented();
  }
}

bool TrayChannelHost::isAppAlive() const {
  const std::int64_t beat = beatMs_.load();
  if (beat == 0) return false;
  const std::int64_t now = clockMs_();
  // The limit is inclusive: a beat at 1000 holds up to 7000 and has lapsed at 7001. A beat ahead
  // of the clock counts as fresh.
  return now < beat || now - beat <= kTrayBeatLifeMs;
}

void TrayChannelHost::invokeTrayMethod(const std::string& name) { send(name, EncodableValue()); }

void TrayChannelHost::invokeTrayMethodBool(const std::string& name, bool value) {
  send(name, EncodableValue(value));
}

void TrayChannelHost::invokeTrayMethodInt(const std::string& name, std::int32_t value) {
  send(name, EncodableValue(value));
}

void TrayChannelHost::send(const std::string& name, const EncodableValue& argument) {
  if (channel_ == nullptr || name.empty()) return;
  channel_->invokeMethod(name, argument);
}

std::shared_ptr<TrayChannelHost> ProcessTrayChannelHost() {
  // The pointer is never deleted, so its reference keeps the host alive through the exit of the
  // process.
  static auto* host = new std::shared_ptr<TrayChannelHost>(
      std::make_shared<TrayChannelHost>(&platform::BootTimeMs));
  return *host;
}

}  // namespace tarnwick::runner
