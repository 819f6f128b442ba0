// The HTTP client over real sockets to cloudsim: requests, time-outs, transport errors, downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "cloudsim/CloudSim.h"
#include "core/FileIO.h"
#include "core/HttpClient.h"
#include "support/ProcessState.h"
#include "support/TempDir.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using cloudsim::TFault;
using cloudsim::TFaultKind;

// One user and a database of two nodes: "blob" holds a long string and "n" holds 1.
class HttpClientTest : public ::testing::Test {
 protected:
  cloudsim::TCloudSim Sim;
  THttpClient Http;
  test::TempDir Dir;
  std::string Token;
  std::string Content;  // the body of /blob.json: a JSON string of 300 000 bytes

  void SetUp() override {
    // Short time-outs keep the time-out tests quick.
    Http.SetTimeouts(test::ShortCloudTimeouts());
    Sim.AddUser({"u@kelvo.test", "pw", "", "", false});
    std::string Blob;
    // 299998 letters cycling a to z plus two quotes make Content exactly 300000 bytes, the JSON
    // form of the string served at /blob.json.
    for (int I = 0; I < 300000 - 2; ++I) Blob += static_cast<char>('a' + I % 26);
    Content = "\"" + Blob + "\"";
    Sim.SetDatabase({{"blob", Blob}, {"n", 1}});
    Sim.Start();
    Token = Sim.IssueIdToken("u@kelvo.test");
  }
  // The token rides in the auth query; tests append "x" to break it and get 401.
  std::string Url(const std::string& Node) { return Sim.BaseUrl() + Node + ".json?auth=" + Token; }
  // Canned answers any path starting with Prefix with a fixed status, body and content type.
  void Canned(const std::string& Prefix, int Status, const std::string& Body, const std::string& Type) {
    TFault F;
    F.PathPrefix = Prefix;
    F.Status = Status;
    F.Body = Body;
    F.ContentType = Type;
    Sim.AddFault(F);
  }
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheReply) {
  const auto R =
      Http.Post(Sim.BaseUrl() + "/v1/accounts:signInWithPassword?key=k", R"({"email":"u@kelvo.test","password":"pw"})",
                {{"Content-Type", "application/json"}, {"X-Extra", "1"}});
  EXPECT_EQ(R.Status, 200);
  EXPECT_EQ(R.ContentType, "application/json; charset=UTF-8");
  EXPECT_EQ(R.HeaderValue("content-type"), R.ContentType);
  EXPECT_NE(R.Body.find("idToken"), std::string::npos);
  const auto Seen = Sim.LastRequest("/v1/accounts:signInWithPassword");
  ASSERT_TRUE(Seen);
  EXPECT_EQ(Seen->Method, "POST");
  EXPECT_EQ(Seen->Body, R"({"email":"u@kelvo.test","password":"pw"})");
  // The request must carry the extra header and no Expect header.
  bool Extra = false, Expect = false;
  for (const auto& [Name, Value] : Seen->Headers) {
    Extra = Extra || (Name == "X-Extra" && Value == "1");
    Expect = Expect || Name == "Expect";
  }
  EXPECT_TRUE(Extra);
  EXPECT_FALSE(Expect);

  // Error statuses are replies, not failures; the same handle serves the next request.
  EXPECT_EQ(Http.Get(Url("/n") + "x").Status, 401);
  EXPECT_EQ(Http.Get(Url("/n")).Body, "1");
  // A DELETE's status comes back as it is, and the simulator records the method used.
  EXPECT_EQ(Http.Send("DELETE", Url("/n"), "", {}).Status, 404);
  EXPECT_EQ(Sim.LastRequest("/n.json")->Method, "DELETE");
}

TEST_F(HttpClientTest, TextFollowsTheDeclaredCharacterSet) {
  // Text() turns a Latin-1 body into UTF-8: byte E7 becomes C3 A7 and 'a' stays; a UTF-8 body
  // passes unchanged.
  Canned("/latin", 200, "\xE7\x61", "text/plain; charset=ISO-8859-1");
  Canned("/utf8", 200, "\xC3\xA7", "text/plain; charset=utf-8");
  EXPECT_EQ(Http.Get(Sim.BaseUrl() + "/latin").Text(), "\xC3\xA7\x61");
  EXPECT_EQ(Http.Get(Sim.BaseUrl() + "/utf8").Text(), "\xC3\xA7");
}

TEST_F(HttpClientTest, TransportFailuresRaiseTurkishMessagesWithCurlsText) {
  // NoAnswer holds the reply for 30 s, far beyond the client's time-out.
  TFault Hold;
  Hold.Kind = TFaultKind::NoAnswer;
  Hold.Delay = 30s;
  Hold.Times = 1;
  Sim.AddFault(Hold);
  const auto Start = std::chrono::steady_clock::now();
  try {
    Http.Get(Url("/n"));
    ADD_FAILURE() << "no time-out";
  } catch (const EHttpError& E) {
    EXPECT_TRUE(E.IsTimeout());
    const std::string Text = E.what();
    // rfind at 0 checks the message starts with the fixed prefix naming host and port; curl's own
    // text follows.
    EXPECT_EQ(Text.rfind("HTTP istegi zaman asimina ugradi (127.0.0.1:" + std::to_string(Sim.Port()) + "): ", 0), 0u)
        << Text;
    EXPECT_NE(Text.find("timed out"), std::string::npos) << Text;
    // The token sits in the URL's query and must not appear in the message.
    EXPECT_EQ(Text.find(Token), std::string::npos);  // never the URL's secrets
  }
  const auto Elapsed = std::chrono::steady_clock::now() - Start;
  // The bounds show the client's time-out, not the 30 s hold, ended the request.
  EXPECT_GE(Elapsed, 1400ms);
  EXPECT_LT(Elapsed, 5s);

  const int Port = Sim.Port();
  // With the simulator stopped the connection is refused, which is not a time-out.
  Sim.Stop();
  try {
    Http.Get("http://127.0.0.1:" + std::to_string(Port) + "/n.json");
    ADD_FAILURE() << "no error";
  } catch (const EHttpError& E) {
    EXPECT_FALSE(E.IsTimeout());
    EXPECT_EQ(std::string(E.what()).rfind("Sunucuya baglanilamadi (127.0.0.1:", 0), 0u) << E.what();
  }
  // An unsupported scheme and a string that is no URL also raise EHttpError.
  EXPECT_THROW(Http.Get("ftp://127.0.0.1/x"), EHttpError);
  EXPECT_THROW(Http.Get("not a url"), EHttpError);
}

TEST_F(HttpClientTest, DownloadStreamsIntoTheFileAndReportsProgress) {
  const std::string Path = Dir / "out.bin";
  std::vector<std::pair<int64_t, int64_t>> Calls;
  const auto R =
      Http.GetToFile(Url("/blob"), {}, Path, [&](int64_t Sent, int64_t Total) { Calls.emplace_back(Sent, Total); });
  EXPECT_EQ(R.Status, 200);
  // The body goes to the file, so R.Body stays empty.
  EXPECT_EQ(R.Body, "");
  EXPECT_EQ(R.BytesWritten, 300000);
  EXPECT_TRUE(test::ReadBytes(Path) == Content);
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls.back(), (std::pair<int64_t, int64_t>{300000, 300000}));
  // Progress never goes backwards.
  for (size_t I = 1; I < Calls.size(); ++I) EXPECT_LE(Calls[I - 1].first, Calls[I].first);

  // An error reply leaves an existing file as it was and hands over its body.
  test::WriteBytes(Path, "keep me");
  // The 401 body is kept in memory, the file is untouched, and no file is made where none existed.
  const auto Denied = Http.GetToFile(Url("/blob") + "x", {}, Path);
  EXPECT_EQ(Denied.Status, 401);
  EXPECT_NE(Denied.Body.find("Permission denied"), std::string::npos);
  EXPECT_EQ(test::ReadBytes(Path), "keep me");
  EXPECT_EQ(Http.GetToFile(Url("/blob") + "x", {}, Dir / "never.bin").Status, 401);
  EXPECT_FALSE(FileExists(Dir / "never.bin"));

  // An empty 2xx body still makes the (empty) file.
  Canned("/empty", 200, "", "application/octet-stream");
  EXPECT_EQ(Http.GetToFile(Sim.BaseUrl() + "/empty", {}, Dir / "empty.bin").Status, 200);
  EXPECT_TRUE(FileExists(Dir / "empty.bin"));
  EXPECT_EQ(test::ReadBytes(Dir / "empty.bin"), "");
}

TEST_F(HttpClientTest, RangeResumesAPartialFileOrReplacesItWhenTheServerSendsItAll) {
  const std::string Path = Dir / "part.bin";
  // Beyond the resume point the old file holds junk: it must not survive.
  test::WriteBytes(Path, Content.substr(0, 1000) + "JUNKJUNK");
  std::vector<std::pair<int64_t, int64_t>> Calls;
  auto R = Http.GetToFile(
      Url("/blob"), {}, Path, [&](int64_t Sent, int64_t Total) { Calls.emplace_back(Sent, Total); }, 1000);
  EXPECT_EQ(R.Status, 206);
  EXPECT_EQ(R.BytesWritten, 299000);
  EXPECT_TRUE(test::ReadBytes(Path) == Content);
  EXPECT_EQ(Calls.back(), (std::pair<int64_t, int64_t>{300000, 300000}));
  bool RangeSent = false;
  const auto Seen = Sim.LastRequest("/blob.json");
  ASSERT_TRUE(Seen);
  for (const auto& [Name, Value] : Seen->Headers) RangeSent = RangeSent || (Name == "Range" && Value == "bytes=1000-");
  EXPECT_TRUE(RangeSent);

  Canned("/whole", 200, "complete", "application/octet-stream");
  test::WriteBytes(Path, "0123456789");
  // The server ignores the range and sends 200, so "complete" replaces the whole file rather than
  // being added at 5.
  R = Http.GetToFile(Sim.BaseUrl() + "/whole", {}, Path, {}, 5);
  EXPECT_EQ(R.Status, 200);
  EXPECT_EQ(test::ReadBytes(Path), "complete");

  // A 206 for another range than the one asked for is refused rather than spliced in.
  TFault Wrong;
  Wrong.PathPrefix = "/wrong";
  Wrong.Status = 206;
  Wrong.Body = "xyz";
  // Asked from byte 5 but labelled as starting at 3, this part must be refused.
  Wrong.Headers = {{"Content-Range", "bytes 3-5/6"}};
  Sim.AddFault(Wrong);
  test::WriteBytes(Path, "0123456789");
  EXPECT_THROW(Http.GetToFile(Sim.BaseUrl() + "/wrong", {}, Path, {}, 5), EHttpError);
}

TEST_F(HttpClientTest, DownloadFailuresRaiseAndStopTheTransfer) {
  // Low speed instead of an overall limit: a silent server ends the download after LowSpeedSeconds.
  TFault Hold;
  Hold.Kind = TFaultKind::NoAnswer;
  Hold.Delay = 30s;
  Hold.Times = 1;
  Sim.AddFault(Hold);
  THttpTimeouts T = Http.Timeouts();
  T.TotalMs = 100;  // not used by downloads
  Http.SetTimeouts(T);
  const auto Start = std::chrono::steady_clock::now();
  try {
    Http.GetToFile(Url("/blob"), {}, Dir / "slow.bin");
    ADD_FAILURE() << "no time-out";
  } catch (const EHttpError& E) {
    EXPECT_TRUE(E.IsTimeout()) << E.what();
  }
  // At least 900 ms shows the 100 ms total limit did not end the download; the low-speed window
  // did.
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 900ms);
  // A failed download leaves no file behind.
  EXPECT_FALSE(FileExists(Dir / "slow.bin"));

  // An exception from the progress callback ends the transfer and comes out as it is.
  EXPECT_THROW(
      Http.GetToFile(Url("/blob"), {}, Dir / "p.bin", [](int64_t, int64_t) { throw std::logic_error("stop"); }),
      std::logic_error);
  // A file that cannot be written.
  EXPECT_THROW(Http.GetToFile(Url("/blob"), {}, Dir / "missing-folder/x.bin"), EFileError);
  // The handle is still good.
  EXPECT_EQ(Http.Get(Url("/n")).Body, "1");
}

// A second server stands for the place a redirect points at: whatever reaches it has left the
// origin the request was meant for.
TEST_F(HttpClientTest, RedirectsOfABodyAreRefusedAndAGetKeepsItsCredentialsToItsOrigin) {
  // A second simulator with the same user stands for the redirect's other origin.
  cloudsim::TCloudSim Elsewhere;
  Elsewhere.AddUser({"u@kelvo.test", "pw", "", "", false});
  Elsewhere.Start();
  const std::string SignIn = "/v1/accounts:signInWithPassword";
  const std::string Secret = R"({"email":"u@kelvo.test","password":"pw"})";
  const THttpHeaders Bearer = {{"Authorization", "Bearer secret-token"}};
  struct TCase {
    const char* Method;
    int Status;
    bool OtherOrigin;
    bool Allowed;  // the client lets a GET go on to another origin
    bool Followed;
  };
  // POST redirects are never followed, even to the same origin or with other origins allowed; a
  // GET follows on its own origin, and to another only when allowed.
  const TCase Cases[] = {
      {"POST", 301, false, false, false}, {"POST", 302, false, false, false}, {"POST", 303, true, true, false},
      {"POST", 307, true, true, false},   {"POST", 308, true, false, false},  {"POST", 307, false, true, false},
      {"GET", 301, false, false, true},   {"GET", 302, false, false, true},   {"GET", 307, false, false, true},
      {"GET", 308, false, false, true},   {"GET", 302, true, false, false},   {"GET", 307, true, false, false},
      {"GET", 302, true, true, true},     {"GET", 308, true, true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Method << " " << C.Status << (C.OtherOrigin ? " elsewhere" : " same origin")
                                    << (C.Allowed ? ", other origins allowed" : ""));
    const bool Post = std::string(C.Method) == "POST";
    Sim.ClearFaults();
    Sim.ResetCounts();
    Elsewhere.ResetCounts();
    // The redirect points at the sign-in path for POST or /n.json for GET, on either simulator.
    TFault Once = cloudsim::RedirectFault(C.Status, C.OtherOrigin ? Elsewhere.BaseUrl() : Sim.BaseUrl(),
                                          Post ? SignIn : "/n.json", C.Method);
    // One use, so the target's answer to the followed request is a normal one.
    Once.Times = 1;
    Sim.AddFault(Once);
    THttpClient Client;
    Client.SetRedirectsToOtherOrigins(C.Allowed);
    // Only a client whose addresses carry no token may let a GET go elsewhere: the new address is
    // the server's, and may repeat the query.
    const std::string Address = C.Allowed ? Sim.BaseUrl() + "/n.json" : Url("/n");
    try {
      const THttpResponse R =
          Post ? Client.Post(Sim.BaseUrl() + SignIn + "?key=k", Secret, Bearer) : Client.Get(Address, Bearer);
      EXPECT_TRUE(C.Followed) << "followed, status " << R.Status;
      if (!C.OtherOrigin && !C.Allowed) {
        EXPECT_EQ(R.Body, "1");
      }
    } catch (const EHttpError& E) {
      EXPECT_FALSE(C.Followed) << E.what();
      EXPECT_NE(std::string(E.what()).find("yonlendirdi"), std::string::npos) << E.what();
      EXPECT_FALSE(E.IsTransient());
      EXPECT_EQ(std::string(E.what()).find(Token), std::string::npos) << "never the URL's secrets";
    }
    const cloudsim::TCloudSim& Target = C.OtherOrigin ? Elsewhere : Sim;
    // On the same origin the original request is already counted, so one is taken off: a followed
    // same-origin GET gives 2 requests and Arrived 1.
    const int64_t Arrived = Target.TotalRequests() - (C.OtherOrigin ? 0 : 1);
    EXPECT_EQ(Arrived, C.Followed ? 1 : 0) << "requests at the redirect's target";
    // Nothing reaching the other origin may hold the password, the URL token or the bearer token.
    for (const auto& Seen : Elsewhere.Requests()) {
      EXPECT_EQ(Seen.Body.find("pw"), std::string::npos) << "the body went elsewhere";
      EXPECT_EQ(Seen.Target.find(Token), std::string::npos) << "the URL's token went elsewhere";
      for (const auto& [Name, Value] : Seen.Headers)
        EXPECT_EQ(Value.find("secret-token"), std::string::npos) << Name << " went elsewhere";
    }
    if (C.Followed && !C.OtherOrigin) {
      bool Kept = false;
      const cloudsim::TSimRequest Last = Sim.Requests().back();
      // A same-origin follow keeps the Authorization header.
      for (const auto& [Name, Value] : Last.Headers) Kept = Kept || Value == "Bearer secret-token";
      EXPECT_TRUE(Kept) << "the origin itself still gets the Authorization header";
    }
  }

  // A redirect that never ends is given up after ten.
  Sim.ClearFaults();
  Sim.ResetCounts();
  // With no use count the fault redirects every request back to the same path.
  Sim.AddFault(cloudsim::RedirectFault(302, Sim.BaseUrl(), "/n.json"));
  EXPECT_THROW(Http.Get(Url("/n")), EHttpError);
  // 11 requests: the original plus ten followed redirects.
  EXPECT_EQ(Sim.RequestCount("/n.json"), 11);
}

TEST_F(HttpClientTest, RepliesHeldInMemoryEndAtTheirCapButDownloadsDoNot) {
  // A body without end: stopped at the cap, long before the request's time-out.
  TFault Endless;
  // EndlessBody sends a body that never ends; the body cap stops it.
  Endless.Kind = TFaultKind::EndlessBody;
  Endless.PathPrefix = "/n.json";
  Endless.Times = 1;
  Sim.AddFault(Endless);
  try {
    Http.Get(Url("/n"));
    ADD_FAILURE() << "an endless reply was read";
  } catch (const EHttpError& E) {
    EXPECT_FALSE(E.IsTimeout()) << E.what();
    EXPECT_EQ(
        std::string(E.what()).rfind("Sunucunun yaniti cok buyuk (127.0.0.1:" + std::to_string(Sim.Port()) + "): ", 0),
        0u)
        << E.what();
    EXPECT_NE(std::string(E.what()).find("sinirini asti"), std::string::npos) << E.what();
  }
  // Without SetBodyLimit the cap is DefaultBodyLimit.
  EXPECT_EQ(Http.BodyLimit(), THttpClient::DefaultBodyLimit);

  // The cap is on bytes held: a reply of exactly the cap is read, one byte more is not.
  const auto Size = static_cast<int64_t>(Content.size());
  Http.SetBodyLimit(Size);
  EXPECT_TRUE(Http.Get(Url("/blob")).Body == Content);
  Http.SetBodyLimit(Size - 1);
  EXPECT_THROW(Http.Get(Url("/blob")), EHttpError);
  // A download goes to its sink, which judges the size itself; the client still works.
  const auto R = Http.GetToFile(Url("/blob"), {}, Dir / "big.bin");
  EXPECT_EQ(R.BytesWritten, Size);
  EXPECT_EQ(Http.Get(Url("/n")).Body, "1");
}

TEST_F(HttpClientTest, APartIsTakenOnlyWhereItsContentRangeSaysItBelongs) {
  struct TCase {
    const char* What;
    int Status;
    const char* ContentRange;  // nullptr: none
    int64_t RangeStart;
    bool Taken;
  };
  // A 206 is taken only when its Content-Range starts at the asked start, or at 0 when no start
  // was asked; a 200 always replaces the file.
  const TCase Cases[] = {
      {"the part asked for", 206, "bytes 5-7/8", 5, true},
      {"another part", 206, "bytes 3-5/6", 5, false},
      {"a part without Content-Range", 206, nullptr, 5, false},
      {"an unsatisfied range named as a part", 206, "bytes */8", 5, false},
      {"a part nobody asked for", 206, "bytes 2-4/8", 0, false},
      {"a part from the start when nothing was asked for", 206, "bytes 0-2/3", 0, true},
      {"a part without Content-Range when nothing was asked for", 206, nullptr, 0, false},
      {"the whole content instead of a part", 200, nullptr, 5, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Sim.ClearFaults();
    TFault F;
    F.PathPrefix = "/part";
    F.Status = C.Status;
    F.Body = "xyz";
    F.ContentType = "application/octet-stream";
    if (C.ContentRange) F.Headers = {{"Content-Range", C.ContentRange}};
    Sim.AddFault(F);
    const std::string Path = Dir / "part.bin";
    test::WriteBytes(Path, "01234567");
    try {
      // For the first case the file keeps "01234" and gains "xyz", giving "01234xyz"; a 200 leaves
      // only "xyz".
      const auto R = Http.GetToFile(Sim.BaseUrl() + "/part", {}, Path, {}, C.RangeStart);
      EXPECT_TRUE(C.Taken);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(test::ReadBytes(Path),
                C.Status == 200 ? "xyz" : std::string("01234567").substr(0, C.RangeStart) + "xyz");
    } catch (const EHttpError& E) {
      EXPECT_FALSE(C.Taken) << E.what();
      EXPECT_NE(std::string(E.what()).find("Sunucu istenen araligi gondermedi"), std::string::npos) << E.what();
      // A refused part leaves the file as it was.
      EXPECT_EQ(test::ReadBytes(Path), "01234567") << "the file is left as it was";
    }
  }
}

TEST(UrlEncoding, ComponentsAndUnsafeBytes) {
  // The unreserved characters letters, digits, "-", ".", "_" and "~" pass unchanged.
  EXPECT_EQ(UrlEncode("aZ09-._~"), "aZ09-._~");
  // Every other byte is percent-encoded, including "/", "%" and the two UTF-8 bytes of ş.
  EXPECT_EQ(UrlEncode("a b/c?d&e=f%g@ş"), "a%20b%2Fc%3Fd%26e%3Df%25g%40%C5%9F");
  // The separators / ? & = and an existing %41 stay, while space, non-ASCII bytes, quotes and #
  // are encoded.
  EXPECT_EQ(EscapeUnsafeUrlBytes("http://h/a b/ş.json?x=\"1\"&y=%41#z"),
            "http://h/a%20b/%C5%9F.json?x=%221%22&y=%41%23z");
  // The length-4 constructor keeps the embedded NUL, which is encoded like DEL.
  EXPECT_EQ(EscapeUnsafeUrlBytes(std::string("a\0b\x7F", 4)), "a%00b%7F");
}

}  // namespace
}  // namespace kelvo
