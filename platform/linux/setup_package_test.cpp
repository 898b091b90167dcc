#include "platform/setup_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarnwick::platform {
namespace {

class SetupPackageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.isValid()); }

  std::string zipWith(const char* name, const std::string& bytes) {
    const std::string path = tmp.filePath(QStringLiteral("p.zip")).toStdString();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    contents = bytes;
    zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    EXPECT_GE(zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8), 0);
    EXPECT_EQ(zip_close(archive), 0);
    return path;
  }

  std::string folder() {
    std::string error;
    const std::string made =
        MakePrivateFolder(tmp.filePath(QStringLiteral("stage/update")).toStdString(), "installer-",
                          &error);
    EXPECT_FALSE(made.empty()) << error;
    return made;
  }

  static std::string acceptAll(const std::vector<ZipEntryInfo>&) { return {}; }

  QTemporaryDir tmp;
  std::string contents;
};

TEST_F(SetupPackageTest, ExtractedFileIsHeldOpenWhateverHappensToItsName) {
  const std::string zip = zipWith("setup.exe", "program bytes");
  const std::string dir = folder();
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  HeldFile held;
  std::vector<ZipEntryInfo> seen;
  ASSERT_EQ(ExtractSoleZipEntry(zip, dir,
                                [&seen](const std::vector<ZipEntryInfo>& entries) {
                                  seen = entries;
                                  return std::string();
                                },
                                &held),
            "");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "setup.exe");
  EXPECT_EQ(seen[0].size, 13);
  EXPECT_EQ(held.path(), dir + "/setup.exe");

  // Another file put in its place does not change what is held.
  const QString other = QString::fromStdString(dir + "/other");
  QFile file(other);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("swapped");
  file.close();
  ASSERT_EQ(::rename(other.toStdString().c_str(), held.path().c_str()), 0);
  std::string bytes;
  ASSERT_TRUE(held.readAll(&bytes));
  EXPECT_EQ(bytes, "program bytes");
}

TEST_F(SetupPackageTest, NeverOverwritesOrLeavesTheFolder) {
  const std::string dir = folder();
  HeldFile held;
  const std::string zip = zipWith("setup.exe", "x");
  ASSERT_EQ(ExtractSoleZipEntry(zip, dir, acceptAll, &held), "");
  EXPECT_NE(ExtractSoleZipEntry(zip, dir, acceptAll, &held), "");

  for (const char* name : {"../escape.exe", "a/b.exe", "a\\b.exe", ".."}) {
    EXPECT_EQ(ExtractSoleZipEntry(zipWith(name, "x"), dir, acceptAll, &held),
              "entry name is not a plain file name")
        << name;
  }
  EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("stage/escape.exe"))));
  // The check's verdict is final.
  EXPECT_EQ(ExtractSoleZipEntry(
                zip, dir, [](const std::vector<ZipEntryInfo>&) { return std::string("no"); }, &held),
            "no");
  EXPECT_NE(ExtractSoleZipEntry(tmp.filePath(QStringLiteral("missing.zip")).toStdString(), dir,
                                acceptAll, &held),
            "");
}

}  // namespace
}  // namespace tarnwick::platform
