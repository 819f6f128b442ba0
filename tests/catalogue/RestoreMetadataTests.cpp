/*
 * Tests the restore metadata record in three layers: its JSON form, its tolerant parser, and the
 * on-disk cache folder "restoremeta" under a base path. The JSON form is pure ASCII with escapes,
 * a fixed key order and a fixed date layout. The parser reads odd values and rejects containers in
 * scalar fields. The cache tests cover saving, listing, finding a record by backup file name, and
 * emptying the cache when another account claims it. SampleRecord and SampleJson are one record in
 * its two forms, so the round trip can be checked both ways. RestoreCacheTest gives each test its
 * own temporary base folder and writes raw files straight into the cache folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "catalogue/CatalogueJson.h"
#include "catalogue/uBackupPlans.h"
#include "catalogue/uRestoreMetadata.h"
#include "core/AsciiJson.h"
#include "core/FileIO.h"
#include "support/FolderWatch.h"
#include "support/TempDir.h"

using namespace kelvo;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Every field is set to a value other than its default: a non-ASCII database name, backslashes,
// "/", a tab. The round trip therefore exercises each kind of escape; SourceFolder and
// UseCompression keep their defaults.
TRestoreMetadata SampleRecord() {
  TRestoreMetadata M;
  M.PlanID = "{A1}";
  M.PlanName = "Gunluk";
  M.BackupType = "sql";
  M.DatabaseName =
      "MUHASEBE_\xC5\x9F"
      "ube";
  M.DriveSubFolder = "Yedek/SQL";
  M.Server = "SRV\\SQL";
  M.BackupFileName = "MUHASEBE_FULL_1.bak";
  M.RarEncrypted = true;
  M.DbFiles = {{"L", "D:\\Data\\m.mdf", "D"}};
  M.CreatedAt = EncodeDateTime(2024, 1, 5, 2, 3, 4);
  M.ComputerName = "PC-1\t";
  return M;
}

const char SampleJson[] =
    R"({"PlanID":"{A1}","PlanName":"Gunluk","BackupType":"sql","DatabaseName":"MUHASEBE_\u015Fube",)"
    R"("SourceFolder":"","DriveSubFolder":"Yedek\/SQL","Server":"SRV\\SQL","BackupFileName":"MUHASEBE_FULL_1.bak",)"
    R"("RarEncrypted":true,"UseCompression":false,"CreatedAt":"2024-01-05 02:03:04","ComputerName":"PC-1\t",)"
    R"("DbFiles":[{"LogicalName":"L","PhysicalName":"D:\\Data\\m.mdf","FileType":"D"}]})";

// Expects the parse to succeed and returns the record; on failure it returns whatever the parser
// left in M.
TRestoreMetadata Parsed(const std::string& Text) {
  TRestoreMetadata M;
  EXPECT_TRUE(ParseRestoreMetadata(Text, M)) << Text;
  return M;
}

class RestoreCacheTest : public ::testing::Test {
 protected:
  test::TempDir Base;
  // The cache folder inside this test's temporary base.
  std::string Dir() const { return GetRestoreMetadataDir(Base.path()); }
  // Writes raw bytes into the cache folder, bypassing Save, so tests can plant files that Save
  // would never write.
  void Put(const std::string& Name, const std::string& Bytes) const { test::WriteBytes(JoinPath(Dir(), Name), Bytes); }
  // Values are inserted without escaping, so callers pass text that is already valid JSON; the raw
  // "\\\\" at 833 becomes one backslash once parsed.
  static std::string Record(const std::string& PlanID, const std::string& BackupFileName) {
    return R"({"PlanID":")" + PlanID + R"(","BackupFileName":")" + BackupFileName + R"("})";
  }
};

}  // namespace

TEST(RestoreMetadata, WrittenCompactPureAsciiInKeyOrderAndReadBackUnchanged) {
  EXPECT_EQ(ToAsciiJson(RestoreMetadataToJson(SampleRecord())), SampleJson);
  EXPECT_EQ(Parsed(SampleJson), SampleRecord()) << "Turkish letters come back from their escapes";
  // The file name is the prefix followed by "restoreinfo.json"; an empty prefix gives the bare
  // name.
  EXPECT_EQ(GetRestoreMetadataFileName("MUHASEBE_"), "MUHASEBE_restoreinfo.json");
  EXPECT_EQ(GetRestoreMetadataFileName(""), "restoreinfo.json");
  EXPECT_EQ(GetRestoreMetadataDir("/etc/kelvo"), "/etc/kelvo/restoremeta");
}

TEST(RestoreMetadata, MissingAndNullKeysGiveTheEmptyRecord) {
  EXPECT_EQ(Parsed("{}"), TRestoreMetadata{});
  EXPECT_EQ(Parsed(R"({"PlanID":null,"RarEncrypted":null,"UseCompression":null,"CreatedAt":null,"DbFiles":null})"),
            TRestoreMetadata{});
  // A JSON null, or an array instead of an object, reads as the empty record without an error.
  EXPECT_EQ(ReadRestoreMetadata(nullptr), TRestoreMetadata{});
  EXPECT_EQ(ReadRestoreMetadata(Json::array({1})), TRestoreMetadata{});
  // Keys are matched exactly.
  EXPECT_EQ(Parsed(R"({"planid":"x","PLANNAME":"y"})"), TRestoreMetadata{});
}

TEST(RestoreMetadata, CreatedAtOnlyInTheFixedForm) {
  // Only "YYYY-MM-DD HH:MM:SS" is read. An empty string, a "T" separator, an impossible date (30
  // February) or a number gives 0.
  EXPECT_EQ(Parsed(R"({"CreatedAt":"2024-01-05 02:00:00"})").CreatedAt, EncodeDateTime(2024, 1, 5, 2));
  for (const char* Text : {R"({"CreatedAt":""})", R"({"CreatedAt":"2024-01-05T02:00:00"})",
                           R"({"CreatedAt":"2024-02-30 00:00:00"})", R"({"CreatedAt":20240105})"})
    EXPECT_EQ(Parsed(Text).CreatedAt, 0) << Text;
  const TRestoreMetadata DayFirst = Parsed(R"({"PlanName":"P","CreatedAt":"05.01.2024 02:00:00","Server":"S"})");
  // A bad date does not stop the other fields from being read.
  EXPECT_EQ(DayFirst.CreatedAt, 0);
  EXPECT_EQ(DayFirst.PlanName, "P");
  EXPECT_EQ(DayFirst.Server, "S");
  // A zero time is written as the start of the calendar.
  EXPECT_EQ(RestoreMetadataToJson(DayFirst)["CreatedAt"], "1899-12-30 00:00:00");
}

TEST(RestoreMetadata, DbFilesOnlyFromAnArrayWithOneEntryPerElement) {
  // Each array element gives one entry: an object supplies its fields, and anything else gives an
  // empty entry, so five elements give five entries.
  const TRestoreMetadata M = Parsed(R"({"DbFiles":[{"LogicalName":"Data"},5,null,"x",[]]})");
  ASSERT_EQ(M.DbFiles.size(), 5u);
  EXPECT_EQ(M.DbFiles[0], (TRestoreDbFile{"Data", "", ""}));
  for (size_t I = 1; I < 5; ++I) EXPECT_EQ(M.DbFiles[I], TRestoreDbFile{}) << I;
  // A DbFiles value that is an object, a string or a number is ignored, and the other keys are
  // still read.
  for (const char* Text : {R"({"DbFiles":{"LogicalName":"Data"},"PlanID":"P"})", R"({"DbFiles":"Data","PlanID":"P"})",
                           R"({"DbFiles":7,"PlanID":"P"})"}) {
    const TRestoreMetadata Other = Parsed(Text);
    EXPECT_TRUE(Other.DbFiles.empty()) << Text;
    EXPECT_EQ(Other.PlanID, "P") << Text;
  }
}

TEST(RestoreMetadata, ConvertibleKindsAreReadAndFlagsNeedTrue) {
  // Scalars of other types become text; for the flags the string "TRUE" counts as set but the
  // number 1 does not.
  const TRestoreMetadata M =
      Parsed(R"({"Server":1433,"PlanName":true,"PlanID":-2.5,"RarEncrypted":"TRUE","UseCompression":1,)"
             R"("DbFiles":[{"FileType":0}]})");
  EXPECT_EQ(M.Server, "1433");
  EXPECT_EQ(M.PlanName, "true");
  EXPECT_EQ(M.PlanID, "-2.5");
  EXPECT_TRUE(M.RarEncrypted);
  EXPECT_FALSE(M.UseCompression);
  EXPECT_EQ(M.DbFiles.at(0).FileType, "0");
  // Repeated keys: the last value wins.
  EXPECT_EQ(Parsed(R"({"PlanID":"old","PlanID":"new"})").PlanID, "new");
}

TEST(RestoreMetadata, ContainersInScalarFieldsFailTheRead) {
  // Each text puts an object or an array in a scalar field, including inside a DbFiles entry.
  for (const char* Text : {R"({"PlanName":{}})", R"({"RarEncrypted":[]})", R"({"CreatedAt":{"a":1}})",
                           R"({"ComputerName":[1]})", R"({"DbFiles":[{"LogicalName":"ok"},{"PhysicalName":["x"]}]})"}) {
    TRestoreMetadata M = SampleRecord();
    // Throws instead of returning false, and clears M beforehand, so the record is not left
    // half-filled.
    EXPECT_THROW(ParseRestoreMetadata(Text, M), std::runtime_error) << Text;
    EXPECT_EQ(M, TRestoreMetadata{}) << "the out parameter stays cleared";
  }
  try {
    ReadRestoreMetadata(Json::parse(R"({"PlanName":{}})"));
    FAIL() << "no error";
  } catch (const std::runtime_error& E) {
    // The message names the field whose type is wrong.
    EXPECT_STREQ(E.what(), "Yedek bilgisi okunamadi: PlanName alaninin turu gecersiz");
  }
}

TEST(RestoreMetadata, TextThatIsNotAnObjectIsFalseWithoutError) {
  std::string Deep;
  // 100000 nested openings, to check that extreme depth gives false rather than an exception.
  for (int I = 0; I < 100000; ++I) Deep += "{\"DbFiles\":[";
  for (const std::string& Text :
       {std::string(""), std::string("[]"), std::string("\"x\""), std::string("null"), std::string(SampleJson, 60),
        std::string("{\"PlanID\":\"\xC0\xAF\"}"), std::string("{\"PlanID\":\"a\"}}"), Deep}) {
    TRestoreMetadata M = SampleRecord();
    bool Ok = true;
    EXPECT_NO_THROW(Ok = ParseRestoreMetadata(Text, M)) << Text.substr(0, 40);
    EXPECT_FALSE(Ok) << Text.substr(0, 40);
    EXPECT_EQ(M, TRestoreMetadata{});
  }
  // A leading UTF-8 byte-order mark is accepted.
  EXPECT_EQ(Parsed(std::string(Utf8Bom) + SampleJson), SampleRecord());
}

TEST_F(RestoreCacheTest, SaveWritesTheParsedRecordWithBomAndReplacesTheFile) {
  // An empty record is saved first, so the second save must replace an existing file.
  SaveRestoreMetadata(Base.path(), "MUHASEBE_", TRestoreMetadata{});
  // A download with an unknown key and missing keys: the cache holds the record's own form.
  const TRestoreMetadata Download = Parsed(R"({"Extra":{"x":1},"PlanID":"{A1}","DatabaseName":"MUHASEBE_\u015Fube"})");
  SaveRestoreMetadata(Base.path(), "MUHASEBE_", Download);
  const std::string Bytes = test::ReadBytes(JoinPath(Dir(), "MUHASEBE_restoreinfo.json"));
  // The cache holds the record's own full form after a BOM: the unknown key "Extra" is dropped,
  // missing keys get their defaults, and a zero time is written as the calendar start.
  EXPECT_EQ(Bytes, std::string(Utf8Bom) +
                       R"({"PlanID":"{A1}","PlanName":"","BackupType":"","DatabaseName":"MUHASEBE_\u015Fube",)"
                       R"("SourceFolder":"","DriveSubFolder":"","Server":"","BackupFileName":"","RarEncrypted":false,)"
                       R"("UseCompression":false,"CreatedAt":"1899-12-30 00:00:00","ComputerName":"","DbFiles":[]})");
  EXPECT_EQ(fs::directory_entry(Dir()).exists(), true);
  size_t Files = 0;
  for ([[maybe_unused]] const auto& E : fs::directory_iterator(Dir())) ++Files;
  // The replacement leaves one file in the folder.
  EXPECT_EQ(Files, 1u) << "no temporary file left behind";
}

TEST_F(RestoreCacheTest, SaveRefusesNamesLeavingTheFolderAndReportsWriteFailures) {
  // Prefixes holding a separator or "..", in either slash direction, are refused before anything
  // is written.
  for (const char* Prefix : {"../", "a/b_", "..\\x_", "sub/../"})
    EXPECT_THROW(SaveRestoreMetadata(Base.path(), Prefix, SampleRecord()), kelvo::ECatalogueDataError) << Prefix;
  // An embedded NUL in the prefix is refused too.
  EXPECT_THROW(SaveRestoreMetadata(Base.path(), std::string("a\0b", 3), SampleRecord()), kelvo::ECatalogueDataError);
  EXPECT_FALSE(fs::exists(Base / "restoreinfo.json"));
  // A refused name does not even create the cache folder.
  EXPECT_FALSE(fs::exists(Dir())) << "nothing created for a refused name";

  test::WriteBytes(Base / "blocked", "a file where the base folder should be");
  // A plain file at the base path makes the save fail with a file error rather than a data error.
  EXPECT_THROW(SaveRestoreMetadata(Base / "blocked", "x_", SampleRecord()), EFileError);
}

TEST_F(RestoreCacheTest, ListingTakesOnlyGoodRestoreInfoFilesOfTheFolderItself) {
  // A missing cache folder lists as empty without an error.
  EXPECT_TRUE(LoadRestoreMetadataList(Base.path()).empty()) << "missing folder";
  SaveRestoreMetadata(Base.path(), "a_", SampleRecord());
  SaveRestoreMetadata(Base.path(), "", Parsed(Record("{EMPTY}", "x.bak")));
  // The name suffix matches regardless of case, so this file counts.
  Put("B_RestoreInfo.JSON", Record("{UPPER}", "y.bak"));
  Put("plans.json", "[" + Record("{PLANS}", "p.bak") + "]");
  Put("c_restoreinfo.json.bak", Record("{SUFFIX}", "s.bak"));
  // Planted: another JSON file, a wrong suffix, a file in a subfolder, a folder with a matching
  // name, and five unreadable or wrong-shaped files; none of them may appear.
  Put("sub/d_restoreinfo.json", Record("{SUB}", "s.bak"));
  fs::create_directories(JoinPath(Dir(), "e_restoreinfo.json"));
  Put("f_restoreinfo.json", "not json");
  Put("g_restoreinfo.json", "[1]");
  Put("h_restoreinfo.json", R"({"PlanID":{}})");
  Put("i_restoreinfo.json", "");
  Put("j_restoreinfo.json", "{\"PlanID\":\"\xFF\"}");

  std::vector<std::string> IDs;
  for (const TRestoreMetadata& M : LoadRestoreMetadataList(Base.path())) IDs.push_back(M.PlanID);
  // Sorted because directory order depends on the filesystem.
  std::sort(IDs.begin(), IDs.end());
  EXPECT_EQ(IDs, (std::vector<std::string>{"{A1}", "{EMPTY}", "{UPPER}"}));
}

TEST_F(RestoreCacheTest, FindComparesStemsIgnoringCaseAndExtension) {
  SaveRestoreMetadata(Base.path(), "MUHASEBE_", SampleRecord());
  Put("STOK_restoreinfo.json", Record("{STOK}", R"(D:\\Yedek\\STOK_FULL_9.bak)"));
  Put("NOSTEM_restoreinfo.json", Record("{NOSTEM}", ".bak"));
  TRestoreMetadata M;
  // The path is trimmed, its folder dropped and its extension ignored, and case does not count:
  // ".RAR" in lower case matches the record's "MUHASEBE_FULL_1.bak".
  EXPECT_TRUE(FindRestoreMetadataForBackup(Base.path(), "  /home/op/indir/muhasebe_full_1.RAR \r\n", M));
  EXPECT_EQ(M, SampleRecord());
  // The record's Windows-style "D:\Yedek\" folder is dropped too, and a query without an extension
  // still matches.
  EXPECT_TRUE(FindRestoreMetadataForBackup(Base.path(), "/tmp/STOK_FULL_9", M)) << "folder of a Windows name dropped";
  EXPECT_EQ(M.PlanID, "{STOK}");
  // The cloud keeps only the latest record of a plan: an older backup finds nothing.
  EXPECT_FALSE(FindRestoreMetadataForBackup(Base.path(), "/tmp/MUHASEBE_FULL_0.bak", M));
  EXPECT_EQ(M, TRestoreMetadata{});
  // Records without a stem never match, not even a queued name without one.
  EXPECT_FALSE(FindRestoreMetadataForBackup(Base.path(), "/tmp/.bak", M));
  // A missing base folder finds nothing.
  EXPECT_FALSE(FindRestoreMetadataForBackup(Base.path() + "/missing", "/tmp/STOK_FULL_9.bak", M));
}

TEST_F(RestoreCacheTest, FindTakesTheFirstRecordInListingOrder) {
  Put("one_restoreinfo.json", Record("{ONE}", "SAME.bak"));
  Put("two_restoreinfo.json", Record("{TWO}", "same.rar"));
  std::string First;
  // The test reads the iteration order itself, because it depends on the filesystem.
  for (const auto& E : fs::directory_iterator(Dir()))
    if (First.empty()) First = E.path().filename().string();
  TRestoreMetadata M;
  ASSERT_TRUE(FindRestoreMetadataForBackup(Base.path(), "/q/Same.bak", M));
  // Both records match "same" whatever the case; the first one in listing order wins.
  EXPECT_EQ(M.PlanID, First == "one_restoreinfo.json" ? "{ONE}" : "{TWO}");
}

TEST_F(RestoreCacheTest, BlankPathDoesNotOpenTheFolder) {
  // The test needs a way to observe reads of the folder, which some platforms lack.
  if (!test::FolderReadWatch::Applies()) GTEST_SKIP() << test::FolderReadWatch::WhyNot();
  Put("x_restoreinfo.json", Record("{X}", "x.bak"));
  test::FolderReadWatch Watch(Dir());
  ASSERT_TRUE(Watch.Watching());
  TRestoreMetadata M = SampleRecord();
  // Whitespace alone returns false and clears M before the folder is touched.
  EXPECT_FALSE(FindRestoreMetadataForBackup(Base.path(), " \t\r\n ", M));
  EXPECT_EQ(M, TRestoreMetadata{});
  EXPECT_FALSE(Watch.SawRead()) << "the folder was read";
  // Control: a real lookup does open it.
  EXPECT_TRUE(FindRestoreMetadataForBackup(Base.path(), "/a/x.bak", M));
  EXPECT_TRUE(Watch.SawRead());
}

TEST_F(RestoreCacheTest, TheCacheIsEmptiedWhenAnotherAccountClaimsIt) {
  auto Fill = [&] {
    SaveRestoreMetadata(Base.path(), "MUHASEBE_", SampleRecord());
    SaveCloudPlanList(Base.path(), R"([{"ID":"p1","Name":"Gece"}])");
  };
  auto Cached = [&] {
    TRestoreMetadata M;
    return FindRestoreMetadataForBackup(Base.path(), "/q/MUHASEBE_FULL_1.bak", M) ||
           !LoadCloudPlanList(Base.path()).empty();
  };
  // The return value tells whether the cache was emptied; with no cache there is nothing to empty.
  EXPECT_FALSE(ClaimRestoreCache(Base.path(), "acme")) << "nothing there yet";
  Fill();
  struct TStep {
    const char* Account;
    bool Emptied;
  };
  // The same login however it is typed keeps it; another login and nobody empty it, and so does any
  // login after nobody (like a cache an older version filled, which names no account).
  for (const TStep& Step : {TStep{"acme", false}, TStep{" ACME\t", false}, TStep{"other", true}, TStep{"acme", true},
                            TStep{"", true}, TStep{"acme", true}}) {
    // Each step claims the cache and checks whether it was emptied; the cache is refilled after
    // each step, so every claim meets a full cache.
    EXPECT_EQ(ClaimRestoreCache(Base.path(), Step.Account), Step.Emptied) << Step.Account;
    EXPECT_EQ(Cached(), !Step.Emptied) << Step.Account;
    Fill();
  }

  // Whatever else lies in the folder goes too, links themselves and never what they point to.
  Fill();
  Put("unknown.dat", "x");
  const std::string Outside = Base / "outside.json";
  test::WriteBytes(Outside, "keep");
  std::error_code LinkEc;
  // Creating the link may fail, and LinkEc absorbs that; the other checks still run.
  fs::create_symlink(Outside, JoinPath(Dir(), "z_restoreinfo.json"), LinkEc);
  EXPECT_TRUE(ClaimRestoreCache(Base.path(), "other"));
  std::vector<std::string> Left;
  for (const auto& E : fs::directory_iterator(Dir())) Left.push_back(E.path().filename().string());
  // Only "account.txt" is left after the claim: records, the plan list, stray files and the link
  // itself are removed.
  EXPECT_EQ(Left, std::vector<std::string>{"account.txt"});
  // The file outside the folder that the link pointed to is kept unchanged.
  EXPECT_EQ(test::ReadBytes(Outside), "keep");
}
