#include "platform/folder_access_advice.h"

#include <unistd.h>

#include "platform/system_info.h"

namespace tarnwick::platform {
namespace {

// Account names that setfacl takes as they are: letters, digits, '.', '_'
// and '-', not starting with '-'. Anything else is named by its number.
bool IsPlainAccountName(const std::string& name) {
  if (name.empty() || name.front() == '-') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

FolderAccessAdvice GrantFolderReadAdviceFor(const std::string& folder, const std::string& userName,
                                            unsigned userId) {
  const std::string who = IsPlainAccountName(userName) ? userName : std::to_string(userId);
  const std::string entry = ShellQuote("u:" + who + ":rX");
  const std::string path = ShellQuote(folder);
  // Read (and enter) access for this one account on the folder and what is in
  // it now, and the same as the folder's default for files written later.
  return FolderAccessAdvice{"终端", "sudo setfacl -R -m " + entry + " -- " + path +
                                        " && sudo setfacl -d -m " + entry + " -- " + path};
}

FolderAccessAdvice GrantFolderReadAdvice(const std::string& folder) {
  return GrantFolderReadAdviceFor(folder, CurrentUserName(), static_cast<unsigned>(::getuid()));
}

}  // namespace tarnwick::platform
