// The Debian package's set-up (packaging/postinst) run for real as root, against a file system of
// the test's own (DPKG_ROOT) and a group of the test's own in the place of "kelvo".
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>

#include "PlatformChild.h"
#include "platform/MachineProtection.h"
#include "platform/SecretFiles.h"
#include "support/ChildProcess.h"
#include "support/FileModes.h"
#include "support/ProcessState.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"
#include "support/TestUsers.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

struct TSetUpRun {
  int Code = -1;
  std::string Output;  // standard output: one line per change
};

class PackageSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVO_SKIP_ON_WINDOWS("the Debian package's maintainer scripts");
    if (!test::IsRoot()) GTEST_SKIP() << "the package's set-up runs as root (chown, a group of its own)";
    if (const auto Missing = test::MissingUserTool()) GTEST_SKIP() << *Missing << " is missing (package passwd)";
    Group.emplace();
    ASSERT_TRUE(Group->Made()) << "groupadd " << Group->Name() << " failed";
    fs::create_directories(Root / "var/lib");
    // The program's own view of the same folder, for the program's side of the checks.
    Process.SetEnv("PROGRAMDATA", (Root / "var/lib").c_str());
  }
  void TearDown() override { Group.reset(); }

  // Runs "postinst configure" as dpkg does, with the test's root and group.
  TSetUpRun RunSetUp() {
    test::TChildOptions Options;
    Options.Env = {{"DPKG_ROOT", Root.path()}, {"KELVO_MACHINE_GROUP", Group->Name()}};
    Options.PipeOutput = true;
    Options.DiscardErrors = true;
    test::ChildProcess SetUp("/bin/sh", {KELVO_POSTINST, "configure"}, Options);
    TSetUpRun Run;
    Run.Output = SetUp.ReadAll();
    Run.Code = SetUp.Wait();
    return Run;
  }

  // What the program leaves when it ran as root before the package: no group "kelvo" yet, so the
  // folder and its key are root's group.
  void ProgramRanAsRoot() {
    SetMachineGroupNameForTests("kelvo-test-no-such-group");
    ASSERT_TRUE(EnsureMachineKey());
    SetMachineGroupNameForTests(Group->Name());
  }

  static std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
    return Out;
  }

  test::IsolatedProcessState Process;
  TempDir Root;
  std::string Folder = Root / "var/lib/Korvessa";
  std::string Key = Folder + "/machine.key";
  std::optional<test::ScopedGroup> Group;
};

TEST_F(PackageSetUp, GivesWhatTheProgramMadeAsRootToTheGroup) {
  ProgramRanAsRoot();
  ASSERT_EQ(test::FileFacts(Folder).Gid, 0u);
  ASSERT_EQ(test::FileFacts(Key).Gid, 0u);
  WriteBytes(Folder + "/config.ini", "[Log]\r\n");
  ASSERT_TRUE(test::SetMode(Folder + "/config.ini", 0660));
  const std::string KeyBytes = ReadBytes(Key);
  const std::vector<uint8_t> Blob = ProtectMachineData({'s', 'i', 'r'}, "d");
  WriteBytes(Root / "blob", std::string(Blob.begin(), Blob.end()));

  // A member of the group is locked out until the set-up has run.
  fs::permissions(Root.path(), fs::perms(0755));
  const std::string Member = std::to_string(test::UnusedUid()) + ":" + std::to_string(Group->Gid());
  const std::vector<std::string> Unprotect = {"unprotect", Root / "blob", Root / "out", Root / "desc", Member};
  ASSERT_EQ(test::RunPlatformChild(Unprotect), 1);

  const TSetUpRun Run = RunSetUp();
  ASSERT_EQ(Run.Code, 0);
  const std::string G = Group->Name();
  EXPECT_EQ(Lines(Run.Output), (std::vector<std::string>{
                                   "kelvo-restore: " + Folder + ": owner root:root -> root:" + G,
                                   "kelvo-restore: " + Key + ": owner root:root -> root:" + G,
                                   "kelvo-restore: " + Folder + "/config.ini: group root -> " + G,
                               }));
  auto Facts = test::FileFacts(Folder, false);
  EXPECT_EQ(Facts.Uid, 0u);
  EXPECT_EQ(Facts.Gid, Group->Gid());
  EXPECT_EQ(Facts.Mode, 02770u);
  Facts = test::FileFacts(Key, false);
  EXPECT_EQ(Facts.Uid, 0u);
  EXPECT_EQ(Facts.Gid, Group->Gid());
  EXPECT_EQ(Facts.Mode, 0640u);
  EXPECT_EQ(ReadBytes(Key), KeyBytes) << "what was protected with the key must still open";
  EXPECT_EQ(test::FileFacts(Folder + "/config.ini").Gid, Group->Gid());

  // Now the member opens what root protected before the package, and a second run changes nothing.
  ASSERT_EQ(test::RunPlatformChild(Unprotect), 0);
  EXPECT_EQ(ReadBytes(Root / "out"), "sir");
  const TSetUpRun Again = RunSetUp();
  EXPECT_EQ(Again.Code, 0);
  EXPECT_EQ(Again.Output, "");
}

TEST_F(PackageSetUp, NarrowsWideModesAndKeepsNarrowedOnes) {
  struct TCase {
    unsigned FolderMode, KeyMode;
    unsigned FolderExpected, KeyExpected;
  };
  const TCase Cases[] = {
      {0755, 0644, 02750, 0640},   // an earlier program's umask: others lose what they had
      {0777, 0666, 02770, 0640},   // the group may not write the key
      {02770, 0640, 02770, 0640},  // as promised: nothing to say
      {0700, 0600, 02700, 0600},   // narrowed by the administrator: stays so, with the group passed on
      {03770, 0440, 03770, 0440},  // the sticky bit and a read-only key are narrower still
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.FolderMode) + " " + std::to_string(Case.KeyMode));
    fs::remove_all(Folder);
    ASSERT_TRUE(test::MakeFolder(Folder, 0700));
    WriteBytes(Key, std::string(32, 'k'));
    ASSERT_TRUE(test::ChangeOwner(Folder, 0, Group->Gid()));
    ASSERT_TRUE(test::ChangeOwner(Key, 0, Group->Gid()));
    ASSERT_TRUE(test::SetMode(Folder, Case.FolderMode));
    ASSERT_TRUE(test::SetMode(Key, Case.KeyMode));

    const TSetUpRun Run = RunSetUp();
    ASSERT_EQ(Run.Code, 0);
    EXPECT_EQ(test::FileFacts(Folder).Mode, Case.FolderExpected);
    EXPECT_EQ(test::FileFacts(Key).Mode, Case.KeyExpected);
    // One line for each mode that changed, none for one that did not.
    std::vector<std::string> Expected;
    const auto Octal = [](unsigned Mode) {
      char Text[8];
      std::snprintf(Text, sizeof Text, "%04o", Mode);
      return std::string(Text);
    };
    if (Case.KeyMode != Case.KeyExpected)
      Expected.push_back("kelvo-restore: " + Key + ": mode " + Octal(Case.KeyMode) + " -> " + Octal(Case.KeyExpected));
    if (Case.FolderMode != Case.FolderExpected)
      Expected.push_back("kelvo-restore: " + Folder + ": mode " + Octal(Case.FolderMode) + " -> " +
                         Octal(Case.FolderExpected));
    EXPECT_EQ(Lines(Run.Output), Expected);
  }
}

TEST_F(PackageSetUp, MakesWhatIsMissingAndFollowsNoLink) {
  // Nothing there: both are made.
  const TSetUpRun Fresh = RunSetUp();
  ASSERT_EQ(Fresh.Code, 0);
  EXPECT_EQ(Lines(Fresh.Output), (std::vector<std::string>{
                                     "kelvo-restore: " + Folder + ": made, root:" + Group->Name() + " 2770",
                                     "kelvo-restore: " + Key + ": made, root:" + Group->Name() + " 0640",
                                 }));
  EXPECT_EQ(test::FileFacts(Folder).Mode, 02770u);
  EXPECT_EQ(test::FileFacts(Folder).Gid, Group->Gid());
  const auto Made = test::FileFacts(Key, false);
  EXPECT_TRUE(Made.IsFile);
  EXPECT_EQ(Made.Size, 32);
  EXPECT_EQ(Made.Mode, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), {}), 1) << "nothing but the key is left";

  // A member could put a link (or a second name of another file) in the place of the key or of the
  // settings: what it leads to keeps its group and mode.
  const std::string Outside = Root / "outside";
  WriteBytes(Outside, std::string(32, 'o'));
  ASSERT_TRUE(test::SetMode(Outside, 0600));
  for (const char* How : {"symbolic", "hard"}) {
    SCOPED_TRACE(How);
    fs::remove(Key);
    fs::remove(Folder + "/config.ini");
    if (std::string(How) == "symbolic") {
      fs::create_symlink(Outside, Key);
      fs::create_symlink(Outside, Folder + "/config.ini");
    } else {
      fs::create_hard_link(Outside, Key);
      fs::create_hard_link(Outside, Folder + "/config.ini");
    }
    const TSetUpRun Run = RunSetUp();
    EXPECT_EQ(Run.Code, 0);
    EXPECT_EQ(Run.Output, "");
    const auto Facts = test::FileFacts(Outside);
    EXPECT_EQ(Facts.Gid, 0u);
    EXPECT_EQ(Facts.Mode, 0600u);
  }

  // A machine folder that is a link is the administrator's arrangement: left as it is.
  fs::remove_all(Folder);
  fs::create_directory(Root / "elsewhere");
  fs::create_directory_symlink(Root / "elsewhere", Folder);
  const TSetUpRun Linked = RunSetUp();
  EXPECT_EQ(Linked.Code, 0);
  EXPECT_EQ(Linked.Output, "");
  EXPECT_EQ(test::FileFacts(Root / "elsewhere").Gid, 0u);
  EXPECT_FALSE(fs::exists(Root / "elsewhere/machine.key"));
}

}  // namespace
}  // namespace kelvo::platform
