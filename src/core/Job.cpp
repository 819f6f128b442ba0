/*
 * Runs a job's items on the calling thread plus Parallel()-1 extra threads. Run sums the totals,
 * calls Prepare and builds the shared run state; each worker then loops in Work, taking the next
 * unsettled item under FProgressLock and calling Handle without the lock. Settle stores each
 * outcome by index and moves outcomes into the summary in item order, whichever item finishes
 * first. The thread-local GItemIndex lets ReportItemBytes tell which item is reporting. After the
 * workers join, Run rethrows a worker's error, then settles the unreached items, calls Finish and
 * sends a last report.
 */
#include "core/Job.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "core/uLogger.h"

namespace kelvo {

TJob::TJob(int Count) : FCount(Count) {}

TJob::~TJob() = default;

namespace {

// Each worker sets its own slot in Work, so WorkerSlot answers per thread without a lock.
thread_local int GWorkerSlot = 0;
// It is -1 outside Handle, so a byte report made there counts only toward the run's bytes, for
// that one report.
thread_local int GItemIndex = -1;  // the item this thread handles now

}  // namespace

struct TJob::TRunState {
  std::string CancelledReason;
  int Next = 0;        // the next item a worker takes
  int NextRecord = 0;  // the next item whose outcome goes into the summary
  std::vector<std::optional<TItemOutcome>> Outcomes;  // outcomes waiting for the items before them
  std::vector<char> Settled;                          // per item: its outcome is known (or that it has none)
  bool Halt = false;                                  // a worker was stopped: nobody takes another item
  std::exception_ptr Error;                           // what a worker raised outside its items
};

int TJob::WorkerSlot() { return GWorkerSlot; }

std::vector<TItemOutcome> TJob::OutcomesFrom(size_t First) const {
  std::lock_guard Lock(FOutcomeLock);
  if (First >= FSummary.Items.size()) return {};
  return {FSummary.Items.begin() + static_cast<std::ptrdiff_t>(First), FSummary.Items.end()};
}

void TJob::Report() {
  if (FOnProgress && *FOnProgress) (*FOnProgress)(FProgress);
}

void TJob::ReportItemBytes(int64_t Done, int64_t Total) {
  std::lock_guard Lock(FProgressLock);
  const int Index = GItemIndex;
  const bool OfAnItem = Index >= 0 && Index < static_cast<int>(FItemBytes.size());
  if (OfAnItem) {
    // Done replaces the item's earlier count, so only the difference goes into the running sum: an
    // item at 300 bytes that reports 500 adds 200.
    FRunningBytes += Done - FItemBytes[static_cast<size_t>(Index)];
    FItemBytes[static_cast<size_t>(Index)] = Done;
  }
  // The item bytes shown are those of the first item under way; the others count for the run.
  if (!OfAnItem || FRunningItems.empty() || *FRunningItems.begin() == Index) {
    FProgress.ItemBytes = Done;
    if (Total > 0) FProgress.ItemTotal = Total;
  }
  FProgress.RunBytes = FRunDoneBytes + FRunningBytes + (OfAnItem ? 0 : Done);
  Report();
}

// Callers hold FProgressLock and have checked that an item is under way; the caller sends the
// report.
void TJob::ShowFirstRunning() {
  const int First = *FRunningItems.begin();
  FProgress.Index = First + 1;
  FProgress.Status = StatusLine(First, FCount);
  FProgress.ItemBytes = FItemBytes[static_cast<size_t>(First)];
  FProgress.ItemTotal = ItemSize(First);
  FProgress.RunBytes = FRunDoneBytes + FRunningBytes;
}

void TJob::ReportStatus(const std::string& Status) {
  std::lock_guard Lock(FProgressLock);
  if (Status == FProgress.Status) return;
  FProgress.Status = Status;
  Report();
}

void TJob::Record(TItemOutcome Outcome) {
  switch (Outcome.Kind) {
    case TItemOutcomeKind::Done:
      ++FSummary.Done;
      break;
    case TItemOutcomeKind::Skipped:
      ++FSummary.Skipped;
      break;
    case TItemOutcomeKind::Failed:
      ++FSummary.Failed;
      LogWarnFmt(FailureLogTemplate(), Outcome.Name, Outcome.Reason);
      break;
    case TItemOutcomeKind::Cancelled:
      ++FSummary.Cancelled;
      break;
  }
  // Only Items is shared with OutcomesFrom readers; the counters above are already guarded by
  // FProgressLock, which every caller of Settle holds.
  std::lock_guard Lock(FOutcomeLock);
  FSummary.Items.push_back(std::move(Outcome));
  FProgress.Finished = static_cast<int>(FSummary.Items.size());
}

void TJob::Settle(TRunState& State, int Index, std::optional<TItemOutcome> Outcome) {
  State.Outcomes[static_cast<size_t>(Index)] = std::move(Outcome);
  State.Settled[static_cast<size_t>(Index)] = 1;
  // Outcomes enter the summary in the order of the items, whichever finished first.
  while (State.NextRecord < FCount && State.Settled[static_cast<size_t>(State.NextRecord)]) {
    auto& Waiting = State.Outcomes[static_cast<size_t>(State.NextRecord)];
    if (Waiting) Record(std::move(*Waiting));
    Waiting.reset();
    ++State.NextRecord;
  }
}

std::optional<TItemOutcome> TJob::CancelledOutcome(const TRunState& State, int Index) const {
  if (State.CancelledReason.empty()) return std::nullopt;
  TItemOutcome O;
  O.Index = Index;
  O.Name = ItemName(Index);
  O.Kind = TItemOutcomeKind::Cancelled;
  O.Reason = State.CancelledReason;
  return O;
}

void TJob::Work(TRunState& State, int Slot) {
  GWorkerSlot = Slot;
  for (;;) {
    int Index = -1;
    {
      std::lock_guard Lock(FProgressLock);
      while (State.Next < FCount && State.Settled[static_cast<size_t>(State.Next)]) ++State.Next;
      if (State.Next >= FCount || State.Halt) return;
      // The token is checked only between items; an item already under way stops through its own
      // EOperationCancelled.
      if (FCancel->Cancelled()) {
        FSummary.Stopped = true;
        return;
      }
      Index = State.Next++;
      FRunningItems.insert(Index);
      FProgress.Running = static_cast<int>(FRunningItems.size());
      // Starting at 0 makes the item's first byte report add its full count to the running sum.
      FItemBytes[static_cast<size_t>(Index)] = 0;
      ShowFirstRunning();
      Report();
    }
    std::optional<TItemOutcome> Result;
    bool Stopped = false;
    GItemIndex = Index;
    try {
      // Handle runs without the lock, so items on different workers overlap; a report from Handle
      // takes the lock again.
      Result = Handle(Index);
    } catch (const EOperationCancelled&) {
      Stopped = true;
    } catch (const std::exception& E) {
      Result.emplace();
      Result->Kind = TItemOutcomeKind::Failed;
      Result->Reason = E.what();
    }
    GItemIndex = -1;
    std::lock_guard Lock(FProgressLock);
    FRunningItems.erase(Index);
    FProgress.Running = static_cast<int>(FRunningItems.size());
    ++FProgress.Ended;
    // The item's reported bytes leave the running sum; its declared ItemSize is added to the done
    // bytes instead.
    FRunningBytes -= FItemBytes[static_cast<size_t>(Index)];
    FItemBytes[static_cast<size_t>(Index)] = 0;
    if (!FRunningItems.empty()) ShowFirstRunning();
    if (Stopped) {
      FSummary.Stopped = true;
      Settle(State, Index, CancelledOutcome(State, Index));
      // Without a reason for what a stop breaks off, nothing after it belongs to the run.
      if (State.CancelledReason.empty()) State.Halt = true;
      // The loop head decides whether this worker takes another item.
      continue;
    }
    // Result is set here, either by Handle or by the failure branch.
    Result->Index = Index;
    if (Result->Name.empty()) Result->Name = ItemName(Index);
    FRunDoneBytes += ItemSize(Index);
    FProgress.RunBytes = FRunDoneBytes + FRunningBytes;
    Settle(State, Index, std::move(Result));
  }
}

const TJobSummary& TJob::Run(const TJobProgressHandler& OnProgress) {
  // Later calls return the same summary without calling the handler.
  if (FRan) return FSummary;
  FRan = true;
  FOnProgress = &OnProgress;
  FProgress.Count = FCount;
  for (int I = 0; I < FCount; ++I)
    if (Takes(I)) FProgress.RunTotal += ItemSize(I);
  Prepare();

  TRunState State;
  State.CancelledReason = CancelledReason();
  State.Outcomes.resize(static_cast<size_t>(FCount));
  State.Settled.assign(static_cast<size_t>(FCount), 0);
  for (int I = 0; I < FCount; ++I)
    if (!Takes(I)) State.Settled[static_cast<size_t>(I)] = 1;
  FItemBytes.assign(static_cast<size_t>(FCount), 0);

  const auto Worker = [&](int Slot) {
    try {
      Work(State, Slot);
    } catch (...) {
      std::lock_guard Lock(FProgressLock);
      if (!State.Error) State.Error = std::current_exception();
      State.Halt = true;
    }
  };
  // With Parallel() 8 and 3 items, 3 workers run; 0 items or a Parallel() of 0 still gives 1
  // worker.
  const int Workers = std::clamp(Parallel(), 1, std::max(1, FCount));
  std::vector<std::thread> Others;
  for (int Slot = 1; Slot < Workers; ++Slot) Others.emplace_back(Worker, Slot);
  // The calling thread works as slot 0 while the others run.
  Worker(0);
  for (std::thread& T : Others) T.join();
  GWorkerSlot = 0;
  // After a rethrow, unreached items stay unsettled and Finish is not called.
  if (State.Error) std::rethrow_exception(State.Error);

  // What no worker reached (the run was stopped) is cancelled where the job says why, or absent.
  {
    std::lock_guard Lock(FProgressLock);
    for (int I = 0; I < FCount; ++I)
      if (!State.Settled[static_cast<size_t>(I)]) Settle(State, I, CancelledOutcome(State, I));
  }
  Finish();
  Report();
  FOnProgress = nullptr;
  return FSummary;
}

}  // namespace kelvo
