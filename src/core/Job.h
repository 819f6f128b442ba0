#pragma once
// Long work without widgets, as a job: it handles a list of items on whatever thread runs it, one
// after another or several at once (Parallel), reports progress through one callback (bytes of the
// item and of the run, item n of N, items finished and under way, a status line; the callback is
// never called by two threads at once), stops at its cancellation token, and ends with one summary:
// an outcome per item (done, skipped, failed or cancelled, with a Turkish reason) in the order of
// the items, and whether the run was stopped.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/CancelToken.h"

namespace kelvo {

enum class TItemOutcomeKind { Done, Skipped, Failed, Cancelled };

struct TItemOutcome {
  int Index = -1;         // the item's place in the job's list
  std::string Name;       // what the item is called on screen and in the log
  std::string LocalPath;  // where the item's file now lies (done only, where there is one)
  TItemOutcomeKind Kind = TItemOutcomeKind::Failed;
  std::string Reason;  // why it was skipped, failed or cancelled; for a restore, the script's message
};

struct TJobProgress {
  // The item under way (of several at once, the first of the list): its 1-based number, its status
  // line and its bytes.
  int Index = 0;
  int Count = 0;
  std::string Status;  // the line the window shows
  int64_t ItemBytes = 0;
  int64_t ItemTotal = 0;  // 0 when unknown
  int64_t RunBytes = 0;
  int64_t RunTotal = 0;
  int Finished = 0;  // outcomes recorded so far (OutcomesFrom gives them)
  int Ended = 0;     // items whose work has ended (an outcome waits for those before it)
  int Running = 0;   // items under way now
};

struct TJobSummary {
  std::vector<TItemOutcome> Items;  // in the order of the items; items never reached are absent
  int Done = 0;
  int Skipped = 0;
  int Failed = 0;
  int Cancelled = 0;
  bool Stopped = false;  // the token was cancelled before the run ended
};

using TJobProgressHandler = std::function<void(const TJobProgress&)>;

class TJob {
 public:
  virtual ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  // Runs the job once, on any thread; OnProgress is called on that thread. Later calls return the
  // same summary without running again.
  const TJobSummary& Run(const TJobProgressHandler& OnProgress);
  // The summary, once Run has returned.
  const TJobSummary& Summary() const { return FSummary; }
  // Copies of the outcomes recorded so far from the First on; from any thread, also while it runs.
  std::vector<TItemOutcome> OutcomesFrom(size_t First) const;
  const std::shared_ptr<TCancelToken>& Cancel() const { return FCancel; }

 protected:
  explicit TJob(int Count);

  // How many items are handled at once (each on a thread of its own; with 1, on the thread that
  // runs the job). Asked once, after Prepare.
  virtual int Parallel() const { return 1; }
  // For Handle: which of the Parallel() workers runs it, 0 to Parallel()-1.
  static int WorkerSlot();
  // Called once before the first item, on the running thread.
  virtual void Prepare() {}
  // Called once after the last item handled (also after a stop), on the running thread.
  virtual void Finish() {}
  // Whether item Index is part of this run at all; one that is not gets no outcome.
  virtual bool Takes(int /*Index*/) const { return true; }
  virtual int64_t ItemSize(int /*Index*/) const { return 0; }
  virtual std::string ItemName(int Index) const = 0;
  virtual std::string StatusLine(int Index, int Count) const = 0;  // Index 0-based
  // Handles one item: its outcome (Index and an empty Name are filled in). Raises for a failure
  // (what() is the reason) and EOperationCancelled when the token stopped it.
  virtual TItemOutcome Handle(int Index) = 0;
  // The log line of a failed item: a template with the name and the reason.
  virtual const char* FailureLogTemplate() const = 0;
  // Non-empty: the item a stop breaks off, and every item the run then no longer reaches, get a
  // cancelled outcome with this reason. Empty: they are left out of the summary.
  virtual std::string CancelledReason() const { return {}; }

  // For Handle (from any worker): the item's bytes so far (and its total, once known), reported at
  // once.
  void ReportItemBytes(int64_t Done, int64_t Total);
  // For Handle: a new status line, reported when it differs from the last one.
  void ReportStatus(const std::string& Status);

 private:
  struct TRunState;
  void Report();
  void Record(TItemOutcome Outcome);
  // Takes items until none is left or the run stops; Slot is the worker's number.
  void Work(TRunState& State, int Slot);
  // An item's outcome (none: it was broken off by a stop); records what is now in order.
  void Settle(TRunState& State, int Index, std::optional<TItemOutcome> Outcome);
  // What an item a stop broke off or kept from starting records: cancelled with the job's reason,
  // or nothing when the job gives none.
  std::optional<TItemOutcome> CancelledOutcome(const TRunState& State, int Index) const;
  // Index, status line and bytes of the progress from the first item under way.
  void ShowFirstRunning();

  int FCount;
  std::shared_ptr<TCancelToken> FCancel = std::make_shared<TCancelToken>();
  TJobSummary FSummary;
  mutable std::mutex FOutcomeLock;  // guards FSummary.Items while the job runs
  bool FRan = false;
  std::recursive_mutex FProgressLock;  // guards FProgress and the run's counts; held while reporting
  TJobProgress FProgress;
  const TJobProgressHandler* FOnProgress = nullptr;
  int64_t FRunDoneBytes = 0;
  std::vector<int64_t> FItemBytes;  // bytes reported so far of each item under way
  int64_t FRunningBytes = 0;        // their sum
  std::set<int> FRunningItems;      // the items under way
};

}  // namespace kelvo
