// The script bridge: exchange files in the private working folder, the script run as a hidden child
// of the script host, and the result file read back.
#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>

#include "core/AsciiJson.h"
#include "core/FileIO.h"
#include "core/uLogger.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProcessState.h"
#include "restore/RestoreResult.h"
#include "restore/uRestoreEngine.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// The platform this build runs its restore scripts on; everything else follows from ScriptHostFor.
#ifdef _WIN32
constexpr TScriptPlatform kScriptPlatform = TScriptPlatform::Windows;
#else
constexpr TScriptPlatform kScriptPlatform = TScriptPlatform::Posix;
#endif

constexpr char kWorkDirName[] = "KorvessaRestore";

std::mutex GHostLock;
std::string GHostOverride;
std::optional<TScriptHost> GPlatformHostOverride;

// One generator for the process, seeded once; runs on two threads may ask for tokens at once.
std::mutex GTokenLock;

std::mt19937& TokenGenerator() {
  static std::mt19937 Generator = [] {
    std::random_device Device;
    const auto Clock = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq Seed{Device(), Device(), static_cast<uint32_t>(Clock), static_cast<uint32_t>(Clock >> 32)};
    return std::mt19937(Seed);
  }();
  return Generator;
}

// Removes the exchange files of one run however the run ends.
class ExchangeFiles {
 public:
  explicit ExchangeFiles(std::vector<std::string> Paths) : FPaths(std::move(Paths)) {}
  ~ExchangeFiles() {
    std::error_code Ec;
    for (const std::string& Path : FPaths) fs::remove(Path, Ec);
  }
  ExchangeFiles(const ExchangeFiles&) = delete;
  ExchangeFiles& operator=(const ExchangeFiles&) = delete;

 private:
  std::vector<std::string> FPaths;
};

// How long a script has, after being asked to stop, before it is ended with all it started.
constexpr auto kStopGrace = std::chrono::milliseconds(1200);
// How often its progress file is read.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// The poll of a watched script run: reads the progress file now and then and hands it on, and
// turns a cancelled token into a stop file and, after the grace time, into the end of the process.
class ScriptWatch {
 public:
  ScriptWatch(const TScriptRunControl& Control, std::string ProgressPath, std::string StopPath)
      : FControl(Control), FProgressPath(std::move(ProgressPath)), FStopPath(std::move(StopPath)) {}

  bool Poll() {
    using Clock = std::chrono::steady_clock;
    const auto Now = Clock::now();
    const bool Cancelled = FControl.Cancel && FControl.Cancel->Cancelled();
    if ((FControl.OnProgress || Cancelled) && Now >= FNextRead) {
      FNextRead = Now + kProgressEvery;
      ReadProgress();
    }
    if (!Cancelled) return false;
    if (!FStopAsked) {
      FStopAsked = true;
      try {
        WriteFileAtomic(FStopPath, "stop", 0600);
      } catch (const std::exception& E) {
        // The script cannot hear it; the grace time ends it all the same.
        LogException("Durdurma dosyasi yazilamadi", E);
      }
    }
    // A step that must not be broken off runs to its end; the grace time starts after it.
    if (!FLast.Cancellable || FStopSince == Clock::time_point()) FStopSince = Now;
    return Now - FStopSince > kStopGrace;
  }
  bool StopAsked() const { return FStopAsked; }

 private:
  void ReadProgress() {
    std::string Text;
    try {
      if (!FileExists(FProgressPath)) return;
      Text = ReadFileBytes(FProgressPath);
    } catch (const std::exception& E) {
      LogDebugFmt("Ilerleme dosyasi okunamadi, sonra yeniden denenecek: %s", E.what());
      return;
    }
    if (!ReadScriptProgress(Text, FLast)) return;
    // Also when nothing changed: a step without a measure shows how long it has been running.
    if (FControl.OnProgress) FControl.OnProgress(FLast);
  }

  const TScriptRunControl& FControl;
  std::string FProgressPath, FStopPath;
  TScriptProgress FLast;
  std::chrono::steady_clock::time_point FNextRead{}, FStopSince{};
  bool FStopAsked = false;
};

std::string ScriptPathInProgramDir(const std::string& Name, const char* MissingText) {
  const std::string Path = JoinPath(JoinPath(platform::ProgramDir(), "sql"), Name);
  if (!FileExists(Path)) throw ERestoreScriptError(MissingText + Path);
  return Path;
}

}  // namespace

TScriptHost ScriptHostFor(TScriptPlatform Platform) {
  if (Platform == TScriptPlatform::Posix) return {"/bin/sh", {}, "RestoreDatabase.sh", "BackupFirebird.sh"};
  // The system's own Windows PowerShell rather than whatever "powershell.exe" PATH finds first; the
  // name only when the system folder is unknown or lacks it.
  std::string Program = "powershell.exe";
  const std::string SystemRoot = platform::GetEnv("SystemRoot");
  if (!SystemRoot.empty()) {
    const std::string Full = SystemRoot + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    if (FileExists(Full)) Program = Full;
  }
  return {Program,
          {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"},
          "RestoreDatabase.ps1",
          "BackupFirebird.ps1"};
}

void SetScriptHostForTests(const std::string& Path) {
  std::lock_guard<std::mutex> Guard(GHostLock);
  GHostOverride = Path;
}

void SetScriptPlatformHostForTests(std::optional<TScriptHost> Host) {
  std::lock_guard<std::mutex> Guard(GHostLock);
  GPlatformHostOverride = std::move(Host);
}

const platform::TProcessStateReset GResetScriptHost([] {
  SetScriptHostForTests("");
  SetScriptPlatformHostForTests(std::nullopt);
});

std::string MakeRestoreToken() {
  static constexpr std::array<std::string_view, 3> kRanges = {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                                              "abcdefghijklmnopqrstuvwxyz"};
  std::lock_guard<std::mutex> Guard(GTokenLock);
  std::mt19937& Generator = TokenGenerator();
  std::string Token;
  Token.reserve(11);
  for (int I = 0; I < 11; ++I) {
    const std::string_view Range = kRanges[std::uniform_int_distribution<size_t>(0, kRanges.size() - 1)(Generator)];
    Token += Range[std::uniform_int_distribution<size_t>(0, Range.size() - 1)(Generator)];
  }
  return Token;
}

std::string GetRestoreWorkDir() { return JoinPath(platform::PrivateTempDir(), kWorkDirName); }

namespace {

// The host the scripts run on: this platform's, unless a test has chosen another.
TScriptHost CurrentScriptHost() {
  std::lock_guard<std::mutex> Guard(GHostLock);
  TScriptHost Host = GPlatformHostOverride ? *GPlatformHostOverride : ScriptHostFor(kScriptPlatform);
  if (!GHostOverride.empty()) Host.Program = GHostOverride;
  return Host;
}

}  // namespace

std::string TRestoreEngine::GetPowerShellPath() { return CurrentScriptHost().Program; }

std::string TRestoreEngine::GetSqlScriptPath() {
  return ScriptPathInProgramDir(CurrentScriptHost().SqlScript, "SQL restore script dosyasi bulunamadi: ");
}

std::string TRestoreEngine::GetFirebirdScriptPath() {
  return ScriptPathInProgramDir(CurrentScriptHost().FirebirdScript, "Firebird script dosyasi bulunamadi: ");
}

bool TRestoreEngine::RunRestoreScript(const std::string& ScriptPath, nlohmann::ordered_json Config,
                                      const std::string& Mode, std::optional<nlohmann::ordered_json> Payload,
                                      nlohmann::ordered_json& ResultObject, std::string& ResultMessage) {
  return RunRestoreScript(ScriptPath, std::move(Config), Mode, std::move(Payload), ResultObject, ResultMessage,
                          TScriptRunControl{});
}

bool TRestoreEngine::RunRestoreScript(const std::string& ScriptPath, nlohmann::ordered_json Config,
                                      const std::string& Mode, std::optional<nlohmann::ordered_json> Payload,
                                      nlohmann::ordered_json& ResultObject, std::string& ResultMessage,
                                      const TScriptRunControl& Control) {
  ResultMessage.clear();
  ResultObject = nullptr;

  const TScriptHost Host = CurrentScriptHost();
  const std::string WorkDir = GetRestoreWorkDir();
  std::error_code Ec;
  fs::create_directories(WorkDir, Ec);
  if (!DirectoryExists(WorkDir))
    throw EFileError("Klasor olusturulamadi: " + WorkDir + " (" + (Ec ? Ec.message() : "?") + ")");

  const std::string Token = MakeRestoreToken();
  const std::string ConfigPath = JoinPath(WorkDir, "config_" + Token + ".json");
  const std::string PayloadPath = JoinPath(WorkDir, "payload_" + Token + ".json");
  const std::string ResultPath = JoinPath(WorkDir, "result_" + Token + ".json");
  const std::string ProgressPath = ResultPath + ".progress";
  const std::string StopPath = ResultPath + ".stop";
  const ExchangeFiles Cleanup({ConfigPath, PayloadPath, ResultPath, ProgressPath, ProgressPath + ".tmp", StopPath});

  // The files carry passwords: readable by this user only, whatever the umask.
  WriteTextFileWithBom(ConfigPath, ToAsciiJson(Config), 0600, true);
  Config = nullptr;
  WriteTextFileWithBom(PayloadPath, Payload ? ToAsciiJson(*Payload) : std::string("{}"), 0600, true);
  Payload.reset();

  // Every path is absolute, so no value can be taken for a switch of the script host.
  const std::string Script =
      ScriptPath.empty() || fs::path(ScriptPath).is_absolute() ? ScriptPath : fs::absolute(ScriptPath).string();
  std::vector<std::string> Args = Host.Switches;
  Args.insert(Args.end(), {Script, "-Mode", Mode, "-ConfigPath", ConfigPath, "-PayloadPath", PayloadPath, "-ResultPath",
                           ResultPath});
  ScriptWatch Watch(Control, ProgressPath, StopPath);
  platform::THiddenRunOptions Options;
  if (Control.Cancel || Control.OnProgress) Options.Poll = [&Watch] { return Watch.Poll(); };
  const int ExitCode = platform::RunHiddenProcess(Host.Program, Args, "PowerShell baslatilamadi: ", Options);

  if (!FileExists(ResultPath)) {
    if (Watch.StopAsked()) throw EOperationCancelled();
    throw ERestoreScriptError("Restore script sonucu uretmedi. Cikis kodu: " + std::to_string(ExitCode));
  }
  const uintmax_t ResultSize = fs::file_size(ResultPath, Ec);
  if (!Ec && ResultSize > MaxRestoreResultSize + 3) throw ERestoreScriptError("Restore script sonucu okunamadi.");
  const bool Success = ReadRestoreResult(ReadFileBytes(ResultPath), ResultObject, ResultMessage);
  // Only a script that really stopped says so; one that finished meanwhile reports what it did.
  if (Watch.StopAsked() && !Success && ResultSaysCancelled(ResultObject)) throw EOperationCancelled();
  return Success;
}

}  // namespace kelvo
