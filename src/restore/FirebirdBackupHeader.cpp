#include "restore/FirebirdBackupHeader.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace kelvo {

namespace {

using TProblem = TFirebirdHeaderProblem;

// Record and attribute numbers as gbak writes them (burp.h in Firebird's source).
constexpr uint8_t kRecBurp = 0;
constexpr uint8_t kRecDatabase = 1;
constexpr uint8_t kRecPhysicalDb = 14;
constexpr uint8_t kAttEnd = 0;

constexpr uint8_t kAttBackupDate = 1;
constexpr uint8_t kAttBackupFormat = 2;
constexpr uint8_t kAttBackupCompress = 4;
constexpr uint8_t kAttBackupTransportable = 5;
constexpr uint8_t kAttBackupBlockSize = 6;
constexpr uint8_t kAttBackupFile = 7;
constexpr uint8_t kAttBackupVolume = 8;
constexpr uint8_t kAttBackupZip = 10;
constexpr uint8_t kAttBackupCrypt = 12;

constexpr uint8_t kAttPageSize = 5;
constexpr uint8_t kAttSqlDialect = 14;

// The head of each file of a backup gbak split over several files ("InterBase/gbak,   ", since 6.0)
// or that the old gsplit tool cut ("InterBase/gsplit, ", also taken capitalised); the backup's
// records follow it in the first file only.
constexpr std::string_view kSplitTags[] = {"InterBase/gbak,", "InterBase/gsplit", "InterBase/Gsplit"};

// Whether gbak writes attribute Type of the database record as a length byte and that many bytes.
// The description (6 as a blob, 10 in segments) and the old SQL security flag (17, no length byte) are
// not; neither are numbers this gbak does not know, whose layout a newer one may choose freely.
bool HasLengthByteInDatabaseRecord(uint8_t Type) { return Type <= 22 && Type != 6 && Type != 10 && Type != 17; }

class TReader {
 public:
  explicit TReader(std::string_view Bytes) : FBytes(Bytes) {}

  bool Byte(uint8_t& Value) {
    if (FPos >= FBytes.size()) return false;
    Value = static_cast<uint8_t>(FBytes[FPos++]);
    return true;
  }

  // An attribute's value: its length byte and that many bytes. False when the bytes end first.
  bool Value(std::string_view& Value) {
    uint8_t Length = 0;
    if (!Byte(Length) || FBytes.size() - FPos < Length) return false;
    Value = FBytes.substr(FPos, Length);
    FPos += Length;
    return true;
  }

 private:
  std::string_view FBytes;
  size_t FPos = 0;
};

// A number as gbak stores it: low byte first, the last byte's sign extended. gbak writes 4 bytes; a
// longer number is no gbak's.
bool Numeric(std::string_view Value, int32_t& Number) {
  if (Value.size() > 4) return false;
  uint32_t Bits = 0;
  for (size_t I = 0; I < Value.size(); ++I) Bits |= uint32_t{static_cast<uint8_t>(Value[I])} << (8 * I);
  if (!Value.empty() && Value.size() < 4 && (static_cast<uint8_t>(Value.back()) & 0x80) != 0)
    Bits |= ~uint32_t{0} << (8 * Value.size());
  Number = static_cast<int32_t>(Bits);
  return true;
}

// What the records hold before they are judged as a whole.
struct TFound {
  bool HasFormat = false;
  int32_t Volume = 1;
  std::optional<int32_t> PageSize;
  std::optional<int32_t> SqlDialect;
};

TProblem ReadBackupRecord(TReader& In, TFirebirdBackupHeader& Header, TFound& Found) {
  for (;;) {
    uint8_t Type = 0;
    std::string_view Value;
    if (!In.Byte(Type)) return TProblem::Cut;
    if (Type == kAttEnd) return TProblem::None;
    if (!In.Value(Value)) return TProblem::Cut;
    int32_t Number = 0;
    switch (Type) {
      case kAttBackupDate:
        Header.BackupDate = Value;
        break;
      case kAttBackupFile:
        Header.DatabaseName = Value;
        break;
      case kAttBackupCrypt:
        Header.Encrypted = true;
        break;
      case kAttBackupFormat:
      case kAttBackupCompress:
      case kAttBackupTransportable:
      case kAttBackupBlockSize:
      case kAttBackupVolume:
      case kAttBackupZip:
        if (!Numeric(Value, Number)) return TProblem::Damaged;
        if (Type == kAttBackupFormat) {
          Header.Format = Number;
          Found.HasFormat = true;
        }
        if (Type == kAttBackupCompress) Header.Compressed = Number != 0;
        if (Type == kAttBackupTransportable) Header.Transportable = Number != 0;
        if (Type == kAttBackupVolume) Found.Volume = Number;
        if (Type == kAttBackupZip) Header.Zipped = Number != 0;
        break;
      default:  // the operating system, the key's name and hash, and what a newer gbak adds: gbak skips them too
        break;
    }
  }
}

// Page size and dialect from the physical or the database record, where a number of either may stand.
TProblem TakeSetting(uint8_t Type, std::string_view Value, TFound& Found) {
  std::optional<int32_t>* Setting = Type == kAttPageSize ? &Found.PageSize : &Found.SqlDialect;
  int32_t Number = 0;
  if (Setting->has_value()) return TProblem::None;  // the physical record comes first and is what gbak uses
  if (!Numeric(Value, Number)) return TProblem::Damaged;
  *Setting = Number;
  return TProblem::None;
}

// InDatabaseRecord: stop (all is read that may be) at the first attribute of another layout.
TProblem ReadDatabaseSettings(TReader& In, TFound& Found, bool InDatabaseRecord) {
  for (;;) {
    uint8_t Type = 0;
    std::string_view Value;
    if (!In.Byte(Type)) return TProblem::Cut;
    if (Type == kAttEnd || (InDatabaseRecord && !HasLengthByteInDatabaseRecord(Type))) return TProblem::None;
    if (!In.Value(Value)) return TProblem::Cut;
    if (Type == kAttPageSize || Type == kAttSqlDialect) {
      const TProblem Problem = TakeSetting(Type, Value, Found);
      if (Problem != TProblem::None) return Problem;
    }
  }
}

TProblem ReadRecords(std::string_view Bytes, TFirebirdBackupHeader& Header, TFound& Found) {
  for (const std::string_view Tag : kSplitTags)
    if (Bytes.substr(0, Tag.size()) == Tag) return TProblem::SplitVolume;

  TReader In(Bytes);
  uint8_t Record = 0;
  if (!In.Byte(Record)) return TProblem::Cut;
  if (Record != kRecBurp) return TProblem::NotABackup;
  if (const TProblem Problem = ReadBackupRecord(In, Header, Found); Problem != TProblem::None) return Problem;
  // A run of zeros reads as an empty first record: without a format it is no backup.
  if (!Found.HasFormat) return TProblem::NotABackup;
  if (Header.Format < 1 || Found.Volume < 1) return TProblem::Damaged;
  // A later volume of a backup that did not fit into one file: gbak asks for the first.
  if (Found.Volume > 1) return TProblem::SplitVolume;
  if (Header.Zipped || Header.Encrypted) return TProblem::None;

  if (!In.Byte(Record)) return TProblem::Cut;
  if (Record == kRecPhysicalDb) {
    if (const TProblem Problem = ReadDatabaseSettings(In, Found, false); Problem != TProblem::None) return Problem;
    if (!In.Byte(Record)) return TProblem::Cut;
  }
  // gbak: "Expected database description record".
  if (Record != kRecDatabase) return TProblem::Damaged;
  return ReadDatabaseSettings(In, Found, true);
}

bool IsPageSize(int32_t Size) { return Size >= 1024 && Size <= 65536 && (Size & (Size - 1)) == 0; }

}  // namespace

TFirebirdBackupHeader ReadFirebirdBackupHeader(std::string_view Bytes) {
  TFirebirdBackupHeader Header;
  TFound Found;
  Header.Problem = ReadRecords(Bytes, Header, Found);
  Header.PageSize = Found.PageSize.value_or(0);
  Header.SqlDialect = Found.SqlDialect.value_or(0);
  if (Header.Ok() && Found.PageSize && !IsPageSize(Header.PageSize)) Header.Problem = TProblem::BadPageSize;
  if (Header.Ok() && Found.SqlDialect && (Header.SqlDialect < 1 || Header.SqlDialect > 3))
    Header.Problem = TProblem::BadDialect;
  return Header;
}

TFirebirdBackupHeader ReadFirebirdBackupHeaderFile(const std::string& Path) {
  // The path is UTF-8 on every system; a path made from u8 text keeps it so on Windows as well.
  const std::filesystem::path File(std::u8string(Path.begin(), Path.end()));
  char Buffer[FirebirdHeaderReadLimit];
  errno = 0;
  std::ifstream In(File, std::ios::binary);
  if (In) In.read(Buffer, sizeof Buffer);
  if (!In && !In.eof()) {
    // The streams keep no reason of their own: the system leaves its reason in errno, but a folder
    // opens on some systems and only fails to read, so it is named as such.
    const int Code = errno != 0 ? errno : EIO;
    std::error_code Ignored;
    TFirebirdBackupHeader Unreadable;
    Unreadable.Problem = TProblem::Unreadable;
    Unreadable.Reason = std::filesystem::is_directory(File, Ignored)
                            ? std::make_error_code(std::errc::is_a_directory).message()
                            : std::generic_category().message(Code);
    return Unreadable;
  }
  const size_t Size = static_cast<size_t>(In.gcount());
  TFirebirdBackupHeader Header = ReadFirebirdBackupHeader(std::string_view(Buffer, Size));
  if (Header.Problem == TProblem::Cut && Size == sizeof Buffer) Header.Problem = TProblem::Damaged;
  return Header;
}

std::string FirebirdBackupHeaderMessage(const TFirebirdBackupHeader& Header, const std::string& Path,
                                        int32_t MaxFormat) {
  switch (Header.Problem) {
    case TProblem::Unreadable:
      return "Firebird yedegi okunamadi: " + Path + " (" + Header.Reason + ")";
    case TProblem::NotABackup:
      return "Dosya bir Firebird (gbak) yedegi degil: " + Path;
    case TProblem::SplitVolume:
      return "Firebird yedegi parcali (gbak -split) alinmis; parcalari birlestirilmeden geri yuklenemez: " + Path;
    default:
      break;
  }
  if (MaxFormat > 0 && Header.Format > MaxFormat)
    return "Firebird yedegi kurulu gbak'tan daha yeni bir surumle alinmis (yedek bicimi " +
           std::to_string(Header.Format) + ", bu gbak en fazla " + std::to_string(MaxFormat) + "): " + Path;
  switch (Header.Problem) {
    case TProblem::Cut:
      return "Firebird yedegi eksik: dosya ilk kayitlarindan once bitiyor (" + Path + ").";
    case TProblem::Damaged:
      return "Firebird yedeginin basligi bozuk: " + Path;
    case TProblem::BadPageSize:
      return "Firebird yedeginin basligi bozuk (sayfa boyutu " + std::to_string(Header.PageSize) + "): " + Path;
    case TProblem::BadDialect:
      return "Firebird yedeginin basligi bozuk (SQL dialect " + std::to_string(Header.SqlDialect) + "): " + Path;
    default:
      return {};
  }
}

}  // namespace kelvo
