// cloudsim's own logic: what the services answer, token checks, counting, faults, seeding, the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "SimAndClient.h"
#include "cloudsim/CloudSim.h"
#include "core/HttpClient.h"
#include "support/ChildProcess.h"
#include "support/Fixtures.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using cloudsim::TCloudSim;
using cloudsim::TFault;
using cloudsim::TFaultKind;
using Json = nlohmann::ordered_json;

// The two sign-in paths the simulator answers on: the bare service path and the same path under
// the host name. The first test runs both, and SignIn() defaults to the second.
constexpr char RealSignIn[] = "/v1/accounts:signInWithPassword";
constexpr char EmulatorSignIn[] = "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword";

// Each test gets a started simulator with two users and a small tree, plus the client Http from
// the base class. ClockNow, moved forward in the token test, ages issued tokens without waiting.
class CloudSimTest : public test::SimAndClientTest {
 protected:
  CloudSimTest() : SimAndClientTest(1500) {}

  // The same 100,000 bytes twice on the Drive: as a file on disk and held in memory; their ids.
  std::array<std::string, 2> TwoDriveFiles(const test::TempDir& Dir, std::string& Content) {
    Content.assign(100000, '\0');
    for (size_t I = 0; I < Content.size(); ++I) Content[I] = static_cast<char>(I * 7 % 251);
    test::WriteBytes(Dir / "drive/big.bin", Content);
    // The root is set before asking for big.bin's id, because that id names the file written under
    // this root.
    Sim.SetDriveRoot(Dir / "drive");
    // The first id is served from the file on disk and the second from bytes held in memory. Tests
    // loop over both, so each serving path must deliver the same content.
    return {Sim.DriveFileId("big.bin"), Sim.AddDriveFile(Sim.DriveRootId(), "m.bin", Content)};
  }

  void SetUp() override {
    // The stored address has mixed case while requests use other cases, so sign-in must match
    // without regard to case. The second user, with the last field true, is the one that gives
    // USER_DISABLED.
    Sim.AddUser({"User@Kelvo.test", "pw", "Kullanici", "", false});
    Sim.AddUser({"off@kelvo.test", "pw", "", "", true});
    // "list" is a JSON array, so reads address its elements by index: /list/1 is 20 and /list/2 is
    // 30.
    Sim.SetDatabase({{"Lisanslar", {{"acme", {{"Sifre", "x"}, {"Email", "a@acme.test"}}}}}, {"list", {10, 20, 30}}});
    // Start() comes after users and tree are seeded. The tests then change state on the running
    // simulator.
    Sim.Start();
  }
  // The default query carries key "k", which passes while no key has been set. Without any query
  // the simulator answers 403, as the error test shows.
  THttpResponse SignIn(const std::string& Body, const std::string& Path = EmulatorSignIn,
                       const std::string& Query = "?key=k") {
    return Http.Post(Sim.BaseUrl() + Path + Query, Body, {{"Content-Type", "application/json"}});
  }
  // Signs the seeded user in with an all-lowercase address. A failed sign-in shows up here as a
  // JSON error when idToken is read, not as a failed status check.
  std::string Token() {
    const auto R = SignIn(R"({"email":"user@kelvo.test","password":"pw","returnSecureToken":true})");
    return Json::parse(R.Body)["idToken"];
  }
  // An empty Token still sends "auth=" with nothing after it, which is how the tests reach the 401
  // reply.
  THttpResponse Read(const std::string& Node, const std::string& Token) {
    return Http.Get(Sim.BaseUrl() + Node + ".json?auth=" + Token);
  }
};

TEST_F(CloudSimTest, SignInAnswersLikeTheIdentityService) {
  // Both paths must give the same reply, members and order alike.
  for (const char* Path : {RealSignIn, EmulatorSignIn}) {
    const auto R = SignIn(R"({"email":"USER@kelvo.test","password":"pw","returnSecureToken":true})", Path);
    ASSERT_EQ(R.Status, 200) << R.Body;
    const Json Reply = Json::parse(R.Body);
    std::vector<std::string> Names;
    // ordered_json keeps members in the order they were parsed, so this pins the reply's member
    // order, not just which members it has.
    for (auto It = Reply.begin(); It != Reply.end(); ++It) Names.push_back(It.key());
    EXPECT_EQ(Names, (std::vector<std::string>{"kind", "localId", "email", "displayName", "idToken", "registered",
                                               "refreshToken", "expiresIn"}));
    EXPECT_EQ(Reply["kind"], "identitytoolkit#VerifyPasswordResponse");
    EXPECT_EQ(Reply["email"], "User@Kelvo.test");
    EXPECT_EQ(Reply["expiresIn"], "3600");
    EXPECT_EQ(Reply["registered"], true);
    const std::string Token = Reply["idToken"];
    EXPECT_EQ(std::count(Token.begin(), Token.end(), '.'), 2);  // a JWT: header.payload.signature
  }
}

TEST_F(CloudSimTest, SignInErrorsUseTheServiceEnvelope) {
  // A missing email and an address without '@' both count as INVALID_EMAIL. A missing password is
  // reported on its own.
  const std::pair<std::string, std::string> Cases[] = {
      {R"({"email":"user@kelvo.test","password":"bad"})", "INVALID_PASSWORD"},
      {R"({"email":"nobody@kelvo.test","password":"pw"})", "EMAIL_NOT_FOUND"},
      {R"({"email":"user","password":"pw"})", "INVALID_EMAIL"},
      {R"({"password":"pw"})", "INVALID_EMAIL"},
      {R"({"email":"user@kelvo.test"})", "MISSING_PASSWORD"},
      {R"({"email":"off@kelvo.test","password":"pw"})", "USER_DISABLED"},
  };
  for (const auto& [Body, Message] : Cases) {
    const auto R = SignIn(Body);
    EXPECT_EQ(R.Status, 400);
    const Json Reply = Json::parse(R.Body);
    EXPECT_EQ(Reply["error"]["code"], 400);
    EXPECT_EQ(Reply["error"]["message"], Message);
    // The same message must appear at error.message and in the first entry of error.errors.
    EXPECT_EQ(Reply["error"]["errors"][0]["message"], Message);
  }
  EXPECT_EQ(SignIn("{not json").Status, 400);
  // With no query at all the reply is 403. Once SetApiKey is called, a wrong key gets the fixed
  // message and only the matching key signs in.
  EXPECT_EQ(SignIn("{}", EmulatorSignIn, "").Status, 403);
  Sim.SetApiKey("right-key");
  EXPECT_EQ(Json::parse(SignIn("{}", EmulatorSignIn, "?key=wrong").Body)["error"]["message"],
            "API key not valid. Please pass a valid API key.");
  EXPECT_EQ(SignIn(R"({"email":"user@kelvo.test","password":"pw"})", EmulatorSignIn, "?key=right-key").Status, 200);
}

TEST_F(CloudSimTest, RepliesMatchTheRecordedServiceBodies) {
  KELVO_REQUIRE_FIXTURE(Denied, "firebase/quoted_rtdb_401_permission_denied.json");
  KELVO_REQUIRE_FIXTURE(Invalid, "firebase/quoted_signInWithPassword_400_INVALID_PASSWORD.json");
  KELVO_REQUIRE_FIXTURE(Success, "firebase/firebasecpp_verifyPassword_200.json");
  // An empty token must give 401 with a body equal byte for byte to the recorded one, and the
  // charset in the content type.
  const auto R = Read("/Lisanslar", "");
  EXPECT_EQ(R.Status, 401);
  EXPECT_EQ(R.Body, test::ReadBytes(Denied));
  EXPECT_EQ(R.ContentType, "application/json; charset=utf-8");
  // Compared as parsed JSON, so spacing and member order may differ here, unlike the byte
  // comparison just above.
  EXPECT_EQ(Json::parse(SignIn(R"({"email":"user@kelvo.test","password":"bad"})").Body),
            Json::parse(test::ReadBytes(Invalid)));
  // Every member of the recorded success reply but the photo URL, of the same JSON types.
  const Json Ours = Json::parse(SignIn(R"({"email":"user@kelvo.test","password":"pw"})").Body);
  const Json Theirs = Json::parse(test::ReadBytes(Success));
  // Only the presence and JSON type of each recorded member are checked. Values such as tokens and
  // ids differ, and members only Ours has are not checked.
  for (auto It = Theirs.begin(); It != Theirs.end(); ++It) {
    if (It.key() == "photoUrl") continue;
    ASSERT_TRUE(Ours.contains(It.key())) << It.key();
    EXPECT_EQ(Ours[It.key()].type(), It.value().type()) << It.key();
  }
}

TEST_F(CloudSimTest, DatabaseAcceptsOnlyLiveTokensItIssued) {
  const std::string T = Token();
  // Compared as a string, so the stored member order (Sifre before Email) must survive the round
  // trip.
  EXPECT_EQ(Read("/Lisanslar/acme", T).Body, R"({"Sifre":"x","Email":"a@acme.test"})");
  EXPECT_EQ(Read("/", T).Status, 200);
  // Other query parameters around auth do not stop the token from being read.
  EXPECT_EQ(Http.Get(Sim.BaseUrl() + "/.json?print=pretty&auth=" + T + "&shallow=true").Status, 200);
  // A path segment indexes into an array. An index past the end, or a missing node anywhere on the
  // path, gives the literal body null.
  EXPECT_EQ(Read("/list/1", T).Body, "20");
  EXPECT_EQ(Read("/list/7", T).Body, "null");
  EXPECT_EQ(Read("/Lisanslar/none/deeper", T).Body, "null");
  // A key containing '.' is refused with 400. A path without the ".json" suffix gets 404.
  EXPECT_EQ(Read("/Lisanslar/a.b", T).Status, 400);
  EXPECT_EQ(Http.Get(Sim.BaseUrl() + "/Lisanslar?auth=" + T).Status, 404);

  EXPECT_EQ(Read("/Lisanslar", "").Status, 401);
  // A token with one extra character must fail, so tokens are checked, not just looked up by
  // prefix.
  EXPECT_EQ(Read("/Lisanslar", T + "x").Status, 401);
  // IssueIdToken mints a token without a sign-in request, and the database accepts it the same
  // way.
  EXPECT_EQ(Read("/Lisanslar", Sim.IssueIdToken("user@kelvo.test")).Status, 200);
  // The lifetime is 3600 seconds, so a token is live only while its age is under that. Issued at
  // t0, it passes at t0+3599 and is refused at t0+3600.
  ClockNow = ClockNow.load() + 3599s;
  EXPECT_EQ(Read("/Lisanslar", T).Status, 200);
  ClockNow = ClockNow.load() + 1s;
  EXPECT_EQ(Read("/Lisanslar", T).Status, 401);

  // The new lifetime applies to the token issued next. RevokeTokens then refuses Short even though
  // its 10 seconds have not passed.
  Sim.SetTokenLifetime(10);
  const std::string Short = Token();
  EXPECT_EQ(Read("/Lisanslar", Short).Status, 200);
  Sim.RevokeTokens();
  EXPECT_EQ(Read("/Lisanslar", Short).Status, 401);
}

TEST_F(CloudSimTest, TreeChangesAreServedAtOnce) {
  const std::string T = Token();
  // String leaves come back JSON-quoted.
  EXPECT_EQ(Read("/Lisanslar/acme/Sifre", T).Body, "\"x\"");
  // Node paths work with or without a leading slash. Missing parents are created, nullptr removes
  // a node, and a null tree makes the root read as null.
  Sim.SetNode("Lisanslar/acme/Sifre", "y");
  EXPECT_EQ(Read("/Lisanslar/acme/Sifre", T).Body, "\"y\"");
  Sim.SetNode("/Lisanslar/new/deep", 1);
  EXPECT_EQ(Read("/Lisanslar/new", T).Body, R"({"deep":1})");
  Sim.SetNode("Lisanslar/acme", nullptr);
  EXPECT_EQ(Read("/Lisanslar/acme", T).Body, "null");
  Sim.SetDatabase(nullptr);
  EXPECT_EQ(Read("/", T).Body, "null");
}

// Five requests in all: the sign-in POST, three plain reads and one read answered by the fault.
TEST_F(CloudSimTest, CountsEveryRequestByPathAndMethodFaultedOrNot) {
  const std::string T = Token();
  Read("/Lisanslar", T);
  Read("/Lisanslar", T);
  Read("/Lisanslar/acme", T);
  TFault F;
  F.PathPrefix = "/Lisanslar/acme";
  F.Status = 500;
  Sim.AddFault(F);
  EXPECT_EQ(Read("/Lisanslar/acme", T).Status, 500);
  // Counts are keyed by path without the query. The faulted read counts too, so acme.json has 2.
  // The prefix count "/Lisanslar" covers both paths, giving 4.
  EXPECT_EQ(Sim.RequestCount("/Lisanslar.json"), 2);
  EXPECT_EQ(Sim.RequestCount("GET", "/Lisanslar/acme.json"), 2);
  EXPECT_EQ(Sim.RequestCount("POST", "/Lisanslar/acme.json"), 0);
  EXPECT_EQ(Sim.RequestCount("POST", EmulatorSignIn), 1);
  EXPECT_EQ(Sim.RequestCountWithPrefix("/Lisanslar"), 4);
  EXPECT_EQ(Sim.TotalRequests(), 5);
  // The recorded target keeps its query string, token included.
  EXPECT_EQ(Sim.LastRequest("/Lisanslar/acme.json")->Target, "/Lisanslar/acme.json?auth=" + T);
  // ResetCounts clears the totals and the recorded last requests alike.
  Sim.ResetCounts();
  EXPECT_EQ(Sim.TotalRequests(), 0);
  EXPECT_FALSE(Sim.LastRequest("/Lisanslar.json"));
}

TEST_F(CloudSimTest, FaultsMatchByPrefixAndMethodAndWearOff) {
  const std::string T = Token();
  TFault F;
  // Times 2 is used up only by requests matching both prefix and method. The /list read and the
  // POST sign-in leave it intact, so the next two GETs under /Lisanslar get 403.
  F.PathPrefix = "/Lisanslar";
  F.Method = "GET";
  F.Status = 403;
  F.Body = R"({"error":"rate"})";
  F.Times = 2;
  Sim.AddFault(F);
  EXPECT_EQ(Read("/list", T).Status, 200);  // another path
  EXPECT_EQ(SignIn(R"({"email":"user@kelvo.test","password":"pw"})").Status, 200);
  auto R = Read("/Lisanslar/acme", T);
  EXPECT_EQ(R.Status, 403);
  EXPECT_EQ(R.Body, R"({"error":"rate"})");
  EXPECT_EQ(Read("/Lisanslar", T).Status, 403);
  EXPECT_EQ(Read("/Lisanslar", T).Status, 200);  // worn off after two

  // Redirects are canned replies too, and the client follows them.
  TFault Move;
  // No method is set, so any method on /old gets the 302. The Location points at a real node with
  // a token, so following it yields element 2, which is 30.
  Move.PathPrefix = "/old";
  Move.Status = 302;
  Move.Headers = {{"Location", "/list/2.json?auth=" + T}};
  Sim.AddFault(Move);
  R = Http.Get(Sim.BaseUrl() + "/old");
  EXPECT_EQ(R.Status, 200);
  EXPECT_EQ(R.Body, "30");

  // Latency delays the normal answer.
  Sim.ClearFaults();
  TFault Slow;
  Slow.Kind = TFaultKind::Latency;
  Slow.Delay = 300ms;
  Sim.AddFault(Slow);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read("/list/0", T).Body, "10");
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 300ms);
}

TEST_F(CloudSimTest, CutsBreakTheTransferAfterTheGivenBytes) {
  const std::string T = Token();
  // The node is served as a JSON string: a quote, then 100,000 'a', then a quote.
  Sim.SetNode("big", std::string(100000, 'a'));
  // Each kind, with its default cut point and Times 1, must break the next read with an
  // EHttpError. That error is not a timeout and its message names the local address.
  for (const TFaultKind Kind : {TFaultKind::CutMidBody, TFaultKind::ShortBody}) {
    TFault F;
    F.Kind = Kind;
    F.Times = 1;
    Sim.AddFault(F);
    try {
      Read("/big", T);
      ADD_FAILURE() << "transfer not broken";
    } catch (const EHttpError& E) {
      EXPECT_FALSE(E.IsTimeout());
      EXPECT_NE(std::string(E.what()).find("HTTP istegi basarisiz (127.0.0.1:"), std::string::npos) << E.what();
    }
  }
  // A download is cut after CutAfter bytes, and the file holds exactly those.
  test::TempDir Dir;
  TFault F;
  F.Kind = TFaultKind::ShortBody;
  // With CutAfter 1000, the 1000 bytes that arrive are the opening quote and 999 'a'. GetToFile
  // leaves them in the file after throwing.
  F.CutAfter = 1000;
  Sim.AddFault(F);
  EXPECT_THROW(Http.GetToFile(Sim.BaseUrl() + "/big.json?auth=" + T, {}, Dir / "f"), EHttpError);
  EXPECT_EQ(test::ReadBytes(Dir / "f"), "\"" + std::string(999, 'a'));
}

TEST_F(CloudSimTest, DownloadFaultsShapeWhatArrivesAndServedBytesCountIt) {
  test::TempDir Dir;
  std::string Content;
  const std::array<std::string, 2> Ids = TwoDriveFiles(Dir, Content);
  const THttpHeaders Auth = {{"Authorization", "Bearer " + Sim.IssueAccessToken()}};
  struct TRow {
    std::optional<TFaultKind> Kind;
    int64_t CutAfter;
    int64_t From;      // asks for "bytes=From-" when not 0
    int Status;        // -1: the transfer breaks
    int64_t Start;     // where the bytes received start in Content
    int64_t Corrupt;   // first changed byte in what is received; -1: none
    int64_t Received;  // -1: up to the end
  };
  // Row 1 is a plain range request. Row 2 flips 16 bytes starting 500 into what arrives, so
  // Content[1500..1515]. Without CutAfter, CorruptBody starts flipping at 50000. IgnoreRange
  // answers 200 with everything. ShortBody and StallMidBody break after 2000 and 3000 bytes
  // counted from 1000.
  const TRow Rows[] = {
      {std::nullopt, -1, 1000, 206, 1000, -1, -1},
      {TFaultKind::CorruptBody, 500, 1000, 206, 1000, 500, -1},
      {TFaultKind::CorruptBody, -1, 0, 200, 0, 50000, -1},
      {TFaultKind::IgnoreRange, -1, 1000, 200, 0, -1, -1},
      {TFaultKind::ShortBody, 2000, 1000, -1, 1000, -1, 2000},
      {TFaultKind::StallMidBody, 3000, 1000, -1, 1000, -1, 3000},
  };
  for (const std::string& Id : Ids) {
    for (const TRow& Row : Rows) {
      // The trace shows the fault kind as a number, -1 when the row adds no fault.
      SCOPED_TRACE(testing::Message() << Id << " fault " << (Row.Kind ? static_cast<int>(*Row.Kind) : -1));
      // Counts are reset per row so MediaBytesServed measures only this row's transfer.
      Sim.ResetCounts();
      if (Row.Kind) {
        TFault F;
        F.Kind = *Row.Kind;
        F.Delay = 300ms;
        F.CutAfter = Row.CutAfter;
        F.Times = 1;
        Sim.AddFault(F);
      }
      THttpHeaders Headers = Auth;
      if (Row.From > 0) Headers.emplace_back("Range", "bytes=" + std::to_string(Row.From) + "-");
      // The file is removed first so what is read back comes from this row alone, even when the
      // transfer breaks.
      std::filesystem::remove(Dir / "got");
      const auto Start = std::chrono::steady_clock::now();
      THttpResponse R;
      try {
        R = Http.GetToFile(Sim.DriveUrl() + "/" + Id + "?alt=media", Headers, Dir / "got");
      } catch (const EHttpError&) {
        // -1 marks a broken transfer, matching the Status column.
        R.Status = -1;
      }
      std::string Expected = Content.substr(Row.Start, Row.Received < 0 ? std::string::npos : Row.Received);
      // Applies the fault's change to the expected bytes by XOR-ing 16 bytes with 0x5A from
      // Row.Corrupt. With Corrupt -1 the loop never runs.
      for (int64_t I = Row.Corrupt; I >= 0 && I < Row.Corrupt + 16; ++I) Expected[I] ^= 0x5A;
      const std::string Got = test::ReadBytes(Dir / "got");
      EXPECT_TRUE(Got == Expected) << Got.size() << " bytes received, " << Expected.size() << " expected";
      EXPECT_EQ(R.Status, Row.Status);
      if (R.Status > 0) {
        // Only checked when a reply arrived. A 200, as with IgnoreRange or no Range, must carry no
        // Content-Range.
        EXPECT_EQ(R.HeaderValue("Content-Range"), R.Status == 206 ? "bytes 1000-99999/100000" : "");
      }
      // A stall must hold the transfer for at least the fault's 300ms Delay. For other kinds the
      // check passes trivially.
      EXPECT_TRUE(Row.Kind != TFaultKind::StallMidBody || std::chrono::steady_clock::now() - Start >= 300ms);
      // Served bytes equal the bytes that arrived, so a cut counts only what went out before the
      // break.
      EXPECT_EQ(Sim.MediaBytesServed(), static_cast<int64_t>(Expected.size()));
    }
  }
  // Error replies are no download bytes; the ready-made status fault carries Retry-After.
  Sim.ResetCounts();
  // The "7" comes back as the Retry-After value. The error body is not counted as media bytes.
  Sim.AddFault(cloudsim::DriveStatusFault(429, 1, "7"));
  const auto R = Http.Get(Sim.DriveUrl() + "/" + Ids[0] + "?alt=media", Auth);
  EXPECT_EQ(R.Status, 429);
  EXPECT_EQ(R.HeaderValue("Retry-After"), "7");
  EXPECT_EQ(Json::parse(R.Body)["error"]["errors"][0]["reason"], "rateLimitExceeded");
  EXPECT_EQ(Sim.MediaBytesServed(), 0);
}

// Keeps what a download brings, up to a cap past which it ends the transfer.
class TKeepSink : public IHttpBodySink {
 public:
  explicit TKeepSink(size_t Cap) : FCap(Cap) {}
  void Begin(int64_t) override { Got.clear(); }
  void Write(const char* Data, size_t Size) override {
    Got.append(Data, Size);
    // The test is greater-than, so Got ends holding more than Cap bytes, which the endless-body
    // check relies on.
    if (Got.size() > FCap) throw std::length_error("enough");
  }
  std::string Got;

 private:
  size_t FCap;
};

TEST_F(CloudSimTest, BodiesWithoutEndBrokenEndsUnnamedPartsAndRedirectsElsewhere) {
  test::TempDir Dir;
  std::string Content;
  const std::array<std::string, 2> Ids = TwoDriveFiles(Dir, Content);
  const THttpHeaders Auth = {{"Authorization", "Bearer " + Sim.IssueAccessToken()}};
  // A fault with no prefix or method and Times 1, so it applies to the next request only.
  const auto Once = [](TFaultKind Kind) {
    TFault F;
    F.Kind = Kind;
    F.Times = 1;
    return F;
  };
  for (const std::string& Id : Ids) {
    SCOPED_TRACE(Id);
    const std::string Url = Sim.DriveUrl() + "/" + Id + "?alt=media";
    // Without end: the whole content (a Range is not honoured), then blanks for as long as anyone reads.
    Sim.AddFault(Once(TFaultKind::EndlessBody));
    // The cap is the content plus 4<<20, which is 4,194,304 bytes. Reading past it shows the body
    // keeps going well beyond the content.
    TKeepSink Endless(Content.size() + (4 << 20));
    // The start offset of 1000 is ignored under this fault, which is why the bytes are compared
    // from offset 0.
    EXPECT_THROW(Http.Download(Url, Auth, Endless, {}, 1000), std::length_error);
    ASSERT_GT(Endless.Got.size(), Content.size() + (4 << 20));
    EXPECT_TRUE(Endless.Got.compare(0, Content.size(), Content) == 0);
    EXPECT_EQ(Endless.Got.find_first_not_of(' ', Content.size()), std::string::npos);

    // A break after the last byte: all of it arrived, yet the transfer failed; from its end the
    // service answers 416.
    Sim.AddFault(Once(TFaultKind::BreakAfterBody));
    TKeepSink Whole(SIZE_MAX);
    try {
      Http.Download(Url, Auth, Whole);
      ADD_FAILURE() << "the transfer did not break";
    } catch (const EHttpError& E) {
      EXPECT_TRUE(E.IsTransient()) << E.what();
    }
    EXPECT_TRUE(Whole.Got == Content);
    EXPECT_EQ(Http.Download(Url, Auth, Whole, {}, static_cast<int64_t>(Content.size())).Status, 416);

    // A cut part is the part asked for, named, up to the cut (an in-memory body goes out chunked).
    TFault Cut = Once(TFaultKind::CutMidBody);
    Cut.CutAfter = 500;
    Sim.AddFault(Cut);
    TKeepSink Part(SIZE_MAX);
    EXPECT_THROW(Http.Download(Url, Auth, Part, {}, 1000), EHttpError);
    EXPECT_TRUE(Part.Got == Content.substr(1000, 500)) << Part.Got.size() << " bytes";

    // A part without its name: 206, the bytes asked for, no Content-Range.
    for (const auto& [Range, Part] :
         {std::pair{"bytes=1000-", Content.substr(1000)}, std::pair{"bytes=10-19", Content.substr(10, 10)},
          std::pair{"bytes=-5", Content.substr(Content.size() - 5)}}) {
      Sim.AddFault(Once(TFaultKind::NoContentRange));
      THttpHeaders Headers = Auth;
      Headers.emplace_back("Range", Range);
      const THttpResponse R = Http.Get(Url, Headers);
      EXPECT_EQ(R.Status, 206) << Range;
      EXPECT_EQ(R.HeaderValue("Content-Range"), "") << Range;
      EXPECT_TRUE(R.Body == Part) << Range << ": " << R.Body.size() << " bytes";
    }
  }

  // A redirect sends the request's own target on to the other base.
  TCloudSim Other;
  Other.Start();
  TFault Move = cloudsim::RedirectFault(307, Other.BaseUrl(), "/list");
  Move.Times = 1;
  Sim.AddFault(Move);
  THttpClient Follower;
  // A fresh client that allows following redirects to another origin.
  Follower.SetRedirectsToOtherOrigins(true);
  EXPECT_EQ(Follower.Get(Sim.BaseUrl() + "/list/1.json?print=pretty&x=%C5%9F").Status, 401) << "no token there";
  ASSERT_EQ(Other.Requests().size(), 1u);
  // The forwarded target keeps path, query and percent-escapes exactly as sent.
  EXPECT_EQ(Other.Requests()[0].Target, "/list/1.json?print=pretty&x=%C5%9F");
}

TEST_F(CloudSimTest, NoAnswerHoldsUntilTheClientGivesUpAndStopEndsItAtOnce) {
  TFault F;
  F.Kind = TFaultKind::NoAnswer;
  F.Delay = 60s;
  Sim.AddFault(F);
  auto Start = std::chrono::steady_clock::now();
  // The fault would hold the request for 60s, but Http gives up well within 5s.
  EXPECT_THROW(Http.Get(Sim.BaseUrl() + "/x.json"), EHttpError);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  // A held request of another client does not keep Stop() waiting.
  std::thread Waiting([this] {
    THttpClient Other;
    try {
      Other.Get(Sim.BaseUrl() + "/y.json");
    } catch (const EHttpError&) {
    }
  });
  while (Sim.RequestCount("/y.json") == 0) std::this_thread::sleep_for(5ms);
  Start = std::chrono::steady_clock::now();
  // Stop must return within 3s even though the held request would last 60s.
  Sim.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
  Waiting.join();
  EXPECT_FALSE(Sim.Running());
}

TEST(CloudSimSeed, ReadsUsersAndDatabaseAndNamesABadFile) {
  test::TempDir Dir;
  test::WriteBytes(
      Dir / "users.json",
      R"([{"email":"a@b.c","password":"p","displayName":"A"},{"email":"d@e.f","localId":"L1","disabled":true}])");
  // The database file starts with a UTF-8 byte order mark, which the loader must accept.
  test::WriteBytes(Dir / "database.json", "\xEF\xBB\xBF{\"Lisanslar\":{\"x\":1}}");
  std::vector<cloudsim::TSimUser> Users;
  Json Tree;
  cloudsim::LoadSeed(Dir.path(), Users, Tree);
  ASSERT_EQ(Users.size(), 2u);
  EXPECT_EQ(Users[0].DisplayName, "A");
  // A user without localId gets a generated one of 28 characters, while a given one is kept as is.
  EXPECT_EQ(Users[0].LocalId.size(), 28u);
  EXPECT_EQ(Users[1].LocalId, "L1");
  EXPECT_TRUE(Users[1].Disabled);
  EXPECT_EQ(Tree["Lisanslar"]["x"], 1);

  // An empty directory resets both outputs, emptying Users and nulling Tree, so LoadSeed replaces
  // rather than appends.
  test::TempDir Empty;
  cloudsim::LoadSeed(Empty.path(), Users, Tree);
  EXPECT_TRUE(Users.empty());
  EXPECT_TRUE(Tree.is_null());

  test::WriteBytes(Dir / "database.json", "{broken");
  try {
    cloudsim::LoadSeed(Dir.path(), Users, Tree);
    ADD_FAILURE();
  } catch (const std::runtime_error& E) {
    // The error message must name the file that failed to parse.
    EXPECT_NE(std::string(E.what()).find("database.json"), std::string::npos);
  }
  test::WriteBytes(Dir / "users.json", R"({"email":"a@b.c"})");
  EXPECT_THROW(cloudsim::LoadSeed(Dir.path(), Users, Tree), std::runtime_error);
}

TEST(CloudSimProgram, PrintsItsPortServesTheSeedAndEndsOnSigterm) {
  test::TempDir Seed;
  test::WriteBytes(Seed / "users.json", R"([{"email":"a@b.c","password":"p"}])");
  test::WriteBytes(Seed / "database.json", R"({"n":{"v":5}})");
  test::TChildOptions Options;
  Options.PipeOutput = true;
  // Port 0 leaves the choice of port to the system. The program's first output line must be the
  // port it got.
  test::ChildProcess Sim(KELVO_CLOUDSIM_PROGRAM, {"--seed", Seed.path(), "--port", "0", "--api-key", "k1"}, Options);
  const std::string Line = Sim.ReadLine(10000);
  Sim.CloseOutput();
  // atoi gives 0 for a line that is not a number, which the ASSERT_GT then reports along with the
  // line.
  const int Port = std::atoi(Line.c_str());
  ASSERT_GT(Port, 0) << Line;

  THttpClient Http;
  const std::string Base = "http://127.0.0.1:" + std::to_string(Port);
  // Uses the bare sign-in path and the key given on the command line.
  const auto R = Http.Post(Base + "/v1/accounts:signInWithPassword?key=k1", R"({"email":"a@b.c","password":"p"})");
  ASSERT_EQ(R.Status, 200) << R.Body;
  const std::string T = Json::parse(R.Body)["idToken"];
  EXPECT_EQ(Http.Get(Base + "/n.json?auth=" + T).Body, R"({"v":5})");

  // The skip comes after the serving checks, so those still run under Wine.
  KELVO_SKIP_UNDER_WINE(test::kNoConsoleEventsUnderWine);
  Sim.AskToStop();
  // Exit code 0 means the program stopped itself after the request to stop.
  EXPECT_EQ(Sim.WaitFor(10000), std::optional<int>(0)) << "-1: ended by the signal instead of stopping";
}

TEST(CloudSimProgram, RefusesMissingOrBadArguments) {
  // No arguments, no seed, a non-numeric port and an unknown option must each end with exit status
  // 2.
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {}, {"--port", "0"}, {"--seed", "/nonexistent", "--port", "x"}, {"--bogus"}}) {
    test::TChildOptions Quiet;
    Quiet.DiscardErrors = true;
    EXPECT_EQ(test::RunProgram(KELVO_CLOUDSIM_PROGRAM, Args, Quiet), 2);
  }
}

}  // namespace
}  // namespace kelvo
