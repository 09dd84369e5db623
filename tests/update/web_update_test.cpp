#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <regex>

#include "update/checksum.h"
#include "update/engine_fixture.h"
#include "update/status_messages.h"

namespace trawlex::update {
namespace {

using testing::ReadFile;
using testing::Status;
using testing::TempDir;
using testing::WriteFile;

TEST(WebUpdateTest, ConstructorDefaults) {
  TWebUpdate e;
  EXPECT_FALSE(e.ApplyPatch);
  EXPECT_EQ(e.DateFormat, "dd/mm/yyyy");
  EXPECT_EQ(e.DateSeparator, '/');
  EXPECT_FALSE(e.ExtractCAB);
  EXPECT_EQ(e.Port, 21);
  EXPECT_EQ(e.Signature, "WebUpdate");
  EXPECT_EQ(e.TempDirectory, ".");
  EXPECT_EQ(e.TimeFormat, "hh:nn");
  EXPECT_EQ(e.TimeSeparator, ':');
  EXPECT_EQ(e.UpdateType, TWebUpdateType::ftpUpdate);
  EXPECT_EQ(e.UpdateConnect, TWebUpdateConnect::wucNoConnect);
  EXPECT_EQ(e.UpdateUpdate, TWebUpdateUpdate::wuuPromptOnce);
  EXPECT_EQ(e.VersionCheck, TWebUpdateVersionCheck::vcUpdateOnly);
  EXPECT_FALSE(e.PostUpdateInfo.Enabled);
  EXPECT_FALSE(e.LastURLEntry.Save);
  EXPECT_FALSE(e.Connected());
  EXPECT_EQ(static_cast<int>(TWebUpdateConnect::wucNone), 5);
  EXPECT_EQ(static_cast<int>(TWebUpdateType::fileUpdate), 2);
}

TEST(WebUpdateTest, MainWindowValuesUseHttps) {
  TWebUpdate e;
  ApplyMainWindowValues(e, "/opt/trawlex");
  EXPECT_TRUE(e.ExtractCAB);
  EXPECT_EQ(e.UpdateType, TWebUpdateType::httpUpdate);
  EXPECT_EQ(e.UpdateConnect, TWebUpdateConnect::wucConnectSilent);
  EXPECT_EQ(e.UpdateUpdate, TWebUpdateUpdate::wuuPromptOnce);
  EXPECT_EQ(e.TempDirectory, "/opt/trawlex");
  EXPECT_EQ(e.URL.rfind("https://", 0), 0u);
  EXPECT_NE(e.URL.find("/update/ostreltrawlexfinder.inf"), std::string::npos);
}

TEST(WebUpdateTest, FileUpdateConnectsSilently) {
  TWebUpdate e;
  std::vector<Status> status;
  testing::RecordStatus(e, &status);
  e.UpdateType = TWebUpdateType::fileUpdate;
  EXPECT_EQ(e.StartConnection(), 0);
  EXPECT_TRUE(status.empty());
  EXPECT_EQ(e.StopConnection(), 0);
  EXPECT_TRUE(status.empty());
}

TEST(WebUpdateTest, WucNoneReportsButOpensNothing) {
  TWebUpdate e;
  std::vector<Status> status;
  testing::RecordStatus(e, &status);
  e.UpdateType = TWebUpdateType::httpUpdate;
  e.UpdateConnect = TWebUpdateConnect::wucNone;
  EXPECT_EQ(e.StartConnection(), 0);
  EXPECT_EQ(status, (std::vector<Status>{{"Checking for Internet connection", 3, 0}}));
  EXPECT_FALSE(e.Connected());
  // Without a session no download can start.
  status.clear();
  EXPECT_FALSE(e.DownloadFile("http://127.0.0.1:1/x", false, ""));
  EXPECT_EQ(status.back(), (Status{"File not found : http://127.0.0.1:1/x", 2, 1}));
}

TEST(WebUpdateTest, StartAndStopConnectionReports) {
  TWebUpdate e;
  std::vector<Status> status;
  testing::RecordStatus(e, &status);
  e.UpdateType = TWebUpdateType::httpUpdate;
  EXPECT_EQ(e.StartConnection(), 0);
  EXPECT_TRUE(e.Connected());
  EXPECT_EQ(status, (std::vector<Status>{{"Checking for Internet connection", 3, 0},
                                         {"Found open Internet connection", 3, 0}}));
  status.clear();
  EXPECT_EQ(e.StopConnection(), 0);
  EXPECT_FALSE(e.Connected());
  EXPECT_EQ(status, (std::vector<Status>{{"Closed Internet connection", 3, 0},
                                         {"Closed Internet connection", 3, 0}}));
  status.clear();
  EXPECT_EQ(e.StopConnection(), 0);  // again: only the closing report
  EXPECT_EQ(status, (std::vector<Status>{{"Closed Internet connection", 3, 0}}));
}

TEST(WebUpdateTest, FtpConnectWithoutSessionFails) {
  TWebUpdate e;
  std::vector<Status> status;
  testing::RecordStatus(e, &status);
  e.Host = "127.0.0.1";
  EXPECT_EQ(e.FTPConnect(), -1);
  EXPECT_EQ(status, (std::vector<Status>{{"Connect to host : 127.0.0.1", 3, 3}}));
}

TEST(WebUpdateTest, FileNameFromUrl) {
  TWebUpdate e;
  EXPECT_EQ(e.FileNameFromURL("http://host/update/trawlex.inf"), "trawlex.inf");
  EXPECT_EQ(e.FileNameFromURL("C:\\updates\\new/app.ex_"), "app.ex_");
  EXPECT_EQ(e.FileNameFromURL("dir/sub\\file.txt"), "file.txt");
  EXPECT_EQ(e.FileNameFromURL("plain"), "plain");
  EXPECT_EQ(e.FileNameFromURL("http://host/"), "");
  e.OnFileNameFromURL = [](TWebUpdate&, const std::string& url, std::string& fname) {
    EXPECT_EQ(url, fname);
    fname = "renamed-" + fname;
  };
  EXPECT_EQ(e.FileNameFromURL("http://host/a.txt"), "renamed-a.txt");
}

TEST(WebUpdateTest, ProxyCredentialsGoIntoHttpUrls) {
  TWebUpdate e;
  e.ProxyPassword = "secret";
  EXPECT_EQ(e.AddProxyCredentials("HTTP://host/x"), "HTTP://host/x");  // no user: unchanged
  e.ProxyUserID = "user";
  EXPECT_EQ(e.AddProxyCredentials("HTTP://host/x"), "http://user:secret@host/x");
  EXPECT_EQ(e.AddProxyCredentials("http://host/x"), "http://user:secret@host/x");
  EXPECT_EQ(e.AddProxyCredentials("https://host/x"), "https://host/x");
  EXPECT_EQ(e.AddProxyCredentials("ftp://host/x"), "ftp://host/x");
  e.ProxyPassword = "p@ss:w/rd";
  EXPECT_EQ(e.AddProxyCredentials("http://host/x"), "http://user:p%40ss%3Aw%2Frd@host/x");
}

TEST(StatusMessagesTest, TableAndFormatting) {
  EXPECT_EQ(FormatStatusMessage(909, "ignored"), "Download update file : ");
  EXPECT_EQ(FormatStatusMessage(916, "404"), "Http status : 404");
  EXPECT_EQ(FormatStatusMessage(929, "1.2.3.4"), "New version found : 1.2.3.4");
  EXPECT_EQ(FormatStatusMessage(952, ""), "Cannot access resource for post");
  for (int id : {953, 954, 955, 908, 956}) EXPECT_EQ(FormatStatusMessage(id, "x"), "") << id;
  for (int id = 909; id <= 952; ++id) EXPECT_FALSE(StatusMessageTemplate(id).empty()) << id;
}

TEST(StatusMessagesTest, LogLineOfReport921) {
  TempDir dir;
  testing::ScopedCurrentDir cd(dir.path());
  TWebUpdate e;
  e.Logging = true;
  int raised = 0;
  e.OnStatus = [&](TWebUpdate&, const std::string&, int, int) { ++raised; };
  e.ReportStatus(921, "", 3, 0);
  e.ReportStatus(916, "404", 6, 404);
  EXPECT_EQ(raised, 2);
  const std::string log = ReadFile(dir.File("WUPDATE.LOG"));
  const std::regex line(
      R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : \[921\] Found open Internet connection \(Status:3\) \(Error:0\)\n)"
      R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : \[916\] Http status : 404 \(Status:6\) \(Error:404\)\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  e.Logging = false;
  e.ReportStatus(921, "", 3, 0);
  EXPECT_EQ(ReadFile(dir.File("WUPDATE.LOG")), log);
}

TEST(StatusMessagesTest, LogLineLayout) {
  using namespace std::chrono;
  const DateTime when =
      DateTime{local_days{year{2004} / March / 5}} + hours{7} + minutes{8} + seconds{9};
  EXPECT_EQ(FormatStatusLogLine(when, 921, "Found open Internet connection", 3, 0),
            "05/03/2004 07:08:09 : [921] Found open Internet connection (Status:3) (Error:0)");
}

TEST(ChecksumTest, ByteSumAndCrcRule) {
  TempDir dir;
  WriteFile(dir.File("abc"), "abc");
  EXPECT_EQ(FileByteSum(dir.File("abc")), 293);
  EXPECT_EQ(FileCrc32(dir.File("abc")), 0x6C8D9D41);  // the standard CRC-32 would be 0x352441C2
  std::string big;
  for (int i = 0; i < 20; ++i) {
    for (int b = 0; b < 256; ++b) big += static_cast<char>(b);
  }
  WriteFile(dir.File("big"), big);  // crosses a 4096-byte block
  EXPECT_EQ(FileByteSum(dir.File("big")), 652799);
  EXPECT_EQ(FileCrc32(dir.File("big")), 0x75A30FA0);
  WriteFile(dir.File("empty"), "");
  EXPECT_EQ(FileByteSum(dir.File("empty")), -1);
  EXPECT_EQ(FileCrc32(dir.File("empty")), 0);
}

TEST(ChecksumTest, UnreadableFiles) {
  TempDir dir;
  EXPECT_EQ(FileByteSum(dir.File("missing")), -1);
  EXPECT_EQ(FileCrc32(dir.File("missing")), 0);
  EXPECT_EQ(FileByteSum(dir.path()), -1);  // a directory cannot be read as a file
  EXPECT_EQ(FileCrc32(dir.path()), 0);
}

TEST(ChecksumTest, DevicesAndFifosAreNotRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);  // no writer: open() would wait
  for (const std::string& path : {std::string("/dev/zero"), dir.File("fifo")}) {
    EXPECT_EQ(FileByteSum(path), -1) << path;
    EXPECT_EQ(FileCrc32(path), 0) << path;
    EXPECT_FALSE(FileSha256(path).has_value()) << path;
    TWebUpdate engine;
    std::string newversion, local = path;
    EXPECT_FALSE(engine.IsNewerFile(newversion, local, -1, 1000)) << path;
  }
}

class IsNewerFileTest : public ::testing::Test {
 protected:
  bool Newer(std::string newversion, std::string localfile, int32_t checksum, int32_t size) {
    return engine_.IsNewerFile(newversion, localfile, checksum, size);
  }
  TWebUpdate engine_;
  TempDir dir_;
};

TEST_F(IsNewerFileTest, NothingToCompareIsNewer) {
  EXPECT_TRUE(Newer("", dir_.File("x"), -1, 0));
  EXPECT_TRUE(Newer("1.0.0.0", "", -1, 0));  // no local file with vcUpdateOnly
}

TEST_F(IsNewerFileTest, ByChecksum) {
  WriteFile(dir_.File("abc"), "abc");
  EXPECT_FALSE(Newer("", dir_.File("abc"), 293, 0));
  EXPECT_TRUE(Newer("", dir_.File("abc"), 294, 0));
  engine_.UseCRC32 = true;
  EXPECT_FALSE(Newer("", dir_.File("abc"), 0x6C8D9D41, 0));
  EXPECT_TRUE(Newer("", dir_.File("abc"), 293, 0));
}

TEST_F(IsNewerFileTest, UnreadableFileChecksumDiffersFromPublishedValues) {
  EXPECT_TRUE(Newer("", dir_.File("missing"), 293, 0));
  EXPECT_TRUE(Newer("", dir_.File("missing"), 0x7FFFFFFF, 0));
  engine_.UseCRC32 = true;
  EXPECT_TRUE(Newer("", dir_.File("missing"), 12345, 0));
  EXPECT_FALSE(Newer("", dir_.File("missing"), 0, 0));  // CRC of nothing is 0
}

TEST_F(IsNewerFileTest, BySize) {
  WriteFile(dir_.File("f"), std::string(1000, 'x'));
  EXPECT_FALSE(Newer("", dir_.File("f"), -1, 1000));
  EXPECT_TRUE(Newer("", dir_.File("f"), -1, 999));
  EXPECT_FALSE(Newer("", dir_.File("missing"), -1, 1000));
  engine_.VersionCheck = TWebUpdateVersionCheck::vcAlways;
  EXPECT_TRUE(Newer("", dir_.File("missing"), -1, 1000));
  WriteFile(dir_.File("empty"), "");
  EXPECT_TRUE(Newer("", dir_.File("empty"), -1, 1000));
}

TEST_F(IsNewerFileTest, ByVersionResource) {
  const std::string exe = dir_.File("app.exe");
  testing::WriteVersionedExecutable(exe, "1.2.3.3");
  std::string newversion = "1,2,3,4";
  std::string local = exe;
  EXPECT_TRUE(engine_.IsNewerFile(newversion, local, -1, 0));
  EXPECT_EQ(newversion, "1.2.3.4");
  EXPECT_EQ(local, "1.2.3.3");
  EXPECT_FALSE(Newer("1.2.3.3", exe, -1, 0));
  EXPECT_FALSE(Newer("1.2.3.2", exe, -1, 0));
  EXPECT_TRUE(Newer("1.3.0.0", exe, -1, 0));
  EXPECT_FALSE(Newer("1.2", exe, -1, 0));  // no version
}

TEST_F(IsNewerFileTest, LocalFileWithoutVersion) {
  WriteFile(dir_.File("plain"), "no resource");
  EXPECT_FALSE(Newer("1.2.3.4", dir_.File("plain"), -1, 0));
  engine_.VersionCheck = TWebUpdateVersionCheck::vcAlways;
  std::string newversion = "1.2.3.4";
  std::string local = dir_.File("plain");
  EXPECT_TRUE(engine_.IsNewerFile(newversion, local, -1, 0));
  EXPECT_EQ(local, "65535.65535.65535.65535");
  EXPECT_TRUE(Newer("0.0.0.1", "", -1, 0));
}

}  // namespace
}  // namespace trawlex::update
