// Temporary files below a folder: the names they take, and the mode a file has once committed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/SafeFiles.h"
#include "support/FileModes.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;
using test::TempDir;

// TempFileName joins stem, dot, random part and .part. The tail here is 18 bytes, leaving at most
// 237 for the stem within 255.
TEST(PlatformTempFileName, StaysWithin255BytesAndNeverCutsACharacter) {
  const std::string Random = "0123456789ab";
  const std::string Tail = "." + Random + ".part";
  std::string TwoByte, ThreeByte;
  while (TwoByte.size() < 255) TwoByte += "\xC5\x9F";          // ş
  while (ThreeByte.size() < 255) ThreeByte += "\xE2\x82\xAC";  // €
  struct TCase {
    const char* What;
    std::string Stem;
    size_t Kept;  // bytes of the stem in the name
  };
  // 238 plus 18 is 256, so one byte goes. Two-byte characters: 237 would split the 119th, so 236
  // remain. Three-byte characters: 237 is 79 whole ones.
  const TCase Cases[] = {
      {"short", "db.bak", 6},
      {"the longest stem that fits whole", std::string(237, 'a'), 237},
      {"one byte too long", std::string(238, 'a'), 237},
      {"the longest name a file may have", std::string(255, 'a'), 237},
      {"two-byte characters, the cut falling inside one", TwoByte, 236},
      {"three-byte characters, the cut falling between two", ThreeByte, 237},
      {"a two-byte character across the cut", std::string(236, 'a') + "\xC5\x9F", 236},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Name = TempFileName(C.Stem, Random);
    // The kept prefix must end on a character boundary, and the tail is never shortened.
    EXPECT_EQ(Name, C.Stem.substr(0, C.Kept) + Tail);
    EXPECT_LE(Name.size(), 255u);
  }
}

// Commit's mode: the given one first, else the replaced file's permission bits without set-id,
// else 0666 under the umask. For example, umask 027 gives 0640.
TEST(PlatformTempFile, ACommittedFileTakesTheGivenModeElseTheReplacedFilesElseTheUmasks) {
  KELVO_SKIP_WITHOUT_POSIX_MODES();
  // What stands at the target name before Commit: nothing, a regular file, or a link to another
  // file.
  enum class TThere { Nothing, File, Link };
  struct TCase {
    const char* What;
    unsigned Umask;
    TThere There;
    unsigned ThereMode;  // of the file there (or the link's target)
    // Passed to Commit: whether an existing file at the name may be replaced.
    bool Replace;
    std::optional<unsigned> Given;
    bool Committed;
    unsigned Expected;  // of the file at the name afterwards
  };
  const TCase Cases[] = {
      {"new, umask 077", 077, TThere::Nothing, 0, true, std::nullopt, true, 0600},
      {"new, umask 027", 027, TThere::Nothing, 0, false, std::nullopt, true, 0640},
      {"new, umask 022", 022, TThere::Nothing, 0, false, std::nullopt, true, 0644},
      {"new, umask 002", 002, TThere::Nothing, 0, true, std::nullopt, true, 0664},
      {"replacing a narrower file than the umask gives", 002, TThere::File, 0640, true, std::nullopt, true, 0640},
      {"replacing a wider file than the umask gives", 077, TThere::File, 0604, true, std::nullopt, true, 0604},
      {"replacing a set-id file carries no set-id bit over", 022, TThere::File, 04755, true, std::nullopt, true, 0755},
      {"replacing a link: a new file, the link's target untouched", 077, TThere::Link, 0644, true, std::nullopt, true,
       0600},
      {"a given mode wins over the replaced file's", 022, TThere::File, 0644, true, 0660u, true, 0660},
      {"a taken name without replacing: the file there stays as it was", 000, TThere::File, 0644, false, std::nullopt,
       false, 0644},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TempDir Dir;
    // Each case sets its own umask, restored when the iteration ends.
    const test::ScopedUmask Mask(C.Umask);
    const std::string Target = Dir / "hedef.bak";
    if (C.There == TThere::File) {
      test::WriteBytes(Target, "eski");
      ASSERT_TRUE(test::SetMode(Target, C.ThereMode));
    } else if (C.There == TThere::Link) {
      test::WriteBytes(Dir / "baska", "eski");
      ASSERT_TRUE(test::SetMode(Dir / "baska", C.ThereMode));
      // The target name becomes a link to "baska", whose mode is the case's ThereMode.
      fs::create_symlink(Dir / "baska", Target);
    }
    const TFolder Folder = TFolder::Open(Dir.path(), false);
    TTempFile Temp = TTempFile::Create(Folder, "hedef.bak");
    const std::string TempPath = Dir / Temp.Name();
    // Before Commit the temporary file is 0600 whatever the umask.
    EXPECT_EQ(ModeOf(TempPath), 0600u) << "the owner's alone until complete";
    Temp.Write("yeni", 4);
    // False when the name is taken and Replace is false; the file there is left as it was.
    EXPECT_EQ(Temp.Commit("hedef.bak", C.Replace, C.Given), C.Committed);
    // lstat, so in the link case this sees the new regular file at the name rather than the
    // target's mode.
    EXPECT_EQ(test::FileFacts(Target, false).Mode, C.Expected);
    EXPECT_EQ(test::ReadBytes(Target), C.Committed ? "yeni" : "eski");
    if (!C.Committed) {
      EXPECT_EQ(ModeOf(TempPath), 0600u) << "a file that stays temporary stays private";
    }
    // The target keeps its content and mode, so Commit replaced the link instead of writing
    // through it.
    if (C.There == TThere::Link) {
      EXPECT_EQ(test::ReadBytes(Dir / "baska"), "eski");
      EXPECT_EQ(ModeOf(Dir / "baska"), C.ThereMode);
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
