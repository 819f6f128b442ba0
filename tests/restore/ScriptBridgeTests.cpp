// The script bridge against small stand-in scripts: what a script is handed, how its result is read,
// and that no exchange file outlives a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "RestoreTestSupport.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "platform/Process.h"
#include "restore/RestoreResult.h"
#include "support/SystemSkips.h"

namespace kelvo {
namespace {

using json = nlohmann::ordered_json;
using test::Contains;
using test::kBom;
using test::ReadBytes;
using test::ScopedEnv;
using test::WriteBytes;


// A stand-in that records what it was given into $KELVO_CAPTURE, then runs Tail with $cfg, $pl and
// $res set to the three exchange paths.
std::string Recorder(const std::string& Tail) {
  // The loop takes the arguments two at a time, so each switch must be followed by exactly one
  // value. Config and payload are copied while the script runs, because the bridge has removed
  // them by the time the test looks. "stat -c %a" writes the octal permission bits, such as "600",
  // for the checks below.
  return "#!/bin/sh\n"
         "cap=$KELVO_CAPTURE\n"
         "printf '%s\\0' \"$0\" \"$@\" >\"$cap/args\"\n"
         "while [ $# -ge 2 ]; do case $1 in -ConfigPath) cfg=$2;; -PayloadPath) pl=$2;; -ResultPath) res=$2;; esac;"
         " shift 2; done\n"
         "cp \"$cfg\" \"$cap/config\"; cp \"$pl\" \"$cap/payload\"\n"
         "stat -c %a \"$cfg\" >\"$cap/config_mode\"; stat -c %a \"$pl\" >\"$cap/payload_mode\"\n" +
         Tail + "\n";
}

class ScriptBridgeTest : public test::RestoreTest {
 protected:
  // Capture must stay declared before CaptureEnv: members are built in declaration order, and
  // CaptureEnv reads Capture.c_str().
  std::string Capture = Root / "capture";
  ScopedEnv CaptureEnv{"KELVO_CAPTURE", Capture.c_str()};
  std::string Script = ProgramDir + "/sql/stand-in.sh";

  void SetUp() override {
    RestoreTest::SetUp();
    // The skip comes before the capture folder is made, so a skipped test creates nothing.
    KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
    std::filesystem::create_directories(Capture);
  }
  void UseScript(const std::string& Tail) { WriteBytes(Script, Recorder(Tail)); }
  // Result starts as an empty array so a caller reading ResultOut can tell whether the bridge
  // wrote into it. When RunRestoreScript throws, nothing is copied out and the exception goes on
  // to the caller.
  bool Run(json Config, std::optional<json> Payload, std::string& Message, json* ResultOut = nullptr) {
    json Result = json::array();  // must come back replaced
    const bool Ok =
        TRestoreEngine::RunRestoreScript(Script, std::move(Config), "restore", std::move(Payload), Result, Message);
    if (ResultOut) *ResultOut = Result;
    return Ok;
  }
  // The error text of a run that must raise, or "" when it did not.
  std::string RunError() {
    // The message starts as "stale" so the check in the catch shows that the bridge cleared it
    // itself.
    std::string Message = "stale";
    try {
      Run(json::object(), json::object(), Message);
    } catch (const std::exception& E) {
      EXPECT_EQ(Message, "") << "the message is cleared before anything can fail";
      return E.what();
    }
    return "";
  }
};

TEST_F(ScriptBridgeTest, HandsTheScriptItsArgumentsAndPrivateFilesAndRemovesThem) {
  UseScript("printf '\\357\\273\\277{\"success\":true,\"message\":\"tamam\",\"extra\":[1]}' >\"$res\"");
  json Config = json::object();
  Config["server"] = "SRV\\SQL";
  Config["port"] = 1433;
  Config["backupFilePath"] = "C:\\Yedek\\Muhasebe 2024\\db.bak";
  Config["name"] = "Kasa \xC5\x9F/1";
  Config["flag"] = true;
  std::string Message = "stale";
  json Result;
  EXPECT_TRUE(Run(Config, std::nullopt, Message, &Result));
  EXPECT_EQ(Message, "tamam");
  EXPECT_EQ(Result.dump(), R"({"success":true,"message":"tamam","extra":[1]})");

  const std::vector<std::string> Args = test::SplitNul(ReadBytes(Capture + "/args"));
  // Nine words: the script path, then four switch and value pairs (-Mode, -ConfigPath,
  // -PayloadPath, -ResultPath), in that order.
  ASSERT_EQ(Args.size(), 9u);
  EXPECT_EQ(Args[0], Script);
  const std::string Work = GetRestoreWorkDir();
  // The working folder lies under Root, in the private temporary folder that the isolated process
  // state sets up, with the user id in its name.
  EXPECT_EQ(Work, Root / "run/kelvo-" + std::to_string(test::UserId()) + "/KorvessaRestore");
  ASSERT_EQ(Args[1], "-Mode");
  EXPECT_EQ(Args[2], "restore");
  ASSERT_EQ(Args[3], "-ConfigPath");
  ASSERT_EQ(Args[5], "-PayloadPath");
  ASSERT_EQ(Args[7], "-ResultPath");
  const std::string Prefix = Work + "/config_";
  ASSERT_EQ(Args[4].rfind(Prefix, 0), 0u) << Args[4];
  // The 11 characters after "config_" are the run's token, the length MakeRestoreToken gives. The
  // payload and result names must carry the same token.
  const std::string Token = Args[4].substr(Prefix.size(), 11);
  EXPECT_EQ(Args[4], Prefix + Token + ".json");
  EXPECT_EQ(Args[6], Work + "/payload_" + Token + ".json");
  EXPECT_EQ(Args[8], Work + "/result_" + Token + ".json");

  // Byte-order mark, compact pure ASCII: backslashes doubled, "/" escaped, the Turkish letter as \u.
  EXPECT_EQ(ReadBytes(Capture + "/config"),
            kBom + R"({"server":"SRV\\SQL","port":1433,"backupFilePath":"C:\\Yedek\\Muhasebe 2024\\db.bak",)"
                   R"("name":"Kasa \u015F\/1","flag":true})");
  EXPECT_EQ(ReadBytes(Capture + "/payload"), kBom + "{}");
  // "600" means only the owner may read or write the file.
  EXPECT_EQ(ReadBytes(Capture + "/config_mode"), "600\n");
  EXPECT_EQ(ReadBytes(Capture + "/payload_mode"), "600\n");
  // All three exchange files are gone once the run returns.
  EXPECT_TRUE(WorkDirEntries().empty());

  // The next run draws a new token.
  EXPECT_TRUE(Run(Config, json::object(), Message));
  EXPECT_NE(test::SplitNul(ReadBytes(Capture + "/args"))[4], Args[4]);
}

// When a result file exists, it decides the outcome and the exit code is ignored. For example,
// exit 1 with success true still succeeds.
TEST_F(ScriptBridgeTest, TheResultFileDecidesNotTheExitCode) {
  std::string Message;
  UseScript("printf '{\"success\":true}' >\"$res\"; exit 1");
  EXPECT_TRUE(Run(json::object(), json::object(), Message));
  EXPECT_EQ(Message, "");

  // "success" counts when it is true or the text "true" in any letter case. The number 1 fails and
  // gets the default failure message.
  UseScript("printf '{\"success\":\"TRUE\",\"message\":\"ok\"}' >\"$res\"");
  EXPECT_TRUE(Run(json::object(), json::object(), Message));
  EXPECT_EQ(Message, "ok");

  UseScript("printf '{\"success\":1}' >\"$res\"");
  EXPECT_FALSE(Run(json::object(), json::object(), Message));
  EXPECT_EQ(Message, "Restore script basarisiz oldu.");

  UseScript("printf '{\"success\":false,\"message\":\"Yedek bozuk\"}' >\"$res\"");
  EXPECT_FALSE(Run(json::object(), json::object(), Message));
  EXPECT_EQ(Message, "Yedek bozuk");

  // When no result is written, the exit code goes into the error text.
  UseScript("exit 0");
  EXPECT_EQ(RunError(), "Restore script sonucu uretmedi. Cikis kodu: 0");
  UseScript("exit 7");
  EXPECT_EQ(RunError(), "Restore script sonucu uretmedi. Cikis kodu: 7");
  // A script killed by a signal is reported with exit code -1.
  UseScript("kill -KILL $$");
  EXPECT_EQ(RunError(), "Restore script sonucu uretmedi. Cikis kodu: -1");
  // A folder where the result should be is no result either, and goes with the run.
  UseScript("mkdir \"$res\"");
  // A folder at the result path counts as no result and is removed with the run's files.
  EXPECT_EQ(RunError(), "Restore script sonucu uretmedi. Cikis kodu: 0");
  EXPECT_TRUE(WorkDirEntries().empty());
}

TEST_F(ScriptBridgeTest, UnusableResultFilesRaiseAndLeaveNothingBehind) {
  const std::string Source = Root / "result-source";
  ScopedEnv SourceEnv("KELVO_RESULT_SOURCE", Source.c_str());
  UseScript("cat \"$KELVO_RESULT_SOURCE\" >\"$res\"");
  // Every entry must be refused: empty text, a BOM alone, non-JSON bytes, an array, a bare string,
  // a cut-off object, invalid UTF-8, two objects in a row, and an object with a 5 MiB message.
  const std::vector<std::string> Bad = {
      "",
      kBom,
      "garbage \x01\x02 and more",
      "[{\"success\":true}]",
      "\"success\"",
      "{\"success\":true",
      "{\"success\":true,\"message\":\"bozuk \xFF\xFE\"}",
      "{\"success\":true}{\"success\":false}",
      "{\"success\":true,\"message\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}",
  };
  for (const std::string& Text : Bad) {
    WriteBytes(Source, Text);
    // Only the first 60 characters are printed, so the 5 MiB case stays readable.
    EXPECT_EQ(RunError(), "Restore script sonucu okunamadi.") << Text.substr(0, 60);
    EXPECT_TRUE(WorkDirEntries().empty());
  }
}

TEST_F(ScriptBridgeTest, AHostThatCannotStartRaisesWithTheSystemText) {
  UseScript("printf '{\"success\":true}' >\"$res\"");
  // Points the host at a program that does not exist, so the start itself fails with ENOENT and no
  // script runs.
  SetScriptHostForTests(Root / "no-such-shell");
  try {
    std::string Message;
    Run(json::object(), json::object(), Message);
    ADD_FAILURE() << "expected a start failure";
  } catch (const platform::EProcessStartError& E) {
    EXPECT_EQ(std::string(E.what()), std::string("PowerShell baslatilamadi: ") + std::strerror(ENOENT));
  }
  EXPECT_TRUE(WorkDirEntries().empty());
}

TEST_F(ScriptBridgeTest, AWorkingFolderThatCannotBeMadeRaisesAFileError) {
  UseScript("printf '{\"success\":true}' >\"$res\"");
  // The parent folder is made first, so only the last step, making the working folder over a plain
  // file, can fail.
  std::filesystem::create_directories(platform::PrivateTempDir());
  WriteBytes(GetRestoreWorkDir(), "a file where the folder belongs");
  std::string Message;
  EXPECT_THROW(Run(json::object(), json::object(), Message), EFileError);
}

TEST_F(ScriptBridgeTest, ARelativeScriptNamedLikeASwitchStaysAFileName) {
  const std::string Odd = ProgramDir + "/sql/-s.sh";
  // After the script come "-Mode test -ConfigPath c -PayloadPath p -ResultPath r", so $1 is
  // "-Mode" and $8 is the result path. A "-Mode" message shows that "-s.sh" was passed as the file
  // and not read as a switch.
  WriteBytes(Odd, "printf '{\"success\":true,\"message\":\"%s\"}' \"$1\" >\"$8\"\n");
  const std::string OldDir = std::filesystem::current_path().string();
  std::filesystem::current_path(ProgramDir + "/sql");
  json Result;
  std::string Message;
  bool Ok = false;
  EXPECT_NO_THROW(Ok =
                      TRestoreEngine::RunRestoreScript("-s.sh", json::object(), "test", std::nullopt, Result, Message));
  // The old folder is restored before the checks. EXPECT_NO_THROW catches any exception, so this
  // line is always reached.
  std::filesystem::current_path(OldDir);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Message, "-Mode");
}

TEST_F(ScriptBridgeTest, RunsOnTwoThreadsKeepTheirFilesApart) {
  // The script answers with the id it finds in its own payload.
  WriteBytes(Script,
             "while [ $# -ge 2 ]; do case $1 in -PayloadPath) pl=$2;; -ResultPath) res=$2;; esac; shift 2; done\n"
             "id=$(sed -n 's/.*\"id\":\"\\([^\"]*\\)\".*/\\1/p' \"$pl\")\n"
             "printf '{\"success\":true,\"message\":\"%s\"}' \"$id\" >\"$res\"\n");
  // One list per thread, so neither thread writes to a vector the other uses.
  std::vector<std::string> Mismatches[2];
  auto Worker = [&](int Index) {
    for (int I = 0; I < 15; ++I) {
      json Payload = json::object();
      const std::string Id = "t" + std::to_string(Index) + "-" + std::to_string(I);
      Payload["id"] = Id;
      json Result;
      std::string Message;
      TRestoreEngine::RunRestoreScript(Script, json::object(), "restore", std::move(Payload), Result, Message);
      // A message holding another run's id would mean two runs shared exchange file names.
      if (Message != Id) Mismatches[Index].push_back(Id + " got " + Message);
    }
  };
  std::thread A(Worker, 0);
  std::thread B(Worker, 1);
  A.join();
  B.join();
  EXPECT_TRUE(Mismatches[0].empty() && Mismatches[1].empty());
  EXPECT_TRUE(WorkDirEntries().empty());
}

TEST_F(ScriptBridgeTest, AWatchedRunReportsProgressAndStopsWhenAsked) {
  // Each stand-in reports a step, is asked to stop as soon as the bridge has seen it, and then...
  const std::string Report =
      "printf '{\"phase\":\"restore\",\"done\":5,\"total\":10,\"cancellable\":%s}' %s "
      ">\"$res.progress\"\n";
  const std::string WaitForStop = "while [ ! -e \"$res.stop\" ]; do sleep 0.02; done\n";
  struct Case {
    const char* What;
    std::string Tail;
    bool Cancelled;  // EOperationCancelled, else the script's own answer
    int MinMs, MaxMs;
  };
  const std::vector<Case> Cases = {
      {"tidies up and says so",
       Fmt(Report, "true", "") + WaitForStop +
           "printf '{\"success\":false,\"message\":\"Kullanici durdurdu.\",\"cancelled\":true}' >\"$res\"",
       true, 0, 1000},
      {"finished meanwhile", Fmt(Report, "true", "") + WaitForStop + "printf '{\"success\":true}' >\"$res\"", false, 0,
       1000},
      {"ignores the request: ended with what it started", Fmt(Report, "true", "") + "sleep 30 & wait", true, 1100,
       2300},
      {"a step that may not be broken off runs to its end",
       Fmt(Report, "false", "") + "sleep 2.5; printf '{\"success\":true,\"message\":\"bitti\"}' >\"$res\"", false, 2400,
       4000},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    UseScript(C.Tail);
    TScriptRunControl Control;
    Control.Cancel = std::make_shared<TCancelToken>();
    std::vector<std::string> Seen;
    std::chrono::steady_clock::time_point Asked{};
    Control.OnProgress = [&](const TScriptProgress& P) {
      Seen.push_back(P.Phase + " " + std::to_string(P.Done) + "/" + std::to_string(P.Total));
      // Only the first callback sets Asked, since later ones find the token already cancelled.
      // Times are therefore measured from the first request.
      if (!Control.Cancel->Cancelled()) Asked = std::chrono::steady_clock::now();
      Control.Cancel->Cancel();
    };
    json Result;
    std::string Message;
    bool Cancelled = false;
    try {
      TRestoreEngine::RunRestoreScript(Script, json::object(), "restore", json::object(), Result, Message, Control);
    } catch (const EOperationCancelled&) {
      Cancelled = true;
    }
    // If no progress arrived, Asked is still the clock's epoch and Ms is huge. The check on Seen
    // then names the real cause.
    const auto Ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Asked).count();
    EXPECT_EQ(Cancelled, C.Cancelled) << Message;
    EXPECT_GE(Ms, C.MinMs);
    EXPECT_LE(Ms, C.MaxMs);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen[0], "restore 5/10");
    EXPECT_TRUE(WorkDirEntries().empty());
  }
}

// 3000 tokens of 11 characters make 33000 characters. Each range should hold about 11000 of them,
// within 660 (0.02 of the total).
TEST(RestoreToken, ElevenCharactersWithTheThreeRangesEquallyLikely) {
  std::set<std::string> Seen;
  size_t Digits = 0, Capitals = 0, Smalls = 0;
  const int Count = 3000;
  for (int I = 0; I < Count; ++I) {
    const std::string Token = MakeRestoreToken();
    ASSERT_EQ(Token.size(), 11u);
    Seen.insert(Token);
    for (char C : Token) {
      if (C >= '0' && C <= '9')
        ++Digits;
      else if (C >= 'A' && C <= 'Z')
        ++Capitals;
      else if (C >= 'a' && C <= 'z')
        ++Smalls;
      else
        FAIL() << "unexpected character in " << Token;
    }
  }
  // All 3000 tokens must differ.
  EXPECT_EQ(Seen.size(), static_cast<size_t>(Count));
  // A range is picked first, so digits are a third of all characters (not 10 in 62).
  const double Total = Count * 11.0;
  for (size_t N : {Digits, Capitals, Smalls}) EXPECT_NEAR(N / Total, 1.0 / 3, 0.02);
}

// Member names are case-sensitive ("Success" is not read). A message of any scalar type is turned
// into text, as 42 becomes "42". The default failure message is used only on failure;
// {"success":true} gives an empty message.
TEST(RestoreResult, SuccessAndMessageFromTheMembersOfAnyType) {
  struct Case {
    std::string Text;
    bool Success;
    std::string Message;
  };
  const std::vector<Case> Cases = {
      {R"({"success":true,"message":"Geri yuklendi"})", true, "Geri yuklendi"},
      {kBom + R"({"message":"\u015Fema","success":"tRuE"})", true,
       "\xC5\x9F"
       "ema"},
      {R"({"success":true})", true, ""},
      {R"({"success":"true ","message":"bosluklu"})", false, "bosluklu"},
      {R"({"success":1,"message":null})", false, "Restore script basarisiz oldu."},
      {R"({"success":[true],"message":{"a":1}})", false, "Restore script basarisiz oldu."},
      {R"({"success":false,"message":42})", false, "42"},
      {R"({"Success":true,"Message":"x"})", false, "Restore script basarisiz oldu."},
      {R"({})", false, "Restore script basarisiz oldu."},
  };
  for (const Case& C : Cases) {
    json Result;
    std::string Message = "stale";
    EXPECT_EQ(ReadRestoreResult(C.Text, Result, Message), C.Success) << C.Text;
    EXPECT_EQ(Message, C.Message) << C.Text;
    EXPECT_TRUE(Result.is_object());
  }
  // Nesting as deep as a real result could need is read; far deeper is refused before it can
  // exhaust the stack (copying a parsed value recurses).
  json Nested;
  std::string Text;
  // Brackets inside a JSON string add no nesting. This text is 100 arrays deep inside the object,
  // and it must be accepted.
  const std::string Some = std::string(100, '[') + "\"[{\\\"\"" + std::string(100, ']');
  EXPECT_TRUE(ReadRestoreResult(R"({"extra":)" + Some + R"(,"success":true})", Nested, Text));
  // 200000 nested arrays must be refused, both inside a result and as the whole text.
  const std::string Deep = std::string(200000, '[') + std::string(200000, ']');
  json Result = json::object();
  std::string Message = "stale";
  EXPECT_THROW(ReadRestoreResult(R"({"extra":)" + Deep + R"(,"success":true})", Result, Message), ERestoreScriptError);
  EXPECT_THROW(ReadRestoreResult(Deep, Result, Message), ERestoreScriptError);
  // A top-level value that is not an object raises, unlike a result that is read but unsuccessful.
  EXPECT_THROW(ReadRestoreResult("[]", Result, Message), ERestoreScriptError);
  // After a raise the result is left null and the message is empty, not "stale".
  EXPECT_TRUE(Result.is_null());
  EXPECT_EQ(Message, "");
}

}  // namespace
}  // namespace kelvo
