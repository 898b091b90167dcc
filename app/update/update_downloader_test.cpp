/*
 * Drives UpdateDownloader against scripted sites, with a virtual clock and a real temporary
 * folder. A test scripts the answers for the site addresses, may leave files of an earlier try in
 * the staging folder, and then runs a download to its end through run(), failure() or a downloader
 * of its own. Afterwards it compares the staged files, the recorded requests, the progress pairs,
 * the log lines or the exception with what it expects. The etag carries the package's hash and
 * size, so many scripts simply set the body and the tag at odds with each other.
 */
#include "app/update/update_downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include "app/testing/scripted_download_transport.h"
#include "app/testing/test_printers.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Failure = UpdateDownloadFailure;
using tarnwick::testing::TaskRecord;

const QString kA = QStringLiteral("https://a.example/d/tw/v/1.5.0/windows");
const QString kB = QStringLiteral("https://b.example/d/tw/v/1.5.0/windows");
const QString kPanel = QStringLiteral("https://panel.example/d/tw/v/1.5.0/windows");
const QString kPkg = QStringLiteral("windows-1.5.0.zip");
constexpr qint64 kMax = UpdateDownload::kDefaultMaxPackageBytes;

// Changes the middle byte and keeps the length, so the size still fits the tag and only the hash
// can show the damage. In 4096 bytes it is the byte at index 2048; XOR with a non-zero value
// cannot give the same byte back. The array must not be empty.
QByteArray damaged(QByteArray bytes) {
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  return bytes;
}

class UpdateDownloaderTest : public ::testing::Test {
 protected:
  // `etag` is computed from `package`, and members are initialized in the order of their
  // declaration, so this one has to come first.
  const QByteArray package = testPackage(4096);
  const QString etag = etagOf(package);

  // A subfolder that the fixture does not create: unless a test calls write() first, the
  // downloader has to make it.
  QString staging() const { return dir_.path() + QStringLiteral("/staging"); }
  // The empty suffix is the finished package and ".etag" its tag; ".part" and ".part.etag" are the
  // same pair while the download is unfinished.
  QString path(const QString& suffix = {}) const { return staging() + "/" + kPkg + suffix; }

  // The text for a missing file keeps it apart from an empty one in a failed comparison.
  QByteArray read(const QString& suffix = {}) const {
    QFile f(path(suffix));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // The file is closed when `f` goes out of scope, so the bytes are on disk before a download
  // looks for them. A failed ASSERT leaves this helper only, not the test that called it.
  void write(const QString& suffix, const QByteArray& bytes) {
    QDir().mkpath(staging());
    QFile f(path(suffix));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  bool exists(const QString& suffix = {}) const { return QFileInfo::exists(path(suffix)); }

  // Every call appends to the same `progress` list, so a test with two downloads has to check the
  // first one's pairs before it starts the second.
  QCoro::Task<VerifiedPackage> start(const QStringList& panel, const QStringList& pinned) {
    QList<QUrl> panelUrls;
    QList<QUrl> pinnedUrls;
    for (const auto& u : panel) panelUrls.append(QUrl(u));
    for (const auto& u : pinned) pinnedUrls.append(QUrl(u));
    return downloader.download(
        token, staging(), kPkg,
        [this](qint64 r, qint64 t) {
          progress.append({r, t});
        },
        panelUrls, pinnedUrls, QStringLiteral("1.5.0"));
  }
  // An exception from the download passes through to the caller, which failure() relies on.
  VerifiedPackage run(const QStringList& panel, const QStringList& pinned) {
    return clock.runUntilDone(start(panel, pinned));
  }
  // For downloads that must fail. A success is recorded as a test failure, and a placeholder
  // exception is returned because the caller needs a value to go on with.
  UpdateDownloadException failure(const QStringList& panel, const QStringList& pinned) {
    try {
      const auto package = run(panel, pinned);
      ADD_FAILURE() << "downloaded " << package.zipPath.toStdString();
    } catch (const UpdateDownloadException& e) {
      return e;
    }
    return UpdateDownloadException(Failure::network, QStringLiteral("<none>"));
  }
  // One pinned site answering `answer` every time, on a transport of its
  // own: the download fails with `kind`, attempt 1's error text and
  // `requests` requests in all.
  void expectFirstError(const SiteAnswer& answer, Failure kind, const QString& firstError,
                        int requests) {
    // A new transport for each case starts the request count at 0, and the empty callbacks keep
    // the case out of the fixture's log and progress lists.
    ScriptedDownloadTransport site;
    UpdateDownloader d(site, "ua", [](const QString&) {}, kMax, UpdateDownloader::inlineVerifier());
    site.on(kA, answer);
    try {
      clock.runUntilDone(d.download(token, staging(), kPkg, {}, {}, {QUrl(kA)}, "1.5.0"));
      ADD_FAILURE() << "no failure";
    } catch (const UpdateDownloadException& e) {
      EXPECT_EQ(e.kind(), kind);
      // The message joins the errors of all attempts in order, so comparing its start picks out
      // attempt 1.
      EXPECT_TRUE(e.message().startsWith(redactUrl(QUrl(kA)) + " #1: " + firstError))
          << e.message().toStdString();
    }
    EXPECT_EQ(site.requests().size(), requests);
  }

  VirtualScheduler clock;
  ScriptedDownloadTransport sites;
  QStringList log;
  // Holds on to `sites` and writes to `log`, so it is declared after both and destroyed before
  // them.
  UpdateDownloader downloader{sites, QStringLiteral("Tarnwick/1.5"),
                              [this](const QString& line) { log.append(line); }, kMax,
                              UpdateDownloader::inlineVerifier()};
  DownloadCancelToken token;
  // Pairs of bytes present so far and total bytes; a resumed download starts above 0.
  QList<std::pair<qint64, qint64>> progress;

 private:
  // Deleted with its content when the fixture goes, and each test has its own fixture, so no
  // staged file reaches the next test.
  QTemporaryDir dir_;
};

// After a success the finished pair is in place and both unfinished names are gone.
TEST_F(UpdateDownloaderTest, WholeDownloadIsVerifiedAndPutInPlace) {
  sites.serve(kA, package);
  const auto result = run({}, {kA});

  EXPECT_EQ(result, (VerifiedPackage{path(), "1.5.0"}));
  EXPECT_EQ(read(), package);
  EXPECT_EQ(read(".etag"), etag.toUtf8());
  EXPECT_FALSE(exists(".part"));
  EXPECT_FALSE(exists(".part.etag"));
  ASSERT_EQ(sites.requests().size(), 1);  // one pinned site: no probe
  const auto& request = sites.requests().first();
  EXPECT_EQ(request.headers.value("User-Agent"), "Tarnwick/1.5");
  EXPECT_EQ(request.headers.value("Accept"), "*/*");
  // A compressed answer would not have the length and hash that the tag announces, so the request
  // asks for the bytes as they are.
  EXPECT_EQ(request.headers.value("Accept-Encoding"), "identity");
  EXPECT_EQ(request.headers.value("Cache-Control"), "no-cache");
  EXPECT_FALSE(request.rangeStart);
  EXPECT_EQ(progress.first(), std::make_pair(qint64(0), qint64(4096)));
  EXPECT_EQ(progress.last(), std::make_pair(qint64(4096), qint64(4096)));
  EXPECT_TRUE(log.contains("downloaded windows-1.5.0.zip (4096 bytes, sha256 ok)")) << log.join("\n").toStdString();

  // The word `struct` is needed here, since a function named stat hides the type.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(staging()).constData(), &st), 0);
  // The mask drops the file type bits. The folder and the package are open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UpdateDownloaderTest, ProgressIsReportedPerQuarterMebibyte) {
  const QByteArray big = testPackage(600 * 1024);
  // The 64 KiB chunks meet the marks exactly: four make 256 KiB and eight make 512 KiB. The
  // remaining 88 KiB stay below the next mark, so the last pair comes from the end of the body.
  sites.on(kA, SiteAnswer::body(200, big, etagOf(big), 64 * 1024));
  run({}, {kA});
  const QList<std::pair<qint64, qint64>> expected{
      {0, big.size()}, {256 * 1024, big.size()}, {512 * 1024, big.size()}, {big.size(), big.size()}};
  EXPECT_EQ(progress, expected);
}

// One pinned site answering the same way every time: what the download
// fails with, the first error text, and how many requests it took.
TEST_F(UpdateDownloaderTest, AnswersThatDeliverNothing) {
  // Skips the opening quote and takes the 32 digits before the dash.
  const QString sha = etag.mid(1, 32);
  // A usable tag is quoted, has 32 digits, a dash and a hexadecimal size above 0; "1000" stands
  // for 4096 bytes. The parentheses in the error hold the status and the content type, which is
  // empty when the site sends none. Answers that mean the package is not there (404, 410, an HTML
  // page) end after one request, while the others use up all three attempts.
  const struct {
    const char* name;
    SiteAnswer answer;
    Failure kind;
    QString firstError;
    int requests;
  } cases[] = {
      {"404", SiteAnswer::status(404), Failure::notFound, "HTTP 404", 1},
      {"410", SiteAnswer::status(410), Failure::notFound, "HTTP 410", 1},
      {"500", SiteAnswer::status(500), Failure::network, "HTTP 500", 3},
      {"unreachable", SiteAnswer::unreachable(), Failure::network, "connection refused", 3},
      {"unquoted etag", SiteAnswer::body(200, package, sha + "-1000"), Failure::network,
       "no usable etag (200, )", 3},
      {"weak etag", SiteAnswer::body(200, package, "W/" + etag), Failure::network,
       "no usable etag (200, )", 3},
      {"31 digits", SiteAnswer::body(206, package, "\"" + sha.left(31) + "-1000\""),
       Failure::network, "no usable etag (206, )", 3},
      {"size 0", SiteAnswer::body(200, package, "\"" + sha + "-0\""), Failure::network,
       "no usable etag (200, )", 3},
      {"html page",
       SiteAnswer::body(200, "<html/>", std::nullopt)
           .withHeader("Content-Type", "text/html; charset=utf-8"),
       Failure::notFound, "no usable etag (200, text/html; charset=utf-8)", 1},
      {"off-site", SiteAnswer::redirect("https://evil.example/pkg"), Failure::network,
       "redirect off-site (evil.example)", 3},
      {"other port", SiteAnswer::redirect("https://a.example:8443/pkg"), Failure::network,
       "redirect off-site (a.example)", 3},
      {"to http", SiteAnswer::redirect("http://a.example/pkg"), Failure::network,
       "insecure url (http)", 3},
      {"no location", SiteAnswer::status(302), Failure::network, "redirect without location", 3},
  };
  for (const auto& c : cases) {
    // The checks sit in a shared helper, so without the trace a failure would not tell which row
    // it belongs to.
    SCOPED_TRACE(c.name);
    expectFirstError(c.answer, c.kind, c.firstError, c.requests);
    EXPECT_FALSE(exists(".part")) << "nothing is written without a usable etag";
  }
}

TEST_F(UpdateDownloaderTest, SameSiteRedirectsAreFollowedUpToSixRequests) {
  // The first Location is relative and the second spells the same site with capitals and the
  // default port; both must count as staying on the site.
  sites.on(kA, SiteAnswer::redirect("/mirror/1"));
  sites.on("https://a.example/mirror/1", SiteAnswer::redirect("https://A.EXAMPLE:443/pkg", 307));
  sites.serve("https://a.example/pkg", package);
  run({}, {kA});
  EXPECT_EQ(read(), package);

  ScriptedDownloadTransport loop;
  UpdateDownloader d(loop, "ua", [](const QString&) {}, kMax, UpdateDownloader::inlineVerifier());
  // Each hop leads to the next. One attempt asks for the start address and hops 0 to 4, which
  // makes six requests, and the sixth answer is again a redirect.
  for (int i = 0; i < 6; ++i) {
    loop.on(QStringLiteral("https://a.example/hop/%1").arg(i),
            SiteAnswer::redirect(QStringLiteral("/hop/%1").arg(i + 1)));
  }
  loop.on(kA, SiteAnswer::redirect("/hop/0"));
  try {
    // Another folder, because the first half of the test has left a finished package in staging().
    clock.runUntilDone(d.download(token, staging() + "2", kPkg, {}, {}, {QUrl(kA)}, "1.5.0"));
    ADD_FAILURE();
  } catch (const UpdateDownloadException& e) {
    EXPECT_TRUE(e.message().startsWith(redactUrl(QUrl(kA)) + " #1: too many redirects"))
        << e.message().toStdString();
  }
  // Three attempts at the one pinned site, each with six requests.
  EXPECT_EQ(loop.requests().size(), 3 * 6);
}

// With 1000 bytes on disk the request starts at offset 1000 and only 3096 bytes are missing.
// If-Range carries the saved tag, so a site whose package has changed sends the whole new one
// instead of a tail that does not fit.
TEST_F(UpdateDownloaderTest, ResumesAPartialFileWithRangeAndIfRange) {
  write(".part", package.left(1000));
  write(".part.etag", etag.toUtf8());
  sites.serve(kA, package);
  run({}, {kA});

  ASSERT_EQ(sites.requests().size(), 1);
  EXPECT_EQ(sites.requests().first().rangeStart, 1000);
  EXPECT_EQ(sites.requests().first().ifRange, etag);
  EXPECT_EQ(read(), package);
  // The bytes kept from the earlier try count from the first report on.
  EXPECT_EQ(progress.first(), std::make_pair(qint64(1000), qint64(4096)));
}

TEST_F(UpdateDownloaderTest, ResumeFromTheWrongOffsetStartsOver) {
  write(".part", package.left(1000));
  write(".part.etag", etag.toUtf8());
  // A site that ignores where the client asked to start.
  sites.on(kA, [&](const DownloadRequestRecord& r) {
    // The partial answer claims to start at byte 0 although 1000 was asked for. Appending it would
    // put the package's beginning at offset 1000, so the downloader has to ask again without a
    // range.
    if (!r.rangeStart) return SiteAnswer::body(200, package, etag);
    return SiteAnswer::body(206, package, etag).withHeader("Content-Range", "bytes 0-4095/4096");
  });
  run({}, {kA});

  ASSERT_EQ(sites.requests().size(), 2);
  EXPECT_EQ(sites.requests()[1].rangeStart, std::nullopt);
  EXPECT_EQ(read(), package);
}

TEST_F(UpdateDownloaderTest, ChangedEtagOnAWholeAnswerReplacesThePartialFile) {
  // Shorter than the old package and with another tag: the 1000 old bytes must go, and the saved
  // tag has to change along with the content.
  const QByteArray newer = testPackage(3000);
  write(".part", package.left(1000));
  write(".part.etag", etag.toUtf8());
  sites.serve(kA, newer);  // If-Range does not match: the whole new package
  run({}, {kA});
  EXPECT_EQ(read(), newer);
  EXPECT_EQ(read(".etag"), etagOf(newer).toUtf8());
}

TEST_F(UpdateDownloaderTest, RangeNotSatisfiableCompletesAFullPartialFile) {
  // The partial file already holds all 4096 bytes, so a range from 4096 lies past the end and the
  // site answers 416. The file is then complete whether that answer repeats the tag or has none.
  for (const std::optional<QString>& answered : {std::optional<QString>(etag), std::optional<QString>()}) {
    SCOPED_TRACE(answered.value_or("no etag").toStdString());
    ScriptedDownloadTransport site;
    UpdateDownloader d(site, "ua", [](const QString&) {}, kMax, UpdateDownloader::inlineVerifier());
    write(".part", package);
    write(".part.etag", etag.toUtf8());
    auto answer = SiteAnswer::status(416);
    if (answered) answer.withHeader("ETag", *answered);
    site.on(kA, answer);
    const auto result =
        clock.runUntilDone(d.download(token, staging(), kPkg, {}, {}, {QUrl(kA)}, "1.5.0"));
    EXPECT_EQ(result.zipPath, path());
    EXPECT_EQ(site.requests().size(), 1);
    EXPECT_EQ(read(), package);
    EXPECT_FALSE(exists(".part"));
    // Without this the next round would find a finished package and not only the partial file.
    QFile::remove(path());
    QFile::remove(path(".etag"));
  }

  // Another package behind the same name: start over.
  const QByteArray newer = testPackage(2000);
  write(".part", package);
  write(".part.etag", etag.toUtf8());
  // The tag on the 416 belongs to another package, so the full partial file is worthless; the
  // second request has no range and gets the 2000 new bytes.
  sites.on(kA, [&](const DownloadRequestRecord& r) {
    return r.rangeStart ? SiteAnswer::status(416).withHeader("ETag", etagOf(newer))
                        : SiteAnswer::body(200, newer, etagOf(newer));
  });
  run({}, {kA});
  EXPECT_EQ(sites.requests().size(), 2);
  EXPECT_EQ(read(), newer);
}

// Bodies that end wrong: attempt 1's error text, for one pinned site
// answering the same every time.
TEST_F(UpdateDownloaderTest, BodiesThatEndTooSoonOrNeverFail) {
  // The tag promises 4096 bytes in every row. Too few bytes, a broken stream and a silent one each
  // have their own error text, but all count as network failures and are retried.
  const struct {
    const char* name;
    SiteAnswer answer;
    QString firstError;
  } cases[] = {
      {"one byte short", SiteAnswer::body(200, package.left(4095), etag), "short body (4095/4096)"},
      {"cut", SiteAnswer::body(200, package.left(100), etag).failing("connection reset"),
       "stream: connection reset"},
      {"stalled", SiteAnswer::body(200, package.left(100), etag).stalling(), "idle timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFirstError(c.answer, Failure::network, c.firstError, 3);
  }
}

TEST_F(UpdateDownloaderTest, ASlowBodyThatKeepsComingIsNotIdle) {
  // Four chunks of 1024 bytes, 20 s apart, take a minute or more in all. The idle limit must
  // therefore run from the last bytes received and not from the start; the single request shows
  // that no attempt was given up.
  sites.on(kA, SiteAnswer::body(200, package, etag, 1024).spacedBy(20s));
  run({}, {kA});
  EXPECT_EQ(read(), package);
  EXPECT_EQ(sites.requests().size(), 1);
}

TEST_F(UpdateDownloaderTest, ABodyLongerThanTheEtagSaysIsCutAtItsSize) {
  // The body has 9096 bytes and comes in chunks of 3000, so the announced end at 4096 falls inside
  // the second chunk, of which only 1096 bytes may be written.
  sites.on(kA, SiteAnswer::body(200, package + QByteArray(5000, 'x'), etag, 3000));
  run({}, {kA});
  EXPECT_EQ(read(), package);
  EXPECT_EQ(downloader.bytesWritten(), package.size());
}

TEST_F(UpdateDownloaderTest, AVerifiedFileOnDiskIsReusedAndADamagedOneReplaced) {
  write("", package);
  write(".etag", etag.toUtf8());
  sites.serve(kA, package);
  EXPECT_EQ(run({}, {kA}).zipPath, path());
  EXPECT_EQ(downloader.bytesWritten(), 0);
  // A reused file is reported once, as complete from the start.
  EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{4096, 4096}}));

  // The tag file stays and the size is still right, so only hashing the content can tell that this
  // file must be fetched again.
  write("", damaged(package));
  run({}, {kA});
  EXPECT_EQ(read(), package);
  EXPECT_EQ(downloader.bytesWritten(), package.size());
}

TEST_F(UpdateDownloaderTest, DamagedPackageSetsItsSiteAsideForTheNext) {
  // The site sends changed bytes under the tag of the good package, which shows only once the body
  // has been hashed.
  sites.serve(kA, damaged(package), etag);
  sites.serve(kB, package);
  EXPECT_EQ(run({}, {kA, kB}).zipPath, path());

  EXPECT_EQ(read(), package);
  EXPECT_EQ(sites.requests(kA).size(), 2);  // probe + download
  EXPECT_EQ(sites.requests(kB).size(), 2);  // probe + download
  // The damaged site has to win the probe; otherwise its package would not be fetched and the
  // switch to the other site would go untested.
  EXPECT_TRUE(log.contains("download: fastest site https://a.example/d/tw/v/1.5.0/windows"));
  EXPECT_TRUE(log.contains(
      "downloaded file failed verification (from https://a.example/d/tw/v/1.5.0/windows); "
      "deleting"));
}

TEST_F(UpdateDownloaderTest, EverySiteDamagedIsRetriedAloneThenCorrupt) {
  sites.serve(kA, damaged(package), etag);
  sites.serve(kB, damaged(package), etag);
  const auto e = failure({}, {kA, kB});
  EXPECT_EQ(e.kind(), Failure::corrupt);
  // A corrupt result has this fixed text and not the list of attempts that a network failure
  // carries.
  EXPECT_EQ(e.message(), "size/sha256 mismatch");
  // Probe and download in the passes, then one more download alone.
  EXPECT_EQ(sites.requests(kA).size(), 3);
  EXPECT_EQ(sites.requests(kB).size(), 3);
  EXPECT_FALSE(exists(".part"));
  EXPECT_FALSE(exists());
}

TEST_F(UpdateDownloaderTest, FullDiskEndsTheDownloadAtOnce) {
  write(".part.etag", etag.toUtf8());
  QDir().mkpath(staging());
  // On Linux every write to /dev/full fails for lack of space, so the link gives a full disk
  // without filling one.
  std::filesystem::create_symlink("/dev/full", path(".part").toStdString());
  sites.serve(kPanel, package);
  sites.serve(kA, package);
  const auto e = failure({kPanel}, {kA});
  EXPECT_EQ(e.kind(), Failure::diskFull);
  EXPECT_EQ(e.message(), "write: 112");
  // Another site could not help against a full disk, so the pinned one is not even asked.
  EXPECT_TRUE(sites.requests(kA).isEmpty());
  // The partial file would only keep the disk full; it goes with its tag.
  EXPECT_FALSE(QFileInfo(path(".part")).isSymLink());
  // exists() follows a link to its target, which is why the check above looks at the link itself.
  EXPECT_FALSE(exists(".part"));
  EXPECT_FALSE(exists(".part.etag"));
}

TEST_F(UpdateDownloaderTest, APackageAnnouncedOverTheLimitIsNeverWritten) {
  // Gigabytes announced (one byte over the default limit), a few sent.
  const QString huge = QStringLiteral("\"%1-40000001\"").arg(etag.mid(1, 32));
  // The size in the tag is hexadecimal: 40000001 is 1073741825, one byte more than 1 GiB. The
  // announcement alone decides, although the body sent has just 4096 bytes.
  sites.on(kA, SiteAnswer::body(200, package, huge));
  auto e = failure({}, {kA});
  EXPECT_EQ(e.kind(), Failure::network);
  EXPECT_TRUE(e.message().startsWith(redactUrl(QUrl(kA)) + " #1: package too large (1073741825 bytes)"))
      << e.message().toStdString();
  EXPECT_FALSE(exists(".part"));
  EXPECT_FALSE(exists(".part.etag"));

  // A brand's own limit; a partial file left from a larger package is
  // dropped, not resumed.
  write(".part", package.left(1000));
  write(".part.etag", etag.toUtf8());
  ScriptedDownloadTransport site;
  site.serve(kA, package);
  // The limit is 4095 bytes for a package of 4096, the smallest excess there can be.
  UpdateDownloader small(site, "ua", [](const QString&) {}, package.size() - 1,
                         UpdateDownloader::inlineVerifier());
  try {
    clock.runUntilDone(small.download(token, staging(), kPkg, {}, {}, {QUrl(kA)}, "1.5.0"));
    ADD_FAILURE() << "no failure";
  } catch (const UpdateDownloadException& e) {
    EXPECT_TRUE(e.message().contains("package too large (4096 bytes)")) << e.message().toStdString();
  }
  ASSERT_FALSE(site.requests().isEmpty());
  // The saved tag already names a size over the limit, so the 1000 bytes are not offered for
  // resuming.
  EXPECT_FALSE(site.requests().first().rangeStart);
  EXPECT_FALSE(exists(".part"));
}

TEST_F(UpdateDownloaderTest, AFileNameThatLeavesTheStagingFolderIsRefused) {
  sites.serve(kA, package);
  // Covers both kinds of slash, the two dot names, the empty name and an absolute path. The check
  // comes before any request, so a bad name costs no traffic.
  for (const char* name : {"../windows-1.5.0.zip", "sub/windows-1.5.0.zip", "sub\\x.zip", "..",
                           ".", "", "/tmp/x.zip"}) {
    try {
      clock.runUntilDone(downloader.download(token, staging(), name, {}, {}, {QUrl(kA)}, "1.5.0"));
      ADD_FAILURE() << "downloaded as " << name;
    } catch (const UpdateDownloadException& e) {
      EXPECT_EQ(e.kind(), Failure::network) << name;
      EXPECT_EQ(e.message(), "bad file name") << name;
    }
  }
  EXPECT_TRUE(sites.requests().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(staging() + "/../windows-1.5.0.zip"));
}

TEST_F(UpdateDownloaderTest, PanelSiteIsTriedOncePinnedSitesThreeTimesWithBackoff) {
  sites.on(kPanel, SiteAnswer::status(503));
  sites.on(kA, SiteAnswer::status(503));
  const qint64 started = clock.steadyMs();
  const auto e = failure({kPanel}, {kA});
  EXPECT_EQ(e.kind(), Failure::network);
  const QString panel = redactUrl(QUrl(kPanel));
  const QString a = redactUrl(QUrl(kA));
  // The attempt number starts again at 1 for each site, and the errors stand in the order in which
  // the attempts were made.
  EXPECT_EQ(e.message(), QStringList({panel + " #1: HTTP 503", a + " #1: HTTP 503",
                                      a + " #2: HTTP 503", a + " #3: HTTP 503"})
                             .join("; "));
  EXPECT_EQ(clock.steadyMs() - started, 4000);  // two back-offs, after the pinned site only
  EXPECT_TRUE(log.contains("download: panel site " + panel));
  EXPECT_TRUE(log.contains("download failed: " + e.message()));
}

// One site stays silent and the other redirects its probe. The redirect is enough to win: the
// single request to the download route is the download itself, not the probe.
TEST_F(UpdateDownloaderTest, AProbeRedirectedToTheDownloadRouteWinsUnasked) {
  sites.on(kA, SiteAnswer::never());
  sites.on(kB, SiteAnswer::redirect("/api/download/tw-1.5.0"));
  sites.serve("https://b.example/api/download/tw-1.5.0", package);
  run({}, {kA, kB});

  EXPECT_TRUE(log.contains("download: fastest site " + redactUrl(QUrl(kB))));
  EXPECT_EQ(sites.requests("https://b.example/api/download/tw-1.5.0").size(), 1);
  EXPECT_EQ(sites.requests(kA).size(), 1);  // its probe only
  EXPECT_EQ(read(), package);
}

TEST_F(UpdateDownloaderTest, NoProbeWinnerKeepsTheConfiguredOrder) {
  // Counts the requests to this site; the first is the probe and the second the download.
  int calls = 0;
  sites.on(kA, [&](const DownloadRequestRecord&) {
    // The probe gets no usable answer; the download then does.
    return ++calls == 1 ? SiteAnswer::status(503) : SiteAnswer::body(200, package, etag);
  });
  sites.on(kB, SiteAnswer::never());
  const qint64 started = clock.steadyMs();
  run({}, {kA, kB});
  EXPECT_TRUE(log.contains("download: no site answered the probe, trying in order"));
  // The silent second site keeps the race open until its limit. After that the first configured
  // site delivers without a further wait.
  EXPECT_EQ(clock.steadyMs() - started, 10'000);  // the race's limit
  EXPECT_EQ(read(), package);
}

TEST_F(UpdateDownloaderTest, CancellingEndsEveryWait) {
  sites.on(kA, SiteAnswer::status(503));
  // run() would move the clock until the download is over. The record lets the test stop in the
  // middle of a wait, cancel there and look at the result later.
  auto record = std::make_shared<TaskRecord<VerifiedPackage>>();
  TaskRecord<VerifiedPackage>::start(start({}, {kA}), record);
  clock.advance(1s);  // inside the first back-off
  ASSERT_FALSE(record->finished);
  token.cancel();
  clock.settle();
  ASSERT_TRUE(record->finished);
  try {
    record->take();
    ADD_FAILURE();
  } catch (const UpdateDownloadException& e) {
    EXPECT_EQ(e.kind(), Failure::cancelled);
    EXPECT_EQ(QString::fromUtf8(e.what()), "UpdateDownloadException(cancelled, )");
  }
  // The cancel ends the back-off without the second attempt that would have followed it.
  EXPECT_EQ(sites.requests().size(), 1);

  // During a body: the partial file stays for the next try.
  DownloadCancelToken second;
  // start() passes the member `token`, which is cancelled by now, so each further part of the test
  // needs a new one.
  token = second;
  sites.on(kA, SiteAnswer::body(200, package.left(2000), etag).stalling());
  auto body = std::make_shared<TaskRecord<VerifiedPackage>>();
  TaskRecord<VerifiedPackage>::start(start({}, {kA}), body);
  clock.advance(1s);
  ASSERT_FALSE(body->finished);
  token.cancel();
  clock.settle();
  ASSERT_TRUE(body->finished);
  EXPECT_THROW(body->take(), UpdateDownloadException);
  // Unlike a full disk, a cancel keeps the partial file and its tag, so a later download can
  // resume at byte 2000.
  EXPECT_EQ(read(".part"), package.left(2000));
  EXPECT_EQ(read(".part.etag"), etag.toUtf8());

  // Waiting for an answer head.
  DownloadCancelToken third;
  token = third;
  sites.on(kA, SiteAnswer::never());
  auto head = std::make_shared<TaskRecord<VerifiedPackage>>();
  TaskRecord<VerifiedPackage>::start(start({}, {kA}), head);
  clock.advance(1s);
  token.cancel();
  clock.settle();
  ASSERT_TRUE(head->finished);
  EXPECT_THROW(head->take(), UpdateDownloadException);
}

TEST_F(UpdateDownloaderTest, NoUrlsAndAnUnusableStagingFolder) {
  auto e = failure({}, {});
  EXPECT_EQ(e.kind(), Failure::notFound);
  EXPECT_EQ(e.message(), "no urls");

  // A plain file now has the package's path, so no folder can be created below it and the mkdir
  // step fails.
  write("", "a file where the folder should be");
  try {
    clock.runUntilDone(downloader.download(token, path() + "/sub", kPkg, {}, {}, {QUrl(kA)}, "1"));
    ADD_FAILURE();
  } catch (const UpdateDownloadException& e) {
    EXPECT_EQ(e.kind(), Failure::network);
    EXPECT_TRUE(e.message().startsWith("mkdir: ")) << e.message().toStdString();
  }
}

// User info, query and fragment can hold credentials, so they are cut before an address reaches a
// log line or an error message. An explicit port stays.
TEST(RedactUrlTest, KeepsSchemeHostPortAndPathOnly) {
  EXPECT_EQ(redactUrl(QUrl("https://user:pw@a.example:8443/d/x?token=1#f")),
            "https://a.example:8443/d/x");
  EXPECT_EQ(redactUrl(QUrl("https://a.example/d/x?token=1")), "https://a.example/d/x");
}

}  // namespace
}  // namespace tarnwick::app
