#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "GuiTestSupport.h"
#include "core/uAppConfig.h"
#include "platform/MachineProtection.h"
#include "platform/SecretFiles.h"
#include "support/FileModes.h"
#include "support/ProcessState.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"
#include "windows/ProtectionNotice.h"

using namespace kelvo;
namespace fs = std::filesystem;

namespace {

// The program's start as main() makes it, on a machine whose key others may read: the key is
// refused, secrets fall back to the machine identity, and the operator is told once, on screen.
TEST(ProtectionNotice, AFallbackIsShownOnceAndEveryOneIsLogged) {
  KELVO_SKIP_WITHOUT_POSIX_MODES();
  test::TempDir Root;
  test::IsolatedProcessState Process(Root);
  platform::SetMachineGroupNameForTests("kelvo-test-no-such-group");
  const std::string Key = platform::MachineKeyPath();
  test::WriteBytes(Key, std::string(32, 'k'));
  ASSERT_TRUE(test::SetMode(Key, 0644));
  test::WriteBytes(Root / "program/config/config.ini", "[Log]\r\nEnabled=1\r\n[MSSQLBackup]\r\nPassword=gizli\r\n");
  auto Dialogs = std::make_shared<test::ScriptedDialogs>();

  platform::SetProtectionWarningSink({});
  InstallProtectionFallbackNotice(Dialogs);
  EXPECT_FALSE(platform::EnsureMachineKey());
  TAppConfig::Instance();
  // Later secrets are protected on the windows' worker threads as well.
  std::thread Worker([] { platform::ProtectMachineData({'t'}, "token"); });
  Worker.join();
  platform::ProtectMachineData({'p'}, "parola");
  // Never in the middle of the protection, which may run on any thread: the box waits for the
  // event loop.
  EXPECT_TRUE(Dialogs->Shown.empty());

  ASSERT_TRUE(test::WaitUntil([&] { return !Dialogs->Shown.empty(); }));
  test::WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_EQ(Dialogs->Shown.size(), 1u);
  EXPECT_EQ(Dialogs->Shown[0].Kind, "warning");
  const std::string& Text = Dialogs->Shown[0].Text;
  EXPECT_NE(Text.find("makine anahtari olmadan"), std::string::npos) << Text;
  EXPECT_NE(Text.find(Key + ": izinleri guvenli degil (diger kullanicilar okuyabilir)"), std::string::npos) << Text;

  // The log keeps its line for every fallback once it is on.
  const std::string Log = test::ReadBytes(TAppConfig::Instance().GetConfigDir() + "/log.txt");
  size_t Lines = 0;
  for (size_t At = 0; (At = Log.find("[WARN ] Makine anahtari kullanilamadi, makine kimligi kullaniliyor: " + Key,
                                     At)) != std::string::npos;
       ++At)
    ++Lines;
  EXPECT_EQ(Lines, 2u) << Log;
}

}  // namespace
