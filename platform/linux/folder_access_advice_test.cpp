/*
 * Checks the advised command both as text and by what a real shell makes of its quoting. Quoted
 * words go through /bin/sh and must come back unchanged, while whole commands are compared with
 * the expected string, including account names that have to give way to the number.
 */
#include "platform/folder_access_advice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/system_info.h"

namespace tarnwick::platform {
namespace {

// What /bin/sh makes of `word`.
std::string ShellEcho(const std::string& word) {
  // The word goes in unescaped, so the shell itself judges the quoting. Split words would come
  // back joined without their spaces, and so differ from the input.
  const std::string command = "printf '%s' " + word;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return "<no shell>";
  std::string out;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
    out.append(buffer, n);
  }
  return out;
}

TEST(FolderAccessAdviceTest, ShellQuotingKeepsEveryTextOneWord) {
  for (const std::string text : {"/var/lib/Tarnwick/logs", "it's $(rm -rf x) `id` \"q\" \\ ;|&",
                                 "-rf", "''", "", "中文 目录"}) {
    EXPECT_EQ(ShellEcho(ShellQuote(text)), text);
  }
}

TEST(FolderAccessAdviceTest, GrantsReadToThisUserOnlyNowAndForNewFiles) {
  const FolderAccessAdvice advice =
      GrantFolderReadAdviceFor("/var/lib/Tarnwick/logs", "alice", 1000);
  EXPECT_EQ(advice.shell, "终端");
  EXPECT_EQ(advice.command,
            "sudo setfacl -R -m 'u:alice:rX' -- '/var/lib/Tarnwick/logs' && "
            "sudo setfacl -d -m 'u:alice:rX' -- '/var/lib/Tarnwick/logs'");
}

TEST(FolderAccessAdviceTest, UnusualNamesAndFoldersCannotChangeTheCommand) {
  // A name setfacl would misread is replaced by the account's number.
  for (const std::string name : {"", "-x", "a:b", "a,u:evil:rwx", "bob smith"}) {
    // A colon separates the fields of an entry and a comma separates entries, so "a,u:evil:rwx"
    // would grant a second account access.
    const FolderAccessAdvice advice = GrantFolderReadAdviceFor("/logs", name, 1234);
    EXPECT_EQ(advice.command,
              "sudo setfacl -R -m 'u:1234:rX' -- '/logs' && sudo setfacl -d -m 'u:1234:rX' -- "
              "'/logs'")
        << name;
  }
  const FolderAccessAdvice odd = GrantFolderReadAdviceFor("/x'; rm -rf / #", "alice", 1);
  EXPECT_NE(odd.command.find("-- '/x'\\''; rm -rf / #'"), std::string::npos);

  // The real call names this process's user.
  const FolderAccessAdvice mine = GrantFolderReadAdvice("/logs");
  const std::string user = CurrentUserName();
  // Without a name the command carries the number, so there is nothing to look for.
  if (!user.empty()) {
    EXPECT_NE(mine.command.find("'u:" + user + ":rX'"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnwick::platform
