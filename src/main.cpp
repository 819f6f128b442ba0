// Program entry of the Kelvo restore client: sign-in, then the restore queue window until it closes.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/CommandLine.h"
#include "core/uAppConfig.h"
#include "drill/DrillCommand.h"
#include "platform/Console.h"
#include "platform/MachineProtection.h"
#include "platform/Process.h"
#include "platform/RunningMark.h"
#include "platform/SafeFiles.h"
#include "windows/Dialogs.h"
#include "windows/ProtectionNotice.h"
#include "windows/StartupSequence.h"
#include "windows/frmRestoreLogin.h"
#include "windows/frmRestoreMain.h"

namespace {

QtMessageHandler QtMessages = nullptr;

// While the application object starts, Qt's only fatal message is that no display could be opened;
// the operator reads that in Turkish and the program ends with 1 instead of aborting.
void SayNoDisplay(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtFatalMsg) {
    std::cerr << "kelvo-restore: pencereleri acmak icin bir ekran gerekli, ama hicbir ekrana baglanilamadi "
                 "(DISPLAY ya da WAYLAND_DISPLAY ayarli ve erisilebilir olmali).\n("
              << Message.toStdString() << ")\n";
    std::cerr.flush();
    std::_Exit(1);
  }
  if (QtMessages) QtMessages(Type, Context, Message);
}

}  // namespace

int main(int argc, char* argv[]) {
  kelvo::platform::UseStartingConsole();
  std::vector<std::string> Arguments = kelvo::platform::ProgramArguments(argc, argv);
  if (!Arguments.empty()) Arguments.erase(Arguments.begin());
  // --help and --version answer before any window, display or connection is needed; an unknown
  // option is refused.
  if (const auto Code = kelvo::AnswerCommandLine(Arguments, std::cout, std::cerr)) return *Code;
  kelvo::platform::MarkProgramRunning();  // the Windows uninstaller leaves a running program alone
  kelvo::platform::KeepSecretsOutOfCoreDumps();
  std::setlocale(LC_ALL, "");
  kelvo::platform::ReportFileSizeLimitAsError();
  // The restore drill needs no window and no display: it runs before the application object exists.
  if (kelvo::IsDrillCommand(Arguments))
    return kelvo::RunDrillCommand(Arguments, std::cin, std::cout, std::cerr);
  QtMessages = qInstallMessageHandler(SayNoDisplay);
  QApplication App(argc, argv);
  qInstallMessageHandler(QtMessages);
  kelvo::SetUpApplication();
  auto Dialogs = std::make_shared<kelvo::TQtDialogs>();
  // Secrets protected without the machine key are said on screen, not only in the log (off by default).
  kelvo::InstallProtectionFallbackNotice(Dialogs);
  try {
    // Before the configuration protects its values: at the first start with the rights to do so,
    // the machine key is made; without it secrets are protected the older way.
    kelvo::platform::EnsureMachineKey();
    kelvo::TAppConfig::Instance();
    if (!kelvo::PrepareSignIn([&](const std::string& Login, const std::string& Reason) {
          return kelvo::TRestoreLoginForm::Execute(Dialogs, Login, Reason);
        }))
      return 0;
  } catch (const std::exception& E) {
    // A configuration that cannot be prepared, or a cached catalogue of another account that cannot
    // be removed.
    Dialogs->ShowException(nullptr, E.what());
    return 1;
  }
  kelvo::TRestoreMainForm MainForm(nullptr, Dialogs);
  MainForm.show();
  return QApplication::exec();
}
