/*
 * Checks the platform path helpers against what the system reports: the running program's folder,
 * the private per-user temporary folder, the program-data and app-data folders, environment reads,
 * full-path tests and the folders searched for programs. The program-folder test runs the helper
 * program as a child process and compares the path it writes to a file with the helper's own
 * location. The temp-folder fixture points XDG_RUNTIME_DIR at a fresh folder, so every fixture
 * test resolves beneath it. It also holds TMPDIR in a ScopedEnv at its current value before tests
 * change it with SetEnv. Cases that need POSIX modes, root or a non-Windows system skip
 * themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "PlatformChild.h"
#include "platform/Paths.h"
#include "support/FileModes.h"
#include "support/ProcessFacts.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"

namespace kelvo::platform {
namespace {

using test::ReadBytes;
using test::RunPlatformChild;
using test::ScopedEnv;
using test::TempDir;

// What lstat says: a link is not followed.
test::TFileFacts FactsOf(const std::string& Path) { return test::FileFacts(Path, false); }

TEST(PlatformPaths, ProgramDirIsTheFolderOfTheRunningProgram) {
  TempDir Dir;
  // The child computes ProgramDir() in its own process, so the answer must be the helper's folder,
  // not this test binary's.
  ASSERT_EQ(RunPlatformChild({"program-dir", Dir / "dir"}), 0);
  // canonical resolves links and relative parts, so equality below means ProgramDir reports the
  // resolved folder.
  const std::filesystem::path Helper = std::filesystem::canonical(test::PlatformChildProgram());
  EXPECT_EQ(ReadBytes(Dir / "dir"), Helper.parent_path().string());
}

class PlatformTempDir : public ::testing::Test {
 protected:
  // The folder is named by the user id and guarded by its mode.
  void SetUp() override { KELVO_SKIP_WITHOUT_POSIX_MODES(); }
  // Expects PrivateTempDir to throw a runtime_error whose text is the fixed prefix followed by the
  // expected folder; returning normally counts as a failure.
  void ExpectRefused() {
    try {
      PrivateTempDir();
      ADD_FAILURE() << "expected the folder to be refused";
    } catch (const std::runtime_error& E) {
      EXPECT_EQ(std::string(E.what()), "Gecici klasor guvenli degil: " + FExpected);
    }
  }

  TempDir FBase;
  // Declared after FBase because members are initialised in declaration order and this one reads
  // FBase; with user id 1000 it is <FBase>/kelvo-1000.
  const std::string FExpected = FBase / ("kelvo-" + std::to_string(test::UserId()));
  // Tried first by PrivateTempDir, which is why every fixture test lands under FBase.
  ScopedEnv FRuntimeDir{"XDG_RUNTIME_DIR", FBase.path().c_str()};
  ScopedEnv FTmpDir{"TMPDIR", std::getenv("TMPDIR")};
};

TEST_F(PlatformTempDir, CreatedPrivateUnderRuntimeDir) {
  // With umask 0 nothing masks the bits at creation, so the exact 0700 checked below must be set
  // by PrivateTempDir itself.
  const unsigned OldMask = test::SetUmask(0);  // the mode must not depend on the caller's umask
  const std::string Dir = PrivateTempDir();
  // Restored before any expectation, so a failing check cannot leave the process running with
  // umask 0.
  test::SetUmask(OldMask);
  EXPECT_EQ(Dir, FExpected);
  EXPECT_TRUE(FactsOf(Dir).IsDir);
  EXPECT_EQ(FactsOf(Dir).Mode, 0700u);
  // A second call accepts the folder it made.
  EXPECT_EQ(PrivateTempDir(), FExpected);
}

TEST_F(PlatformTempDir, FallsBackToTmpdirThenTmp) {
  TempDir Other;
  // An empty XDG_RUNTIME_DIR counts as unset, so TMPDIR is used next.
  test::SetEnv("XDG_RUNTIME_DIR", "");
  // A trailing slash on TMPDIR still yields the folder directly beneath it, with a single
  // separator.
  test::SetEnv("TMPDIR", (Other.path() + "/").c_str());
  EXPECT_EQ(PrivateTempDir(), Other / ("kelvo-" + std::to_string(test::UserId())));

  test::SetEnv("XDG_RUNTIME_DIR", nullptr);
  test::SetEnv("TMPDIR", nullptr);
  // With both variables unset the shared /tmp is used. The folder may survive from earlier runs,
  // so only the group and other bits are checked.
  const std::string Shared = "/tmp/kelvo-" + std::to_string(test::UserId());
  EXPECT_EQ(PrivateTempDir(), Shared);
  // 077 selects the group and other bits; both must be clear.
  EXPECT_EQ(FactsOf(Shared).Mode & 077, 0u);
}

TEST_F(PlatformTempDir, LooseFolderOfOursIsTightened) {
  // Our own folder made at 0700 and then widened to 0755: it must be accepted and narrowed back,
  // not refused.
  ASSERT_TRUE(test::MakeFolder(FExpected, 0700));
  ASSERT_TRUE(test::SetMode(FExpected, 0755));
  EXPECT_EQ(PrivateTempDir(), FExpected);
  EXPECT_EQ(FactsOf(FExpected).Mode, 0700u);
}

TEST_F(PlatformTempDir, SymlinkIsRefused) {
  // Even a link to a private folder of ours: the name could be swapped under us.
  const std::string Real = FBase / "real";
  ASSERT_TRUE(test::MakeFolder(Real, 0700));
  // The link sits at the expected name and points at a private folder of ours, yet it must still
  // be refused.
  std::filesystem::create_directory_symlink(Real, FExpected);
  ExpectRefused();
}

TEST_F(PlatformTempDir, FileInPlaceIsRefused) {
  // A regular file at the name is refused rather than replaced.
  test::WriteBytes(FExpected, "not a folder");
  ExpectRefused();
}

TEST_F(PlatformTempDir, FolderOfAnotherUserIsRefused) {
  // Giving a folder away needs root, so other users cannot set up this case.
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_TRUE(test::MakeFolder(FExpected, 0700));
  // After this the folder's owner differs from the caller's user id.
  ASSERT_TRUE(test::ChangeOwner(FExpected, 65534, 65534));
  ExpectRefused();
  // Refused, not taken over: still theirs.
  const auto St = FactsOf(FExpected);
  // The folder must still exist after the refusal: it was neither removed nor recreated.
  ASSERT_TRUE(St.Exists);
  EXPECT_EQ(St.Uid, 65534u);
}

TEST(PlatformPaths, ProgramDataFromEnvironmentElseVarLib) {
  ScopedEnv Env("PROGRAMDATA", "/srv/kelvo data");
  // A set variable is returned as given, spaces included.
  EXPECT_EQ(ProgramDataDir(), "/srv/kelvo data");
  // Else /var/lib; on Windows the known folder, the same whether the variable is empty or unset.
  const std::string Fallback = test::RunningOnWindows() ? std::string() : "/var/lib";
  test::SetEnv("PROGRAMDATA", "");
  const std::string WhenEmpty = ProgramDataDir();
  test::SetEnv("PROGRAMDATA", nullptr);
  EXPECT_EQ(ProgramDataDir(), WhenEmpty);
  // The empty value must not fall back to the value set earlier.
  EXPECT_NE(WhenEmpty, "/srv/kelvo data");
  EXPECT_FALSE(WhenEmpty.empty());
  if (!Fallback.empty()) {
    EXPECT_EQ(WhenEmpty, Fallback);
  }
}

TEST(PlatformPaths, AppDataFromEnvironmentThenConfigHome) {
  ScopedEnv AppData("APPDATA", "/a/appdata");
  ScopedEnv ConfigHome("XDG_CONFIG_HOME", "/x/config");
  ScopedEnv Home("HOME", "/h/home");
  EXPECT_EQ(AppDataDir(), "/a/appdata");
  // APPDATA wins on every system; the rest of the chain is checked only off Windows.
  KELVO_SKIP_ON_WINDOWS("XDG_CONFIG_HOME and HOME; Windows asks for its known folder");
  test::SetEnv("APPDATA", nullptr);
  EXPECT_EQ(AppDataDir(), "/x/config");
  test::SetEnv("XDG_CONFIG_HOME", nullptr);
  // Without XDG_CONFIG_HOME, HOME plus /.config is used: /h/home gives /h/home/.config.
  EXPECT_EQ(AppDataDir(), "/h/home/.config");

  // Without HOME the user database knows the home folder.
  test::SetEnv("HOME", nullptr);
  // Reached with HOME already unset; the user-database lookup is only checked where POSIX modes
  // apply.
  KELVO_SKIP_WITHOUT_POSIX_MODES();
  const auto Me = test::HomeFromUserDatabase();
  ASSERT_TRUE(Me);
  EXPECT_EQ(AppDataDir(), *Me + "/.config");
}

TEST(PlatformPaths, GetEnvReadsSetAndUnset) {
  // The value holds bytes above 0x7F, which must come back byte for byte.
  ScopedEnv Env("KELVO_PATHS_TEST",
                "de\xC4\x9F"
                "er");
  EXPECT_EQ(GetEnv("KELVO_PATHS_TEST"),
            "de\xC4\x9F"
            "er");
  test::SetEnv("KELVO_PATHS_TEST", nullptr);
  // An unset variable reads as an empty string, not an error.
  EXPECT_EQ(GetEnv("KELVO_PATHS_TEST"), "");
}

}  // namespace
}  // namespace kelvo::platform

TEST(PlatformPaths, AFullPathIsOneThatNeedsNoCurrentFolder) {
  struct Case {
    const char* Path;
    bool Full;
  };
#ifdef _WIN32
  // A drive letter with a separator, or a UNC path with server and share, is full; drive-relative,
  // root-relative, a bare double backslash, a plain name and empty are not.
  const Case Cases[] = {{"C:\\Yedek", true}, {"d:/yedek", true}, {"\\\\sunucu\\pay", true}, {"C:", false},
                        {"C:yedek", false},  {"\\yedek", false},  {"\\\\", false},           {"yedek", false},
                        {"", false}};
#else
  // Off Windows only a leading slash makes a path full; a drive-letter path is just a relative
  // name.
  const Case Cases[] = {{"/srv/yedek", true}, {"/", true}, {"yedek", false}, {"./yedek", false},
                        {"C:\\Yedek", false}, {"", false}};
#endif
  for (const Case& C : Cases) EXPECT_EQ(kelvo::platform::IsFullPath(C.Path), C.Full) << C.Path;
}

TEST(PlatformPaths, ProgramsAreSoughtInFullPathFoldersOnly) {
#ifdef _WIN32
  // PATH mixes full folders, a relative entry and an empty one; only the full ones are kept, each
  // with its trailing separator as written.
  const kelvo::test::ScopedEnv Path("PATH", "C:\\Araclar;araclar;;D:\\Bin\\");
  const kelvo::test::ScopedEnv Wide("ProgramW6432", "C:\\PF64");
  const kelvo::test::ScopedEnv Narrow("ProgramFiles", nullptr);
  const kelvo::test::ScopedEnv Old("ProgramFiles(x86)", "C:\\PF86\\");
  EXPECT_EQ(kelvo::platform::PathFolders(), (std::vector<std::string>{"C:\\Araclar", "D:\\Bin\\"}));
  // Each program-files variable that is set gives its folder plus the program's subfolder, and the
  // two fixed defaults follow; the unset ProgramFiles gives nothing.
  EXPECT_EQ(kelvo::platform::SystemProgramFolders(),
            (std::vector<std::string>{"C:\\PF64\\WinRAR", "C:\\PF86\\WinRAR", "C:\\Program Files\\WinRAR",
                                      "C:\\Program Files (x86)\\WinRAR"}))
      << "an unset variable adds no folder relative to the current one";
  // On Windows the executable suffix is appended to the bare name.
  EXPECT_EQ(kelvo::platform::ProgramFileName("rar"), "rar.exe");
#else
  const kelvo::test::ScopedEnv Path("PATH", "/opt/araclar:araclar::/usr/bin/");
  // The relative and empty PATH entries are dropped here too, and the trailing slash on /usr/bin/
  // is kept.
  EXPECT_EQ(kelvo::platform::PathFolders(), (std::vector<std::string>{"/opt/araclar", "/usr/bin/"}));
  EXPECT_EQ(kelvo::platform::ProgramFileName("rar"), "rar");
#endif
}
