// The head of gbak backups: a real one from gbak 3.0, every cut of it, single bytes changed in it, and
// heads built byte by byte for what gbak 3.0 cannot write (zip, crypt, the old layout).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "restore/FirebirdBackupHeader.h"
#include "support/GbakHead.h"
#include "support/TempDir.h"

namespace kelvo {
namespace {

using TProblem = TFirebirdHeaderProblem;

// The real head (support/GbakHead.h): the database record ends at 0xA4.
const std::string& kRealHead = test::kRealGbakHead;
// One past the last byte of the database record: every shorter prefix is cut, and this length is
// the first that reads whole.
constexpr size_t kDatabaseRecordEnd = 0xA5;

// A copy of the real head with Bytes written over it at Offset, keeping its length.
std::string Patched(size_t Offset, const std::string& Bytes) {
  return std::string(kRealHead).replace(Offset, Bytes.size(), Bytes);
}
// An attribute is a type byte, a length byte, then the value; the length is kept in one byte.
std::string Att(int Type, const std::string& Value) { return std::string{char(Type), char(Value.size())} + Value; }
// A numeric attribute holds four bytes, least significant first: 11 becomes 0B 00 00 00.
std::string Num(int Type, uint32_t Value) {
  return Att(Type, {char(Value), char(Value >> 8), char(Value >> 16), char(Value >> 24)});
}
// A record is a type byte, its attributes, then a zero byte that ends the list.
std::string Record(int Type, const std::string& Attributes) { return char(Type) + Attributes + '\0'; }
// A minimal backup record built from the helpers, used to write heads that gbak 3.0 cannot
// produce.
const std::string kBackupRecord = Record(0, Num(2, 11) + Num(5, 1) + Att(7, "db.fdb"));

TEST(FirebirdBackupHeader, RealGbak30Head) {
  const TFirebirdBackupHeader Head = ReadFirebirdBackupHeader(kRealHead);
  // The real head has the transportable and compressed flags set, and neither the zip nor the
  // crypt flag.
  EXPECT_TRUE(Head.Ok() && Head.Transportable && Head.Compressed && !Head.Zipped && !Head.Encrypted);
  EXPECT_EQ(std::tuple(Head.Format, Head.PageSize, Head.SqlDialect), std::tuple(FirebirdFormat30, 8192, 3));
  EXPECT_EQ(Head.DatabaseName + " @ " + Head.BackupDate, "localhost:/tmp/fbhdr/firma.fdb @ Sun Dec 13 11:08:23 2026");

  // Each prefix shorter than the record's end, the empty one included, must say Cut, never
  // NotABackup or Damaged.
  for (size_t Length = 0; Length < kDatabaseRecordEnd; ++Length) {
    const TFirebirdBackupHeader Cut = ReadFirebirdBackupHeader(std::string_view(kRealHead).substr(0, Length));
    EXPECT_EQ(Cut.Problem, TProblem::Cut) << Length;
  }
  // The bytes up to the end of the database record are enough for a valid head.
  EXPECT_TRUE(ReadFirebirdBackupHeader(kRealHead.substr(0, kDatabaseRecordEnd)).Ok());
}

TEST(FirebirdBackupHeader, WhatIsFoundInEachKindOfHead) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    TProblem Problem;
    int32_t PageSize = 0;
    int32_t SqlDialect = 0;
  };
  // PageSize and SqlDialect default to 0 for cases where no value is expected to be read.
  const std::vector<TCase> Cases = {
      {"zeros", std::string(4096, '\0'), TProblem::NotABackup},
      {"text", "Yedek alindi: firma.fdb\r\n", TProblem::NotABackup},
      {"garbage", "\x89PNG\r\n\x1a\n", TProblem::NotABackup},
      {"gbak's own split", "InterBase/gbak,   Sun Dec 13 11:08:32 2026  " + kRealHead, TProblem::SplitVolume},
      {"gsplit's", "InterBase/gsplit, Mon Jan  3 10:00:00 2005", TProblem::SplitVolume},
      {"later volume", Patched(0x1B, "\x02"), TProblem::SplitVolume},
      {"format of 5 bytes", Patched(2, "\x05"), TProblem::Damaged},
      {"name running past the end", Patched(0x20, "\xff"), TProblem::Cut},
      {"rec_database missing", Patched(0x94, "\x02"), TProblem::Damaged, 8192, 3},
      {"page size 0", Patched(0x63, std::string(4, '\0')), TProblem::BadPageSize, 0, 3},
      {"page size 3000", Patched(0x63, "\xb8\x0b"), TProblem::BadPageSize, 3000, 3},
      {"dialect 7", Patched(0x5D, "\x07"), TProblem::BadDialect, 8192, 7},
      {"zipped: nothing after the backup record is read",
       kBackupRecord.substr(0, 1) + Num(10, 1) + kBackupRecord.substr(1) + "\x9c\x78\x01", TProblem::None},
      {"encrypted", kBackupRecord.substr(0, 1) + Att(12, "Arc4") + kBackupRecord.substr(1) + "\xff", TProblem::None},
      {"old layout: settings in the database record", kBackupRecord + Record(1, Num(5, 4096) + Num(14, 1)),
       TProblem::None, 4096, 1},
      {"the physical record's settings win", kBackupRecord + Record(14, Num(5, 16384)) + Record(1, Num(5, 1024)),
       TProblem::None, 16384},
      {"nothing read past the description (its length and text would say dialect 9)",
       kBackupRecord + "\x01" + Att(7, "SQL$1") + "\x0a\x04" + std::string("\x06\x00\x00\x00", 4) + Num(14, 9),
       TProblem::None},
      {"cut before the description", kBackupRecord + "\x01" + Att(7, "SQL$1"), TProblem::Cut},
  };
  for (const TCase& Case : Cases) {
    const TFirebirdBackupHeader Head = ReadFirebirdBackupHeader(Case.Bytes);
    EXPECT_EQ(std::tuple(Head.Problem, Head.PageSize, Head.SqlDialect),
              std::tuple(Case.Problem, Case.PageSize, Case.SqlDialect))
        << Case.Name;
    // Ok and an empty message go together: each problem has a message, and a good head has none.
    EXPECT_EQ(Head.Ok(), FirebirdBackupHeaderMessage(Head, "x.fbk", 0).empty()) << Case.Name;
  }
}

TEST(FirebirdBackupHeader, MessagesAndTheInstalledGbaksFormat) {
  const std::string Path = "/yedek/firma.fbk";
  // Expected text when the backup's format is newer than the installed gbak's; Found is the format
  // read from the head.
  auto Newer = [&](const char* Found) {
    return "Firebird yedegi kurulu gbak'tan daha yeni bir surumle alinmis (yedek bicimi " + std::string(Found) +
           ", bu gbak en fazla 10): " + Path;
  };
  // Each case has the bytes, the installed gbak's highest format, and the expected message. Format
  // 11 is too new for FirebirdFormat30 but not for FirebirdFormat40, and with 0 no comparison is
  // made. A too-new format is reported even when the head is cut after it.
  const std::vector<std::tuple<std::string, int32_t, std::string>> Cases = {
      {Patched(3, "\x0b"), FirebirdFormat30, Newer("11")},
      {Patched(3, "\x0b"), FirebirdFormat40, ""},
      {Patched(3, "\xff"), 0, ""},
      {Patched(3, "\x0c").substr(0, 40), FirebirdFormat30, Newer("12")},  // gbak would say so before the cut
      {kRealHead.substr(0, 40), FirebirdFormat30,
       "Firebird yedegi eksik: dosya ilk kayitlarindan once bitiyor (" + Path + ")."},
      {"PK\x03\x04", FirebirdFormat30, "Dosya bir Firebird (gbak) yedegi degil: " + Path},
      {"InterBase/gbak,   ", FirebirdFormat30,
       "Firebird yedegi parcali (gbak -split) alinmis; parcalari birlestirilmeden geri yuklenemez: " + Path},
  };
  for (const auto& [Bytes, MaxFormat, Message] : Cases)
    EXPECT_EQ(FirebirdBackupHeaderMessage(ReadFirebirdBackupHeader(Bytes), Path, MaxFormat), Message) << Message;
}

// Only a bounded head of the file is read, so 3 MiB of filler after it changes nothing.
TEST(FirebirdBackupHeader, FileFormReadsTheHeadOnly) {
  test::TempDir Dir;
  test::WriteBytes(Dir / "firma.fbk", kRealHead + std::string(3 << 20, '\x5a'));
  EXPECT_TRUE(ReadFirebirdBackupHeaderFile(Dir / "firma.fbk").Ok());

  // 100 bytes end before the database record does, so the head is cut.
  test::WriteBytes(Dir / "kisa.fbk", kRealHead.substr(0, 100));
  EXPECT_EQ(ReadFirebirdBackupHeaderFile(Dir / "kisa.fbk").Problem, TProblem::Cut);
  // Attributes gbak would skip, past the read limit: no head of gbak's is that long.
  std::string Endless = kBackupRecord.substr(0, 1);
  while (Endless.size() < 2 * FirebirdHeaderReadLimit) Endless += Att(3, "Linux");
  test::WriteBytes(Dir / "uzun.fbk", Endless);
  // Skippable attributes fill twice the read limit with no record end in reach, so the reader must
  // say Damaged, not Cut.
  EXPECT_EQ(ReadFirebirdBackupHeaderFile(Dir / "uzun.fbk").Problem, TProblem::Damaged);

  // A missing file and a folder both fail to read; the system's reason appears in parentheses in
  // the message.
  for (const std::string& Path : {Dir / "yok.fbk", Dir.path()}) {
    const TFirebirdBackupHeader Head = ReadFirebirdBackupHeaderFile(Path);
    EXPECT_TRUE(Head.Problem == TProblem::Unreadable && !Head.Reason.empty()) << Path;
    EXPECT_EQ(FirebirdBackupHeaderMessage(Head, Path, 0),
              "Firebird yedegi okunamadi: " + Path + " (" + Head.Reason + ")");
  }
}

}  // namespace
}  // namespace kelvo
