#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/FileIO.h"
#include "core/uLogger.h"
#include "platform/SharedFolders.h"
#include "support/FileModes.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"
#include "support/TestUsers.h"

using namespace kelvo;

TEST(FileIO, TextFilesSkipTheBomAndAtomicWritesKeepTheMode) {
  test::TempDir Dir;
  test::WriteBytes(Dir / "a.json", "\xEF\xBB\xBF{\"a\":1}");
  EXPECT_EQ(ReadTextFile(Dir / "a.json"), "{\"a\":1}");
  test::WriteBytes(Dir / "b.json", "\xEF\xBB");
  EXPECT_EQ(ReadTextFile(Dir / "b.json"), "\xEF\xBB");

  const std::string Path = Dir / "secret.dat";
  WriteTextFileWithBom(Path, "x", 0600, true);
  WriteTextFileWithBom(Path, "yz");
  EXPECT_EQ(test::ReadBytes(Path), "\xEF\xBB\xBFyz");
  ASSERT_TRUE(std::filesystem::exists(Path));
  if (test::PosixModesApply()) {
    EXPECT_EQ(test::ModeOf(Path) & 0777, 0600u);
  }
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.path()), {}), 3);

  EXPECT_THROW(ReadTextFile(Dir / "none"), EFileError);
  EXPECT_THROW(WriteFileAtomic(Dir / "no/such/dir/f", "x"), EFileError);
  EXPECT_TRUE(ForceDirectories(Dir / "p/q/r"));
  EXPECT_TRUE(DirectoryExists(Dir / "p/q/r"));
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
}

TEST(FileIO, PathsSplitIntoTheFolderToOpenAndTheName) {
  struct TCase {
    const char* Path;
    const char* Folder;  // FolderOf
    const char* Open;    // SplitFilePath's folder
    const char* Name;
  };
  const TCase Cases[] = {
      {"a/b/c.bak", "a/b", "a/b", "c.bak"},
      {"c.bak", "", ".", "c.bak"},
      {"/c.bak", "/", "/", "c.bak"},  // the root, not the current folder
      {"a/", "a", "a", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(FolderOf(C.Path), C.Folder);
    const TFolderAndName Parts = SplitFilePath(C.Path);
    EXPECT_EQ(Parts.Folder, C.Open);
    EXPECT_EQ(Parts.Name, C.Name);
  }
}

TEST(FileIO, AtomicReplaceTakesTheNarrowerOfTheOldAndTheNewMode) {
  KELVO_SKIP_WITHOUT_POSIX_MODES();
  test::TempDir Dir;
  struct TCase {
    const char* Name;
    int Old;  // mode of the file replaced, -1 for a new file
    unsigned Mode;
    bool Force;
    unsigned Expected;
  };
  const TCase Cases[] = {
      {"new file", -1, 0600, false, 0600},
      {"left open by an older version", 0644, 0600, false, 0600},
      {"narrowed by the administrator", 0600, 0660, false, 0600},
      {"group may read but not write", 0640, 0660, false, 0640},
      {"never widened", 0400, 0644, false, 0400},
      {"forced", 0644, 0600, true, 0600},
      {"forced wider", 0600, 0644, true, 0644},
  };
  int Index = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Path = Dir / ("f" + std::to_string(Index++));
    if (Case.Old >= 0) {
      test::WriteBytes(Path, "old");
      ASSERT_TRUE(test::SetMode(Path, static_cast<unsigned>(Case.Old)));
    }
    WriteFileAtomic(Path, "new", Case.Mode, Case.Force);
    EXPECT_EQ(test::ReadBytes(Path), "new");
    EXPECT_EQ(test::ModeOf(Path), Case.Expected);
  }
}

TEST(Logger, OffByDefaultAndSilent) {
  test::TempDir Dir;
  ConfigureLog({});
  ASSERT_FALSE(LogEnabled());
  for (int I = 0; I < 100; ++I) {
    LogInfo("olay");
    LogWarnFmt("uyari %s %d", "x", I);
    LogException("hata");
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "log.txt"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "log.old.txt"));
}

TEST(Logger, WhenSwitchedOnWritesLinesRotatesAndFiltersLevels) {
  test::TempDir Dir;
  TLogSettings S;
  S.Enabled = true;
  S.MinLevel = TLogLevel::Info;
  S.FilePath = Dir / "log.txt";
  S.OldFilePath = Dir / "log.old.txt";
  S.SizeLimit = 200;
  ConfigureLog(S);
  LogDebugFmt("gorunmez %s", "x");
  LogInfoFmt("Geri yukleme: %s", "db.bak");
  LogWarn("dikkat");
  const std::runtime_error Err("bozuk");
  LogException("Silinemedi", Err);
  const std::string Text = test::ReadBytes(S.FilePath);
  EXPECT_EQ(Text.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(Text.find("gorunmez"), std::string::npos);
  EXPECT_NE(Text.find(" [INFO ] Geri yukleme: db.bak\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find(" [WARN ] dikkat\r\n"), std::string::npos);
  EXPECT_NE(Text.find(" [ERROR] Silinemedi | std::runtime_error: bozuk\r\n"), std::string::npos) << Text;
  // A name or message cannot forge a line: breaks and other control characters come out escaped.
  LogWarnFmt("Dosya: %s", "a.bak\r\n2026-12-09 10:00:00 [ERROR] sahte\t\x1b[2J\xC2\x85\xE2\x80\xA8son");
  EXPECT_NE(test::ReadBytes(S.FilePath)
                .find(" [WARN ] Dosya: a.bak\\r\\n2026-12-09 10:00:00 [ERROR] sahte\t\\x1B[2J\\u0085\\u2028son\r\n"),
            std::string::npos)
      << test::ReadBytes(S.FilePath);
  // Lines start with the fixed date-time form.
  EXPECT_EQ(Text[3 + 4], '-');
  EXPECT_EQ(Text[3 + 19], ' ');
  // Past the size limit the file moves to the old name and a new one starts.
  LogInfo(std::string(200, 'z'));
  LogInfo("yeni dosya");
  EXPECT_TRUE(std::filesystem::exists(S.OldFilePath));
  const std::string Fresh = test::ReadBytes(S.FilePath);
  EXPECT_NE(Fresh.find("yeni dosya"), std::string::npos);
  EXPECT_EQ(Fresh.find("Geri yukleme"), std::string::npos);
  ConfigureLog({});
}

// The log in a folder other users may write too (the machine folder is the machine group's): what
// they put under the log's names is never written through; this user's lines go to a file of its
// own beside it.
class SharedFolderLog : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(Folder); }
  void TearDown() override { ConfigureLog({}); }

  void SwitchOn(int64_t SizeLimit = 0) {
    TLogSettings S;
    S.Enabled = true;
    S.MinLevel = TLogLevel::Info;
    S.FilePath = Log;
    S.OldFilePath = OldLog;
    S.SizeLimit = SizeLimit;
    ConfigureLog(S);
  }
  static std::string Content(const std::string& Path) {
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(Path)) ? test::ReadBytes(Path) : "";
  }
  bool IsLink(const std::string& Path) const { return std::filesystem::is_symlink(Path); }

  test::TempDir Dir;
  std::string Folder = Dir / "Korvessa";
  std::string Log = Folder + "/log.txt";
  std::string OldLog = Folder + "/log.old.txt";
  std::string OwnLog = Folder + "/log." + platform::CurrentUserIdText() + ".txt";
  std::string OwnOldLog = Folder + "/log.old." + platform::CurrentUserIdText() + ".txt";
  // Stands for any file outside the folder that the program's user may write (/etc/passwd for root).
  std::string Outside = Dir / "outside.txt";
};

TEST_F(SharedFolderLog, NeverWritesThroughALinkOrASecondName) {
  SwitchOn();
  for (const char* How : {"symbolic link", "second name"}) {
    SCOPED_TRACE(How);
    // Wine makes no symbolic links (test::kNoLinksUnderWine); hard links it makes.
    if (test::RunningUnderWine() && std::string(How) == "symbolic link") continue;
    test::WriteBytes(Outside, "keep");
    std::filesystem::remove(Log);
    std::filesystem::remove(OwnLog);
    std::error_code Ec;
    if (std::string(How) == "symbolic link")
      std::filesystem::create_symlink(Outside, Log, Ec);
    else
      std::filesystem::create_hard_link(Outside, Log, Ec);
    if (Ec) GTEST_SKIP() << "this system would not make a " << How << ": " << Ec.message();
    LogInfo("satir");
    EXPECT_EQ(test::ReadBytes(Outside), "keep");
    EXPECT_NE(Content(OwnLog).find("satir"), std::string::npos);
  }
  // Once the name is this user's own file again, the log is written there.
  std::filesystem::remove(Log);
  LogInfo("kendi dosyasi");
  EXPECT_NE(Content(Log).find("kendi dosyasi"), std::string::npos);
}

TEST_F(SharedFolderLog, RotationGoesByTheFileWrittenAndMovesNamesOnly) {
  KELVO_SKIP_UNDER_WINE(test::kNoLinksUnderWine);
  SwitchOn(100);
  std::error_code Ec;
  test::WriteBytes(Outside, "keep");
  std::filesystem::create_symlink(Outside, OldLog, Ec);
  if (Ec) GTEST_SKIP() << "this system would not make a symbolic link: " << Ec.message();
  // A link at the old name is replaced, not written through.
  LogInfo(std::string(120, 'a'));
  LogInfo("ikinci dosya");
  EXPECT_EQ(test::ReadBytes(Outside), "keep");
  EXPECT_FALSE(IsLink(OldLog));
  EXPECT_NE(Content(OldLog).find(std::string(120, 'a')), std::string::npos);
  EXPECT_NE(Content(Log).find("ikinci dosya"), std::string::npos);

  // A link at the log's name to a large file is not this user's log: its size is none of the log's
  // business, and it stays where it was put.
  std::filesystem::remove(Log);
  std::filesystem::remove(OldLog);
  test::WriteBytes(Outside, std::string(500, 'o'));
  std::filesystem::create_symlink(Outside, Log);
  LogInfo("yan dosya");
  EXPECT_TRUE(IsLink(Log));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(OldLog)));
  EXPECT_EQ(test::ReadBytes(Outside), std::string(500, 'o'));
  EXPECT_NE(Content(OwnLog).find("yan dosya"), std::string::npos);
}

TEST_F(SharedFolderLog, AMemberOfTheGroupCannotTurnAnothersLogElsewhere) {
  KELVO_SKIP_WITHOUT_POSIX_MODES();
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to make a group and a user of the test's own";
  if (const auto Missing = test::MissingUserTool()) GTEST_SKIP() << *Missing << " is missing (package passwd)";
  test::ScopedGroup Group;
  ASSERT_TRUE(Group.Made());
  test::ScopedUser Member("m", Group.Name());
  ASSERT_TRUE(Member.Made());
  // The machine folder as the package makes it; the other user reaches it as it reaches /var/lib.
  ASSERT_TRUE(test::SetMode(Dir.path(), 0755));
  ASSERT_TRUE(test::ChangeOwner(Folder, 0, Group.Gid()));
  ASSERT_TRUE(test::SetMode(Folder, 02770));
  test::WriteBytes(Outside, "root's own file");
  ASSERT_TRUE(test::SetMode(Outside, 0600));

  // The member puts links under both names; this process (root, who may write anything) logs.
  ASSERT_EQ(Member.Run("/bin/ln", {"-s", Outside, Log}), 0);
  ASSERT_EQ(Member.Run("/bin/ln", {"-s", Outside, OldLog}), 0);
  SwitchOn(100);
  for (int I = 0; I < 5; ++I) LogInfo("satir " + std::to_string(I) + std::string(40, '-'));
  EXPECT_EQ(test::ReadBytes(Outside), "root's own file");
  EXPECT_TRUE(IsLink(Log));
  EXPECT_TRUE(IsLink(OldLog));
  EXPECT_NE(Content(OwnLog).find("satir 4"), std::string::npos);
  EXPECT_NE(Content(OwnOldLog).find("satir 3"), std::string::npos) << "this user's own file rotates";

  // A log file of the member's own is the member's: its lines stay theirs alone.
  ASSERT_EQ(Member.Run("/bin/rm", {Log}), 0);
  ASSERT_EQ(Member.Run("/bin/sh", {"-c", "printf 'uye' > \"$0\"", Log}), 0);
  LogInfo("kok satiri");
  EXPECT_EQ(test::ReadBytes(Log), "uye");
  EXPECT_NE(Content(OwnLog).find("kok satiri"), std::string::npos);
}

TEST(Logger, LabelsAndExceptionText) {
  EXPECT_EQ(LogLevelLabel(TLogLevel::Debug), "DEBUG");
  EXPECT_EQ(LogLevelLabel(TLogLevel::Info), "INFO ");
  EXPECT_EQ(LogLevelLabel(TLogLevel::Warn), "WARN ");
  EXPECT_EQ(LogLevelLabel(TLogLevel::Error), "ERROR");
  EXPECT_EQ(LogLevelLabel(static_cast<TLogLevel>(9)), "?????");
  EXPECT_EQ(ExceptionLogText("metin", nullptr), "metin");
  const std::invalid_argument E("X");
  EXPECT_EQ(ExceptionLogText("T", &E), "T | std::invalid_argument: X");
}
