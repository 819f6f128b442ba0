#include "windows/BackgroundWork.h"

#include <QEventLoop>
#include <QTimer>
#include <mutex>

namespace kelvo {

namespace {

// How often the latest progress is carried over to the window thread.
constexpr int ProgressTickMs = 40;

}  // namespace

// What the work's thread and the window thread share: the latest report (Serial changes with
// every report) and, once the work has ended, what it raised.
struct TBackgroundRun::TShared {
  std::mutex Mutex;
  TJobProgress Latest;
  uint64_t Serial = 0;
  uint64_t Shown = 0;
  std::function<void(const TJobProgress&)> OnProgress;
  std::function<void(std::exception_ptr)> OnFinished;

  // On the window thread: the latest report, when there is a new one.
  void Carry() {
    TJobProgress Progress;
    {
      std::lock_guard Lock(Mutex);
      if (Serial == Shown) return;
      Shown = Serial;
      Progress = Latest;
    }
    if (OnProgress) OnProgress(Progress);
  }
};

TBackgroundRun::TBackgroundRun(std::function<void(const TJobProgressHandler&)> Work,
                               std::function<void(const TJobProgress&)> OnProgress,
                               std::function<void(std::exception_ptr)> OnFinished)
    : FShared(std::make_shared<TShared>()), FContext(std::make_unique<QObject>()) {
  FShared->OnProgress = std::move(OnProgress);
  FShared->OnFinished = std::move(OnFinished);
  auto* Tick = new QTimer(FContext.get());
  Tick->setInterval(ProgressTickMs);
  std::weak_ptr<TShared> Weak = FShared;
  QObject::connect(Tick, &QTimer::timeout, FContext.get(), [Weak] {
    if (auto Shared = Weak.lock()) Shared->Carry();
  });
  Tick->start();
  QObject* Context = FContext.get();
  FThread = std::thread([Shared = FShared, Work = std::move(Work), Context, Tick] {
    const TJobProgressHandler Report = [&Shared](const TJobProgress& Progress) {
      std::lock_guard Lock(Shared->Mutex);
      Shared->Latest = Progress;
      ++Shared->Serial;
    };
    std::exception_ptr Raised;
    try {
      Work(Report);
    } catch (...) {
      Raised = std::current_exception();
    }
    // Queued on the context: it runs on the window thread after every earlier event, and not at all
    // once the run is gone.
    QMetaObject::invokeMethod(
        Context,
        [Shared, Raised, Tick] {
          Tick->stop();
          Shared->Carry();
          if (Shared->OnFinished) Shared->OnFinished(Raised);
        },
        Qt::QueuedConnection);
  });
}

TBackgroundRun::~TBackgroundRun() {
  Wait();
  FContext.reset();
}

void TBackgroundRun::Wait() {
  if (FThread.joinable()) FThread.join();
}

void RunOffGuiThread(const std::function<void(const TJobProgressHandler&)>& Work,
                     const std::function<void(const TJobProgress&)>& OnProgress, bool AcceptInput) {
  QEventLoop Loop;
  std::exception_ptr Raised;
  bool Ended = false;
  TBackgroundRun Run(Work, OnProgress, [&](std::exception_ptr E) {
    Raised = E;
    Ended = true;
    Loop.quit();
  });
  // The end may already be queued: the loop then quits at once.
  if (!Ended) Loop.exec(AcceptInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  if (Raised) std::rethrow_exception(Raised);
}

void RunOffGuiThread(const std::function<void()>& Work) {
  RunOffGuiThread([&](const TJobProgressHandler&) { Work(); }, {}, false);
}

}  // namespace kelvo
