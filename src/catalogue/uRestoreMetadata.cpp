/*
 * Converts restore records between TRestoreMetadata and their JSON file form, and manages the
 * local cache folder that holds them. SaveRestoreMetadata writes one file per prefix;
 * LoadRestoreMetadataList reads every matching file back, and FindRestoreMetadataForBackup scans
 * that list to match a backup file by its stem. Reading is lenient: missing or null keys give
 * empty values, and unreadable cached files are logged and skipped. A container where text or a
 * flag belongs raises ECatalogueDataError. ClaimRestoreCache ties the folder's files to one
 * account through an owner file, deleting them whenever the owner differs.
 */
#include "catalogue/uRestoreMetadata.h"

#include <filesystem>
#include <utility>

#include "catalogue/CatalogueJson.h"
#include "core/AsciiJson.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uAppConfig.h"
#include "core/uLogger.h"

namespace kelvo {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr char CacheFolderName[] = "restoremeta";
constexpr char FileNameSuffix[] = "restoreinfo.json";
// Names the account the cache folder's files were fetched for.
constexpr char CacheOwnerFileName[] = "account.txt";

// Marked noreturn so ReadText and ReadFlag need no value after calling it; the message names the
// offending key.
[[noreturn]] void RaiseWrongKind(const char* Key) {
  throw ECatalogueDataError(Fmt("Yedek bilgisi okunamadi: %s alaninin turu gecersiz", Key));
}

// Missing or null: empty. Scalars give their text form; containers cannot stand for text.
std::string ReadText(const Json& Object, const char* Key) {
  const auto It = Object.find(Key);
  if (It == Object.end() || It->is_null()) return {};
  // Numbers and Booleans pass through JsonTextForm, so a PlanID stored as a number still reads as
  // text.
  if (IsJsonContainer(*It)) RaiseWrongKind(Key);
  return JsonTextForm(*It);
}

// Missing or null: false. Besides true/false, the text true (any letter case) counts as true.
bool ReadFlag(const Json& Object, const char* Key) {
  const auto It = Object.find(Key);
  if (It == Object.end() || It->is_null()) return false;
  if (It->is_boolean()) return It->get<bool>();
  if (IsJsonContainer(*It)) RaiseWrongKind(Key);
  // For example "TRUE" and "True" give true, while "yes" or the number 1 give false, because only
  // the word true matches.
  return SameText(JsonTextForm(*It), "true");
}

TRestoreDbFile ReadDbFile(const Json& Element) {
  TRestoreDbFile File;
  // A non-object element still yields an all-empty entry rather than being dropped, so DbFiles
  // keeps the array's count and order.
  if (!Element.is_object()) return File;
  File.LogicalName = ReadText(Element, "LogicalName");
  File.PhysicalName = ReadText(Element, "PhysicalName");
  File.FileType = ReadText(Element, "FileType");
  return File;
}

// The name after the last folder separator (either kind: records come from Windows machines),
// without its extension.
std::string FileStem(const std::string& Path) {
  const std::string Name = FileNameOf(Path);
  // The dot is searched in the name only, so dots in folder names are ignored: "db.full.bak" gives
  // "db.full", a name without a dot stays whole, and ".bak" gives an empty stem.
  const size_t Dot = Name.rfind('.');
  return Dot == std::string::npos ? Name : Name.substr(0, Dot);
}

}  // namespace

std::string GetRestoreMetadataDir(const std::string& BaseFolder) { return JoinPath(BaseFolder, CacheFolderName); }

std::string GetRestoreMetadataFileName(const std::string& Prefix) { return Prefix + FileNameSuffix; }

nlohmann::ordered_json RestoreMetadataToJson(const TRestoreMetadata& Metadata) {
  Json Files = Json::array();
  for (const TRestoreDbFile& File : Metadata.DbFiles)
    Files.push_back(
        {{"LogicalName", File.LogicalName}, {"PhysicalName", File.PhysicalName}, {"FileType", File.FileType}});
  // CreatedAt is written in the fixed form, the only form ReadRestoreMetadata accepts back.
  return {{"PlanID", Metadata.PlanID},
          {"PlanName", Metadata.PlanName},
          {"BackupType", Metadata.BackupType},
          {"DatabaseName", Metadata.DatabaseName},
          {"SourceFolder", Metadata.SourceFolder},
          {"DriveSubFolder", Metadata.DriveSubFolder},
          {"Server", Metadata.Server},
          {"BackupFileName", Metadata.BackupFileName},
          {"RarEncrypted", Metadata.RarEncrypted},
          {"UseCompression", Metadata.UseCompression},
          {"CreatedAt", FormatFixedDateTime(Metadata.CreatedAt)},
          {"ComputerName", Metadata.ComputerName},
          {"DbFiles", std::move(Files)}};
}

TRestoreMetadata ReadRestoreMetadata(const nlohmann::ordered_json* Object) {
  TRestoreMetadata Metadata;
  // No object means the default record, not an error.
  if (Object == nullptr || !Object->is_object()) return Metadata;
  const Json& O = *Object;
  Metadata.PlanID = ReadText(O, "PlanID");
  Metadata.PlanName = ReadText(O, "PlanName");
  Metadata.BackupType = ReadText(O, "BackupType");
  Metadata.DatabaseName = ReadText(O, "DatabaseName");
  Metadata.SourceFolder = ReadText(O, "SourceFolder");
  Metadata.DriveSubFolder = ReadText(O, "DriveSubFolder");
  Metadata.Server = ReadText(O, "Server");
  Metadata.BackupFileName = ReadText(O, "BackupFileName");
  Metadata.RarEncrypted = ReadFlag(O, "RarEncrypted");
  Metadata.UseCompression = ReadFlag(O, "UseCompression");
  Metadata.ComputerName = ReadText(O, "ComputerName");

  // Only the fixed form: regional or day-first texts would be read differently on each computer.
  const std::string CreatedAt = ReadText(O, "CreatedAt");
  // A date that does not parse ends as 0, the same as a missing one, instead of raising.
  if (!CreatedAt.empty() && !TryParseFixedDateTime(CreatedAt, Metadata.CreatedAt)) Metadata.CreatedAt = 0;

  const auto Files = O.find("DbFiles");
  // A DbFiles value that is not an array is ignored, unlike the text fields, which raise on a
  // container.
  if (Files != O.end() && Files->is_array()) {
    Metadata.DbFiles.reserve(Files->size());
    for (const Json& Element : *Files) Metadata.DbFiles.push_back(ReadDbFile(Element));
  }
  return Metadata;
}

TRestoreMetadata ReadRestoreMetadata(const nlohmann::ordered_json& Object) { return ReadRestoreMetadata(&Object); }

bool ParseRestoreMetadata(const std::string& Text, TRestoreMetadata& Metadata) {
  // Reset first, so both a false result and an exception from ReadRestoreMetadata leave Metadata
  // empty.
  Metadata = TRestoreMetadata{};
  Json Parsed;
  if (!TryParseCatalogueJson(Text, Parsed) || !Parsed.is_object()) return false;
  Metadata = ReadRestoreMetadata(&Parsed);
  return true;
}

void SaveRestoreMetadata(const std::string& BaseFolder, const std::string& Prefix, const TRestoreMetadata& Metadata) {
  // The prefix comes from a cloud file name: it must not lead out of the cache folder.
  if (Prefix.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    throw ECatalogueDataError("Gecersiz yedek bilgi dosya adi: " + GetRestoreMetadataFileName(Prefix));
  const std::string Dir = GetRestoreMetadataDir(BaseFolder);
  if (!ForceDirectories(Dir)) throw EFileError("Klasor olusturulamadi: " + Dir);
  WriteTextFileWithBom(JoinPath(Dir, GetRestoreMetadataFileName(Prefix)), ToAsciiJson(RestoreMetadataToJson(Metadata)));
}

std::vector<TRestoreMetadata> LoadRestoreMetadataList(const std::string& BaseFolder) {
  std::vector<TRestoreMetadata> Result;
  const std::string Dir = GetRestoreMetadataDir(BaseFolder);
  // A missing cache folder gives an empty list without error.
  if (!DirectoryExists(Dir)) return Result;
  std::error_code Ec;
  // A listing error ends the loop quietly, returning the records gathered so far.
  for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    // Names are matched ignoring case, as the cloud side stores them.
    if (!EndsText(Name, FileNameSuffix)) continue;
    std::error_code KindEc;
    // Anything not a regular file is skipped, such as a folder whose name ends in the suffix; a
    // status error counts as not regular.
    if (!It->is_regular_file(KindEc)) continue;
    try {
      TRestoreMetadata Metadata;
      // Text that is not a JSON object gives false and is dropped without a log line; only
      // exceptions are logged.
      if (ParseRestoreMetadata(ReadTextFile(It->path().string()), Metadata)) Result.push_back(std::move(Metadata));
    } catch (const std::exception& E) {
      // An unreadable or malformed cached file only means no record for it.
      LogException("Yedek bilgi dosyasi okunamadi: " + It->path().string(), E);
    }
  }
  return Result;
}

bool ClaimRestoreCache(const std::string& BaseFolder, const std::string& AccountKey) {
  const std::string Dir = GetRestoreMetadataDir(BaseFolder);
  const std::string OwnerPath = JoinPath(Dir, CacheOwnerFileName);
  // The key is trimmed and lower-cased, e.g. " User@X " becomes "user@x", and the owner file holds
  // it in that form, so the comparison below matches.
  const std::string Key = AsciiLower(Trim(AccountKey));
  // An empty key never keeps the cache; it always goes on to clearing.
  if (!Key.empty() && FileExists(OwnerPath)) {
    try {
      if (Trim(ReadTextFile(OwnerPath)) == Key) return false;
    } catch (const EFileError& E) {
      // An owner that cannot be read is nobody's: the cache is emptied like another account's.
      LogException("Onbellek sahibi okunamadi", E);
    }
  }
  std::vector<fs::path> Stale;
  std::error_code Ec;
  if (DirectoryExists(Dir))
    for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) {
      std::error_code KindEc;
      // A link is removed itself, never what it points to.
      const bool Folder = It->symlink_status(KindEc).type() == fs::file_type::directory;
      // Subfolders are kept, and the owner file is rewritten below rather than collected here.
      if (It->path().filename() != CacheOwnerFileName && !Folder) Stale.push_back(It->path());
    }
  // Entries are collected first and removed afterwards, so deleting does not disturb the
  // iteration; a listing error raises before anything is removed.
  if (Ec) throw EFileError("Klasor okunamadi: " + Dir + " (" + Ec.message() + ")");
  for (const fs::path& Path : Stale) {
    // Removing an entry that is already gone sets no error code.
    fs::remove(Path, Ec);
    if (Ec) throw EFileError("Dosya silinemedi: " + Path.string() + " (" + Ec.message() + ")");
  }
  if (Key.empty()) {
    // With no owner file, the next claim for any account clears the folder again.
    fs::remove(OwnerPath, Ec);
    if (Ec) throw EFileError("Dosya silinemedi: " + OwnerPath + " (" + Ec.message() + ")");
  } else {
    if (!ForceDirectories(Dir)) throw EFileError("Klasor olusturulamadi: " + Dir);
    // Reached only when the owner was missing, unreadable or different, since a matching owner
    // returned early.
    WriteFileAtomic(OwnerPath, Key, SecretFileModeFor(OwnerPath));
  }
  // An ownership change over an empty folder still gives false: the result reports removed files,
  // not the change of owner.
  return !Stale.empty();
}

bool FindRestoreMetadataForBackup(const std::string& BaseFolder, const std::string& BackupPath,
                                  TRestoreMetadata& Metadata) {
  Metadata = TRestoreMetadata{};
  const std::string Path = Trim(BackupPath);
  if (Path.empty()) return false;
  const std::string Stem = FileStem(Path);
  // The first match in directory order wins, so when several records share a stem, which one is
  // returned is not fixed.
  for (TRestoreMetadata& Candidate : LoadRestoreMetadataList(BaseFolder)) {
    const std::string CandidateStem = FileStem(Trim(Candidate.BackupFileName));
    // A record without a BackupFileName never matches. For example, "C:\q\Db_1.rar" matches a
    // record naming "db_1.bak", because both the extension and the case are ignored.
    if (CandidateStem.empty() || !SameText(CandidateStem, Stem)) continue;
    Metadata = std::move(Candidate);
    return true;
  }
  return false;
}

}  // namespace kelvo
