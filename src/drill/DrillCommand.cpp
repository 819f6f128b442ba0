/*
 * Runs a restore drill from the command line. A machine-wide lock allows one drill at a time, and
 * the sign-in comes either from the saved session or from standard input. The cloud catalogue is
 * downloaded, and the chosen plans are handed to TDrillJob with options read from the settings.
 * While the job runs, a signal watch cancels it on SIGINT or SIGTERM. The results then go to
 * standard output and, optionally, to a JSON report and an HTML page, and are appended to the
 * drill history. The exit code is DrillCouldNotRun for a stop or any failure to start, else the
 * verdict's code.
 */
#include "drill/DrillCommand.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "account/uFirebaseActiveAccount.h"
#include "catalogue/uAccountDriveContext.h"
#include "catalogue/uBackupPlans.h"
#include "catalogue/uCloudBackup.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uAppConfig.h"
#include "core/uLogger.h"
#include "drill/DrillJob.h"
#include "drill/DrillProgress.h"
#include "drive/uFirebaseAccountAuth.h"
#include "drive/uGoogleTokenSync.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/MachineLock.h"
#include "platform/MachineProtection.h"
#include "platform/SharedFolders.h"

namespace kelvo {

namespace {

// Plans keeps the names in the given order, repeats included; ChoosePlans drops the repeats.
struct TDrillArguments {
  std::vector<std::string> Plans;
  std::string ReportPath;
  std::string HtmlPath;
  std::string Login;
  bool PasswordStdin = false;
};

// False with the message for arguments the drill does not take.
bool ParseArguments(const std::vector<std::string>& Arguments, TDrillArguments& Parsed, std::string& Message) {
  for (size_t I = 0; I < Arguments.size(); ++I) {
    const std::string& A = Arguments[I];
    // Takes the next argument as the option's value and skips over it; a missing or empty next
    // argument fails. Example: "--plan --html" takes "--html" as the plan name, while "--plan"
    // followed by an empty string is refused.
    const auto Value = [&](std::string& Into) {
      if (I + 1 >= Arguments.size() || Arguments[I + 1].empty()) {
        Message = A + " bir deger ister.";
        return false;
      }
      Into = Arguments[++I];
      return true;
    };
    // The switch that selected this command may appear anywhere in the list.
    if (A == "--drill") continue;
    if (A == "--password-stdin") {
      Parsed.PasswordStdin = true;
    } else if (A == "--plan") {
      std::string Name;
      if (!Value(Name)) return false;
      Parsed.Plans.push_back(Name);
    } else if (A == "--report" || A == "--html" || A == "--login") {
      if (!Value(A == "--report" ? Parsed.ReportPath : A == "--html" ? Parsed.HtmlPath : Parsed.Login)) return false;
    } else {
      Message = "Tatbikatta bilinmeyen secenek: " + A;
      return false;
    }
  }
  // --login and --password-stdin are accepted only together; either one alone is refused.
  if (!Parsed.Login.empty() && !Parsed.PasswordStdin) {
    Message = "--login ile --password-stdin de verilmeli (parola standart girdinin ilk satirinda).";
    return false;
  }
  if (Parsed.Login.empty() && Parsed.PasswordStdin) {
    Message = "--password-stdin yalnizca --login ile kullanilir.";
    return false;
  }
  return true;
}

// Drops one trailing carriage return, so input with CRLF line ends yields the same password as
// input with LF.
bool ReadLine(std::istream& In, std::string& Line) {
  if (!std::getline(In, Line)) return false;
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  return true;
}

// The sign-in of this run; false with the message. Account is the login signed in with.
bool SignIn(const TDrillArguments& Args, std::istream& In, std::string& Account, std::string& Message) {
  // Without --login the saved sign-in is used, and nothing is read from In.
  if (Args.Login.empty()) {
    std::string Login;
    switch (CheckSavedSignIn(Message, Login)) {
      case TSavedSignInCheck::Valid:
        break;
      case TSavedSignInCheck::Unchecked:
        // As at start-up: a complete remembered sign-in that cannot be checked now is worked on with.
        LogWarnFmt("Kayitli hesap dogrulanamadi, onbellekle devam ediliyor: %s", Message);
        break;
      case TSavedSignInCheck::None:
        Message = "Kayitli oturum yok; --login KULLANICI --password-stdin ile giris yapin.";
        return false;
      case TSavedSignInCheck::Rejected:
      // Rejected and unreadable saved sign-ins stop the drill, unlike Unchecked, which only warns.
      case TSavedSignInCheck::Unreadable:
        Message = "Kayitli oturum kullanilamadi: " + Message;
        return false;
    }
    Account = Trim(Login);
    return true;
  }
  std::string Password, Code;
  // The first line is the password; an empty line or the end of input fails before any sign-in
  // attempt.
  if (!ReadLine(In, Password) || Password.empty()) {
    Message = "Parola standart girdinin ilk satirinda verilmeli.";
    return false;
  }
  TFirebaseManagedAccount Found;
  TAccountAuthResult Result;
  AuthenticateSignInAttempt(Args.Login, Password, Found, Result);
  if (!Result.Success) {
    Message = "Giris basarisiz: " + Result.MessageText;
    return false;
  }
  // A second line is read only for accounts with TOTP enabled; for any other account a second line
  // is left unread.
  if (IsTotpEnabled(Found)) {
    if (!ReadLine(In, Code) || Trim(Code).empty()) {
      Message = "Bu hesap dogrulama kodu istiyor: 6 haneli kod standart girdinin ikinci satirinda verilmeli.";
      return false;
    }
    if (!VerifySignInCode(Args.Login, Found, Trim(Code))) {
      Message = "Dogrulama kodu hatali veya suresi gecmis.";
      return false;
    }
  }
  // For this run only: the remembered sign-in on disk stays as it was.
  UseSignInForThisRun(TSavedSignIn{Trim(Args.Login), Password, Result.DisplayName});
  // A failed token sync only warns; the sign-in still counts as successful.
  std::string SyncMessage;
  if (!SyncActiveAccountGoogleToken(SyncMessage))
    LogWarnFmt("Google token yerel onbellege cekilemedi: %s", SyncMessage);
  Account = Trim(Args.Login);
  return true;
}

// Every plan of the catalogue, or those named (exact names); false with the message for a name no
// plan has.
bool ChoosePlans(const std::vector<TBackupPlan>& All, const std::vector<std::string>& Names,
                 std::vector<TBackupPlan>& Chosen, std::string& Message) {
  // No names means every plan. Otherwise each name must match a plan exactly, case included, and a
  // repeated name is added once, in the order first given.
  if (Names.empty()) {
    Chosen = All;
    return true;
  }
  for (const std::string& Name : Names) {
    const auto It = std::find_if(All.begin(), All.end(), [&](const TBackupPlan& P) { return P.Name == Name; });
    if (It == All.end()) {
      Message = "Katalogda boyle bir plan yok: " + Name;
      return false;
    }
    if (std::none_of(Chosen.begin(), Chosen.end(), [&](const TBackupPlan& P) { return P.Name == Name; }))
      Chosen.push_back(*It);
  }
  return true;
}

// The scratch folder defaults to the RAR work folder, which is then prepared as traverse-only for
// the reader users; a configured folder is used as given. A timeout that is missing, unreadable,
// zero or negative becomes 240 minutes.
TDrillOptions OptionsFromSettings(const std::string& ConfigDir) {
  TAppConfig& Config = TAppConfig::Instance();
  TDrillOptions Options;
  Options.Readers = Config.GetRestoreWorkFolderReaders();
  const std::string Folder = Trim(Config.ReadString("Drill", "ScratchFolder", ""));
  // By default beside the RAR unpack folders: on disk, passable for the database services.
  Options.ScratchBase = Folder.empty() ? GetRarWorkDir() : Folder;
  if (Folder.empty()) platform::PrepareTraverseOnlyDir(Options.ScratchBase, Options.Readers);
  const int32_t Minutes = StrToIntDef(Trim(Config.ReadString("Drill", "PlanTimeoutMinutes", "")), 240);
  Options.PlanTimeout = std::chrono::minutes(Minutes > 0 ? Minutes : 240);
  Options.CloudConfig = Config.GetMSSQLBackupConfig();
  Options.SqlConnection = SqlConnectionFromSettings(Options.CloudConfig);
  // RAR passwords come from the local plan store, keyed by trimmed plan ID; plans without an ID
  // are skipped, and a later duplicate ID replaces an earlier one.
  for (const TBackupPlan& Local : TBackupPlanStore(ConfigDir).LoadPlans())
    if (!Trim(Local.ID).empty()) Options.RarPasswords[Trim(Local.ID)] = Local.RarPassword;
  return Options;
}

// Reports are written whole, with mode 0644.
void WriteOutputFile(const std::string& Path, const std::string& Text) { WriteFileAtomic(Path, Text, 0644); }

// Watches for SIGINT and SIGTERM while the drill runs and stops its job at the first.
class TStopSignalWatch {
 public:
  // The callback records the signal number, cancels the job when there is one, and returns whether
  // a signal was seen.
  explicit TStopSignalWatch(std::shared_ptr<TCancelToken> Job)
      : FWatch([this, Job = std::move(Job)] {
          FSignal = platform::StopSignalNumber();
          if (FSignal != 0) Job->Cancel();
          return FSignal != 0;
        }) {}
  int Signal() const { return FSignal; }

 private:
  std::atomic<int> FSignal{0};
  TPollingWatch FWatch;  // last: it stops before what it reads goes
};

int Drill(const TDrillArguments& Args, std::istream& In, std::ostream& Out, std::ostream& Err) {
  // A zero wait makes a second drill fail at once instead of queuing behind the first.
  platform::MachineLock Lock(DrillLockName);
  if (!Lock.Acquire(std::chrono::milliseconds(0))) {
    Err << "Baska bir geri yukleme tatbikati zaten calisiyor (kilit: " << Lock.Path() << ").\n";
    return DrillCouldNotRun;
  }
  // Called before TAppConfig::Instance(), whose first construction protects the stored settings.
  platform::EnsureMachineKey();
  TAppConfig& Config = TAppConfig::Instance();
  const std::string ConfigDir = Config.GetConfigDir();

  // StartedAt is taken before sign-in, so the reported span includes sign-in and the catalogue
  // download.
  TDrillReport Report;
  Report.StartedAt = platform::Now();
  std::string Message;
  if (!SignIn(Args, In, Report.Account, Message)) {
    Err << Message << "\n";
    return DrillCouldNotRun;
  }
  ClaimRestoreCacheForActiveAccount(ConfigDir);
  {
    // The service lives only for the download, inside its own block.
    TCloudBackupService Service(Config.GetMSSQLBackupConfig());
    if (!Service.DownloadAccountRestoreData(Message)) {
      Err << "Bulut katalogu alinamadi: " << Message << "\n";
      return DrillCouldNotRun;
    }
  }
  std::vector<TBackupPlan> Plans;
  if (!ChoosePlans(LoadAvailablePlans(ConfigDir), Args.Plans, Plans, Message)) {
    Err << Message << "\n";
    return DrillCouldNotRun;
  }
  // An empty catalogue with no names gives no plans; when names are given and all are found, at
  // least one plan is chosen.
  if (Plans.empty()) {
    Err << "Katalogda tatbikat yapilacak plan yok.\n";
    return DrillCouldNotRun;
  }

  TDrillJob Job(std::move(Plans), OptionsFromSettings(ConfigDir));
  TDrillProgressPrinter Progress(Err, platform::StandardErrorIsTerminal());
  int Signal = 0;
  {
    const TStopSignalWatch Watch(Job.Cancel());
    Job.Run([&](const TJobProgress& P) { Progress.Show(P); });
    Signal = Watch.Signal();
  }
  Progress.End();
  Report.FinishedAt = platform::Now();
  Report.Plans = Job.Results();
  // Verdicts are printed before any file is written.
  for (const TDrillPlanResult& P : Report.Plans) Out << DrillPlanLine(P) << "\n";
  Out << DrillSummaryLine(Report) << std::endl;
  if (!Args.ReportPath.empty()) WriteOutputFile(Args.ReportPath, DrillReportJson(Report).dump(2) + "\n");
  std::vector<TDrillHistoryEntry> History;
  // Only the history step is guarded: on failure it is logged and reported, History stays empty,
  // and the HTML page is still written.
  try {
    History = AppendDrillHistory(ConfigDir, Report);
  } catch (const std::exception& E) {
    // The verdicts stand without the history; the page then charts what could be read.
    LogException("Tatbikat gecmisi yazilamadi", E);
    Err << "Tatbikat gecmisi yazilamadi: " << E.what() << "\n";
  }
  if (!Args.HtmlPath.empty()) WriteOutputFile(Args.HtmlPath, DrillHtmlPage(Report, History));
  // A stopped job returns DrillCouldNotRun even though its results and files were produced.
  if (Job.Summary().Stopped) {
    Err << Fmt("Tatbikat durduruldu (sinyal %d); gecici dosyalar silindi.", Signal) << "\n";
    return DrillCouldNotRun;
  }
  return DrillVerdictExitCode(Report);
}

}  // namespace

// Matches the switch anywhere in the list, just as ParseArguments skips it anywhere.
bool IsDrillCommand(const std::vector<std::string>& Arguments) {
  return std::find(Arguments.begin(), Arguments.end(), "--drill") != Arguments.end();
}

int RunDrillCommand(const std::vector<std::string>& Arguments, std::istream& In, std::ostream& Out, std::ostream& Err) {
  TDrillArguments Args;
  std::string Message;
  if (!ParseArguments(Arguments, Args, Message)) {
    Err << Message << "\n";
    return DrillCouldNotRun;
  }
  // Signals are caught only after the arguments have parsed, so a bad command line exits without
  // setting up signal handling.
  platform::CatchStopSignals();
  // An exception from any step of the drill is logged and turned into DrillCouldNotRun; unwinding
  // releases the lock and the other scoped objects.
  try {
    return Drill(Args, In, Out, Err);
  } catch (const std::exception& E) {
    LogException("Geri yukleme tatbikati", E);
    Err << "Tatbikat yapilamadi: " << E.what() << "\n";
    return DrillCouldNotRun;
  }
}

}  // namespace kelvo
