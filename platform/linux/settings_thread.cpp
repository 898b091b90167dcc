// No Qt header may come in here: GIO's headers use Qt's keyword "signals" as
// a name.

#include "platform/linux/settings_thread.h"

#include <glib.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/linux/program_starts.h"
#include "platform/program_starts.h"

namespace tarnwick::platform {
namespace {

// Made at the first use and kept for the process's life: settings objects
// and the store live as long, and the thread waits in its main loop.
class SettingsThread {
 public:
  SettingsThread() : context_(g_main_context_new()) {
    std::thread thread([this] { run(); });
    id_ = thread.get_id();
    thread.detach();
  }

  bool isCurrent() const { return std::this_thread::get_id() == id_; }
  GMainContext* context() const { return context_; }

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    g_main_loop_run(loop);
  }

  GMainContext* context_;
  std::thread::id id_;
};

SettingsThread& Thread() {
  static SettingsThread* thread = new SettingsThread;
  return *thread;
}

struct Call {
  const std::function<void()>* work = nullptr;
  std::uint64_t starts = 0;
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
};

gboolean RunCall(gpointer data) {
  Call* call = static_cast<Call*>(data);
  const std::uint64_t before = ProgramStartsOnThisThread();
  (*call->work)();
  const std::uint64_t starts = ProgramStartsOnThisThread() - before;
  // Told under the lock: the caller's frame holding the call may go as soon
  // as it sees it done.
  std::lock_guard lock(call->mutex);
  call->starts = starts;
  call->done = true;
  call->doneChanged.notify_one();
  return G_SOURCE_REMOVE;
}

}  // namespace

void RunOnSettingsThread(const std::function<void()>& work) {
  SettingsThread& thread = Thread();
  if (thread.isCurrent()) {
    work();
    return;
  }
  Call call;
  call.work = &work;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &RunCall, &call, nullptr);
  g_source_attach(source, thread.context());
  g_source_unref(source);
  std::unique_lock lock(call.mutex);
  call.doneChanged.wait(lock, [&] { return call.done; });
  for (std::uint64_t i = 0; i < call.starts; ++i) NoteProgramStart();
}

}  // namespace tarnwick::platform
