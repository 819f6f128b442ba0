#pragma once
// The program's main window: the restore queue, the SQL Server connection, the run options, and the
// worker that restores the queued backups one after another.
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "restore/RestoreQueueJob.h"
#include "restore/uRestoreEngine.h"
#include "windows/BackgroundWork.h"
#include "windows/Dialogs.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelvo {

class TRestoreMainForm;

// The run of the queue, as the window starts it: the queue's job (restore/RestoreQueueJob) on a
// thread of its own, started when the worker is constructed. It never touches a control: each item's
// change reaches the window on the window's thread through the runner (UpdateItemStatus), and the
// queued RestoreFinished is the last call of a run.
class TRestoreWorker {
 public:
  TRestoreWorker(TRestoreMainForm* AForm, const TSqlRestoreConnection& AConnection, bool ARestoreToOriginal,
                 bool AOverwriteExisting, const std::string& ARarPassword, bool ACheckDatabase = false);
  // Waits for the thread to end.
  ~TRestoreWorker();
  TRestoreWorker(const TRestoreWorker&) = delete;
  TRestoreWorker& operator=(const TRestoreWorker&) = delete;
  void WaitFor();
  // Stops the run: the restore under way is broken off, the items not reached are cancelled.
  void Stop();

 private:
  // On the window's thread: the outcomes recorded since the last call, then the item under way.
  void Deliver(const TJobProgress& Progress);
  void Finished(std::exception_ptr Raised);
  void QueueItemUpdate(int ItemIndex, TRestoreItemStatus Status, const std::string& MessageText);

  TRestoreMainForm* FForm;
  TSqlRestoreConnection FConnection;
  bool FRestoreToOriginal;
  bool FOverwriteExisting;
  std::string FRarPassword;
  bool FCheckDatabase;
  std::unique_ptr<TRestoreQueueJob> FJob;
  size_t FApplied = 0;                   // outcomes handed to the window so far
  std::vector<bool> FEnded;              // items that have their outcome
  std::unique_ptr<TBackgroundRun> FRun;  // last: starts after every field is set
};

class TRestoreMainForm : public QWidget {
 public:
  explicit TRestoreMainForm(QWidget* Owner = nullptr, std::shared_ptr<IDialogs> Dialogs = nullptr);
  ~TRestoreMainForm() override;

  // Called on the window's thread through the worker's queued calls.
  void UpdateItemStatus(int ItemIndex, TRestoreItemStatus Status, const std::string& Text);
  void RestoreFinished();

  // Used by the cloud windows to hand downloaded files over.
  // LookupName, when given, is the name the file's restore information is found by (a download
  // stored under another name keeps its Drive name); else the file's own.
  void AddFile(const std::string& Path, const std::string& LookupName = {});
  void RefreshList();
  void SetStatus(const std::string& Text);

  // Read-only views for the worker and for tests.
  const std::vector<TRestoreItem>& Items() const { return FItems; }
  bool StopRequested() const { return FStopRequested.load(); }
  bool Running() const { return FRunning; }
  IDialogs& Dialogs() { return *FDialogs; }

  static std::string KindText(TBackupFileKind Kind);
  static std::string StatusText(TRestoreItemStatus Status);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void BuildLayout();
  void LoadConnectionFromConfig();
  TSqlRestoreConnection ReadConnection() const;
  std::string ValidateConnection() const;
  void UpdateButtons();
  void PlaceBottomControls();
  void ApplyRowColour(QTreeWidgetItem* Row, TRestoreItemStatus Status) const;

  void TestButtonClick();
  void AddButtonClick();
  void RemoveButtonClick();
  void StartButtonClick();
  void StopButtonClick();
  void ListDoubleClick();

  std::shared_ptr<IDialogs> FDialogs;
  std::vector<TRestoreItem> FItems;
  std::unique_ptr<TRestoreWorker> FWorker;
  std::atomic<bool> FStopRequested{false};
  bool FRunning = false;

  // Controls, named as the rest of the product refers to them; each carries its member's name.
  QFrame* FHeaderPanel = nullptr;
  QLabel* FTitleLabel = nullptr;
  QLabel* FSubtitleLabel = nullptr;
  QGroupBox* FConnGroup = nullptr;
  QLineEdit* FServerEdit = nullptr;
  QLineEdit* FPortEdit = nullptr;
  QLineEdit* FUserEdit = nullptr;
  QLineEdit* FPasswordEdit = nullptr;
  QPushButton* FTestButton = nullptr;
  QLabel* FConnStatusLabel = nullptr;
  QFrame* FBottomPanel = nullptr;
  QProgressBar* FProgressBar = nullptr;
  QLabel* FStatusLabel = nullptr;
  QPushButton* FStartButton = nullptr;
  QPushButton* FStopButton = nullptr;
  QLabel* FAccountLabel = nullptr;  // whose account the program works with
  QFrame* FOptionsPanel = nullptr;
  QCheckBox* FOriginalPathsCheck = nullptr;
  QCheckBox* FOverwriteCheck = nullptr;
  QCheckBox* FCheckDatabaseCheck = nullptr;
  QLabel* FRarPassLabel = nullptr;
  QLineEdit* FRarPassEdit = nullptr;
  QFrame* FSidePanel = nullptr;
  QPushButton* FAddButton = nullptr;
  QPushButton* FRemoveButton = nullptr;
  QPushButton* FCloudButton = nullptr;
  QPushButton* FFolderRestoreButton = nullptr;
  QTreeWidget* FListView = nullptr;
};

}  // namespace kelvo
