#pragma once

// Advice for a user who may not read a folder that an administrator owns:
// the command an administrator runs to let this user, and only this user,
// read it, with its files and the files written there later.

#include <string>

namespace tarnwick::platform {

struct FolderAccessAdvice {
  // Where to run it, as it stands between two Chinese words: a Chinese name
  // as it is, a Latin one with a space on each side.
  std::string shell;
  std::string command;  // one line, every outside text in it quoted
};

// The advice for `folder` and the user this process runs as.
FolderAccessAdvice GrantFolderReadAdvice(const std::string& folder);

// The same for a given user (name, or the numeric id when the name is empty
// or not a plain account name); what the above calls.
FolderAccessAdvice GrantFolderReadAdviceFor(const std::string& folder, const std::string& userName,
                                            unsigned userId);

// `text` as one word of a POSIX shell: in single quotes, each single quote
// written as '\''.
std::string ShellQuote(const std::string& text);

}  // namespace tarnwick::platform
