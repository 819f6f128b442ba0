// The restore worker of the main window: a thin adapter between the queue's job and the window.
#include <QMetaObject>

#include "core/uLogger.h"
#include "windows/frmRestoreMain.h"

namespace kelvo {

TRestoreWorker::TRestoreWorker(TRestoreMainForm* AForm, const TSqlRestoreConnection& AConnection,
                               bool ARestoreToOriginal, bool AOverwriteExisting, const std::string& ARarPassword,
                               bool ACheckDatabase)
    : FForm(AForm),
      FConnection(AConnection),
      FRestoreToOriginal(ARestoreToOriginal),
      FOverwriteExisting(AOverwriteExisting),
      FRarPassword(ARarPassword),
      FCheckDatabase(ACheckDatabase) {
  // The queue as it stands now; the window keeps it unchanged until RestoreFinished.
  TRestoreRunOptions Options;
  Options.Connection = FConnection;
  Options.RestoreToOriginal = FRestoreToOriginal;
  Options.OverwriteExisting = FOverwriteExisting;
  Options.RarPassword = FRarPassword;
  Options.CheckDatabase = FCheckDatabase;
  FJob = std::make_unique<TRestoreQueueJob>(FForm->Items(), std::move(Options));
  FEnded.assign(FForm->Items().size(), false);
  FRun = std::make_unique<TBackgroundRun>([this](const TJobProgressHandler& Report) { FJob->Run(Report); },
                                          [this](const TJobProgress& Progress) { Deliver(Progress); },
                                          [this](std::exception_ptr Raised) { Finished(Raised); });
}

TRestoreWorker::~TRestoreWorker() { WaitFor(); }

void TRestoreWorker::WaitFor() {
  if (FRun) FRun->Wait();
}

void TRestoreWorker::Stop() { FJob->Cancel()->Cancel(); }

void TRestoreWorker::QueueItemUpdate(int ItemIndex, TRestoreItemStatus Status, const std::string& MessageText) {
  FForm->UpdateItemStatus(ItemIndex, Status, MessageText);
}

void TRestoreWorker::Deliver(const TJobProgress& Progress) {
  for (TItemOutcome& Outcome : FJob->OutcomesFrom(FApplied)) {
    ++FApplied;
    if (Outcome.Index < 0 || static_cast<size_t>(Outcome.Index) >= FEnded.size()) continue;
    FEnded[static_cast<size_t>(Outcome.Index)] = true;
    QueueItemUpdate(Outcome.Index, TRestoreQueueJob::StatusOf(Outcome.Kind), Outcome.Reason);
  }
  // The latest report may be older than an outcome already shown: an ended item stays ended.
  const int Running = Progress.Index - 1;
  if (Running < 0 || static_cast<size_t>(Running) >= FEnded.size() || FEnded[static_cast<size_t>(Running)]) return;
  const TRestoreItem& Item = FForm->Items()[static_cast<size_t>(Running)];
  if (Item.Status != risRunning || Item.Message != Progress.Status)
    QueueItemUpdate(Running, risRunning, Progress.Status);
}

void TRestoreWorker::Finished(std::exception_ptr Raised) {
  if (Raised) {
    try {
      std::rethrow_exception(Raised);
    } catch (const std::exception& E) {
      LogException("Geri yukleme calismasi yarida kaldi", E);
    } catch (...) {
      LogException("Geri yukleme calismasi yarida kaldi");
    }
  }
  Deliver(TJobProgress{});
  // Queued, so the window may destroy this worker once the runner has let go of it.
  TRestoreMainForm* Form = FForm;
  QMetaObject::invokeMethod(
      Form, [Form] { Form->RestoreFinished(); }, Qt::QueuedConnection);
}

}  // namespace kelvo
