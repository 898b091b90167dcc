// A stand-in for an update's setup program, for tests of the hand-off.
//
// It appends what it was started with to the file named by
// TARNWICK_STANDIN_SETUP_RECORD ("self=", "cwd=" and one "arg=" line per
// argument), then acts out the scenario named by
// TARNWICK_STANDIN_SETUP_SCENARIO:
//   handoff-exit  creates its handshake file (own path + ".started"), exits 0
//   handoff-stay  creates the handshake file, then waits (at most 60 s) for a
//                 file "release" in its working folder and exits 7
//   quit          runs the runner named by TARNWICK_STANDIN_SETUP_RUNNER with
//                 "--quit-for-upgrade", records "quit=<exit code>", then
//                 creates the handshake file and exits 0
//   quit-stay     as quit, then waits like handoff-stay and exits 0: a setup
//                 program still installing after it ended the application
//   cancel        exits 2 (the user cancelled)
//   anything else exits 1

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void record(const std::string& line) {
  const std::string path = env("TARNWICK_STANDIN_SETUP_RECORD");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << '\n';
}

// Waits (at most 60 s) for a file "release" in the working folder.
void waitForRelease() {
  for (int i = 0; i < 3000 && !std::filesystem::exists("release"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void handshake(const char* self) { std::ofstream(std::string(self) + ".started") << "started\n"; }

int runQuitForUpgrade() {
  const std::string runner = env("TARNWICK_STANDIN_SETUP_RUNNER");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(runner.c_str(), runner.c_str(), "--quit-for-upgrade", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  record(std::string("self=") + argv[0]);
  record("cwd=" + std::filesystem::current_path().string());
  for (int i = 1; i < argc; ++i) record(std::string("arg=") + argv[i]);

  const std::string scenario = env("TARNWICK_STANDIN_SETUP_SCENARIO");
  if (scenario == "handoff-exit") {
    handshake(argv[0]);
    return 0;
  }
  if (scenario == "handoff-stay") {
    handshake(argv[0]);
    waitForRelease();
    return 7;
  }
  if (scenario == "quit" || scenario == "quit-stay") {
    record("quit=" + std::to_string(runQuitForUpgrade()));
    handshake(argv[0]);
    if (scenario == "quit-stay") waitForRelease();
    return 0;
  }
  if (scenario == "cancel") return 2;
  return 1;
}
