/*
 * Builds small zips in a temporary folder and runs them through MakePrivateFolder and
 * ExtractSoleZipEntry. The tests cover what the HeldFile still shows after the disk file is
 * replaced or rewritten, the limits on the entry's size, and the names and archives that are
 * refused. Some archives get a false size patched in, to reach the checks made while reading.
 */
#include "platform/setup_package.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarnwick::platform {
namespace {

class SetupPackageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.isValid()); }

  // Each call rewrites the same p.zip, so a path returned earlier then names the newest archive.
  std::string zipWith(const char* name, const std::string& bytes) {
    const std::string path = tmp.filePath(QStringLiteral("p.zip")).toStdString();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip does not copy the buffer and reads it only in zip_close, so the bytes are kept in a
    // member.
    contents = bytes;
    zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    EXPECT_GE(zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8), 0);
    EXPECT_EQ(zip_close(archive), 0);
    return path;
  }

  // A zip whose one entry (compressed) says it unpacks to `announced`
  // bytes, whatever its data gives.
  std::string zipAnnouncing(const char* name, const std::string& bytes, std::uint32_t announced) {
    const std::string path = zipWith(name, bytes);
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray zip = file.readAll();
    // Writes the size as four bytes, lowest first: 100 becomes 64 00 00 00 in hex.
    const auto put = [&zip, announced](qsizetype at) {
      for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((announced >> (8 * i)) & 0xff);
    };
    EXPECT_TRUE(zip.startsWith("PK\x03\x04"));
    // The uncompressed size stands at offset 22 of the local header and at offset 24 of the
    // central directory record; both are patched so that they agree.
    put(22);
    const qsizetype central = zip.indexOf("PK\x01\x02");
    EXPECT_GT(central, 0);
    put(central + 24);
    file.seek(0);
    file.write(zip);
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

  static constexpr std::int64_t kMax = 1 << 20;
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
  ASSERT_EQ(ExtractSoleZipEntry(zip, dir, kMax,
                                [&seen](const std::vector<ZipEntryInfo>& entries) {
                                  seen = entries;
                                  return std::string();
                                },
                                &held),
            "");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "setup.exe");
  // "program bytes" is 13 characters long.
  EXPECT_EQ(seen[0].size, 13);
  EXPECT_EQ(held.path(), dir + "/setup.exe");

  // Another file put in its place does not change what is held.
  const QString other = QString::fromStdString(dir + "/other");
  QFile file(other);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("swapped");
  file.close();
  // rename puts the other file under the held path, while the held bytes come from the memory
  // copy.
  ASSERT_EQ(::rename(other.toStdString().c_str(), held.path().c_str()), 0);
  EXPECT_EQ(held.bytes(), "program bytes");
}

TEST_F(SetupPackageTest, HeldBytesAreASealedCopyTheFileCannotChange) {
  const std::string dir = folder();
  HeldFile held;
  ASSERT_EQ(ExtractSoleZipEntry(zipWith("setup.exe", "program bytes"), dir, kMax, acceptAll, &held),
            "");
  // The extracted file is its owner's to write: rewriting it in place
  // reaches neither the bytes checked nor the descriptor started.
  const int rewrite = ::open(held.path().c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(rewrite, 0);
  ASSERT_EQ(::write(rewrite, "swapped", 7), 7);
  ::close(rewrite);
  EXPECT_EQ(held.bytes(), "program bytes");
  // Zeroed and longer than the 13 bytes read, so the text is terminated for the string comparison.
  char head[32] = {};
  ASSERT_EQ(::pread(held.fd(), head, sizeof head, 0), 13);
  EXPECT_STREQ(head, "program bytes");

  EXPECT_EQ(::fcntl(held.fd(), F_GET_SEALS),
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  EXPECT_EQ(::fcntl(held.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // F_GETFL returns other status flags too, so the access mode is masked out.
  EXPECT_EQ(::fcntl(held.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
  // Not even a writable descriptor opened anew changes the copy.
  const std::string self = "/proc/self/fd/" + std::to_string(held.fd());
  const int writable = ::open(self.c_str(), O_RDWR);
  // The open itself may be refused, which leaves nothing to try. If it succeeds, F_SEAL_WRITE
  // stops the write and F_SEAL_SHRINK the truncation.
  if (writable >= 0) {
    EXPECT_EQ(::pwrite(writable, "X", 1, 0), -1);
    EXPECT_EQ(::ftruncate(writable, 0), -1);
    ::close(writable);
  }
  EXPECT_EQ(held.bytes(), "program bytes");
}

TEST_F(SetupPackageTest, EntrySizeIsCappedAsAnnouncedAndAsRead) {
  const std::string dir = folder();
  // One byte over the cap of 1999 and exactly at the cap of 2000 used last, which shows that the
  // limit itself is allowed.
  const std::string program(2000, 'p');
  HeldFile held;
  // Announced over the cap: refused before anything is written.
  EXPECT_EQ(ExtractSoleZipEntry(zipWith("setup.exe", program), dir, 1999, acceptAll, &held),
            "installer is too large");
  EXPECT_TRUE(QDir(QString::fromStdString(dir)).isEmpty());

  // Data that runs past its announced size is refused at the first byte
  // over, whatever the cap.
  const std::string zip = zipAnnouncing("setup.exe", program, 100);
  // The reader asks for at most 101 bytes here, and byte 101 is already past the announced 100.
  EXPECT_EQ(ExtractSoleZipEntry(zip, dir, kMax, acceptAll, &held),
            "the zip entry is longer than announced");
  // The installer file had been created by then, so an empty folder shows that UnlessKept took it
  // away.
  EXPECT_TRUE(QDir(QString::fromStdString(dir)).isEmpty());

  // Uses the same folder and name again, which works only because the refusals above left no file
  // behind.
  ASSERT_EQ(ExtractSoleZipEntry(zipWith("setup.exe", program), dir, 2000, acceptAll, &held), "");
  EXPECT_EQ(held.bytes(), program);
}

TEST_F(SetupPackageTest, NeverOverwritesOrLeavesTheFolder) {
  const std::string dir = folder();
  HeldFile held;
  const std::string zip = zipWith("setup.exe", "x");
  ASSERT_EQ(ExtractSoleZipEntry(zip, dir, kMax, acceptAll, &held), "");
  // The name is taken by the first extraction, so creating the file fails.
  EXPECT_NE(ExtractSoleZipEntry(zip, dir, kMax, acceptAll, &held), "");

  // The loop ends with a ".." entry in p.zip, the file `zip` also names. The "no" expected below
  // therefore shows that the check speaks before the name is judged.
  for (const char* name : {"../escape.exe", "a/b.exe", "a\\b.exe", ".."}) {
    EXPECT_EQ(ExtractSoleZipEntry(zipWith(name, "x"), dir, kMax, acceptAll, &held),
              "entry name is not a plain file name")
        << name;
  }
  EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("stage/escape.exe"))));
  // The check's verdict is final.
  EXPECT_EQ(ExtractSoleZipEntry(
                zip, dir, kMax, [](const std::vector<ZipEntryInfo>&) { return std::string("no"); }, &held),
            "no");
  EXPECT_NE(ExtractSoleZipEntry(tmp.filePath(QStringLiteral("missing.zip")).toStdString(), dir,
                                kMax, acceptAll, &held),
            "");
}

}  // namespace
}  // namespace tarnwick::platform
