#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <tuple>

#include "PlatformChild.h"
#include "platform/MachineProtection.h"
#include "platform/Paths.h"
#include "platform/SecretFiles.h"
#include "support/FileModes.h"
#include "support/ProcessFacts.h"
#include "support/ProcessState.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"
#include "support/TestUsers.h"

namespace kelvo::platform {
namespace {

using test::ReadBytes;
using test::RunPlatformChild;
using test::ScopedEnv;
using test::TempDir;
using test::WriteBytes;

using Bytes = std::vector<uint8_t>;

constexpr char kNoKeyFileOnWindows[] = "the machine key file; Windows keeps the machine's protection key itself";
namespace fs = std::filesystem;

Bytes ToBytes(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }
std::string ToText(const Bytes& Data) { return std::string(Data.begin(), Data.end()); }

// The machine id as the operating system documents it, read here independently of the unit.
std::string SystemMachineId() {
  for (const char* Path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string Line;
    std::ifstream In(Path);
    std::getline(In, Line);
    while (!Line.empty() && static_cast<unsigned char>(Line.back()) <= 32) Line.pop_back();
    if (!Line.empty()) return Line;
  }
  return {};
}

class PlatformProtection : public ::testing::Test {
 protected:
  test::IsolatedProcessState Process;

  void SetUp() override {
    // A group of that name does not exist: the key takes the folder's group, as without the package.
    SetMachineGroupNameForTests("kelvo-test-no-such-group");
    SetProtectionWarningSink([this](const std::string& Text) { FWarnings.push_back(Text); });
    SetProtectionFallbackNotice([this](const std::string& Text) { FNotices.push_back(Text); });
  }

  // On a machine without an identity, both this process and the helper play the same one.
  void UseSameIdentityInChildren() {
    if (!SystemMachineId().empty()) return;
    Process.SetEnv("KELVO_TEST_MACHINE_ID", "test-machine-without-identity");
    SetMachineIdentitySource([] { return std::string("test-machine-without-identity"); });
  }

  static Bytes Sample() {
    Bytes Plain;
    for (int I = 0; I < 300; ++I) Plain.push_back(static_cast<uint8_t>(I * 7));
    return Plain;
  }

  // Unprotect must fail and leave both outputs empty, even when they held something before.
  static void ExpectRejected(const Bytes& Blob) {
    Bytes Plain = ToBytes("previous");
    std::string Description = "previous";
    EXPECT_FALSE(UnprotectMachineData(Blob, Plain, &Description));
    EXPECT_TRUE(Plain.empty());
    EXPECT_TRUE(Description.empty());
  }

  static uint8_t VersionOf(const Bytes& Blob) { return Blob.size() > 4 ? Blob[4] : 0; }

  static std::string RandomKey(size_t Size = 32) {
    std::random_device Random;
    std::string Key(Size, '\0');
    for (char& C : Key) C = static_cast<char>(Random());
    return Key;
  }

  // Puts a key file of the test's choosing in place (Mode where file modes exist).
  static void PlaceKey(const std::string& Bytes, unsigned Mode) {
    fs::remove(MachineKeyPath());
    WriteBytes(MachineKeyPath(), Bytes);
    if (test::PosixModesApply()) {
      ASSERT_TRUE(test::SetMode(MachineKeyPath(), Mode));
    }
  }

  ScopedEnv FEnv{"KELVO_TEST_MACHINE_ID", nullptr};
  // The machine folder and its key live in the test's own folder, never in the real one.
  TempDir FProgramData;
  ScopedEnv FProgramDataEnv{"PROGRAMDATA", FProgramData.path().c_str()};
  std::vector<std::string> FWarnings;
  std::vector<std::string> FNotices;  // what the program would show on screen
};

TEST_F(PlatformProtection, RoundTripKeepsDataAndDescription) {
  const Bytes Plain = Sample();
  const std::string Description = "Kay\xC4\xB1tl\xC4\xB1 parola";
  const Bytes Blob = ProtectMachineData(Plain, Description);

  Bytes Back;
  std::string BackDescription;
  ASSERT_TRUE(UnprotectMachineData(Blob, Back, &BackDescription));
  EXPECT_EQ(Back, Plain);
  EXPECT_EQ(BackDescription, Description);

  // The data does not appear in clear, and a fresh nonce makes every blob different.
  EXPECT_EQ(std::search(Blob.begin(), Blob.end(), Plain.begin(), Plain.begin() + 16), Blob.end());
  EXPECT_NE(ProtectMachineData(Plain, Description), Blob);
}

TEST_F(PlatformProtection, EmptyDataAndDescriptionRoundTrip) {
  KELVO_SKIP_UNDER_WINE("its data protection refuses empty data, which Windows protects");
  const Bytes Blob = ProtectMachineData({}, "");
  Bytes Back = ToBytes("x");
  std::string Description = "x";
  ASSERT_TRUE(UnprotectMachineData(Blob, Back, &Description));
  EXPECT_TRUE(Back.empty());
  EXPECT_TRUE(Description.empty());

  // The description is optional for the caller.
  ASSERT_TRUE(UnprotectMachineData(ProtectMachineData(ToBytes("secret"), "d"), Back));
  EXPECT_EQ(ToText(Back), "secret");
}

TEST_F(PlatformProtection, LongestDescriptionFitsAndLongerIsRefused) {
  const std::string Longest(0xFFFF, 'd');
  Bytes Back;
  std::string Description;
  ASSERT_TRUE(UnprotectMachineData(ProtectMachineData(ToBytes("v"), Longest), Back, &Description));
  EXPECT_EQ(Description, Longest);
  EXPECT_THROW(ProtectMachineData(ToBytes("v"), Longest + "d"), EProtectionError);
}

TEST_F(PlatformProtection, AnotherProcessUnprotectsAndProtects) {
  UseSameIdentityInChildren();
  TempDir Dir;
  const Bytes Plain = Sample();

  WriteBytes(Dir / "blob", ToText(ProtectMachineData(Plain, "from the test")));
  ASSERT_EQ(RunPlatformChild({"unprotect", Dir / "blob", Dir / "plain", Dir / "description"}), 0);
  EXPECT_EQ(ReadBytes(Dir / "plain"), ToText(Plain));
  EXPECT_EQ(ReadBytes(Dir / "description"), "from the test");

  WriteBytes(Dir / "input", "made by the child");
  ASSERT_EQ(RunPlatformChild({"protect", Dir / "input", "from the child", Dir / "child-blob"}), 0);
  Bytes Back;
  std::string Description;
  ASSERT_TRUE(UnprotectMachineData(ToBytes(ReadBytes(Dir / "child-blob")), Back, &Description));
  EXPECT_EQ(ToText(Back), "made by the child");
  EXPECT_EQ(Description, "from the child");
}

TEST_F(PlatformProtection, AnotherUserOfThisMachineUnprotects) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to start the helper as another user";
  if (SystemMachineId().empty()) GTEST_SKIP() << "this machine has no machine id";
  TempDir Dir;
  WriteBytes(Dir / "blob", ToText(ProtectMachineData(ToBytes("shared secret"), "machine scope")));
  // 65534 is "nobody": no home, no access to root's files, only the machine id.
  ASSERT_EQ(RunPlatformChild({"unprotect", Dir / "blob", Dir / "plain", Dir / "description", "65534"}), 0);
  EXPECT_EQ(ReadBytes(Dir / "plain"), "shared secret");
  EXPECT_EQ(ReadBytes(Dir / "description"), "machine scope");
}

TEST_F(PlatformProtection, AnotherComputerCannotUnprotect) {
  SetMachineIdentitySource([] { return std::string("0123456789abcdef0123456789abcdef"); });
  const Bytes Foreign = ProtectMachineData(ToBytes("elsewhere"), "d");
  Bytes Back;
  ASSERT_TRUE(UnprotectMachineData(Foreign, Back));  // the same computer can

  SetMachineIdentitySource([] { return std::string("fedcba9876543210fedcba9876543210"); });
  ExpectRejected(Foreign);
  const Bytes Local = ProtectMachineData(ToBytes("here"), "d");

  SetMachineIdentitySource([] { return std::string("0123456789abcdef0123456789abcdef"); });
  ExpectRejected(Local);
}

TEST_F(PlatformProtection, RealSourceIsTheMachineId) {
  KELVO_SKIP_ON_WINDOWS("the machine-id file; Windows binds protection to the machine itself");
  const std::string Id = SystemMachineId();
  if (Id.empty()) GTEST_SKIP() << "this machine has no machine id";
  SetMachineIdentitySource([Id] { return Id; });
  const Bytes Blob = ProtectMachineData(ToBytes("v"), "d");
  SetMachineIdentitySource({});
  Bytes Back;
  EXPECT_TRUE(UnprotectMachineData(Blob, Back));
  EXPECT_EQ(ToText(Back), "v");
}

TEST_F(PlatformProtection, MissingIdentityRaisesAndFails) {
  const Bytes Blob = ProtectMachineData(ToBytes("v"), "d");
  SetMachineIdentitySource([] { return std::string(); });
  try {
    ProtectMachineData(ToBytes("v"), "d");
    FAIL() << "expected EProtectionError";
  } catch (const EProtectionError& E) {
    EXPECT_STREQ(E.what(), "makine kimligi okunamadi");
  }
  ExpectRejected(Blob);
}

TEST_F(PlatformProtection, EveryFlippedBitOrAddedByteFails) {
  KELVO_SKIP_UNDER_WINE(test::kWineProtectionChecksOnlyTheData);
  // Short enough to try every byte: magic, version, description length, description, nonce,
  // ciphertext and tag each get their turn.
  const Bytes Blob = ProtectMachineData(ToBytes("parola123"), "desc");
  for (size_t I = 0; I < Blob.size(); ++I) {
    for (uint8_t Bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      Bytes Tampered = Blob;
      Tampered[I] ^= Bit;
      SCOPED_TRACE("byte " + std::to_string(I) + " bit " + std::to_string(Bit));
      ExpectRejected(Tampered);
    }
  }
  Bytes Longer = Blob;
  Longer.push_back(0);
  ExpectRejected(Longer);
}

TEST_F(PlatformProtection, TruncatedBlobFails) {
  const Bytes Blob = ProtectMachineData(ToBytes("parola123"), "desc");
  for (size_t Size = 0; Size < Blob.size(); ++Size) {
    SCOPED_TRACE("size " + std::to_string(Size));
    ExpectRejected(Bytes(Blob.begin(), Blob.begin() + static_cast<std::ptrdiff_t>(Size)));
  }
}

TEST_F(PlatformProtection, MalformedInputFails) {
  ExpectRejected({});
  ExpectRejected(ToBytes("KVP1"));
  // Right magic and version, a description said to be 65535 bytes long in a short blob.
  Bytes Header = {'K', 'V', 'P', '1', 1, 0xFF, 0xFF};
  Header.resize(64, 0);
  ExpectRejected(Header);
  // Right magic and version, room for everything, but zeros instead of a nonce, data and tag.
  Bytes Zeros = {'K', 'V', 'P', '1', 1, 0, 0};
  Zeros.resize(Zeros.size() + 12 + 16 + 8, 0);
  ExpectRejected(Zeros);

  std::mt19937 Random(20240501);
  for (size_t Size : {1, 7, 31, 32, 33, 100, 1000}) {
    Bytes Garbage(Size);
    for (auto& B : Garbage) B = static_cast<uint8_t>(Random());
    SCOPED_TRACE("garbage of " + std::to_string(Size));
    ExpectRejected(Garbage);
    // Garbage behind a valid-looking header as well.
    Garbage.insert(Garbage.begin(), {'K', 'V', 'P', '1', 1, 0, 2, 'a', 'b'});
    ExpectRejected(Garbage);
  }
}

}  // namespace
}  // namespace kelvo::platform

namespace kelvo::platform {
namespace {

TEST_F(PlatformProtection, MachineKeyProtectsNewBlobsAndOldOnesStillOpen) {
  KELVO_SKIP_ON_WINDOWS(kNoKeyFileOnWindows);
  // No key yet: the machine identity protects, and the operator is told why.
  const Bytes Old = ProtectMachineData(ToBytes("old"), "d");
  EXPECT_EQ(VersionOf(Old), 1);
  ASSERT_EQ(FWarnings.size(), 1u);
  EXPECT_NE(FWarnings[0].find(MachineKeyPath()), std::string::npos) << FWarnings[0];
  EXPECT_EQ(FNotices, FWarnings);

  ASSERT_TRUE(EnsureMachineKey());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(MachineKeyPath())));
  EXPECT_EQ(fs::file_size(MachineKeyPath()), 32u);
  if (test::PosixModesApply()) {
    const auto Key = test::FileFacts(MachineKeyPath(), false);
    EXPECT_EQ(Key.Uid, test::EffectiveUserId());
    // Readable by the group only when that group is root's; here no machine group exists.
    EXPECT_EQ(Key.Mode, Key.Gid == 0 ? 0640u : 0600u);
    const auto Dir = test::FileFacts(MachineDataDir());
    ASSERT_TRUE(Dir.Exists);
    EXPECT_EQ(Dir.Mode, 02770u);
  }
  // An existing key is never replaced.
  const std::string Key = ReadBytes(MachineKeyPath());
  EXPECT_TRUE(EnsureMachineKey());
  EXPECT_EQ(ReadBytes(MachineKeyPath()), Key);

  FWarnings.clear();
  FNotices.clear();
  const Bytes New = ProtectMachineData(ToBytes("new"), "d");
  EXPECT_EQ(VersionOf(New), 2);
  EXPECT_TRUE(FWarnings.empty());
  EXPECT_TRUE(FNotices.empty());
  Bytes Back;
  ASSERT_TRUE(UnprotectMachineData(Old, Back));
  EXPECT_EQ(ToText(Back), "old");
  ASSERT_TRUE(UnprotectMachineData(New, Back));
  EXPECT_EQ(ToText(Back), "new");

  // The version names the key and is authenticated: a blob cannot be passed off as the other kind.
  Bytes Relabelled = New;
  Relabelled[4] = 1;
  ExpectRejected(Relabelled);
  Relabelled = Old;
  Relabelled[4] = 2;
  ExpectRejected(Relabelled);

  // Version 2 owes nothing to the machine identity, which every local user can read.
  SetMachineIdentitySource([] { return std::string("another-identity"); });
  EXPECT_TRUE(UnprotectMachineData(New, Back));
  ExpectRejected(Old);
  SetMachineIdentitySource({});

  // Without its key, or with another one, a version-2 blob does not open; older blobs still do and
  // new ones fall back to the identity.
  fs::rename(MachineKeyPath(), MachineKeyPath() + ".away");
  ExpectRejected(New);
  EXPECT_TRUE(UnprotectMachineData(Old, Back));
  EXPECT_EQ(VersionOf(ProtectMachineData(ToBytes("x"), "d")), 1);
  EXPECT_FALSE(FWarnings.empty());
  PlaceKey(RandomKey(), 0600);
  ExpectRejected(New);
  fs::rename(MachineKeyPath() + ".away", MachineKeyPath());
  EXPECT_TRUE(UnprotectMachineData(New, Back));
}

TEST_F(PlatformProtection, UnsafeOrMalformedKeyIsNeverUsed) {
  KELVO_SKIP_ON_WINDOWS(kNoKeyFileOnWindows);
  ASSERT_TRUE(EnsureMachineKey());
  const std::string Good = ReadBytes(MachineKeyPath());
  const Bytes Made = ProtectMachineData(ToBytes("v"), "d");
  ASSERT_EQ(VersionOf(Made), 2);

  struct TCase {
    const char* Name;
    std::function<void()> Place;
  };
  const std::string Elsewhere = FProgramData / "good.key";
  const std::vector<TCase> Cases = {
      {"31 bytes", [] { PlaceKey(RandomKey(31), 0600); }},
      {"33 bytes", [&] { PlaceKey(Good + "x", 0600); }},
      {"group may write", [&] { PlaceKey(Good, 0660); }},
      {"others may write", [&] { PlaceKey(Good, 0602); }},
      {"others may read", [&] { PlaceKey(Good, 0644); }},
      {"a link to a good key",
       [&] {
         fs::remove(MachineKeyPath());
         WriteBytes(Elsewhere, Good);
         fs::create_symlink(Elsewhere, MachineKeyPath());
       }},
      {"a folder",
       [] {
         fs::remove(MachineKeyPath());
         fs::create_directory(MachineKeyPath());
       }},
      {"another user's",
       [&] {
         PlaceKey(Good, 0600);
         if (test::IsRoot()) {
           ASSERT_TRUE(test::ChangeOwner(MachineKeyPath(), 65534, 0));
         }
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Name = Case.Name;
    if (Name == "another user's" && !test::IsRoot()) continue;  // only root can give it away
    if ((Name == "group may write" || Name.rfind("others may", 0) == 0) && !test::PosixModesApply()) continue;
    Case.Place();
    const std::string Before = fs::is_regular_file(MachineKeyPath()) ? ReadBytes(MachineKeyPath()) : "";
    FWarnings.clear();
    FNotices.clear();
    EXPECT_FALSE(EnsureMachineKey());
    EXPECT_EQ(VersionOf(ProtectMachineData(ToBytes("v"), "d")), 1);
    EXPECT_FALSE(FWarnings.empty());
    // Not only the log, which is off by default, hears of it: the program says it on screen.
    EXPECT_EQ(FNotices, FWarnings);
    ExpectRejected(Made);
    // What is there is the administrator's to mend, not ours to replace.
    if (!Before.empty()) {
      EXPECT_EQ(ReadBytes(MachineKeyPath()), Before);
    }
    fs::remove(MachineKeyPath());
  }
  PlaceKey(Good, 0600);
  Bytes Back;
  EXPECT_TRUE(UnprotectMachineData(Made, Back));
}

TEST_F(PlatformProtection, ProcessesRacingToMakeTheKeyShareOne) {
  KELVO_SKIP_ON_WINDOWS(kNoKeyFileOnWindows);
  WriteBytes(FProgramData / "plain", "raced");
  std::vector<std::unique_ptr<test::ChildProcess>> Children;
  for (int I = 0; I < 6; ++I)
    Children.push_back(std::make_unique<test::ChildProcess>(
        test::PlatformChildProgram(),
        std::vector<std::string>{"ensure-key", FProgramData / "plain", FProgramData / ("blob" + std::to_string(I))}));
  for (auto& Child : Children) EXPECT_EQ(Child->ExitCode(), 0);
  for (int I = 0; I < 6; ++I) {
    SCOPED_TRACE("child " + std::to_string(I));
    const Bytes Blob = ToBytes(ReadBytes(FProgramData / ("blob" + std::to_string(I))));
    EXPECT_EQ(VersionOf(Blob), 2);
    Bytes Back;
    EXPECT_TRUE(UnprotectMachineData(Blob, Back));
    EXPECT_EQ(ToText(Back), "raced");
  }
  // Nothing but the key is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(MachineDataDir()), {}), 1);
}

using test::ScopedGroup;
using test::ScopedUser;
using test::UnusedUid;

TEST_F(PlatformProtection, MachineGroupReadsTheKeyAndOtherUsersFallBack) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to make a group and start helpers as other users";
  ScopedGroup Group;
  ASSERT_TRUE(Group.Made()) << "groupadd " << Group.Name() << " failed";
  SetMachineGroupNameForTests(Group.Name());
  // The other users must reach the machine folder, as they reach /var/lib.
  fs::permissions(FProgramData.path(), fs::perms(0755));

  ASSERT_TRUE(EnsureMachineKey());
  auto St = test::FileFacts(MachineDataDir());
  ASSERT_TRUE(St.Exists);
  EXPECT_EQ(St.Mode, 02770u);
  EXPECT_EQ(St.Gid, Group.Gid());
  St = test::FileFacts(MachineKeyPath());
  ASSERT_TRUE(St.Exists);
  EXPECT_EQ(St.Mode, 0640u);
  EXPECT_EQ(St.Uid, 0u);
  EXPECT_EQ(St.Gid, Group.Gid());

  const std::string Uid = std::to_string(UnusedUid());
  const std::string Member = Uid + ":" + std::to_string(Group.Gid());
  WriteBytes(FProgramData / "blob", ToText(ProtectMachineData(ToBytes("group secret"), "machine scope")));
  WriteBytes(FProgramData / "plain", "from another user");

  // A member opens what root protected, and protects with the key itself.
  ASSERT_EQ(RunPlatformChild({"unprotect", FProgramData / "blob", FProgramData / "out", FProgramData / "desc", Member}),
            0);
  EXPECT_EQ(ReadBytes(FProgramData / "out"), "group secret");
  ASSERT_EQ(RunPlatformChild({"protect", FProgramData / "plain", "d", FProgramData / "member-blob", Member}), 0);
  EXPECT_EQ(VersionOf(ToBytes(ReadBytes(FProgramData / "member-blob"))), 2);

  // Anyone else cannot, but still protects: with the machine identity.
  EXPECT_EQ(RunPlatformChild({"unprotect", FProgramData / "blob", FProgramData / "out", FProgramData / "desc", Uid}),
            1);
  EXPECT_EQ(ReadBytes(FProgramData / "out"), "");
  ASSERT_EQ(RunPlatformChild({"protect", FProgramData / "plain", "d", FProgramData / "other-blob", Uid}), 0);
  const Bytes Other = ToBytes(ReadBytes(FProgramData / "other-blob"));
  EXPECT_EQ(VersionOf(Other), 1);
  Bytes Back;
  EXPECT_TRUE(UnprotectMachineData(Other, Back));
  EXPECT_EQ(ToText(Back), "from another user");
}

// The machine group of the package, played by a group of the test's own with real users in it: two
// members and one outsider, each run as a process of its own.
class MachineGroupUsers : public PlatformProtection {
 protected:
  void SetUp() override {
    PlatformProtection::SetUp();
    KELVO_SKIP_ON_WINDOWS(kNoKeyFileOnWindows);
    if (!test::IsRoot()) GTEST_SKIP() << "needs root to make users and a group and to run helpers as them";
    if (const auto Missing = test::MissingUserTool()) GTEST_SKIP() << *Missing << " is missing (package passwd)";
    Group.emplace();
    ASSERT_TRUE(Group->Made()) << "groupadd " << Group->Name() << " failed";
    First.emplace("a", Group->Name());
    Second.emplace("b", Group->Name());
    Outsider.emplace("c");
    ASSERT_TRUE(First->Made() && Second->Made() && Outsider->Made()) << "useradd failed";
    SetMachineGroupNameForTests(Group->Name());
    Process.SetEnv("KELVO_TEST_MACHINE_GROUP", Group->Name().c_str());
    UseSameIdentityInChildren();
    // The users must reach the machine folder, as they reach /var/lib.
    fs::permissions(FProgramData.path(), fs::perms(0755));
    ASSERT_TRUE(PrepareSecretFolder(MachineDataDir(), TSecretScope::MachineGroup));
    WriteBytes(FProgramData / "plain", "shared secret");
  }
  void TearDown() override {
    First.reset();
    Second.reset();
    Outsider.reset();
    Group.reset();
  }

  // "uid:gid" for the helper: the user with the machine group as its one supplementary group.
  std::string Member(const ScopedUser& User) const {
    return std::to_string(User.Uid()) + ":" + std::to_string(Group->Gid());
  }
  // The helper unprotects Blob as User; the plain text, or "refused".
  std::string UnprotectAs(const std::string& User, const std::string& Blob) {
    const int Code = RunPlatformChild({"unprotect", Blob, FProgramData / "out", FProgramData / "desc", User});
    return Code == 0 ? ReadBytes(FProgramData / "out") : Code == 1 ? "refused" : "helper failed";
  }
  uint8_t ProtectAs(const std::string& User) {
    const std::string Blob = FProgramData / "blob-of-" + User;
    return RunPlatformChild({"protect", FProgramData / "plain", "d", Blob, User}) == 0
               ? VersionOf(ToBytes(ReadBytes(Blob)))
               : 0;
  }

  std::optional<ScopedGroup> Group;
  std::optional<ScopedUser> First, Second, Outsider;
};

TEST_F(MachineGroupUsers, AKeyOneMemberMadeServesEveryMember) {
  // The first member to start the program makes the key, as the folder lets any member do.
  ASSERT_EQ(RunPlatformChild({"ensure-key", FProgramData / "plain", FProgramData / "first-blob", Member(*First)}), 0);
  const auto Key = test::FileFacts(MachineKeyPath(), false);
  ASSERT_TRUE(Key.IsFile);
  EXPECT_EQ(Key.Uid, First->Uid());
  EXPECT_EQ(Key.Gid, Group->Gid());
  EXPECT_EQ(Key.Mode, 0640u);
  const std::string FirstBlob = FProgramData / "first-blob";
  ASSERT_EQ(VersionOf(ToBytes(ReadBytes(FirstBlob))), 2);

  // The other member opens it and protects with the same key, and so does root.
  EXPECT_EQ(UnprotectAs(Member(*Second), FirstBlob), "shared secret");
  EXPECT_EQ(ProtectAs(Member(*Second)), 2);
  EXPECT_EQ(UnprotectAs(Member(*First), FProgramData / ("blob-of-" + Member(*Second))), "shared secret");
  Bytes Back;
  EXPECT_TRUE(UnprotectMachineData(ToBytes(ReadBytes(FirstBlob)), Back));
  EXPECT_TRUE(EnsureMachineKey());
  EXPECT_TRUE(FNotices.empty());

  // The key of a user outside the group is nobody's to trust, though the group may read it; nor is
  // a member's key of another group.
  for (const auto& [What, Uid, Gid] : {std::tuple{"an outsider's key", Outsider->Uid(), Group->Gid()},
                                       std::tuple{"a member's key of another group", First->Uid(), 0u}}) {
    SCOPED_TRACE(What);
    ASSERT_TRUE(test::ChangeOwner(MachineKeyPath(), Uid, Gid));
    ASSERT_TRUE(test::SetMode(MachineKeyPath(), 0640));
    EXPECT_EQ(UnprotectAs(Member(*Second), FirstBlob), "refused");
    EXPECT_EQ(ProtectAs(Member(*Second)), 1);
    FNotices.clear();
    EXPECT_FALSE(EnsureMachineKey());
    EXPECT_EQ(VersionOf(ProtectMachineData(ToBytes("v"), "d")), 1);
    ASSERT_FALSE(FNotices.empty());
    EXPECT_NE(FNotices.back().find("sahibi guvenli degil"), std::string::npos) << FNotices.back();
  }
}

TEST_F(MachineGroupUsers, AKeyOthersMayReadIsRefused) {
  ASSERT_TRUE(EnsureMachineKey());
  const std::string Blob = FProgramData / "blob";
  WriteBytes(Blob, ToText(ProtectMachineData(ToBytes("group secret"), "d")));
  const std::string Nobody = std::to_string(UnusedUid());
  EXPECT_EQ(UnprotectAs(Nobody, Blob), "refused");

  // Opened to everybody (the folder as well), the key would hand the group's secrets to anyone.
  ASSERT_TRUE(test::SetMode(MachineKeyPath(), 0644));
  ASSERT_TRUE(test::SetMode(MachineDataDir(), 02775));
  EXPECT_EQ(UnprotectAs(Nobody, Blob), "refused");
  EXPECT_EQ(UnprotectAs(Member(*First), Blob), "refused");
  EXPECT_EQ(ProtectAs(Member(*First)), 1);
  FWarnings.clear();
  FNotices.clear();
  EXPECT_EQ(VersionOf(ProtectMachineData(ToBytes("v"), "d")), 1);
  ASSERT_EQ(FWarnings.size(), 1u);
  EXPECT_NE(FWarnings[0].find("diger kullanicilar okuyabilir"), std::string::npos) << FWarnings[0];
  EXPECT_EQ(FNotices, FWarnings);

  // Taken back by the administrator, it serves again, unchanged.
  ASSERT_TRUE(test::SetMode(MachineKeyPath(), 0640));
  EXPECT_EQ(UnprotectAs(Member(*First), Blob), "group secret");
}

}  // namespace
}  // namespace kelvo::platform
