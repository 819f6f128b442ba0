// The Drive client against cloudsim's Drive: listings over several pages and replies of every wrong
// shape, folder search and creation, folder paths and their cache, downloads with progress and
// faults, Drive times.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "DriveFixture.h"
#include "core/FileIO.h"
#include "core/TextRules.h"
#include "drive/uGoogleDrive.h"
#include "support/Fixtures.h"
#include "support/SystemSkips.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using cloudsim::TFault;
using cloudsim::TFaultKind;
using ::testing::HasSubstr;

// Decodes %XX escapes and turns "+" into a space, so request targets can be compared as readable
// text. A "%" without two characters after it is copied as it is. For example, "a%27b+c" becomes
// "a'b c".
std::string Percent(const std::string& Target) {
  std::string Out;
  for (size_t I = 0; I < Target.size(); ++I) {
    if (Target[I] == '%' && I + 2 < Target.size()) {
      Out += static_cast<char>(std::stoi(Target.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Out += Target[I] == '+' ? ' ' : Target[I];
    }
  }
  return Out;
}

// Fixture giving every test a token holder with a live access token and a Drive client built on
// it. TearDown destroys the client before the base tear-down runs.
class GoogleDriveTest : public test::DriveFixture {
 protected:
  std::optional<TGoogleAuth> Auth;
  std::unique_ptr<TGoogleDrive> Drive;

  void SetUp() override {
    DriveFixture::SetUp();
    LiveAuth(Auth);
    Drive = std::make_unique<TGoogleDrive>(*Auth);
  }
  void TearDown() override {
    Drive.reset();
    DriveFixture::TearDown();
  }

  std::string DriveRoot() const { return Sim.DriveRootId(); }
  // A folder holding Count small files named f0000, f0001, ...
  std::string FolderWithFiles(const std::string& Name, int Count) {
    // Files are named with four zero-padded digits, so f0000 to f2499 compare in the same order as
    // they were created.
    const std::string Folder = Sim.AddDriveFolder(DriveRoot(), Name);
    char FileName[16];
    for (int I = 0; I < Count; ++I) {
      std::snprintf(FileName, sizeof FileName, "f%04d", I);
      Sim.AddDriveFile(Folder, FileName, "x");
    }
    return Folder;
  }
  std::vector<std::string> Names(const std::vector<TDriveFileInfo>& Files) {
    std::vector<std::string> Out;
    for (const auto& F : Files) Out.push_back(F.Name);
    return Out;
  }
  // Only requests to the Drive files path are kept, so token refreshes do not count.
  std::vector<cloudsim::TSimRequest> DriveRequests() {
    std::vector<cloudsim::TSimRequest> Out;
    for (auto& R : Sim.Requests())
      if (StartsText(R.Path, cloudsim::DriveFilesPath)) Out.push_back(R);
    return Out;
  }
  // A fault on the files path that lets Skip requests through and then answers one request with
  // the given status and body.
  TFault Canned(int Status, const std::string& Body, int Skip = 0) {
    TFault F;
    F.PathPrefix = cloudsim::DriveFilesPath;
    F.Status = Status;
    F.Body = Body;
    F.Skip = Skip;
    F.Times = 1;
    return F;
  }
};

// 2500 files in pages of 1000 take three requests. The file in the root and the trashed file are
// left out. Every 499th name is checked, plus the last one, to show that the pages keep the reply
// order.
TEST_F(GoogleDriveTest, ListsEveryPageInReplyOrderWithTheFieldsItNeeds) {
  const std::string Folder = FolderWithFiles("Yedekler", 2500);
  Sim.AddDriveFile(DriveRoot(), "elsewhere", "x");
  Sim.SetDriveTrashed(Sim.AddDriveFile(Folder, "trashed", "x"), true);
  Sim.ResetCounts();

  const auto Files = Drive->ListFiles(Folder);
  ASSERT_EQ(Files.size(), 2500u);
  for (size_t I = 0; I < Files.size(); I += 499) {
    char Expected[32];
    std::snprintf(Expected, sizeof Expected, "f%04d", static_cast<int>(I));
    EXPECT_EQ(Files[I].Name, Expected);
  }
  EXPECT_EQ(Files.back().Name, "f2499");
  const auto Requests = DriveRequests();
  ASSERT_EQ(Requests.size(), 3u);
  for (size_t I = 0; I < 3; ++I) {
    const std::string Target = Percent(Requests[I].Target);
    EXPECT_THAT(Target, ::testing::StartsWith(
                            "/drive/v3/files?pageSize=1000&fields=nextPageToken,files(id,name,size,md5Checksum,"
                            "mimeType,modifiedTime)&supportsAllDrives=true&includeItemsFromAllDrives=true&q='" +
                            Folder + "' in parents and trashed=false"));
    // Only the second and third requests carry the page token taken from the reply before them.
    EXPECT_EQ(Target.find("pageToken=") != std::string::npos, I > 0) << Target;
  }
}

// 120 folders plus "it's" and a repeat of folder 5 make 121 distinct IDs. At 50 per query that is
// three GETs: 50, 50 and 21. "both" is reported once per query that asked for one of its folders.
// The first query lists folders 0 and 1 together, and the third lists folder 119. The root folder
// was never asked for, so it is not listed. The folder "it's" holds nothing, which leaves 120 + 2
// = 122 entries.
TEST_F(GoogleDriveTest, ListFoldersAsksFiftyFoldersAQueryAndTellsEachEntrysFolders) {
  std::vector<std::string> Folders;
  for (int I = 0; I < 120; ++I) Folders.push_back(FolderWithFiles("K" + std::to_string(I), 1));
  const std::string Both = Sim.AddDriveFile(Folders[0], "both", "x");
  Sim.AddDriveParent(Both, Folders[1]);    // the same query
  Sim.AddDriveParent(Both, Folders[119]);  // the third query
  Sim.AddDriveParent(Both, DriveRoot());   // not asked
  // An apostrophe in an ID is escaped (unescaped, the query would be refused); a repeated ID is asked once.
  Folders.push_back("it's");
  Folders.push_back(Folders[5]);
  Sim.ResetCounts();
  const auto Files = Drive->ListFolders(Folders);
  EXPECT_EQ(Sim.RequestCount("GET", cloudsim::DriveFilesPath), 3);
  ASSERT_EQ(Files.size(), 122u);
  std::vector<std::vector<std::string>> Expected, Parents;
  for (int I = 0; I < 120; ++I) {
    Expected.push_back({Folders[I]});
    if (I == 49) Expected.push_back({Folders[0], Folders[1]});
  }
  Expected.push_back({Folders[119]});
  for (const auto& F : Files) Parents.push_back(F.Parents);
  EXPECT_EQ(Parents, Expected);
  // One folder asked alone is every entry's folder, whatever name the Drive gives it.
  for (const auto& F : Drive->ListFolders({"root"})) EXPECT_EQ(F.Parents, std::vector<std::string>{"root"});
  // A blank folder ID makes the whole call throw.
  EXPECT_THROW(Drive->ListFolders({Folders[0], " "}), EDriveError);
}

// An empty parent sends no q parameter at all. Every entry comes back, the folder itself and
// trashed files included.
TEST_F(GoogleDriveTest, WithoutAParentEverythingIsListedTrashedIncluded) {
  const std::string Folder = FolderWithFiles("A", 2);
  Sim.SetDriveTrashed(Sim.AddDriveFile(Folder, "gone", "x"), true);
  EXPECT_EQ(Names(Drive->ListFiles(Folder)), (std::vector<std::string>{"f0000", "f0001"}));
  EXPECT_EQ(Names(Drive->ListFiles("")), (std::vector<std::string>{"A", "f0000", "f0001", "gone"}));
  EXPECT_EQ(Sim.LastRequest(cloudsim::DriveFilesPath)->Target.find("q="), std::string::npos);
}

// A local directory serves as the Drive. A subfolder reports size 0 and no MD5. The file reports
// its six bytes, its MD5 and a generic binary type. Its modification time is turned into local
// time, here UTC+3.
TEST_F(GoogleDriveTest, EntriesCarrySizeMd5TypeAndLocalModifiedTime) {
  const std::string Tree = Root / "tree";
  test::WriteBytes(Tree + "/Yedekler/db.bak", "hello\n");
  std::filesystem::create_directories(Tree + "/Yedekler/Alt");
  // 2025-01-31T22:15:00.250Z
  const std::chrono::sys_time<std::chrono::nanoseconds> Modified{std::chrono::nanoseconds(1738361700250000000)};
  // The time is set from the instant, so the test does not depend on the local zone of the
  // machine.
  std::filesystem::last_write_time(Tree + "/Yedekler/db.bak",
                                   std::filesystem::file_time_type::clock::from_sys(Modified));
  Sim.SetDriveRoot(Tree, "kok");

  // In POSIX notation "<+03>-3" is a zone three hours ahead of UTC, so 22:15 UTC reads as 01:15
  // the next day.
  test::ScopedTimeZone Zone("<+03>-3");
  const auto Files = Drive->ListFiles(Sim.DriveFileId("Yedekler"));
  ASSERT_EQ(Files.size(), 2u);
  const TDriveFileInfo& Folder = Files[0];
  EXPECT_EQ(Folder.Name, "Alt");
  EXPECT_EQ(Folder.MimeType, DriveFolderMimeType);
  EXPECT_EQ(Folder.Size, 0);
  EXPECT_EQ(Folder.MD5, "");
  const TDriveFileInfo& File = Files[1];
  EXPECT_EQ(File.FileID, Sim.DriveFileId("Yedekler/db.bak"));
  EXPECT_EQ(File.Name, "db.bak");
  EXPECT_EQ(File.RelativePath, "");
  EXPECT_EQ(File.MimeType, "application/octet-stream");
  EXPECT_EQ(File.Size, 6);
  EXPECT_EQ(File.MD5, "b1946ac92492d2347c6235b4d2611184");
  EXPECT_EQ(FormatFixedDateTime(File.ModifiedTime), "2025-02-01 01:15:00");
  // The C++ library of the Windows build sets and reads file times in whole seconds.
  if (!test::RunningOnWindows()) {
    EXPECT_EQ(DecodeDateTime(File.ModifiedTime).Millisecond, 250);
  }
}

// The offset is applied before moving to local time (UTC+3). With +02:00, 22:15 is 20:15 UTC,
// which gives 23:15. With -0130 it is 23:45 UTC, which gives 02:45. A date alone is midnight UTC,
// which gives 03:00. Fractions of a second are dropped.
TEST_F(GoogleDriveTest, DriveTimesAreConvertedFromUtcWithFallbacks) {
  test::ScopedTimeZone Zone("<+03>-3");
  const std::pair<std::string, std::string> Cases[] = {
      {"2025-01-31T22:15:00.000Z", "2025-02-01 01:15:00"},
      {"  2025-01-31T22:15:00Z ", "2025-02-01 01:15:00"},
      {"2025-01-31T22:15:00.123456789Z", "2025-02-01 01:15:00"},
      {"2025-01-31T22:15:00+02:00", "2025-01-31 23:15:00"},
      {"2025-01-31T22:15:00-0130", "2025-02-01 02:45:00"},
      {"2025-01-31T22:15", "2025-02-01 01:15:00"},
      {"2025-01-31", "2025-01-31 03:00:00"},
      // Fallbacks: a broken fraction or zone is cut off, the rest read as UTC...
      {"2025-01-31T22:15:00.12x4Z", "2025-02-01 01:15:00"},
      // ...and a regional text is taken as local time.
      {"31.01.2025 22:15:00", "2025-01-31 22:15:00"},
  };
  for (const auto& [Text, Local] : Cases) EXPECT_EQ(FormatFixedDateTime(DriveTimeToLocal(Text)), Local) << Text;
  // Empty text, words, impossible months, days, hours or offsets, and the years 4050 and 0001 all
  // give 0.
  for (const std::string Bad : {"", "   ", "yesterday", "2025-13-01T00:00:00Z", "2025-02-30", "2025-01-31T25:00:00Z",
                                "2025-01-31T22:15:00+24:00", "T", "Z", "4050-01-31T22:15:00Z", "0001-01-01T00:00:00Z"})
    EXPECT_EQ(DriveTimeToLocal(Bad), 0) << Bad;
}

// Faults that can pass, such as a rate limit, a server error, the HTML 429 page or a cut
// connection, are asked five times in all before the listing fails. A 404, an unreadable page or
// an entry that is not an object fails at once. A failure anywhere throws and returns no entries
// at all.
TEST_F(GoogleDriveTest, AFailedPageFailsTheWholeListingAndPassingFailuresAreRepeated) {
  const std::string Folder = FolderWithFiles("A", 2500);
  KELVO_REQUIRE_FIXTURE(Html, "drive/gargle_drive_429_automated_queries.html");
  TFault HtmlPage = Canned(429, test::ReadBytes(Html), 1);
  HtmlPage.ContentType = "text/html; charset=UTF-8";
  TFault Cut;
  Cut.Kind = TFaultKind::CutMidBody;
  Cut.PathPrefix = cloudsim::DriveFilesPath;
  Cut.Skip = 1;
  TFault Hang;
  Hang.Kind = TFaultKind::NoAnswer;
  Hang.PathPrefix = cloudsim::DriveFilesPath;
  Hang.Skip = 1;
  struct TCase {
    const char* What;
    TFault Fault;
    int Skip;             // pages let through first
    int Times;            // -1: for good
    std::string Message;  // empty: the listing succeeds
    int Requests;         // page requests in all
  } Cases[] = {
      {"rate limit on page 2, for good", cloudsim::DriveRateLimitFault(), 1, -1,
       "Drive listesi alinamadi (403 userRateLimitExceeded)", 1 + 5},
      {"server error on page 3, for good", cloudsim::DriveServerErrorFault(), 2, -1,
       "Drive listesi alinamadi (500 backendError)", 2 + 5},
      {"HTML 429 page on page 2, for good", HtmlPage, 1, -1, "Drive listesi alinamadi (429)", 1 + 5},
      {"not found on page 2: not repeated", Canned(404, cloudsim::DriveErrorBody(404, "notFound", "File not found")), 1,
       -1, "Drive listesi alinamadi (404 notFound)", 2},
      {"garbage page 2: not repeated", Canned(200, "<html>"), 1, -1, "Drive listesi alinamadi: yanit okunamadi.", 2},
      {"an entry that is not an object", Canned(200, R"({"files":[{"id":"a"},7]})"), 0, -1, "Drive listesi okunamadi",
       1},
      {"connection cut on page 2, for good", Cut, 1, -1, "Drive listesi alinamadi: HTTP istegi basarisiz", 1 + 5},
      {"rate limit twice", cloudsim::DriveRateLimitFault(), 1, 2, "", 3 + 2},
      {"server error three times", cloudsim::DriveServerErrorFault(), 2, 3, "", 3 + 3},
      {"connection cut once", Cut, 1, 1, "", 3 + 1},
      {"no answer once (a time-out)", Hang, 1, 1, "", 3 + 1},
  };
  // Each case sets its own Skip and Times, clears earlier faults and counts from zero. "rate limit
  // twice" thus gives 3 pages plus 2 repeats, 5 GETs.
  for (TCase& C : Cases) {
    C.Fault.Skip = C.Skip;
    C.Fault.Times = C.Times;
    Sim.ClearFaults();
    Sim.AddFault(C.Fault);
    Sim.ResetCounts();
    std::string Message;
    size_t Count = 0;
    try {
      Count = Drive->ListFolder(Folder).size();
    } catch (const EDriveError& E) {
      Message = E.what();
    }
    if (C.Message.empty()) {
      EXPECT_EQ(Count, 2500u) << C.What;
      EXPECT_EQ(Message, "") << C.What;
    } else {
      EXPECT_THAT(Message, ::testing::StartsWith(C.Message)) << C.What;
      EXPECT_EQ(Count, 0u) << C.What;
    }
    EXPECT_EQ(Sim.RequestCount("GET", cloudsim::DriveFilesPath), C.Requests) << C.What;
  }
  // A lasting rate limit makes ListFiles return an empty list, never the pages that worked.
  // ListFolder with no parent throws.
  Sim.ClearFaults();
  Sim.AddFault(cloudsim::DriveRateLimitFault());
  EXPECT_TRUE(Drive->ListFiles(Folder).empty()) << "never a partial list";
  EXPECT_THROW(Drive->ListFolder(""), EDriveError) << "nothing is listed without a parent";
}

TEST_F(GoogleDriveTest, RetriesWaitWithJitterHonourRetryAfterAndEndOnACancel) {
  std::vector<int64_t> Waits;
  TRetryPolicy Policy;
  // The Wait hook records each delay instead of sleeping. Returning true lets the retry go ahead.
  Policy.Wait = [&](std::chrono::milliseconds Delay, const TCancelToken&) {
    Waits.push_back(Delay.count());
    return true;
  };
  Drive->SetRetryPolicy(Policy);
  const std::string Folder = FolderWithFiles("A", 3);
  TFault Busy = Canned(429, cloudsim::DriveErrorBody(429, "rateLimitExceeded", "Rate Limit Exceeded"));
  Busy.Headers = {{"Retry-After", "7"}};
  // A 429 with Retry-After 7 and a server error three times bring four waits. The first one, 7000
  // ms, is taken from the header.
  Sim.AddFault(Busy);
  Sim.AddFault(cloudsim::DriveServerErrorFault(3));
  EXPECT_EQ(Drive->ListFolder(Folder).size(), 3u);
  ASSERT_EQ(Waits.size(), 4u);
  EXPECT_EQ(Waits[0], 7000) << "Retry-After decides";
  // Full jitter: the n-th repeat waits at most 1 s * 2^(n-1).
  for (size_t I = 1; I < Waits.size(); ++I) EXPECT_LE(Waits[I], 1000 << I) << I;

  // A cancel during a wait ends the listing at once.
  auto Cancel = std::make_shared<TCancelToken>();
  Drive->SetCancelToken(Cancel);
  Policy.Wait = {};
  // With no hook, the retry really sleeps for up to 30 s. The cancel 200 ms in must end it, and
  // the listing throws EOperationCancelled well within two seconds.
  Policy.FirstDelay = std::chrono::seconds(30);
  Drive->SetRetryPolicy(Policy);
  Sim.AddFault(cloudsim::DriveServerErrorFault());
  std::thread Canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Cancel->Cancel();
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_THROW(Drive->ListFolder(Folder), EOperationCancelled);
  Canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
  // A Retry-After date in the past means no wait. Text that is neither a number nor a date gives
  // no value.
  EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT"), std::chrono::milliseconds(0)) << "a date in the past";
  EXPECT_EQ(ParseRetryAfter("soon"), std::nullopt);
}

// A fork shares the pause started by a rate limit. The first client gets a 429 with Retry-After 1
// s. The fork starts about 150 ms later and must still wait most of that second. The three GETs
// are the refused one, its repeat and the fork's listing.
TEST_F(GoogleDriveTest, ARateLimitOnOneTransferPausesItsForksToo) {
  Drive->SetRetryPolicy(TRetryPolicy{});  // waits for real
  const std::string Folder = FolderWithFiles("A", 2);
  TFault Busy = Canned(429, cloudsim::DriveErrorBody(429, "rateLimitExceeded", "Rate Limit Exceeded"));
  Busy.Headers = {{"Retry-After", "1"}};
  Busy.Times = 1;
  Sim.AddFault(Busy);
  const std::unique_ptr<TGoogleDrive> Other = Drive->Fork();
  std::thread First([&] { EXPECT_EQ(Drive->ListFolder(Folder).size(), 2u); });
  while (Sim.RequestCount("GET", cloudsim::DriveFilesPath) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The fork starts only after the first request has been seen, so the pause has already begun
  // when it asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Other->ListFolder(Folder).size(), 2u);
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(600))
      << "the other transfer waits out the pause the rate limit began";
  First.join();
  EXPECT_EQ(Sim.RequestCount("GET", cloudsim::DriveFilesPath), 3);
}

TEST_F(GoogleDriveTest, RepliesOfTheWrongShapeAreReadAsFarAsTheyGo) {
  struct TCase {
    std::string Body;
    std::vector<std::string> Ids;
  };
  // A body that is not an object, or whose files member is not an array, lists nothing, and so
  // does an error reply sent at 200. An empty entry object still counts as one entry with empty
  // fields. Members of the wrong type are read as empty or zero. A nextPageToken that is not a
  // string, or is empty, ends the listing after the first page.
  const TCase Cases[] = {
      {"[]", {}},
      {"\"files\"", {}},
      {"null", {}},
      {"{\"files\":", {}},
      {R"({"files":{"id":"a"}})", {}},
      {R"({"files":"a"})", {}},
      {R"({"error":{"code":401,"message":"Invalid Credentials"}})", {}},
      {R"({"files":[]})", {}},
      {R"({"files":[{}]})", {""}},
      {R"({"files":[{"id":5,"name":null,"size":"12x","mimeType":[],"md5Checksum":{},"modifiedTime":7}]})", {""}},
      {R"({"files":[{"id":"a"}],"nextPageToken":7})", {"a"}},
      {R"({"files":[{"id":"a"}],"nextPageToken":""})", {"a"}},
  };
  for (const auto& Case : Cases) {
    Sim.AddFault(Canned(200, Case.Body));
    std::vector<std::string> Ids;
    const auto Files = Drive->ListFiles("p");
    for (const auto& F : Files) {
      Ids.push_back(F.FileID);
      EXPECT_EQ(F.Size, 0);
      EXPECT_EQ(F.Name, "");
      EXPECT_EQ(F.ModifiedTime, 0);
    }
    EXPECT_EQ(Ids, Case.Ids) << Case.Body;
  }
  // Sizes: decimal text or a JSON number; anything else is 0.
  Sim.AddFault(Canned(200, R"({"files":[{"size":"1099511627776"},{"size":12},{"size":"-3"},{"size":1.5},)"
                           R"({"size":"99999999999999999999"},{"size":true}]})"));
  std::vector<int64_t> Sizes;
  for (const auto& F : Drive->ListFiles("p")) Sizes.push_back(F.Size);
  // 2^40 as text and 12 as a number are taken. A negative value, a fraction, a value beyond 64
  // bits and a boolean each become 0.
  EXPECT_EQ(Sizes, (std::vector<int64_t>{1099511627776, 12, 0, 0, 0, 0}));
}

// Every reply hands out the same token. Seeing it a second time ends the listing after two pages,
// with two entries.
TEST_F(GoogleDriveTest, APageTokenHandedOutTwiceEndsTheListing) {
  TFault Loop = Canned(200, R"({"nextPageToken":"again","files":[{"id":"a"}]})");
  Loop.Times = -1;
  Sim.AddFault(Loop);
  EXPECT_EQ(Drive->ListFiles("p").size(), 2u);
  EXPECT_EQ(Sim.RequestCount("GET", cloudsim::DriveFilesPath), 2);
}

// A single page of 50000 entries is read whole, with the last ID intact.
TEST_F(GoogleDriveTest, HugePagesAreReadWhole) {
  std::string Body = R"({"files":[)";
  for (int I = 0; I < 50000; ++I)
    Body += (I ? "," : "") + std::string(R"({"id":"id)") + std::to_string(I) + R"(","name":"n","size":"1"})";
  Body += "]}";
  Sim.AddFault(Canned(200, Body));
  const auto Files = Drive->ListFiles("p");
  ASSERT_EQ(Files.size(), 50000u);
  EXPECT_EQ(Files.back().FileID, "id49999");
}

// The name is put in the query with its apostrophe escaped as \'. A name holding both a backslash
// and an apostrophe is still found, and of two folders with the same name the first is taken.
// Files and trashed folders do not match.
TEST_F(GoogleDriveTest, FindSubFolderEscapesQuotesAndTakesTheFirstFolder) {
  const std::string Parent = Sim.AddDriveFolder(DriveRoot(), "P");
  const std::string Apostrophe = Sim.AddDriveFolder(Parent, "O'Brien");
  const std::string Backslash = Sim.AddDriveFolder(Parent, "a\\b'");
  const std::string First = Sim.AddDriveFolder(Parent, "Twice");
  Sim.AddDriveFolder(Parent, "Twice");
  Sim.AddDriveFile(Parent, "plain", "x");
  Sim.SetDriveTrashed(Sim.AddDriveFolder(Parent, "binned"), true);

  EXPECT_EQ(Drive->FindSubFolder(Parent, "O'Brien"), Apostrophe);
  EXPECT_THAT(Percent(Sim.LastRequest(cloudsim::DriveFilesPath)->Target),
              HasSubstr("?fields=files(id,name)&supportsAllDrives=true&includeItemsFromAllDrives=true&q='" + Parent +
                        "' in parents and name='O\\'Brien' and mimeType='application/vnd.google-apps.folder' and "
                        "trashed=false"));
  EXPECT_EQ(Drive->FindSubFolder(Parent, "a\\b'"), Backslash);
  EXPECT_EQ(Drive->FindSubFolder(Parent, "Twice"), First);
  EXPECT_EQ(Drive->FindSubFolder(Parent, "plain"), "") << "files are not folders";
  EXPECT_EQ(Drive->FindSubFolder(Parent, "binned"), "");
  EXPECT_EQ(Drive->FindSubFolder(Parent, "none"), "");
  // The parent ID is escaped as well, so its quote cannot close the string and add a second name
  // condition. No folder is found.
  EXPECT_EQ(Drive->FindSubFolder("x' or name='O\\'Brien", "O'Brien"), "") << "a parent ID cannot widen the query";

  // Entries that are not objects, or that have no id, give no folder.
  Sim.AddFault(Canned(200, R"({"files":[7]})"));
  EXPECT_EQ(Drive->FindSubFolder(Parent, "O'Brien"), "");
  Sim.AddFault(Canned(200, R"({"files":[{"name":"no id"}]})"));
  EXPECT_EQ(Drive->FindSubFolder(Parent, "O'Brien"), "");
}

// Both slash kinds split the path and empty segments are skipped, so "\A\\B\" walks to A and then
// B. A is found, B is not, and a POST creates it under A.
TEST_F(GoogleDriveTest, EnsureFolderPathWalksCreatesAndRemembersEachLevel) {
  const std::string A = Sim.AddDriveFolder(DriveRoot(), "A");
  Sim.ResetCounts();
  const std::string B = Drive->EnsureFolderPath(DriveRoot(), "\\A\\\\B\\");
  ASSERT_FALSE(B.empty());
  const auto Requests = DriveRequests();
  ASSERT_EQ(Requests.size(), 3u);
  EXPECT_THAT(Percent(Requests[0].Target), HasSubstr("'" + DriveRoot() + "' in parents and name='A'"));
  EXPECT_THAT(Percent(Requests[1].Target), HasSubstr("'" + A + "' in parents and name='B'"));
  EXPECT_EQ(Requests[2].Method, "POST");
  bool Found = false;
  for (const auto& E : Sim.DriveEntries())
    if (E.Id == B) Found = E.Name == "B" && E.ParentId == A && E.MimeType == DriveFolderMimeType;
  EXPECT_TRUE(Found);

  Sim.ResetCounts();
  // Every level is remembered, so "A/B" comes from the cache. A path that is empty or made only of
  // separators returns the root. None of these sends a request.
  EXPECT_EQ(Drive->EnsureFolderPath(DriveRoot(), "A/B"), B);
  EXPECT_EQ(Drive->EnsureFolderPath(DriveRoot(), ""), DriveRoot());
  EXPECT_EQ(Drive->EnsureFolderPath(DriveRoot(), "\\//\\"), DriveRoot());
  EXPECT_EQ(Sim.TotalRequests(), 0);
  // The cache is per root: the same path below another root is walked again.
  EXPECT_EQ(Drive->EnsureFolderPath(A, "B"), B);
  EXPECT_EQ(Sim.TotalRequests(), 1);
}

TEST_F(GoogleDriveTest, EnsureFolderPathStopsWhereALevelCannotBeFoundOrMade) {
  Sim.AddDriveFolder(DriveRoot(), "A");
  // A refused search creates nothing: a second folder of the same name would stand beside the first.
  Sim.AddFault(cloudsim::DriveRateLimitFault(5));
  // A search that keeps failing stops the walk without creating anything. Creating after a failed
  // search could make a second A beside the existing one.
  EXPECT_EQ(Drive->EnsureFolderPath(DriveRoot(), "A"), "");
  EXPECT_EQ(Sim.RequestCount("POST", cloudsim::DriveFilesPath), 0);
  Sim.AddFault(Canned(200, "<html>busy</html>"));
  EXPECT_EQ(Drive->EnsureFolderPath(DriveRoot(), "A"), "");
  EXPECT_EQ(Sim.RequestCount("POST", cloudsim::DriveFilesPath), 0);

  // A refused creation: the level above stays remembered.
  TFault Refuse = cloudsim::DriveRateLimitFault(5);
  // Only creation fails here. The next walk takes A from the cache and needs one GET to miss "New"
  // and one POST to create it.
  Refuse.Method = "POST";
  Sim.AddFault(Refuse);
  EXPECT_EQ(Drive->EnsureFolderPath(DriveRoot(), "A/New"), "");
  Sim.ResetCounts();
  const std::string New = Drive->EnsureFolderPath(DriveRoot(), "A/New");
  EXPECT_FALSE(New.empty());
  EXPECT_EQ(Sim.RequestCount("GET", cloudsim::DriveFilesPath), 1) << "A came from the cache";
  EXPECT_EQ(Sim.RequestCount("POST", cloudsim::DriveFilesPath), 1);

  // A transport failure of the creation reaches the caller.
  TFault Hang;
  Hang.Kind = TFaultKind::NoAnswer;
  Hang.PathPrefix = cloudsim::DriveFilesPath;
  Hang.Method = "POST";
  Hang.Times = 1;
  Sim.AddFault(Hang);
  // A creation with no answer throws EHttpError instead of returning an empty ID.
  EXPECT_THROW(Drive->EnsureFolderPath(DriveRoot(), "A/Other"), EHttpError);
}

TEST_F(GoogleDriveTest, CreateFolderSendsAsciiJsonAndReadsTheNewId) {
  const std::string Parent = Sim.AddDriveFolder(DriveRoot(), "P");
  const std::string Id = Drive->CreateFolder("Yedek \xC5\x9F/1 \"x\"", Parent);
  ASSERT_FALSE(Id.empty());
  const auto Request = Sim.LastRequest(cloudsim::DriveFilesPath);
  EXPECT_EQ(Request->Target, "/drive/v3/files?fields=id,name&supportsAllDrives=true");
  EXPECT_EQ(Request->Body,
            "{\"name\":\"Yedek \\u015F\\/1 \\\"x\\\"\",\"mimeType\":\"application\\/vnd.google-apps.folder\","
            "\"parents\":[\"" +
                Parent + "\"]}");
  EXPECT_EQ(Drive->FindSubFolder(Parent, "Yedek \xC5\x9F/1 \"x\""), Id);

  // With no parent ID the body has no parents member, and the folder appears in the Drive root.
  const std::string Top = Drive->CreateFolder("Top", "");
  EXPECT_EQ(Sim.LastRequest(cloudsim::DriveFilesPath)->Body.find("parents"), std::string::npos);
  EXPECT_EQ(Drive->FindSubFolder(DriveRoot(), "Top"), Top);

  // An unknown parent, an error member inside a 200 reply and replies without a string id all give
  // an empty ID.
  EXPECT_EQ(Drive->CreateFolder("X", "no-such-parent"), "") << "404";
  TFault Error;
  Error.PathPrefix = cloudsim::DriveFilesPath;
  Error.Method = "POST";
  Error.Status = 200;
  Error.Body = cloudsim::DriveErrorBody(403, "insufficientPermissions", "Insufficient Permission");
  Error.Times = 1;
  Sim.AddFault(Error);
  EXPECT_EQ(Drive->CreateFolder("X", Parent), "") << "an error member in a 200 reply";
  for (const std::string Body : {"[]", "not json", R"({"id":5})", "{}"}) {
    Error.Body = Body;
    Sim.AddFault(Error);
    EXPECT_EQ(Drive->CreateFolder("X", Parent), "") << Body;
  }
}

// Fixture with a 3 MiB file on the simulated Drive and an older file at the destination. It has
// helpers to find leftover part files and to build faults that act only on this file's media path.
class DriveDownloadTest : public GoogleDriveTest {
 protected:
  std::string Dest;
  std::string Content;
  std::string FileId;

  void SetUp() override {
    GoogleDriveTest::SetUp();
    Dest = Root / "downloads/db.bak";
    test::WriteBytes(Dest, "old content");
    Content.resize(3 << 20);
    uint32_t X = 12345;
    // Fills the content from a fixed seed, so every run serves the same bytes.
    for (auto& C : Content) C = static_cast<char>((X = X * 1103515245 + 12345) >> 24);
    test::WriteBytes(Root / "tree/db.bak", Content);
    Sim.SetDriveRoot(Root / "tree");
    FileId = Sim.DriveFileId("db.bak");
  }
  // True while any part file remains anywhere under the test root.
  bool PartLeft() const { return !test::PartFilesBelow(Root.path()).empty(); }
  std::string Media() const { return std::string(cloudsim::DriveFilesPath) + "/" + FileId; }
  int64_t Size() const { return static_cast<int64_t>(Content.size()); }
  // The file as the Drive lists it, with its size and MD5.
  TDriveFileInfo Listed() {
    for (const TDriveFileInfo& F : Drive->ListFolder(DriveRoot()))
      if (F.FileID == FileId) return F;
    ADD_FAILURE() << "not listed";
    return {};
  }
  // One case of a table: the old file back in place, these faults only, the counts from zero.
  void StartCase(const std::vector<TFault>& Faults) {
    test::WriteBytes(Dest, "old content");
    Sim.ClearFaults();
    for (const TFault& F : Faults) Sim.AddFault(F);
    Sim.ResetCounts();
  }
  // CutAfter −1 leaves the byte at which the fault acts to the fault itself.
  TFault OnMedia(TFaultKind Kind, int Times = 1, int64_t CutAfter = -1) const {
    TFault F;
    F.Kind = Kind;
    F.PathPrefix = Media();
    F.Method = "GET";
    F.Times = Times;
    F.CutAfter = CutAfter;
    return F;
  }
};

TEST_F(DriveDownloadTest, ProgressArrivesWhileBytesComeAndTheOldFileStaysUntilTheEnd) {
  TFault Slow;
  Slow.Kind = TFaultKind::Throttle;
  Slow.PathPrefix = cloudsim::DriveFilesPath;
  // At 3 MiB a second, the 3 MiB file takes about one second, long enough for several progress
  // calls.
  Slow.BytesPerSecond = 3 << 20;
  Sim.AddFault(Slow);
  std::vector<std::pair<int64_t, int64_t>> Calls;
  bool OldKept = true;
  // During every progress call the destination still holds the old content and a part file exists.
  ASSERT_TRUE(Drive->DownloadFile(FileId, Dest, [&](int64_t Done, int64_t Total) {
    Calls.emplace_back(Done, Total);
    OldKept = OldKept && test::ReadBytes(Dest) == "old content" && PartLeft();
  }));
  EXPECT_TRUE(test::ReadBytes(Dest) == Content);
  EXPECT_FALSE(PartLeft());
  const int64_t Size = static_cast<int64_t>(Content.size());
  // The calls before the last report a total equal to the size, and a done count that grows and
  // stays below the size. The last call is (size, size).
  ASSERT_GE(Calls.size(), 4u) << "a few calls a second during a one-second transfer, then the final one";
  EXPECT_EQ(Calls.back(), std::make_pair(Size, Size));
  for (size_t I = 0; I + 1 < Calls.size(); ++I) {
    EXPECT_EQ(Calls[I].second, Size);
    EXPECT_LT(Calls[I].first, Size);
    if (I > 0) {
      EXPECT_GT(Calls[I].first, Calls[I - 1].first);
    }
  }
  EXPECT_TRUE(OldKept) << "the destination is replaced only when the content is complete";
  // The request is the plain media download.
  EXPECT_EQ(Sim.LastRequest(std::string(cloudsim::DriveFilesPath) + "/" + FileId)->Target,
            "/drive/v3/files/" + FileId + "?alt=media&supportsAllDrives=true");
}

TEST_F(DriveDownloadTest, FailuresLeaveTheOldFileAndNoPartFile) {
  // Each failure returns false, keeps the old destination and leaves no part file. The faults are
  // then cleared for the next case.
  auto Expect = [this](const char* What, const std::string& Id, const TUploadProgress& Progress = {}) {
    EXPECT_FALSE(Drive->DownloadFile(Id, Dest, Progress)) << What;
    EXPECT_EQ(test::ReadBytes(Dest), "old content") << What;
    EXPECT_FALSE(PartLeft()) << What;
    Sim.ClearFaults();
  };
  Expect("unknown file", "1nope");
  Expect("folder", DriveRoot());
  for (const TFaultKind Kind : {TFaultKind::CutMidBody, TFaultKind::ShortBody}) {
    TFault Cut;
    Cut.Kind = Kind;
    Cut.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/";
    // The cut falls after 1 MiB, and with no Times set the fault acts on every repeat.
    Cut.CutAfter = 1 << 20;
    Sim.AddFault(Cut);
    Expect(Kind == TFaultKind::ShortBody ? "body shorter than announced, every time" : "connection cut every time",
           FileId);
  }
  Sim.AddFault(cloudsim::DriveRateLimitFault());
  Expect("rate limit for good", FileId);
  Sim.AddFault(cloudsim::DriveServerErrorFault());
  Expect("server error for good", FileId);
  // A 206 reply to a request for the whole file is not the file, so it is refused.
  Sim.AddFault(Canned(206, "partial"));
  Expect("a part that is not the file", FileId);
  Expect("progress handler raising", FileId, [](int64_t, int64_t) { throw std::runtime_error("iptal"); });
  // With the access tokens revoked and the refresh token gone, no request can be authorised.
  Sim.RevokeAccessTokens();
  Sim.RemoveRefreshToken(test::TestRefreshToken);
  Expect("refused token that cannot be renewed", FileId);
}

// A body that never ends is stopped once it passes the size the listing gave. It fails with a
// clear message before filling a file system limited to four times the file's size, and it is not
// repeated.
TEST_F(DriveDownloadTest, MoreBytesThanTheFileHoldsAreStoppedBeforeTheDiskFills) {
  if (!test::ScopedFileSizeLimit::Applies()) GTEST_SKIP() << test::ScopedFileSizeLimit::WhyNot();
  const TDriveFileInfo File = Listed();
  // A body without end, every time: only the stop at the file's size ends it.
  Sim.AddFault(OnMedia(TFaultKind::EndlessBody, -1));
  Sim.ResetCounts();
  {
    // A small file system: without the stop the file would grow until a write fails there.
    test::ScopedFileSizeLimit Disk(4 * Size());
    // Reaching the ADD_FAILURE would mean the endless body was written to the destination without
    // being stopped.
    try {
      Drive->DownloadTo(File, Dest, {});
      ADD_FAILURE() << "an endless body was taken";
    } catch (const EDriveError& E) {
      EXPECT_THAT(E.what(), HasSubstr("Drive dosyanin boyutundan fazla veri gonderdi"));
    }
  }
  EXPECT_EQ(Sim.RequestCount("GET", Media()), 1) << "not repeated";
  EXPECT_EQ(test::ReadBytes(Dest), "old content");
  EXPECT_FALSE(PartLeft());

  // A listing or a file's metadata without end stops at the cap of replies held in memory.
  Sim.ClearFaults();
  // Two endless replies on the files path: one for the listing and one for the metadata that
  // DownloadFile asks for first.
  TFault Endless = OnMedia(TFaultKind::EndlessBody, 2);
  Endless.PathPrefix = cloudsim::DriveFilesPath;
  Sim.AddFault(Endless);
  try {
    Drive->ListFolder(DriveRoot());
    ADD_FAILURE() << "an endless listing was read";
  } catch (const EDriveError& E) {
    EXPECT_THAT(E.what(), HasSubstr("Drive listesi alinamadi: Sunucunun yaniti cok buyuk"));
  }
  EXPECT_FALSE(Drive->DownloadFile(FileId, Dest, {}));
  // The two GETs on the media path are the one refused download above and this metadata request.
  // No content request follows.
  EXPECT_EQ(Sim.RequestCount("GET", Media()), 2) << "the metadata only, no download";
}

// A resume asks for the bytes from the end of the part file. A 416 when every byte is already
// there means the file is whole: 2 requests and Size bytes served. A 416 after a cut at a third
// means the part cannot be continued, so the file starts over: Size/3 + Size bytes in 3 requests.
TEST_F(DriveDownloadTest, EveryByteBeforeABreakIsKeptAndA416ShortOfTheEndStartsOver) {
  const TDriveFileInfo File = Listed();
  TFault Refused = cloudsim::DriveStatusFault(416, 1);
  Refused.PathPrefix = Media();
  struct TCase {
    const char* What;
    std::vector<TFault> Faults;
    int64_t Served;  // body bytes the Drive sent in all
    int Requests;
  };
  const TCase Cases[] = {
      {"every byte, then a break: the resume from the end gets 416 and the file is whole",
       {OnMedia(TFaultKind::BreakAfterBody)},
       Size(),
       2},
      {"a cut, then 416 for the rest: the file starts over",
       {OnMedia(TFaultKind::CutMidBody, 1, Size() / 3), Refused},
       Size() / 3 + Size(),
       3},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    StartCase(C.Faults);
    try {
      Drive->DownloadTo(File, Dest, {});
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
    }
    EXPECT_TRUE(test::ReadBytes(Dest) == Content);
    EXPECT_EQ(Sim.MediaBytesServed(), C.Served);
    EXPECT_EQ(Sim.RequestCount("GET", Media()), C.Requests);
    EXPECT_FALSE(PartLeft());
  }
}

TEST_F(DriveDownloadTest, APartWithoutItsRangeAndAFileWithoutMd5AreNotTaken) {
  const TDriveFileInfo File = Listed();
  const auto Refused = [&](const TDriveFileInfo& What, const char* Why) {
    try {
      Drive->DownloadTo(What, Dest, {});
      ADD_FAILURE() << "taken: " << Why;
    } catch (const EDriveError& E) {
      EXPECT_THAT(E.what(), HasSubstr(Why));
    }
    EXPECT_EQ(test::ReadBytes(Dest), "old content");
    EXPECT_FALSE(PartLeft());
  };
  // The resume after a cut gets the right bytes, but nothing says where they belong.
  Sim.AddFault(OnMedia(TFaultKind::CutMidBody, 1, Size() / 2));
  // After the cut, the resume replies never carry Content-Range. Bytes whose place in the file is
  // unknown are refused.
  Sim.AddFault(OnMedia(TFaultKind::NoContentRange, -1));
  Refused(File, "Sunucu istenen araligi gondermedi: Content-Range yok");
  Sim.ClearFaults();

  // Without an MD5 in hand the Drive is asked for it first...
  TDriveFileInfo NoMd5 = File;
  // Without an MD5 the metadata is fetched first to get one, which makes two GETs on the media
  // path.
  NoMd5.MD5.clear();
  Sim.ResetCounts();
  Drive->DownloadTo(NoMd5, Dest, {});
  EXPECT_TRUE(test::ReadBytes(Dest) == Content);
  EXPECT_EQ(Sim.RequestCount("GET", Media()), 2) << "metadata, then the content";
  // ...and when it has none, nothing is downloaded.
  test::WriteBytes(Dest, "old content");
  // Metadata that has a size and a type but no MD5 stops the download after that single request.
  TFault Bare = Canned(200, "{\"id\": \"" + FileId + "\", \"name\": \"db.bak\", \"size\": \"" + std::to_string(Size()) +
                                "\", \"mimeType\": \"application/octet-stream\"}");
  Bare.PathPrefix = Media();
  Bare.Times = 1;
  Sim.AddFault(Bare);
  Sim.ResetCounts();
  Refused(NoMd5, "Drive bu dosyanin MD5 ozetini vermedi");
  EXPECT_EQ(Sim.RequestCount("GET", Media()), 1) << "the metadata only";

  // A Google document has no content of its own to check: refused without a request.
  TDriveFileInfo Document;
  // A Google document type is refused before any request is sent, by its MIME type alone.
  Document.FileID = FileId;
  Document.Name = "Rapor";
  Document.MimeType = "application/vnd.google-apps.document";
  Sim.ResetCounts();
  Refused(Document, "Google dokumani ya da klasoru dosya olarak indirilemez: Rapor");
  EXPECT_EQ(Sim.TotalRequests(), 0);
}

TEST_F(DriveDownloadTest, ADownloadHandedToAnotherHostGoesThereWithoutTheToken) {
  const TDriveFileInfo File = Listed();
  cloudsim::TCloudSim ContentHost;
  ContentHost.SetDriveRoot(Root / "tree");
  ContentHost.Start();
  TFault Move = cloudsim::RedirectFault(302, ContentHost.BaseUrl(), Media(), "GET");
  Move.Times = 1;
  Sim.AddFault(Move);
  // The other host refuses a request without a token; the Drive client renews its token at home and
  // asks again there.
  Drive->DownloadTo(File, Dest, {});
  // The other host saw exactly one request. It matched the media target, and no header on it was
  // Authorization.
  EXPECT_TRUE(test::ReadBytes(Dest) == Content);
  const std::vector<cloudsim::TSimRequest> There = ContentHost.Requests();
  ASSERT_EQ(There.size(), 1u);
  EXPECT_EQ(There[0].Target, "/drive/v3/files/" + FileId + "?alt=media&supportsAllDrives=true");
  for (const auto& [Name, Value] : There[0].Headers) EXPECT_FALSE(SameText(Name, "Authorization")) << Value;
}

// A revoked access token brings one refresh and a single repeat of the listing. When the renewal
// is refused as well, EGoogleLinkError is thrown, and every later call fails at once without
// sending a request.
TEST_F(GoogleDriveTest, ARefusedTokenIsRenewedOnceAndARefusedRenewalEndsEverything) {
  const std::string Folder = FolderWithFiles("A", 2);
  Sim.RevokeAccessTokens();
  Sim.ResetCounts();
  EXPECT_EQ(Drive->ListFolder(Folder).size(), 2u);
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_EQ(Sim.RequestCount("GET", cloudsim::DriveFilesPath), 2) << "refused, then repeated once";

  Sim.RevokeAccessTokens();
  Sim.RemoveRefreshToken(test::TestRefreshToken);
  Sim.ResetCounts();
  EXPECT_THROW(
      {
        try {
          Drive->ListFolder(Folder);
        } catch (const EGoogleLinkError& E) {
          EXPECT_THAT(E.what(), HasSubstr("yeniden yapilmali"));
          throw;
        }
      },
      EGoogleLinkError);
  EXPECT_THROW(Drive->FindSubFolder(Folder, "x"), EGoogleLinkError) << "nothing else is tried";
  // The two requests are the refused listing and the refused renewal. FindSubFolder added none.
  EXPECT_EQ(Sim.TotalRequests(), 2) << "one refused listing, one refused renewal";
}

TEST_F(DriveDownloadTest, CreatesTheFolderTakesEmptyFilesAndEncodesTheId) {
  const std::string Empty = Sim.AddDriveFile(DriveRoot(), "empty.json", "");
  const std::string Deep = Root / "new/deeper/empty.json";
  std::vector<std::pair<int64_t, int64_t>> Calls;
  // A missing folder chain is created. An empty file reports progress once, as (0, 0).
  ASSERT_TRUE(Drive->DownloadFile(Empty, Deep, [&](int64_t Done, int64_t Total) { Calls.emplace_back(Done, Total); }));
  EXPECT_EQ(test::ReadBytes(Deep), "");
  EXPECT_EQ(Calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_TRUE(Drive->DownloadFile(FileId, Root / "plain.bak", {})) << "without a progress handler";

  // The ID is percent-encoded into a single path segment, so "../", "?", "=" and "#" cannot change
  // the target. Only the metadata request is sent, it fails, and the destination is untouched.
  EXPECT_FALSE(Drive->DownloadFile("../" + FileId + "?alt=json#", Dest, {}));
  EXPECT_EQ(Sim.Requests().back().Target,
            "/drive/v3/files/..%2F" + FileId +
                "%3Falt%3Djson%23?fields=id,name,size,md5Checksum,mimeType&supportsAllDrives=true");
  EXPECT_EQ(test::ReadBytes(Dest), "old content");

  // A destination that is a folder cannot be replaced.
  std::filesystem::create_directories(Root / "folder.bak");
  // A destination that is a directory makes the download return false and leaves no part file.
  EXPECT_FALSE(Drive->DownloadFile(FileId, Root / "folder.bak", {}));
  EXPECT_FALSE(PartLeft());
}

// The client asks its holder for a token before every request. An expired one is renewed once, and
// the second listing reuses it. ListFiles("") returns folder A and its file, two entries.
TEST_F(GoogleDriveTest, EveryRequestAsksTheHolderForAValidToken) {
  TGoogleAuth Expired(test::TestClientId, test::TestClientSecret, 0, false);
  Expired.SetTokenData({"ya29.long-gone", test::TestRefreshToken, Now() - 1});
  TGoogleDrive Client(Expired);
  FolderWithFiles("A", 1);
  EXPECT_EQ(Client.ListFiles("").size(), 2u);
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_EQ(Client.ListFiles("").size(), 2u);
  EXPECT_EQ(Refreshes(), 1) << "the renewed token is kept";

  // Without a token the header goes out empty and the Drive refuses.
  TGoogleAuth None("x", "y", 0, false);
  // With no token, or no holder at all, the Authorization header is "Bearer" and nothing more. The
  // Drive refuses, so the listing is empty and the folder is not found.
  TGoogleDrive Anonymous(None);
  EXPECT_TRUE(Anonymous.ListFiles("").empty());
  TGoogleDrive NoHolder(nullptr);
  EXPECT_EQ(NoHolder.FindSubFolder(DriveRoot(), "A"), "");
  std::string Header;
  const cloudsim::TSimRequest Last = Sim.Requests().back();
  for (const auto& [Name, Value] : Last.Headers)
    if (SameText(Name, "Authorization")) Header = Value;
  EXPECT_EQ(Trim(Header), "Bearer");
}

// Large files come as several ranges at once: a small cutoff here makes a 400 KiB file come as four
// ranges of 100 KiB.
class RangedDownloadTest : public DriveDownloadTest {
 protected:
  // With a 64 KiB cutoff, the 400 KiB file is split across four streams of 100 KiB each. The short
  // retry delays keep the repeats fast.
  static constexpr int Streams = 4;
  void SetUp() override {
    DriveDownloadTest::SetUp();
    Content.resize(400 << 10);
    test::WriteBytes(Root / "tree/db.bak", Content);
    Drive->SetRangedDownloads(Streams, 64 << 10, 0);  // every range from the start
    TRetryPolicy Quick;
    Quick.FirstDelay = 10ms;
    Quick.MaxDelay = 20ms;
    Drive->SetRetryPolicy(Quick);
  }
  // The download, timed; the error text, empty when it succeeded.
  std::string Fetch(const TDriveFileInfo& File, double* Seconds = nullptr) {
    // Returns the exception text, or "?" when the text is empty, so that an empty string always
    // means success.
    const auto Start = std::chrono::steady_clock::now();
    std::string Error;
    try {
      Drive->DownloadTo(File, Dest, {});
    } catch (const std::exception& E) {
      Error = E.what();
      if (Error.empty()) Error = "?";
    }
    if (Seconds) *Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    return Error;
  }
};

TEST_F(RangedDownloadTest, EachRangeResumesAloneAndAnyFaultFailsTheWholeFileCleanly) {
  const TDriveFileInfo File = Listed();
  // Part is 100 KiB, the size of one range.
  const int64_t Part = Size() / Streams;
  TFault WrongRange = Canned(206, "0123456789");
  WrongRange.PathPrefix = Media();
  WrongRange.ContentType = "application/octet-stream";
  WrongRange.Headers = {{"Content-Range", "bytes 5-14/" + std::to_string(Size())}};
  struct TCase {
    const char* What;
    std::vector<TFault> Faults;
    const char* Error;  // empty: the file arrives whole
    int64_t MinServed, MaxServed;
    int MinRequests, MaxRequests;
  };
  // A cut or a short body in one range asks again for the rest of that range only, so 4 + 1 or 4 +
  // 2 requests. Corrupt bytes are caught by the MD5 check. A server that ignores ranges, or sends
  // the wrong part, makes the client fall back to one connection. A 404, or replies cut before
  // their first byte on every try, fail the whole file.
  const TCase Cases[] = {
      {"no fault: one request per range", {}, "", Size(), Size(), Streams, Streams},
      {"a cut in one range: only its rest is asked again",
       {OnMedia(TFaultKind::CutMidBody, 1, Part / 2)}, "", Size(), Size(), Streams + 1, Streams + 1},
      {"a short body in one range, twice", {OnMedia(TFaultKind::ShortBody, 2, Part / 3)}, "", Size(), Size(),
       Streams + 2, Streams + 2},
      {"wrong bytes in one range fail the MD5", {OnMedia(TFaultKind::CorruptBody, 1, 100)},
       "MD5 ozeti Drive'dakiyle uyusmuyor", Size(), Size(), Streams, Streams},
      {"a server that ignores ranges: the file comes again over one connection",
       {OnMedia(TFaultKind::IgnoreRange, Streams)}, "", Size(), Size() * (Streams + 1), 2, Streams + 1},
      {"a part from elsewhere: over one connection", {WrongRange}, "", Size(), Size() * 2, 2, Streams + 1},
      {"a range refused for good", {cloudsim::DriveStatusFault(404, 1)}, "Drive dosyasi indirilemedi (404", 0,
       Size(), 1, Streams},
      {"every reply cut before its first byte", {OnMedia(TFaultKind::CutMidBody, -1, 0)}, "Drive dosyasi indirilemedi", 0,
       Size(), 5, Streams * 5},
  };
  // After each case, a failure keeps the old destination and a success holds the whole content.
  // Either way no part file remains, and the bytes served and the request counts stay within the
  // case's range.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    StartCase(C.Faults);
    const std::string Error = Fetch(File);
    if (*C.Error) {
      EXPECT_THAT(Error, HasSubstr(C.Error));
      EXPECT_TRUE(test::ReadBytes(Dest) == "old content");
    } else {
      EXPECT_EQ(Error, "");
      EXPECT_TRUE(test::ReadBytes(Dest) == Content);
    }
    EXPECT_FALSE(PartLeft());
    EXPECT_GE(Sim.MediaBytesServed(), C.MinServed);
    EXPECT_LE(Sim.MediaBytesServed(), C.MaxServed);
    EXPECT_GE(Sim.RequestCount("GET", Media()), C.MinRequests);
    EXPECT_LE(Sim.RequestCount("GET", Media()), C.MaxRequests);
  }
}

TEST_F(RangedDownloadTest, AFailureOrACancelStopsEveryRangeAtOnceAndAFullDiskFailsBeforeAnyRequest) {
  const TDriveFileInfo File = Listed();
  // Each range takes a second at this rate: stopping early shows in the time and the bytes served.
  Sim.SetConnectionRate(100 << 10);
  // At 100 KiB a second each range takes a second. A 404 on one range must stop the others within
  // 0.6 s, before half the file has been served.
  Sim.AddFault(cloudsim::DriveStatusFault(404, 1));
  double Seconds = 0;
  EXPECT_THAT(Fetch(File, &Seconds), HasSubstr("(404"));
  EXPECT_LT(Seconds, 0.6) << "the other ranges stopped";
  EXPECT_LT(Sim.MediaBytesServed(), Size() / 2);
  EXPECT_FALSE(PartLeft());

  auto Cancel = std::make_shared<TCancelToken>();
  // A cancel after 300 ms stops all ranges, throws EOperationCancelled within 700 ms and keeps the
  // old file.
  Drive->SetCancelToken(Cancel);
  std::thread Canceller([&] {
    std::this_thread::sleep_for(300ms);
    Cancel->Cancel();
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_THROW(Drive->DownloadTo(File, Dest, {}), EOperationCancelled);
  Canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 700ms);
  EXPECT_TRUE(test::ReadBytes(Dest) == "old content");
  EXPECT_FALSE(PartLeft());

  if (!test::ScopedFileSizeLimit::Applies()) GTEST_SKIP() << test::ScopedFileSizeLimit::WhyNot();
  Drive->SetCancelToken(nullptr);
  Sim.ResetCounts();
  {
    // With room for only half the file, the space is claimed before any range is asked for, so
    // EFileError comes with zero media requests.
    test::ScopedFileSizeLimit Disk(Size() / 2);
    EXPECT_THROW(Drive->DownloadTo(File, Dest, {}), EFileError);
  }
  EXPECT_EQ(Sim.RequestCount("GET", Media()), 0) << "the space is taken before anything is asked for";
  EXPECT_TRUE(test::ReadBytes(Dest) == "old content");
  EXPECT_FALSE(PartLeft());
}

}  // namespace
}  // namespace kelvo
