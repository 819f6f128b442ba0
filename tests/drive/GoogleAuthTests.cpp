// The Google token store against cloudsim's token endpoint: when a refresh happens, what each kind
// of reply does to the token set and the cache file, the cache file's format, and the log lines.
#include <gmock/gmock.h>

#include <filesystem>

#include "DriveFixture.h"
#include "core/FileIO.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "core/uSecureString.h"
#include "support/FileModes.h"
#include "support/Fixtures.h"
#include "support/SystemSkips.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Fixture holding one non-interactive token holder on the simulated token endpoint. It also has
// helpers to read the protected cache file and to measure the time left before expiry.
class GoogleAuthTest : public test::DriveFixture {
 protected:
  TGoogleAuth Auth{test::TestClientId, test::TestClientSecret, 8080, false};

  // The cache file's plain text, checking its protected form on the way.
  std::string CacheText(const std::string& Path) {
    // The file is expected to start with the three-byte BOM followed by "dpapi:". The BOM is cut
    // off and the rest, prefix included, is handed to TryUnprotectString.
    const std::string Bytes = test::ReadBytes(Path);
    EXPECT_EQ(Bytes.substr(0, 9), std::string("\xEF\xBB\xBF") + "dpapi:");
    std::string Plain;
    EXPECT_TRUE(TryUnprotectString(Bytes.substr(3), Plain));
    return Plain;
  }
  // Seconds from now to the holder's expiry.
  double SecondsLeft() const { return (Auth.GetTokenData().ExpiresAt - Now()) * 86400.0; }
};

// The holder refreshes only when fewer than 300 s remain. With exactly 300 s left the stored token
// is returned without a request. At 299 s one refresh runs, and its reply lasts 3599 s, the
// simulator's default.
TEST_F(GoogleAuthTest, RefreshesOnlyWithinFiveMinutesOfExpiry) {
  Auth.SetTokenData({"old-access", test::TestRefreshToken, Now() + 300.0 / 86400});
  EXPECT_EQ(Auth.GetValidToken(), "old-access");
  EXPECT_EQ(Refreshes(), 0);

  Auth.SetTokenData({"old-access", test::TestRefreshToken, Now() + 299.0 / 86400});
  // The refresh reply carries no refresh_token, so the stored one is kept, as the next assertions
  // show.
  const std::string Fresh = Auth.GetValidToken();
  EXPECT_THAT(Fresh, ::testing::StartsWith("ya29."));
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_NEAR(SecondsLeft(), 3599, 0.01);
  EXPECT_EQ(Auth.GetTokenData().RefreshToken, test::TestRefreshToken);
  EXPECT_EQ(Auth.GetTokenPath(), "") << "no cache file known: nothing written";

  // The renewed token is used until it comes within five minutes of its end.
  Advance(3599s - 301s);
  // 3599 − (3599 − 301) leaves 301 s, just over the limit, so the same token comes back. Two more
  // seconds leave 299 s and force the second refresh.
  EXPECT_EQ(Auth.GetValidToken(), Fresh);
  Advance(2s);
  EXPECT_NE(Auth.GetValidToken(), Fresh);
  EXPECT_EQ(Refreshes(), 2);
}

TEST_F(GoogleAuthTest, RequestIsTheFormEncodedRefreshGrant) {
  // An expiry of 0 lies in the past, so the first call refreshes.
  Auth.SetTokenData({"a", test::TestRefreshToken, 0});
  ASSERT_FALSE(Auth.GetValidToken().empty());
  const auto Request = Sim.LastRequest(cloudsim::GoogleTokenPath);
  ASSERT_TRUE(Request);
  // Every value is form-encoded: a space becomes "+", and "/", "+", "&" and "=" become percent
  // escapes. The fields go out in the order client_id, client_secret, refresh_token, grant_type.
  EXPECT_EQ(Request->Body,
            "client_id=123-test.apps.googleusercontent.com&client_secret=GOCSPX-test+secret%2F%2B%26%3D"
            "&refresh_token=1%2F%2F0test-refresh%2Ftoken%2B%3D&grant_type=refresh_token");
  std::string ContentType;
  // The header name is compared without regard to case, because the recorded request may spell it
  // in any case.
  for (const auto& [Name, Value] : Request->Headers)
    if (SameText(Name, "Content-Type")) ContentType = Value;
  EXPECT_EQ(ContentType, "application/x-www-form-urlencoded");
}

// With no refresh token, and for a holder that was never loaded, the call returns empty without
// sending a request. A refresh token alone is enough for one successful refresh. When the
// simulator forgets that token, RenewAccessToken fails and RefreshRefused turns true.
TEST_F(GoogleAuthTest, ARefreshTokenAloneServesAfterOneRefreshAndNothingElseAsks) {
  Auth.SetTokenData({"stale", "", 0});
  EXPECT_EQ(Auth.GetValidToken(), "");
  TGoogleAuth Empty("id", "secret", 8080, false);
  EXPECT_EQ(Empty.GetValidToken(), "") << "before any load";
  // Zero requests after both empty calls shows that neither holder reached the endpoint.
  EXPECT_EQ(Sim.TotalRequests(), 0);
  Auth.SetTokenData({"", test::TestRefreshToken, 0});
  EXPECT_FALSE(Auth.GetValidToken().empty());
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_FALSE(Auth.RefreshRefused());
  Sim.RemoveRefreshToken(test::TestRefreshToken);
  EXPECT_FALSE(Auth.RenewAccessToken());
  EXPECT_TRUE(Auth.RefreshRefused()) << "invalid_grant";
}

TEST_F(GoogleAuthTest, ExpiryIsComparedAsAnInstantAcrossADaylightSavingFallBack) {
  KELVO_SKIP_ON_WINDOWS("its C library takes no zone names such as Europe/Berlin in TZ");
  test::ScopedTimeZone Berlin("Europe/Berlin");
  // The simulated clock is set so that local time falls in the hour that repeats when summer time
  // ends.
  ClockNow = TimePoint{} + std::chrono::seconds(1761437400);  // 00:10 UTC, 02:10 summer time
  Auth.SetTokenData({"", test::TestRefreshToken, 0});
  const std::string First = Auth.GetValidToken();  // lives 3599 s, renewed 5 minutes before
  // After 54 minutes, 3599 − 3240 = 359 s are left, so the first token is kept.
  Advance(std::chrono::minutes(54));
  EXPECT_EQ(Auth.GetValidToken(), First);
  Advance(std::chrono::minutes(2));  // 01:06 UTC, 02:06 local again
  // At 56 minutes 239 s are left and a refresh follows, even though the local wall clock reads
  // earlier than at the start. Only comparing instants gets this right.
  EXPECT_NE(Auth.GetValidToken(), First);
  EXPECT_EQ(Refreshes(), 2);
}

// A reply without expires_in gives a new access token but leaves the old expiry, an hour in the
// past. Every later call therefore refreshes again.
TEST_F(GoogleAuthTest, ReplyWithoutExpiresInKeepsTheOldExpirySoEveryCallRefreshes) {
  cloudsim::TTokenReplyOptions Options;
  Options.SendExpiresIn = false;
  Sim.SetTokenReplyOptions(Options);
  const TDateTime Old = Now() - 1.0 / 24;
  Auth.SetTokenData({"stale", test::TestRefreshToken, Old});
  const std::string First = Auth.GetValidToken();
  EXPECT_FALSE(First.empty());
  EXPECT_EQ(Auth.GetTokenData().ExpiresAt, Old);
  const std::string Second = Auth.GetValidToken();
  EXPECT_NE(Second, First);
  EXPECT_EQ(Refreshes(), 2);
}

TEST_F(GoogleAuthTest, ExpiresInIsReadAsAWholeNumberOfSecondsElseOneHour) {
  // Each case sets the expires_in text of the reply. With no text the simulator sends its number,
  // 3599. Whole decimals are taken, even after leading blanks. Words, fractions and empty text
  // fall back to 3600 s.
  const std::pair<std::optional<std::string>, double> Cases[] = {{std::nullopt, 3599}, {"7200", 7200},   {"  42", 42},
                                                                 {"bir saat", 3600},   {"3599.5", 3600}, {"", 3600}};
  for (const auto& [Text, Seconds] : Cases) {
    cloudsim::TTokenReplyOptions Options;
    Options.ExpiresInText = Text;
    Sim.SetTokenReplyOptions(Options);
    // The expiry is reset to 0 for each case, so every iteration triggers its own refresh.
    Auth.SetTokenData({"stale", test::TestRefreshToken, 0});
    EXPECT_FALSE(Auth.GetValidToken().empty());
    EXPECT_NEAR(SecondsLeft(), Seconds, 0.01) << Text.value_or("(number)");
  }
}

TEST_F(GoogleAuthTest, RefreshTokenIsKeptUnlessTheReplyRotatesItAndTheFileFollows) {
  const std::string Path = CachePath();
  Auth.SetTokenData({"stale", test::TestRefreshToken, 0});
  // SaveTokens records the path, so the refresh that follows rewrites this file with the new
  // access token and its expiry.
  Auth.SaveTokens(Path);
  const std::string Access = Auth.GetValidToken();
  // The lines come in the fixed order AccessToken, RefreshToken, ExpiresAt. The expiry is written
  // in the same format FormatTokenExpiry produces.
  EXPECT_THAT(CacheText(Path), HasSubstr("AccessToken=" + Access + "\r\nRefreshToken=" + test::TestRefreshToken +
                                         "\r\nExpiresAt=" + FormatTokenExpiry(Auth.GetTokenData().ExpiresAt) + "\r\n"));

  cloudsim::TTokenReplyOptions Options;
  Options.RotateRefreshToken = true;
  Sim.SetTokenReplyOptions(Options);
  // An hour later the token has expired. The reply this time carries a new refresh token, which
  // replaces the stored one and is written to the file.
  Advance(3600s);
  EXPECT_FALSE(Auth.GetValidToken().empty());
  const std::string Rotated = Auth.GetTokenData().RefreshToken;
  EXPECT_NE(Rotated, test::TestRefreshToken);
  // The client arguments do not matter for loading. The holder only reads the file the other one
  // wrote.
  TGoogleAuth Reloaded("x", "y", 0, false);
  Reloaded.LoadTokens(Path);
  EXPECT_EQ(Reloaded.GetTokenData().RefreshToken, Rotated);
  EXPECT_EQ(Reloaded.GetTokenData().AccessToken, Auth.GetTokenData().AccessToken);
}

TEST_F(GoogleAuthTest, RefusedOrMalformedRefreshGivesNoTokenAndTriesAgainNextTime) {
  // A refresh token the endpoint does not know is refused. Each call tries again and the stale set
  // stays in memory.
  Auth.SetTokenData({"stale", "1//unknown", 0});
  EXPECT_EQ(Auth.GetValidToken(), "");
  EXPECT_EQ(Auth.GetValidToken(), "");
  EXPECT_EQ(Refreshes(), 2) << "no back-off between attempts";
  EXPECT_EQ(Auth.GetTokenData().AccessToken, "stale") << "the stale set is kept";

  // The refresh token belongs to another OAuth client.
  TGoogleAuth Other("other-client", "s", 0, false);
  // The simulator bound the test refresh token to the test client ID, so a holder with another
  // client ID is refused.
  Other.SetTokenData({"stale", test::TestRefreshToken, 0});
  EXPECT_EQ(Other.GetValidToken(), "");

  // Replies of the wrong shape at status 200, and an HTML error page.
  Auth.SetTokenData({"stale", test::TestRefreshToken, 0});
  // Each body answers exactly one refresh with status 200. An access_token that is missing, not a
  // string or empty gives no token and leaves the stale set in place.
  for (const std::string Body : {"not json", "[]", "\"ya29.x\"", "{}", R"({"access_token":5})",
                                 R"({"access_token":""})", R"({"expires_in":3600,"token_type":"Bearer"})"}) {
    cloudsim::TFault F;
    F.PathPrefix = cloudsim::GoogleTokenPath;
    F.Status = 200;
    F.Body = Body;
    F.Times = 1;
    Sim.AddFault(F);
    EXPECT_EQ(Auth.GetValidToken(), "") << Body;
    EXPECT_EQ(Auth.GetTokenData().AccessToken, "stale") << Body;
  }
  // An empty "refresh_token" in a good reply does not wipe the stored one.
  cloudsim::TFault EmptyRefresh;
  EmptyRefresh.PathPrefix = cloudsim::GoogleTokenPath;
  EmptyRefresh.Status = 200;
  // A good reply whose refresh_token is empty updates the access token but keeps the stored
  // refresh token.
  EmptyRefresh.Body = R"({"access_token":"ya29.fresh","expires_in":3600,"refresh_token":""})";
  EmptyRefresh.Times = 1;
  Sim.AddFault(EmptyRefresh);
  EXPECT_EQ(Auth.GetValidToken(), "ya29.fresh");
  EXPECT_EQ(Auth.GetTokenData().RefreshToken, test::TestRefreshToken);
  // The set is made stale again so that the next call refreshes against the HTML fault.
  Auth.SetTokenData({"stale", test::TestRefreshToken, 0});

  cloudsim::TFault Html;
  Html.PathPrefix = cloudsim::GoogleTokenPath;
  Html.Status = 429;
  Html.Body = "<html><body>Sorry...</body></html>";
  Html.ContentType = "text/html; charset=UTF-8";
  Html.Times = 1;
  // The HTML 429 page answers one call only. The next call reaches the working endpoint, so no
  // state from the failure lingers.
  Sim.AddFault(Html);
  EXPECT_EQ(Auth.GetValidToken(), "");
  EXPECT_FALSE(Auth.GetValidToken().empty()) << "a working endpoint afterwards";
}

// A hang and a cut-short reply both give no token. Returning within five seconds shows the refresh
// request has a time-out below that.
TEST_F(GoogleAuthTest, EndpointThatHangsOrCutsGivesNoTokenWithinTheTimeout) {
  Auth.SetTokenData({"stale", test::TestRefreshToken, 0});
  cloudsim::TFault Hang;
  Hang.Kind = cloudsim::TFaultKind::NoAnswer;
  Hang.PathPrefix = cloudsim::GoogleTokenPath;
  Hang.Times = 1;
  Sim.AddFault(Hang);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Auth.GetValidToken(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);

  cloudsim::TFault Cut;
  Cut.Kind = cloudsim::TFaultKind::ShortBody;
  Cut.PathPrefix = cloudsim::GoogleTokenPath;
  Cut.Times = 1;
  Sim.AddFault(Cut);
  EXPECT_EQ(Auth.GetValidToken(), "");
  EXPECT_EQ(Auth.GetTokenData().AccessToken, "stale");
}

TEST_F(GoogleAuthTest, ARedirectedRefreshSendsNoSecretElsewhereAndAnEndlessOneStopsAtTheCap) {
  // Elsewhere would even answer the refresh: only the client's refusal keeps the secret home.
  cloudsim::TCloudSim Elsewhere;
  Elsewhere.AddRefreshToken(test::TestRefreshToken, test::TestClientId);
  Elsewhere.Start();
  // Every redirect status is tried once. The holder does not follow it, so the second server never
  // sees the client secret. Each attempt counts once at the home endpoint, which gives the total
  // of five below.
  for (const int Status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(Status);
    cloudsim::TFault Move = cloudsim::RedirectFault(Status, Elsewhere.BaseUrl(), cloudsim::GoogleTokenPath, "POST");
    Move.Times = 1;
    Sim.AddFault(Move);
    Auth.SetTokenData({"stale", test::TestRefreshToken, 0});
    EXPECT_EQ(Auth.GetValidToken(), "");
    EXPECT_EQ(Elsewhere.TotalRequests(), 0);
  }
  EXPECT_EQ(Refreshes(), 5);

  const std::string LogPath = StartLog();
  cloudsim::TFault Endless;
  Endless.Kind = cloudsim::TFaultKind::EndlessBody;
  Endless.PathPrefix = cloudsim::GoogleTokenPath;
  Endless.Times = 1;
  // A reply without end is stopped at the size cap for replies held in memory. The holder reports
  // no token, logs "Sunucunun yaniti cok buyuk" and keeps the stale set.
  Sim.AddFault(Endless);
  EXPECT_EQ(Auth.GetValidToken(), "");
  ConfigureLog({});
  EXPECT_THAT(ReadTextFile(LogPath), HasSubstr("Sunucunun yaniti cok buyuk"));
  EXPECT_EQ(Auth.GetTokenData().AccessToken, "stale");
}

TEST_F(GoogleAuthTest, CacheFileIsBomAndProtectedKeyLinesInRegionalFormat) {
  const std::string Path = CachePath();
  // The cache path is syc.dat in the configuration directory.
  EXPECT_EQ(Path, ConfigDir() + "/syc.dat");
  // The expiry is written in the regional format set by the fixture: 10 March 2025 14:05:09
  // becomes "10.03.2025 14:05:09".
  Auth.SetTokenData({"ya29.a", "1//r", EncodeDateTime(2025, 3, 10, 14, 5, 9)});
  Auth.SaveTokens(Path);
  EXPECT_EQ(Auth.GetTokenPath(), Path);
  EXPECT_EQ(CacheText(Path), "AccessToken=ya29.a\r\nRefreshToken=1//r\r\nExpiresAt=10.03.2025 14:05:09\r\n");
  // The refresh token opens the account's Drive: nobody else may read the file.
  if (test::PosixModesApply()) {
    // Mode 0600 lets only the owner read and write the file.
    EXPECT_EQ(std::filesystem::status(Path).permissions(), std::filesystem::perms(0600));
  }

  // Empty values leave their line out; midnight is written as the date alone.
  Auth.SetTokenData({"ya29.b", "", EncodeDateTime(2025, 3, 11)});
  // An empty refresh token drops its line, and an expiry at midnight is written as the date alone.
  Auth.SaveTokens(Path);
  EXPECT_EQ(CacheText(Path), "AccessToken=ya29.b\r\nExpiresAt=11.03.2025\r\n");

  TGoogleAuth Loaded("x", "y", 0, false);
  // Loading reads the lines back and also records the path, so a later refresh would write to this
  // file.
  Loaded.LoadTokens(Path);
  EXPECT_EQ(Loaded.GetTokenData().AccessToken, "ya29.b");
  EXPECT_EQ(Loaded.GetTokenData().RefreshToken, "");
  EXPECT_EQ(Loaded.GetTokenData().ExpiresAt, EncodeDateTime(2025, 3, 11));
  EXPECT_EQ(Loaded.GetTokenPath(), Path);

  // A missing file empties the set.
  Loaded.LoadTokens(Root / "none.dat");
  // A missing file empties the set and gives an expiry of 0, but the path is still recorded.
  EXPECT_EQ(Loaded.GetTokenData().AccessToken, "");
  EXPECT_EQ(Loaded.GetTokenData().ExpiresAt, 0);
  EXPECT_EQ(Loaded.GetTokenPath(), Root / "none.dat");
}

// An unprotected file is still read. Keys match without regard to case, lines without a key are
// skipped, and the first AccessToken wins. With no ExpiresAt line the expiry is now, which forces
// a refresh. The file is then rewritten in protected form with its lines unchanged, and the
// refresh writes the canonical form.
TEST_F(GoogleAuthTest, PlainFileIsReadAndRewrittenProtectedAndRefreshedWithoutExpiry) {
  const std::string Path = CachePath();
  test::WriteBytes(Path, std::string("\xEF\xBB\xBF") + "accesstoken=plain-access\r\nnot a key line\r\nREFRESHTOKEN=" +
                             test::TestRefreshToken + "\r\nAccessToken=second=ignored\r\n");
  Auth.LoadTokens(Path);
  EXPECT_EQ(Auth.GetTokenData().AccessToken, "plain-access");
  EXPECT_EQ(Auth.GetTokenData().RefreshToken, test::TestRefreshToken);
  EXPECT_EQ(Auth.GetTokenData().ExpiresAt, Now()) << "no expiry: counts as now";
  // The protected rewrite keeps the original text line for line, including the unknown line and
  // the ignored duplicate.
  EXPECT_EQ(CacheText(Path), "accesstoken=plain-access\r\nnot a key line\r\nREFRESHTOKEN=" +
                                 std::string(test::TestRefreshToken) + "\r\nAccessToken=second=ignored\r\n");
  EXPECT_EQ(Refreshes(), 0);
  EXPECT_NE(Auth.GetValidToken(), "plain-access");
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_THAT(CacheText(Path), ::testing::StartsWith("AccessToken=ya29."));

  // Values keep everything after the first "=", and LF-only lines are read too.
  bool Plain = false;
  TTokenData Data;
  // A value is everything after the first "=", so "a=b==" survives whole. Lines ending in LF alone
  // are split as well, and Plain reports that the text was not protected.
  EXPECT_TRUE(ReadGoogleTokenFile("AccessToken=a=b==\nExpiresAt=01.02.2025 03:04:05\n", Data, Plain));
  EXPECT_TRUE(Plain);
  EXPECT_EQ(Data.AccessToken, "a=b==");
  EXPECT_EQ(Data.ExpiresAt, EncodeDateTime(2025, 2, 1, 3, 4, 5));
  // An expiry in ISO form is not the regional format, so it is read as now.
  EXPECT_TRUE(ReadGoogleTokenFile("AccessToken=a\r\nExpiresAt=2025-02-01T03:04:05Z\r\n", Data, Plain));
  EXPECT_EQ(Data.ExpiresAt, Now()) << "an expiry in another format counts as now";
}

// An empty file, with or without the BOM, gives an empty token and an expiry of now, and it is
// left as it was.
TEST_F(GoogleAuthTest, EmptyOrForeignFilesGiveAnEmptySetAndStayAsTheyAre) {
  const std::string Path = CachePath();
  for (const std::string& Bytes : {std::string(), std::string("\xEF\xBB\xBF")}) {
    test::WriteBytes(Path, Bytes);
    Auth.LoadTokens(Path);
    EXPECT_EQ(Auth.GetTokenData().AccessToken, "");
    EXPECT_EQ(Auth.GetTokenData().ExpiresAt, Now());
    EXPECT_EQ(test::ReadBytes(Path), Bytes) << "an empty file is not rewritten";
  }

  // Written on another computer: the protection does not open here.
  Auth.SetTokenData({"a", "r", Now()});
  Auth.SaveTokens(Path);
  const std::string Written = test::ReadBytes(Path);
  // The protection depends on the machine identity. After switching the identity source, the file
  // written above cannot be unprotected, the loaded set is empty, and the file is neither deleted
  // nor rewritten.
  platform::SetMachineIdentitySource([] { return std::string("another-machine"); });
  Auth.LoadTokens(Path);
  EXPECT_EQ(Auth.GetTokenData().AccessToken, "");
  EXPECT_EQ(Auth.GetTokenData().RefreshToken, "");
  EXPECT_EQ(test::ReadBytes(Path), Written);
  // A "dpapi:" prefix followed by text that cannot be decoded, or by nothing at all, also gives an
  // empty set and leaves the file alone.
  for (const std::string& Bytes : {std::string("dpapi:not base64!"), std::string("dpapi:")}) {
    test::WriteBytes(Path, Bytes);
    Auth.LoadTokens(Path);
    EXPECT_EQ(Auth.GetTokenData().AccessToken, "");
    EXPECT_EQ(test::ReadBytes(Path), Bytes);
  }
}

TEST_F(GoogleAuthTest, CacheFileErrorsPropagateFromSaveButNotFromARefresh) {
  Auth.SetTokenData({"a", test::TestRefreshToken, 0});
  const std::string Folder = Root / "folder-in-the-way";
  std::filesystem::create_directories(Folder);
  // Saving to a directory throws, but the path has already been recorded.
  EXPECT_THROW(Auth.SaveTokens(Folder), EFileError);
  // The path is remembered, so the refresh tries to write there and fails; the new token stays in
  // memory, but the call reports failure.
  EXPECT_EQ(Auth.GetValidToken(), "");
  // The refresh succeeds and keeps the new access token in memory. Its write to the recorded path
  // fails, so GetValidToken reports an empty token instead of throwing.
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_THAT(Auth.GetTokenData().AccessToken, ::testing::StartsWith("ya29."));
}

TEST_F(GoogleAuthTest, LogsEveryStepOfARefresh) {
  const std::string LogPath = StartLog();
  // Three refreshes in turn: one that works, one refused with invalid_grant, and one with no
  // refresh token at all.
  Auth.SetTokenData({"stale", test::TestRefreshToken, 0});
  Auth.GetValidToken();
  const TDateTime Expiry = Auth.GetTokenData().ExpiresAt;
  Auth.SetTokenData({"stale", "1//unknown", 0});
  Auth.GetValidToken();
  Auth.SetTokenData({"stale", "", 0});
  Auth.GetValidToken();
  ConfigureLog({});

  const std::string Log = ReadTextFile(LogPath);
  const std::vector<std::string> Expected = {
      "[INFO ] Access token suresi doldu veya dolmak uzere, refresh deneniyor", "[DEBUG] Refresh yaniti: HTTP 200",
      "[INFO ] Access token yenilendi, yeni expires=" + FormatTokenExpiry(Expiry),
      "[INFO ] Access token suresi doldu veya dolmak uzere, refresh deneniyor", "[DEBUG] Refresh yaniti: HTTP 400",
      // The reply's line breaks are written as escapes: one log line.
      "[ERROR] Refresh hata: {\\n  \"error\": \"invalid_grant\",\\n  \"error_description\": \"Token has been expired "
      "or revoked.\"\\n}\r\n",
      "[WARN ] Refresh basarisiz, yeniden yetkilendirme gerekli",
      "[INFO ] Access token suresi doldu veya dolmak uzere, refresh deneniyor",
      "[WARN ] Refresh token yok, yenileme yapilamaz", "[WARN ] Refresh basarisiz, yeniden yetkilendirme gerekli"};
  // Each expected line must be found after the end of the previous match, so both whether a line
  // is present and the order of the lines are checked.
  size_t At = 0;
  for (const auto& Line : Expected) {
    const size_t Found = Log.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "missing or out of order: " << Line << "\n" << Log;
    At = Found + Line.size();
  }
}

// Only an interactive holder, the constructor's last argument set to true, passes its reasons to
// the user message sink. One message means nothing was loaded, and one means the token expired and
// could not be renewed. The non-interactive holder adds nothing.
TEST_F(GoogleAuthTest, InteractiveHolderTellsTheUserWhyThereIsNoToken) {
  std::vector<std::string> Shown;
  SetGoogleUserMessageSink([&Shown](const std::string& Text) { Shown.push_back(Text); });
  TGoogleAuth Interactive("x", "y", 0, true);
  Interactive.GetValidToken();
  Interactive.SetTokenData({"stale", "", 0});
  Interactive.GetValidToken();
  Auth.SetTokenData({"stale", "", 0});
  Auth.GetValidToken();  // not interactive: silent
  // The sink is cleared again so that later tests do not write into the captured vector.
  SetGoogleUserMessageSink({});
  EXPECT_EQ(Shown, (std::vector<std::string>{"Token yüklü değil. Önce Yetkilendir butonuna tıklayın.",
                                             "Token süresi doldu ve yenilenemedi. Yeniden yetkilendirme gerekli."}));
}

TEST_F(GoogleAuthTest, RefusalBodyMatchesTheRecordedServiceReply) {
  // The simulator's refusal body must equal the recorded service reply. Both are parsed as JSON,
  // so differences in whitespace do not count.
  KELVO_REQUIRE_FIXTURE(Recorded, "oauth/quoted_google_token_400_invalid_grant_expired_or_revoked.json");
  THttpClient Http;
  const auto R = Http.Post(Sim.TokenUrl(), "client_id=a&refresh_token=nope&grant_type=refresh_token",
                           {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(R.Status, 400);
  EXPECT_EQ(Json::parse(R.Body), Json::parse(test::ReadBytes(Recorded)));
}

}  // namespace
}  // namespace kelvo
