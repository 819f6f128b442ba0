#pragma once
// The one way work leaves a window's thread: network calls, child processes and jobs run on a thread
// of their own while the window thread's event loop keeps running, so windows repaint and the
// progress the work reports reaches them (the latest report, a few times a second).
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "core/Job.h"

namespace kelvo {

// Starts Work on a thread of its own at construction. What Work reports through the handler it is
// given reaches OnProgress (may be unset) on the thread that made the run; OnFinished is called
// there once, after the last progress, with what Work raised (or null). The destructor waits for
// the thread; a run destroyed before it finished calls neither again.
class TBackgroundRun {
 public:
  TBackgroundRun(std::function<void(const TJobProgressHandler&)> Work,
                 std::function<void(const TJobProgress&)> OnProgress,
                 std::function<void(std::exception_ptr)> OnFinished);
  ~TBackgroundRun();
  TBackgroundRun(const TBackgroundRun&) = delete;
  TBackgroundRun& operator=(const TBackgroundRun&) = delete;

  // Waits for the thread; OnFinished has not necessarily been called yet.
  void Wait();

 private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
  std::unique_ptr<QObject> FContext;  // the queued calls die with it
  std::thread FThread;
};

// Runs Work as a TBackgroundRun and returns when it has ended, passing on what it raised; the event
// loop runs meanwhile. With AcceptInput false, clicks and keys wait until the work has ended (the
// window still repaints); with it true the caller's own controls must keep a second start out.
void RunOffGuiThread(const std::function<void(const TJobProgressHandler&)>& Work,
                     const std::function<void(const TJobProgress&)>& OnProgress, bool AcceptInput);

// The same for work that reports nothing; no input reaches the windows meanwhile.
void RunOffGuiThread(const std::function<void()>& Work);

}  // namespace kelvo
