#include "restore/FirebirdBackupCheck.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>

#include "core/FileIO.h"
#include "core/TextRules.h"
#include "core/uAppConfig.h"
#include "core/uLogger.h"
#include "platform/Process.h"
#include "platform/ProcessState.h"
#include "restore/FirebirdBackupHeader.h"
#include "restore/uRestoreEngine.h"

namespace kelvo {

namespace {

#ifdef _WIN32
constexpr char kGbakName[] = "gbak.exe";
#else
constexpr char kGbakName[] = "gbak";
#endif

// A backup record that names format 255 and nothing else: every gbak refuses it before it reads
// further or connects anywhere, and names the formats it does restore.
constexpr char kProbe[] = {'\x00', '\x02', '\x04', '\xFF', '\x00', '\x00', '\x00', '\x00'};

std::mutex GFormatsLock;
std::map<std::string, int32_t> GFormats;

int32_t AskGbak(const std::string& Gbak) {
  const std::string Dir = GetRestoreWorkDir();
  ForceDirectories(Dir);
  const std::string Token = MakeRestoreToken();
  const std::string Probe = JoinPath(Dir, "gbakprobe_" + Token + ".fbk");
  const std::string Output = JoinPath(Dir, "gbakprobe_" + Token + ".txt");
  std::string Answer;
  try {
    WriteFileAtomic(Probe, std::string(kProbe, sizeof kProbe), 0600);
    platform::THiddenRunOptions Options;
    Options.OutputPath = Output;
    // gbak answers at once; a program that does not is not waited for.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Options.Poll = [Deadline] { return std::chrono::steady_clock::now() > Deadline; };
    platform::RunHiddenProcess(Gbak, {"-c", Probe, JoinPath(Dir, "gbakprobe_" + Token + ".fdb")}, "gbak: ", Options);
    Answer = ReadFileBytes(Output);
  } catch (const std::exception& E) {
    LogException("gbak'in okudugu yedek bicimleri ogrenilemedi", E);
  }
  std::error_code Ec;
  std::filesystem::remove(Probe, Ec);
  std::filesystem::remove(Output, Ec);
  std::smatch Found;
  static const std::regex Range(R"(Expected backup version (\d{1,3})\s*\.\.\s*(\d{1,3}))");
  if (!std::regex_search(Answer, Found, Range)) return 0;
  return StrToIntDef(Found[2].str(), 0);
}

}  // namespace

std::string GbakProgramForRestore() {
  const std::string Configured = Trim(TAppConfig::Instance().GetFirebirdBackupConfig().GBackPath);
  if (Configured.empty()) return kGbakName;
  return DirectoryExists(Configured) ? JoinPath(Configured, kGbakName) : Configured;
}

int32_t GbakMaxBackupFormat(const std::string& Gbak) {
  {
    std::lock_guard Lock(GFormatsLock);
    const auto Known = GFormats.find(Gbak);
    if (Known != GFormats.end()) return Known->second;
  }
  const int32_t Max = AskGbak(Gbak);
  std::lock_guard Lock(GFormatsLock);
  // A program that could not be asked is asked again next time (it may be installed meanwhile).
  if (Max > 0) GFormats[Gbak] = Max;
  return Max;
}

TOutcome CheckFirebirdBackupBeforeRestore(const std::string& Path) {
  const TFirebirdBackupHeader Header = ReadFirebirdBackupHeaderFile(Path);
  // gbak is asked only about a file that looks like a backup: the rest is refused as it is.
  const int32_t Max = Header.Format > 0 ? GbakMaxBackupFormat(GbakProgramForRestore()) : 0;
  std::string Problem = FirebirdBackupHeaderMessage(Header, Path, Max);
  return Problem.empty() ? TOutcome::Done() : TOutcome::Refused(std::move(Problem));
}

void ForgetGbakFormatsForTests() {
  std::lock_guard Lock(GFormatsLock);
  GFormats.clear();
}

const platform::TProcessStateReset GResetGbakFormats([] { ForgetGbakFormatsForTests(); });

}  // namespace kelvo
