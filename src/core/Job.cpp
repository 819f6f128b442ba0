#include "core/Job.h"

#include "core/uLogger.h"

namespace kelvo {

TJob::TJob(int Count) : FCount(Count) {}

TJob::~TJob() = default;

std::vector<TItemOutcome> TJob::OutcomesFrom(size_t First) const {
  std::lock_guard Lock(FOutcomeLock);
  if (First >= FSummary.Items.size()) return {};
  return {FSummary.Items.begin() + static_cast<std::ptrdiff_t>(First), FSummary.Items.end()};
}

void TJob::Report() {
  if (FOnProgress && *FOnProgress) (*FOnProgress)(FProgress);
}

void TJob::ReportItemBytes(int64_t Done, int64_t Total) {
  FProgress.ItemBytes = Done;
  if (Total > 0) FProgress.ItemTotal = Total;
  FProgress.RunBytes = FRunDoneBytes + Done;
  Report();
}

void TJob::ReportStatus(const std::string& Status) {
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
  std::lock_guard Lock(FOutcomeLock);
  FSummary.Items.push_back(std::move(Outcome));
  FProgress.Finished = static_cast<int>(FSummary.Items.size());
}

const TJobSummary& TJob::Run(const TJobProgressHandler& OnProgress) {
  if (FRan) return FSummary;
  FRan = true;
  FOnProgress = &OnProgress;
  FProgress.Count = FCount;
  for (int I = 0; I < FCount; ++I)
    if (Takes(I)) FProgress.RunTotal += ItemSize(I);
  Prepare();

  const std::string Cancelled = CancelledReason();
  const auto CancelledOutcome = [&](int Index) {
    TItemOutcome O;
    O.Index = Index;
    O.Name = ItemName(Index);
    O.Kind = TItemOutcomeKind::Cancelled;
    O.Reason = Cancelled;
    return O;
  };
  for (int I = 0; I < FCount; ++I) {
    if (!Takes(I)) continue;
    if (FCancel->Cancelled()) {
      FSummary.Stopped = true;
      if (Cancelled.empty()) break;
      Record(CancelledOutcome(I));
      continue;
    }
    FProgress.Index = I + 1;
    FProgress.Status = StatusLine(I, FCount);
    FProgress.ItemBytes = 0;
    FProgress.ItemTotal = ItemSize(I);
    FProgress.RunBytes = FRunDoneBytes;
    Report();
    TItemOutcome Result;
    try {
      Result = Handle(I);
    } catch (const EOperationCancelled&) {
      FSummary.Stopped = true;
      if (Cancelled.empty()) break;
      Record(CancelledOutcome(I));
      continue;
    } catch (const std::exception& E) {
      Result.Kind = TItemOutcomeKind::Failed;
      Result.Reason = E.what();
    }
    Result.Index = I;
    if (Result.Name.empty()) Result.Name = ItemName(I);
    Record(std::move(Result));
    FRunDoneBytes += ItemSize(I);
    FProgress.RunBytes = FRunDoneBytes;
  }
  Finish();
  Report();
  FOnProgress = nullptr;
  return FSummary;
}

}  // namespace kelvo
