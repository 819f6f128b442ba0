/*
 * Builds the one process-wide settings object and reads config.ini through it. Construction first
 * picks a configuration folder this user can enter: the program folder's config, then the machine
 * data folder, then the user's application-data folder. It then copies files over from the older
 * per-user folder, rewrites every known key in protected form, and applies the log settings from
 * the same file. Each getter reads the file anew through ReadRawValue and unprotects through
 * ReadString. A getter falls back to its default when a value is missing or cannot be unprotected.
 * ResetInstanceForTests and the process-state reset hook drop the instance, so the next Instance()
 * makes the folder choice again.
 */
#include "core/uAppConfig.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/FileIO.h"
#include "core/IniFile.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "core/uSecureString.h"
#include "platform/MachineProtection.h"
#include "platform/Paths.h"
#include "platform/ProcessState.h"
#include "platform/SecretFiles.h"

namespace kelvo {

namespace {

// Created lazily under GInstanceMutex; only ResetInstanceForTests destroys it, and that call also
// switches the log off.
std::unique_ptr<TAppConfig> GInstance;
std::mutex GInstanceMutex;

// Folder name under the application-data folder, used both for the last fallback and for the
// legacy folder that MigrateLegacyFiles reads.
const char* const ProductFolder = "Korvessa";

// Files the earlier configuration folder may hold, taken over once (never overwriting).
const char* const LegacyFiles[] = {"config.ini",       "projects.json",     "versions.json", "korvessa.db",
                                   "backupplans.json", "planactivity.json", "log.txt",       "log.old.txt"};

// One settings key by section and name; KnownKeys lists the ones ProtectStoredValues rewrites and
// GetUnreadableSettings checks.
struct TKnownKey {
  const char* Section;
  const char* Key;
};

// The keys the protecting rewrite visits, in this order.
const TKnownKey KnownKeys[] = {{"Google", "ClientID"},
                               {"Google", "ClientSecret"},
                               {"Google", "RootFolderID"},
                               {"Google", "AuthPort"},
                               {"MSSQLBackup", "Enabled"},
                               {"MSSQLBackup", "Server"},
                               {"MSSQLBackup", "UserName"},
                               {"MSSQLBackup", "Password"},
                               {"MSSQLBackup", "BackupOutputDir"},
                               {"FirebirdBackup", "Enabled"},
                               {"FirebirdBackup", "Server"},
                               {"FirebirdBackup", "Port"},
                               {"FirebirdBackup", "UserName"},
                               {"FirebirdBackup", "Password"},
                               {"FirebirdBackup", "GBackPath"},
                               {"FirebirdBackup", "BackupOutputDir"}};

// Used when [Restore] WorkFolderReaders is missing, or empty after trimming.
constexpr char DefaultWorkFolderReaders[] = "mssql,firebird";

// 5 * 1024 * 1024 = 5,242,880 bytes; the logger moves the file aside once it has reached this
// size.
constexpr int64_t DefaultLogSizeLimit = 5 * 1024 * 1024;

// Names are compared without regard to case, and the digits 0, 2 and 3 are also accepted; anything
// else, including INFO, 1 and unknown text, gives Info. Example: " warn " is trimmed to "warn" and
// gives Warn.
TLogLevel ParseLogLevel(const std::string& Text) {
  const std::string T = Trim(Text);
  if (SameText(T, "DEBUG") || T == "0") return TLogLevel::Debug;
  if (SameText(T, "WARN") || T == "2") return TLogLevel::Warn;
  if (SameText(T, "ERROR") || T == "3") return TLogLevel::Error;
  return TLogLevel::Info;
}

}  // namespace

TAppConfig& TAppConfig::Instance() {
  // The workers ask for the settings too; the first caller creates them, once.
  std::lock_guard Lock(GInstanceMutex);
  // The constructor runs while the mutex is held, so a second thread waits until folder choice,
  // migration and protection have finished rather than seeing a half-built object.
  if (!GInstance) GInstance.reset(new TAppConfig());
  return *GInstance;
}

// Destroys the instance under the same mutex and switches logging off: empty settings have no file
// path, so ConfigureLog leaves the log disabled.
void TAppConfig::ResetInstanceForTests() {
  std::lock_guard Lock(GInstanceMutex);
  GInstance.reset();
  ConfigureLog({});
}

// A static object built at load time that hands ResetInstanceForTests to
// platform::TProcessStateReset.
const platform::TProcessStateReset GResetInstance([] { TAppConfig::ResetInstanceForTests(); });

TAppConfig::~TAppConfig() = default;

// The mode follows the secret scope of the folder the file lies in, not the file itself, so every
// file in one folder gets the same mode.
uint32_t SecretFileModeFor(const std::string& Path) {
  return platform::SecretFileMode(platform::SecretScopeOf(FolderOf(Path)));
}

// Only the protected text is written; an empty PlainText stays empty, because ProtectString
// returns empty for empty input.
void WriteProtectedFile(const std::string& Path, const std::string& PlainText) {
  WriteTextFileWithBom(Path, ProtectString(PlainText), SecretFileModeFor(Path));
}

TAppConfig::TAppConfig() {
  // A secret protected without the machine key leaves a trace for the operator.
  platform::SetProtectionWarningSink([](const std::string& Text) { LogWarn(Text); });
  // Each candidate folder is prepared before it is tested, so CanEnterFolder judges the folder as
  // created with its secret scope.
  FConfigDir = GetDefaultConfigDir();
  EnsureConfigDir(FConfigDir);
  // A folder this user may not enter (the machine folder of a group the user is not in) is passed
  // over like a missing one.
  if (!platform::CanEnterFolder(FConfigDir)) {
    // Program folder not writable: the machine-wide folder, else the user's own.
    FConfigDir = platform::MachineDataDir();
    EnsureConfigDir(FConfigDir);
    if (!platform::CanEnterFolder(FConfigDir)) {
      // Last fallback, with trailing separators removed so the join yields a single separator;
      // this is the same path GetLegacyConfigDir returns, in which case migration is skipped.
      FConfigDir = JoinPath(platform::WithoutTrailingSlashes(platform::AppDataDir()), ProductFolder);
      EnsureConfigDir(FConfigDir);
    }
  }
  // Every settings reader and the protecting rewrite use this one path.
  FSettingsPath = JoinPath(FConfigDir, "config.ini");
  // The order matters: legacy files are copied first, so an older config.ini is in place before
  // its values are protected, and the log settings are applied last, so they come from the final
  // file.
  MigrateLegacyFiles();
  ProtectStoredValues();
  ApplyLogSettings();
}

// The first candidate folder: config beside the program.
std::string TAppConfig::GetDefaultConfigDir() { return JoinPath(platform::ProgramDir(), "config"); }

std::string TAppConfig::GetLegacyConfigDir() {
  return JoinPath(platform::WithoutTrailingSlashes(platform::AppDataDir()), ProductFolder);
}

// The constructor tests CanEnterFolder after each call, so a folder this cannot prepare is passed
// over there.
void TAppConfig::EnsureConfigDir(const std::string& Dir) {
  platform::PrepareSecretFolder(Dir, platform::SecretScopeOf(Dir));
}

void TAppConfig::MigrateLegacyFiles() const {
  const std::string Legacy = GetLegacyConfigDir();
  // Nothing is taken over when the configuration folder is the legacy folder itself (compared
  // case-insensitively, without trailing separators) or when the legacy folder does not exist.
  if (SameText(platform::WithoutTrailingSlashes(Legacy), platform::WithoutTrailingSlashes(FConfigDir)) ||
      !DirectoryExists(Legacy))
    return;
  for (const char* Name : LegacyFiles) {
    const std::string From = JoinPath(Legacy, Name);
    const std::string To = JoinPath(FConfigDir, Name);
    // A file already present in the new folder wins, so each file is copied at most once and never
    // overwritten; later runs skip files copied before.
    if (!FileExists(From) || std::filesystem::exists(To)) continue;
    std::error_code Ec;
    // copy_options::none also fails if To appeared between the check and the copy; that raises
    // like any other copy error and aborts the constructor, so Instance() raises too.
    std::filesystem::copy_file(From, To, std::filesystem::copy_options::none, Ec);
    if (Ec) throw EFileError("Dosya kopyalanamadi: " + From + " -> " + To + " (" + Ec.message() + ")");
    // The copy keeps the old file's mode; secrets get no more rights here than their folder gives.
    const auto Mode = std::filesystem::status(To, Ec).permissions();
    // Trimming the rights is best effort: a failed status or permissions call leaves the copied
    // mode. Example: a 0644 copy in a folder whose secret mode is 0600 becomes 0644 & 0600 = 0600.
    if (!Ec)
      std::filesystem::permissions(To, Mode & static_cast<std::filesystem::perms>(SecretFileModeFor(To)),
                                   std::filesystem::perm_options::replace, Ec);
  }
}

// Plain values become protected, protected ones that unprotect here are protected again, and ones
// that cannot be unprotected keep their stored text; values that are only whitespace are not
// written.
void TAppConfig::ProtectStoredValues() {
  TIniWriter Writer(FSettingsPath, SecretFileModeFor(FSettingsPath));
  for (const TKnownKey& K : KnownKeys) {
    // The text as stored, before unprotecting, so the loop can tell protected values from plain
    // ones.
    const std::string Raw = ReadRawValue(K.Section, K.Key);
    if (Raw.empty()) continue;
    if (IsProtectedString(Raw)) {
      std::string Plain;
      // Values that cannot be unprotected here (brought from another computer) stay as they are.
      if (TryUnprotectString(Raw, Plain)) Writer.WriteString(K.Section, K.Key, ProtectString(Plain));
    } else if (!Trim(Raw).empty()) {
      // Plain text is protected exactly as stored, untrimmed.
      Writer.WriteString(K.Section, K.Key, ProtectString(Raw));
    }
  }
  Writer.Flush();
}

// Logging stays off unless [Log] Enabled reads true or 1; settings with logging off still reach
// ConfigureLog, which switches off any log enabled earlier.
void TAppConfig::ApplyLogSettings() const {
  TLogSettings S;
  S.Enabled = ReadBool("Log", "Enabled", false);
  if (S.Enabled) {
    S.MinLevel = ParseLogLevel(ReadString("Log", "Level", "INFO"));
    S.FilePath = JoinPath(FConfigDir, "log.txt");
    S.OldFilePath = JoinPath(FConfigDir, "log.old.txt");
    S.SizeLimit = DefaultLogSizeLimit;
  }
  ConfigureLog(S);
}

std::string TAppConfig::ReadRawValue(const std::string& Section, const std::string& Key) const {
  // An unreadable settings file reads as the defaults; the reason goes to the log (when it is on).
  return ReadIniFileRawValue(FSettingsPath, Section, Key, "Ayar dosyasi okunamadi");
}

// Missing or empty gives Default, and so does a protected value that fails to unprotect; plain
// text passes unchanged with its whitespace, so callers trim where they need to.
std::string TAppConfig::ReadString(const std::string& Section, const std::string& Key,
                                   const std::string& Default) const {
  const std::string Raw = ReadRawValue(Section, Key);
  if (Raw.empty()) return Default;
  std::string Plain;
  if (!TryUnprotectString(Raw, Plain)) return Default;
  return Plain;
}

// Reads through ReadString, so the number may be stored protected; empty or unreadable text gives
// Default.
int32_t TAppConfig::ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const {
  const std::string Text = ReadString(Section, Key, "");
  return Text.empty() ? Default : StrToIntDef(Text, Default);
}

// Only "true" (in any case) or "1" is true; any other non-empty text, such as "yes" or "2", gives
// false rather than Default.
bool TAppConfig::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  const std::string Text = ReadString(Section, Key, "");
  if (Text.empty()) return Default;
  return SameText(Text, "true") || Text == "1";
}

// Lists only values that carry the protected prefix and fail to unprotect; an empty value has no
// prefix, so it is never listed.
std::vector<std::string> TAppConfig::GetUnreadableSettings() const {
  std::vector<std::string> Names;
  for (const TKnownKey& K : KnownKeys) {
    const std::string Raw = ReadRawValue(K.Section, K.Key);
    std::string Plain;
    if (IsProtectedString(Raw) && !TryUnprotectString(Raw, Plain))
      Names.push_back(std::string("[") + K.Section + "] " + K.Key);
  }
  return Names;
}

// When only the older cache file exists, it is renamed to the current name; when both exist, the
// older one is left alone and the current one is used.
std::string TAppConfig::GetGoogleTokenCachePath() const {
  const std::string Path = JoinPath(FConfigDir, "syc.dat");
  const std::string Older = JoinPath(FConfigDir, "google_tokens.dat");
  if (!FileExists(Path) && FileExists(Older)) {
    std::error_code Ec;
    std::filesystem::rename(Older, Path, Ec);  // a failed move is ignored
  }
  return Path;
}

// A missing or unreadable setting falls back to the built-in client values.
std::string TAppConfig::GetClientID() const { return ReadString("Google", "ClientID", KELVO_OAUTH_CLIENT_ID); }
std::string TAppConfig::GetClientSecret() const {
  return ReadString("Google", "ClientSecret", KELVO_OAUTH_CLIENT_SECRET);
}
std::string TAppConfig::GetRootFolderID() const { return ReadString("Google", "RootFolderID", ""); }
// No range check is applied to the port here.
int32_t TAppConfig::GetAuthPort() const { return ReadInteger("Google", "AuthPort", 8080); }

TMSSQLBackupConfig TAppConfig::GetMSSQLBackupConfig() const {
  TMSSQLBackupConfig C;
  C.Enabled = ReadBool("MSSQLBackup", "Enabled", false);
  C.Server = ReadString("MSSQLBackup", "Server", "");
  C.UserName = ReadString("MSSQLBackup", "UserName", "");
  C.Password = ReadString("MSSQLBackup", "Password", "");
  C.BackupOutputDir = Trim(ReadString("MSSQLBackup", "BackupOutputDir", ""));
  return C;
}

// Unlike the MSSQL getter, this one fills in defaults for server, port and user name; the path
// values are trimmed, the credentials are not.
TFirebirdBackupConfig TAppConfig::GetFirebirdBackupConfig() const {
  TFirebirdBackupConfig C;
  C.Enabled = ReadBool("FirebirdBackup", "Enabled", false);
  C.Server = ReadString("FirebirdBackup", "Server", "localhost");
  C.Port = ReadInteger("FirebirdBackup", "Port", 3050);
  C.UserName = ReadString("FirebirdBackup", "UserName", "SYSDBA");
  C.Password = ReadString("FirebirdBackup", "Password", "");
  C.GBackPath = Trim(ReadString("FirebirdBackup", "GBackPath", ""));
  C.BackupOutputDir = Trim(ReadString("FirebirdBackup", "BackupOutputDir", ""));
  return C;
}

// Each count is clamped, so 0 or a negative value becomes 1, and 20 becomes 16.
TDriveTransferConfig TAppConfig::GetDriveTransferConfig() const {
  const TDriveTransferConfig Defaults;
  TDriveTransferConfig C;
  C.Transfers = std::clamp(ReadInteger("Drive", "Transfers", Defaults.Transfers), 1, 16);
  C.Streams = std::clamp(ReadInteger("Drive", "Streams", Defaults.Streams), 1, 16);
  // The setting is in MiB. The default, 256 MiB in bytes, is shifted right by 20 to give 256. The
  // value read is clamped to 1..1048576, widened to 64 bits and then shifted back. Example:
  // 1048576 MiB gives 2^40 bytes, which only fits because of the widening.
  C.MultiStreamCutoff =
      int64_t{std::clamp(ReadInteger("Drive", "MultiStreamCutoffMiB", static_cast<int32_t>(Defaults.MultiStreamCutoff >> 20)),
                         1, 1 << 20)}
      << 20;
  return C;
}

// Each address is trimmed, so a value of only spaces counts as not set.
TEndpointsConfig TAppConfig::GetEndpointsConfig() const {
  TEndpointsConfig C;
  C.FirebaseAuthUrl = Trim(ReadString("Endpoints", "FirebaseAuthUrl", ""));
  C.FirebaseDatabaseUrl = Trim(ReadString("Endpoints", "FirebaseDatabaseUrl", ""));
  C.GoogleTokenUrl = Trim(ReadString("Endpoints", "GoogleTokenUrl", ""));
  C.GoogleDriveUrl = Trim(ReadString("Endpoints", "GoogleDriveUrl", ""));
  return C;
}

// Trimmed and stripped of trailing separators, so "/srv/work/ " becomes "/srv/work".
std::string TAppConfig::GetRestoreWorkFolder() const {
  return platform::WithoutTrailingSlashes(Trim(ReadString("Restore", "WorkFolder", "")));
}

std::vector<std::string> TAppConfig::GetRestoreWorkFolderReaders() const {
  std::string Text = Trim(ReadString("Restore", "WorkFolderReaders", ""));
  if (Text.empty()) Text = DefaultWorkFolderReaders;
  std::vector<std::string> Names;
  size_t Start = 0;
  // Start <= size lets the last piece, even an empty one after a trailing comma, be visited; empty
  // pieces are dropped. Example: " a,,b, " is trimmed to "a,,b," and yields a and b.
  while (Start <= Text.size()) {
    size_t End = Text.find(',', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Name = Trim(Text.substr(Start, End - Start));
    if (!Name.empty()) Names.push_back(Name);
    Start = End + 1;
  }
  return Names;
}

}  // namespace kelvo
