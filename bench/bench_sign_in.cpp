// How the sign-in window behaves while the account directory answers slowly: the real window,
// offscreen, signs in against cloudsim (in a child process of its own) whose database answers only
// after a delay; the longest time the window thread does not get to run its event loop during
// "Giris Yap", against the same probe with nothing to do.
//   bench_sign_in [delay ms] [runs]   (default 3000 ms, 3 runs; limit: longest gap under 50 ms)
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "WindowBench.h"
#include "account/uFirebaseAccountStore.h"
#include "account/uFirebaseActiveAccount.h"
#include "account/uFirebaseServiceAuth.h"
#include "core/Endpoints.h"
#include "core/FileIO.h"
#include "platform/Paths.h"
#include "support/FileModes.h"
#include "support/ProcessFacts.h"
#include "windows/frmRestoreLogin.h"

namespace {

using namespace kelvo;
using bench::Clock;
using bench::Since;

// Every dialog call returns at once without showing anything: Confirm answers yes, InputQuery and
// BrowseFolder answer no, and OpenFiles gives no files. No modal window can then hold the window
// thread while it is probed.
class TQuietDialogs : public IDialogs {
 public:
  void Information(QWidget*, const std::string&) override {}
  void Warning(QWidget*, const std::string&) override {}
  void Error(QWidget*, const std::string&) override {}
  void ShowException(QWidget*, const std::string&) override {}
  bool Confirm(QWidget*, const std::string&) override { return true; }
  bool InputQuery(QWidget*, const std::string&, const std::string&, std::string&) override { return false; }
  std::vector<std::string> OpenFiles(QWidget*, const std::string&, const std::string&) override { return {}; }
  bool BrowseFolder(QWidget*, const std::string&, std::string&) override { return false; }
  void Details(QWidget*, const std::string&, const std::vector<std::string>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  // atoi reads text that is not a number as 0, so such a delay becomes 0 ms and such a run count
  // becomes 1 through the max.
  const int DelayMs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 3000;
  const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string Dir = kelvo::test::MakeUniqueTempFolder("kelvo-bench-signin-");
  if (Dir.empty()) return 1;
  const std::string Seed = Dir + "/seed";
  std::filesystem::create_directories(Seed);
  // The service login lets the built-in service account sign in, and the single licence "acme"
  // with "pw" matches what each run types into the form.
  WriteFileAtomic(Seed + "/users.json",
                  R"([{"email":")" + BuiltInServiceLogin() + R"(","password":")" + BuiltInServicePassword() + R"("}])");
  WriteFileAtomic(Seed + "/database.json",
                  R"({"Lisanslar":{"acme":{"LoginName":"acme","Sifre":"pw","Musteri":"Acme Ltd"}}})");
  int Port = 0;
  // The latency fault is attached to paths under "/Lisanslar", where the seeded licence sits, so
  // that read is what answers after DelayMs.
  bench::TServer Server = bench::StartServer(Seed, Port, [DelayMs](cloudsim::TCloudSim& Sim) {
    cloudsim::TFault Slow;
    Slow.Kind = cloudsim::TFaultKind::Latency;
    Slow.PathPrefix = "/Lisanslar";
    Slow.Delay = std::chrono::milliseconds(DelayMs);
    Sim.AddFault(Slow);
  });
  if (!Server || Port <= 0) {
    std::fprintf(stderr, "cloudsim did not start\n");
    return 1;
  }
  bench::UseLocalCloud(Dir, Port);

  QApplication App(argc, argv);
  // Baseline: the loop runs with nothing to do for 0.5 s, spending at most 5 ms in each
  // processEvents call. Its longest gap is only printed and plays no part in the verdict.
  bench::TStallProbe Idle;
  Idle.Start();
  const auto IdleStart = Clock::now();
  while (Since(IdleStart) < 0.5) QApplication::processEvents(QEventLoop::AllEvents, 5);
  Idle.Stop();
  std::printf("server: cloudsim in a child process (port %d), database answers after %d ms\n", Port, DelayMs);
  std::printf("idle event loop: longest gap %.1f ms\n", Idle.Longest);
  std::printf("%4s %14s %12s %s\n", "run", "longest gap", "sign-in s", "result");
  double Worst = 0;
  bool AllSignedIn = true;
  for (int I = 1; I <= Runs; ++I) {
    // Every run asks the directory again: nothing is served from a cache.
    ResetAccountCacheForTests();
    ResetSavedSignInCacheForTests();
    ResetServiceTokenCacheForTests();
    // The token file on disk is removed as well, so the cleared caches cannot be refilled from it.
    std::filesystem::remove(Dir + "/programdata/Korvessa/service_token.dat");
    // A new form for every run, so no state is carried over from the one before.
    TRestoreLoginForm Form(nullptr, std::make_shared<TQuietDialogs>());
    Form.show();
    bench::Control<QLineEdit>(Form, "FUserEdit")->setText("acme");
    bench::Control<QLineEdit>(Form, "FPassEdit")->setText("pw");
    // The probe spans exactly the click() call, which runs the button's handlers before it
    // returns. Gaps stay short only if the handler keeps events flowing while it waits on the slow
    // read.
    bench::TStallProbe Probe;
    Probe.Start();
    const auto Start = Clock::now();
    bench::Control<QPushButton>(Form, "FLoginButton")->click();
    const double Seconds = Since(Start);
    Probe.Stop();
    // When the form was not accepted, its status label text is printed as the run's result.
    const bool SignedIn = Form.result() == QDialog::Accepted;
    AllSignedIn = AllSignedIn && SignedIn;
    // The verdict takes the worst run. For example, gaps of 12, 48 and 7 ms give 48, which passes;
    // 50 ms fails, since the limit is strict.
    Worst = std::max(Worst, Probe.Longest);
    std::printf("%4d %11.1f ms %12.2f %s\n", I, Probe.Longest, Seconds,
                SignedIn ? "signed in" : bench::Control<QLabel>(Form, "FStatusLabel")->text().toStdString().c_str());
  }
  // The server is stopped before its seed folder under Dir is removed.
  bench::StopServer(Server);
  std::filesystem::remove_all(Dir);
  const bool Met = AllSignedIn && Worst < 50;
  std::printf("%s longest gap of the window thread during sign-in under 50 ms: %.1f ms\n", Met ? "PASS" : "FAIL",
              Worst);
  return Met ? 0 : 1;
}
