/*
 * Runs one launch of the proxy core, from its first record entry to serving clients. RunFastCore
 * records the launch, decides whether the scripted fault applies to it, then opens the stop event,
 * reads the configuration, starts the optional controller and last binds the proxy port. A failed
 * step prints one line, records an exit and returns the code. Helper threads for the crash, the
 * stop event and the chatter are detached; the first two end the whole process themselves. The
 * order of the steps decides which message the runner sees when several things are wrong.
 */
#include "peers/core/fast_core.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <thread>

#include "peers/core/core_controller.h"
#include "peers/core/launch_record.h"
#include "peers/core/proxy_port.h"
#include "platform/named_event.h"

extern char** environ;

namespace tarnwick::peers {
namespace {

using Json = nlohmann::ordered_json;

// Unbuffered, so the runner sees each line as soon as it is written.
void Say(std::string_view line) {
  std::string text(line);
  text += '\n';
  ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Compares the first five characters with ASCII letters upper-cased, so `toru_x=1` counts as well.
// An entry shorter than that simply does not match.
bool HasReservedPrefix(std::string_view entry) {
  std::string upper(entry.substr(0, 5));
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper == "TORU_" || upper == "KAVO_";
}

Json LaunchEntry(const CoreArgs& args, const std::vector<std::string>& argv) {
  Json entry;
  entry["pid"] = ::getpid();
  entry["ppid"] = ::getppid();
  entry["pgid"] = ::getpgrp();
  entry["argv"] = argv;
  char cwd[4096] = {};
  entry["cwd"] = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  entry["stopEvent"] = args.stopEventName;
  Json reserved = Json::array();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view text(*e);
    if (HasReservedPrefix(text)) reserved.push_back(std::string(text));
  }
  entry["reservedEnv"] = reserved;
  return entry;
}

// A missing key and a value that is not a string both give empty text, so a `listen` given as a
// number is refused later as an unusable address.
std::string TextField(const Json& config, const char* key) {
  const auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int RunFastCore(const CoreArgs& args, const CoreKnobs& knobs,
                const std::vector<std::string>& argv) {
  LaunchRecord record(knobs.launchLogPath);
  const int earlier = record.appendLaunch(LaunchEntry(args, argv));
  // `earlier` is compared as a count from zero: with a limit of 2, launches that see 0 and 1 are
  // faulty and the one that sees 2 is normal. A limit of 0 turns the fault off, a negative one
  // applies it every time.
  const bool faulty =
      !knobs.fault.empty() && (knobs.faultLaunches < 0 || earlier < knobs.faultLaunches);
  const std::string fault = faulty ? knobs.fault : std::string();
  const int pid = ::getpid();
  // Only prints and records; the caller has to return the code it gives back. An empty line prints
  // nothing.
  const auto end = [&record, pid](int code, std::string_view line) {
    if (!line.empty()) Say(line);
    record.append(Json{{"pid", pid}, {"event", "exit"}, {"code", code}});
    return code;
  };

  // The countdown starts before the configuration is read and before the delay, so a crash after
  // 200 ms with a delay of 500 ms comes before the port is open. Zero is a valid time here and
  // means at once.
  if (knobs.crashAfterMs >= 0) {
    // The record is captured by value because RunFastCore may return through `end` while this
    // thread still sleeps.
    std::thread([record, pid, after = knobs.crashAfterMs] {
      Sleep(after);
      Say("panic: stand-in core crash requested (TWCORE_CRASH_AFTER_MS)");
      record.append(Json{{"pid", pid}, {"event", "exit"}, {"code", 2}});
      ::_exit(2);
    }).detach();
  }

  std::unique_ptr<platform::NamedEvent> stopEvent;
  if (!args.stopEventName.empty()) {
    // Checked only when an event name was given; without one this fault has no effect.
    if (fault == "stop_event_denied") {
      return end(1, "优雅停止通道开不起来: access denied (TWCORE_FAULT=stop_event_denied)");
    }
    std::uint32_t error = 0;
    stopEvent = platform::NamedEvent::Open(args.stopEventName, &error);
    if (!stopEvent) {
      return end(1, "优雅停止通道开不起来: cannot open " + args.stopEventName + ": error " +
                        std::to_string(error));
    }
  }

  std::ifstream file(args.configPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const Json config = Json::parse(text.str(), nullptr, false);
  // The parse is told not to throw, so broken JSON arrives as a discarded value and shares this
  // message with a file that did not open and with JSON that is not an object.
  if (!file || config.is_discarded() || !config.is_object()) {
    return end(1, "启动失败: cannot read configuration " + args.configPath);
  }
  if (fault == "reject_config") {
    return end(1, "启动失败: configuration refused (TWCORE_FAULT=reject_config)");
  }
  const std::string listen = TextField(config, "listen");
  int port = 0;
  // The stand-in never listens anywhere but on the loopback interface.
  if (!ParseLoopbackAddress(listen, &port)) {
    return end(1, "启动失败: no usable loopback listen address: \"" + listen + "\"");
  }
  // Comes after the checks of the configuration and the address, so a launch with either of those
  // wrong still exits with 1 and a message.
  if (fault == "exit_early") return end(0, "");
  // The delay precedes the taken-port fault and both binds, so that failure too is reported late.
  if (knobs.delayMs > 0) Sleep(knobs.delayMs);
  if (fault == "port_in_use") {
    return end(
        1, "启动失败: 监听 " + listen + " 失败: address already in use (TWCORE_FAULT=port_in_use)");
  }

  // The local controller is up before the proxy port, so it answers by the
  // time the runner finds the core ready.
  std::unique_ptr<CoreController> controller;
  // Asks for the key, not for a usable value: an empty or non-string address stops the launch
  // instead of running without a controller.
  if (config.contains("external_controller")) {
    const std::string address = TextField(config, "external_controller");
    int ctlPort = 0;
    if (!ParseLoopbackAddress(address, &ctlPort)) {
      return end(1, "启动失败: no usable loopback external_controller: \"" + address + "\"");
    }
    CoreControllerOptions options;
    options.secret = TextField(config, "secret");
    options.mode = TextField(config, "mode");
    options.configsStatus = knobs.ctlConfigsStatus;
    options.trafficStatus = knobs.ctlTrafficStatus;
    options.fault = knobs.ctlFault;
    controller = std::make_unique<CoreController>(options, record, pid);
    std::string ctlError;
    if (!controller->listen(ctlPort, &ctlError)) {
      return end(1, "启动失败: 监听 external_controller " + address + " 失败: " + ctlError);
    }
    controller->serveInBackground();
    record.append(Json{{"pid", pid}, {"event", "controller"}, {"port", ctlPort}});
  }

  // A fault name not matched below leaves the normal proxy answer in place.
  ProxyPort::Answer answer = ProxyPort::Answer::kProxy;
  if (fault == "not_socks") answer = ProxyPort::Answer::kNotSocks;
  if (fault == "needs_auth") answer = ProxyPort::Answer::kNeedsAuth;
  if (fault == "silent") answer = ProxyPort::Answer::kSilent;
  ProxyPort server(answer, ForwardPolicy{knobs.direct});
  std::string error;
  if (!server.listen(port, &error)) return end(1, "启动失败: 监听 " + listen + " 失败: " + error);

  // With `ignoreStop` the event has still been opened, so a bad name fails the launch, but nothing
  // waits on it.
  if (stopEvent && !knobs.ignoreStop) {
    // This thread borrows the record and the event from RunFastCore's frame. It is started after
    // the last early return, so keep any new failure exit above it.
    std::thread([&record, pid, event = stopEvent.get()] {
      event->wait(-1);
      Say("stop event set, exiting");
      record.append(Json{{"pid", pid}, {"event", "stop_event"}});
      ::_exit(0);
    }).detach();
  }
  Say("kavo-core stand-in: SOCKS5 and HTTP proxy on " + listen +
      (knobs.direct ? ", forwarding to any address" : ", forwarding to loopback only"));
  // Recorded only once the port is bound, so a launch that failed to bind has no such entry.
  record.append(Json{{"pid", pid}, {"event", "listening"}, {"port", port}});
  // Unlike the crash time, zero means no chatter here; otherwise the loop would print without a
  // pause.
  if (knobs.chatterMs > 0) {
    std::thread([every = knobs.chatterMs] {
      for (long n = 1;; ++n) {
        Sleep(every);
        Say("chatter " + std::to_string(n));
      }
    }).detach();
  }
  server.serve();
}

}  // namespace tarnwick::peers
