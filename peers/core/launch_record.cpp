/*
 * Appends JSON entries to the record file and, for a launch, first counts the launches already in
 * it. Both public methods go through appendLocked, which keeps the count and the write under one
 * lock, so cores starting together get different numbers. Without a path or an open file nothing
 * is written and the count is 0.
 */
#include "peers/core/launch_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>

namespace tarnwick::peers {

int LaunchRecord::appendLaunch(nlohmann::ordered_json entry) const {
  entry["event"] = "launch";
  return appendLocked(entry, true);
}

void LaunchRecord::append(const nlohmann::ordered_json& entry) const { appendLocked(entry, false); }

int LaunchRecord::appendLocked(const nlohmann::ordered_json& entry, bool countLaunches) const {
  if (path_.empty()) return 0;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  ::flock(fd, LOCK_EX);
  int launches = 0;
  if (countLaunches) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // The false turns exceptions off: a broken line gives a discarded value, which is no object
      // and is not counted.
      const auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("event", "") == "launch") ++launches;
    }
  }
  // Indent -1 keeps the entry on one line, and invalid UTF-8 is replaced instead of throwing.
  const std::string line =
      entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return launches;
}

}  // namespace tarnwick::peers
