// The version texts of the update check: the panel's offer and the running
// build's name, as two texts split at the input's first NUL byte, and a
// build code from its first bytes.
//
// Only digits in dotted groups are installable, with nothing before or
// after them (a final line break included); the forced mark is seen
// wherever it stands and never survives in the version; numeric groups are
// never negative; "newer" is a strict order and versions that are the same
// are newer neither way.

#include <algorithm>
#include <cstring>

#include "app/update/update_version.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

namespace {

bool installableByHand(const QString& text) {
  const QStringList groups = text.split(QLatin1Char('.'));
  if (groups.size() < 2) return false;
  return std::all_of(groups.cbegin(), groups.cend(), [](const QString& group) {
    return !group.isEmpty() && std::all_of(group.cbegin(), group.cend(), [](QChar c) {
      return c >= u'0' && c <= u'9';
    });
  });
}

void checkOne(const QString& text) {
  FUZZ_CHECK(update_version::installable(text) == installableByHand(text));
  const QString version = update_version::versionOf(text);
  FUZZ_CHECK(!version.contains(u'!') && !version.contains(QChar(0xFF01)));
  FUZZ_CHECK(version == version.trimmed());
  FUZZ_CHECK(update_version::isForced(text) ==
             (text.contains(u'!') || text.contains(QChar(0xFF01))));
  for (const qint64 n : update_version::nums(text)) FUZZ_CHECK(n >= 0);
  FUZZ_CHECK(!update_version::newer(text, text));
  FUZZ_CHECK(update_version::sameVersion(text, text));
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t first = nul ? std::size_t(nul - data) : size;
  const QString offer = tarnwick::fuzz::textOf(data, first);
  const QString running =
      nul ? tarnwick::fuzz::textOf(nul + 1, size - first - 1) : QString();
  checkOne(offer);
  checkOne(running);
  const bool ahead = update_version::newer(offer, running);
  const bool behind = update_version::newer(running, offer);
  FUZZ_CHECK(!(ahead && behind));
  if (update_version::sameVersion(offer, running)) FUZZ_CHECK(!ahead && !behind);
  FUZZ_CHECK(update_version::sameVersion(offer, running) ==
             update_version::sameVersion(running, offer));
  int code = 0;
  std::memcpy(&code, data, std::min(size, sizeof code));
  update_version::isNewer(update_version::versionOf(offer), running, code);
  return 0;
}
