/*
 * Lets the operator pick a folder plan, list its files in the cloud and download them below a
 * target folder. The constructor builds the controls and loads the stored folder plans. When there
 * are none it fetches the cloud catalogue first. Choosing a plan proposes its source folder as the
 * target and empties FFiles. Listing fills FFiles without the restore-information files.
 * RestoreFiles runs a TFolderRestoreJob over FFiles while the window is held busy, and JobProgress
 * drives the bar. FFiles ties the list, the restore button and the job together: restoring is
 * possible only while FFiles holds files and no work runs.
 */
#include "windows/frmRestoreFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "catalogue/LocalPathCheck.h"
#include "catalogue/uCloudBackup.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uAppConfig.h"
#include "core/uLogger.h"
#include "platform/Paths.h"
#include "windows/FormStyle.h"

namespace kelvo {

namespace {

// Resolution of the bar during a restore. Progress is scaled to 0..BarSteps, so 2.5 MB of 10 MB
// shows as 250.
constexpr int BarSteps = 1000;

}  // namespace

TRestoreFolderForm::TRestoreFolderForm(QWidget* Owner, std::shared_ptr<IDialogs> Dialogs)
    : TCloudTransferForm(Owner, std::move(Dialogs)) {
  BuildLayout();
  FillPlanCombo();
  // With no folder plan stored here, the catalogue is fetched at once. SyncCloudCatalogue refills
  // the combo itself when the fetch succeeds.
  if (FPlans.empty()) SyncCloudCatalogue();
  // Runs last, after plan loading and the fetch may both have changed FPlans and FFiles.
  UpdateButtons();
}

TRestoreFolderForm::~TRestoreFolderForm() = default;

void TRestoreFolderForm::BuildLayout() {
  QVBoxLayout* Root = SetUpWindow("Klasor Yedegi Geri Yukle", 960, 680);
  const QColor Text = palette().color(QPalette::WindowText);
  FTopPanel = MakePanel(this, QColor());
  FTopPanel->setFixedHeight(132);
  FPlanLabel = MakeLabel(FTopPanel, "Klasor plani:", 20, 16, UiFont(13), Text);
  FPlanCombo = new QComboBox(FTopPanel);
  FPlanCombo->setEditable(false);
  FPlanCombo->setGeometry(110, 12, 500, 24);
  FListButton = MakeButton(FTopPanel, "Dosyalari Listele", 626, 10, 150, 30);
  FTargetLabel = MakeLabel(FTopPanel, "Hedef klasor:", 20, 52, UiFont(13), Text);
  FTargetEdit = new QLineEdit(FTopPanel);
  FTargetEdit->setGeometry(110, 48, 500, 24);
  FBrowseButton = MakeButton(FTopPanel, "Gozat...", 626, 46, 100, 28);
  FOverwriteCheck = new QCheckBox("Var olan dosyalarin uzerine yaz", FTopPanel);
  FOverwriteCheck->setGeometry(110, 84, 420, 22);
  FOverwriteCheck->setChecked(true);
  Root->addWidget(FTopPanel);

  AddFileList(Root, {"Dosya (goreli yol)", "Boyut", "Degistirilme"}, {500, 120, 170}, false);

  AddBottomPanel(Root, "Plan secip dosyalari listeleyin.");
  // A range of 0..1 at value 0 shows an empty bar until RestoreFiles switches to 0..BarSteps.
  FProgressBar->setRange(0, 1);
  FProgressBar->setValue(0);
  FRestoreButton = MakeButton(FBottomPanel, "Geri Yuklemeyi Baslat", 20, BottomButtonTop, 180, 34);
  FRestoreButton->setFont(BoldFont(13));
  FCancelButton = MakeButton(FBottomPanel, "Durdur", 210, BottomButtonTop, 110, 34);
  FRestoreButton->setEnabled(false);
  FCancelButton->setEnabled(false);
  AddDetailsButton(330);
  NameControls({KELVO_CONTROL(FTopPanel), KELVO_CONTROL(FPlanLabel), KELVO_CONTROL(FPlanCombo),
                KELVO_CONTROL(FListButton), KELVO_CONTROL(FTargetLabel), KELVO_CONTROL(FTargetEdit),
                KELVO_CONTROL(FBrowseButton), KELVO_CONTROL(FOverwriteCheck), KELVO_CONTROL(FRestoreButton),
                KELVO_CONTROL(FCancelButton)});

  OnClick(FListButton, [this] { ListFolderFiles(); });
  OnClick(FBrowseButton, [this] { BrowseButtonClick(); });
  OnClick(FRestoreButton, [this] { RestoreFiles(); });
  OnClick(FCancelButton, [this] { RequestCancel(); });
  // Closing rejects the dialog; this window hands nothing back to its caller.
  OnClick(FCloseButton, [this] { reject(); });
  connect(FPlanCombo, &QComboBox::currentIndexChanged, this,
          [this] { RunHandler(*FDialogs, this, [this] { PlanChanged(); }); });
}

void TRestoreFolderForm::FillPlanCombo() {
  // Each combo entry reads as the plan name followed by its source folder in brackets. For
  // example, a plan "Muhasebe" with source "D:\Muhasebe" shows as "Muhasebe  [D:\Muhasebe]".
  LoadPlans(true, [](const TBackupPlan& Plan) { return Fmt("%s  [%s]", Plan.Name, Plan.SourceFolder); });
  if (FPlans.empty()) {
    SetStatus(
        "Kayitli klasor yedekleme plani yok. Bulut bilgileri icin once SQL geri yukleme ekranindaki \"Bulut "
        "Bilgilerini "
        "Al\" dugmesini kullanin.");
  } else {
    // Sets the target and empties the file list for whichever plan the combo now selects.
    PlanChanged();
  }
}

void TRestoreFolderForm::SyncCloudCatalogue() {
  TBusyScope Busy(*this);
  std::string Message;
  // The message is shown whether the fetch succeeded or failed; only success refills the combo.
  const bool Ok = FetchCloudCatalogue(Message);
  if (Ok) FillPlanCombo();
  SetStatus(Message);
}

void TRestoreFolderForm::PlanChanged() {
  // A negative index leaves the target text as it was, but the file list is still emptied.
  const int Index = SelectedPlanIndex();
  // A plan made on another kind of computer names its folder there (a Windows "C:\Belgeler" on
  // Linux); that is no folder here, so the operator chooses one instead.
  if (Index >= 0) {
    const std::string& Source = FPlans[Index].SourceFolder;
    FTargetEdit->setText(Q(platform::IsFullPath(Source) ? Source : std::string()));
  }
  // Files listed for the previous plan must not be restored under the new plan's target, so each
  // change empties the list.
  FFiles.clear();
  FillFileList();
}

void TRestoreFolderForm::FillFileList() {
  FListView->clear();
  for (size_t I = 0; I < FFiles.size(); ++I) {
    const TDriveFileInfo& F = FFiles[I];
    auto* Row = new QTreeWidgetItem(
        FListView, {Q(ShownRelativePath(F)), Q(FormatFileSize(F.Size)), Q(FormatModifiedTime(F.ModifiedTime))});
    // The row carries its index into FFiles.
    Row->setData(0, Qt::UserRole, static_cast<int>(I));
  }
  UpdateButtons();
}

void TRestoreFolderForm::UpdateButtons() {
  UpdateCommonButtons();
  // Restoring needs listed files and no running work. The target controls are locked during a run,
  // so the folder cannot be changed while the job uses it.
  FRestoreButton->setEnabled(!FBusy && !FFiles.empty());
  FTargetEdit->setEnabled(!FBusy);
  FBrowseButton->setEnabled(!FBusy);
}

void TRestoreFolderForm::BrowseButtonClick() {
  std::string Folder = Trim(FTargetEdit->text().toStdString());
  // A typed folder that does not exist is not used as the dialog's starting folder; the dialog
  // starts from an empty folder instead.
  if (!DirectoryExists(Folder)) Folder.clear();
  if (FDialogs->BrowseFolder(this, "Geri yukleme hedef klasorunu secin", Folder)) FTargetEdit->setText(Q(Folder));
}

void TRestoreFolderForm::ListFolderFiles() {
  // Restore information travels with the backups but is no part of the user's folder.
  const auto DropRestoreInfo = [this] {
    // Any file whose name ends in "restoreinfo.json", such as "db1_restoreinfo.json", is removed
    // from FFiles before the list is filled.
    std::erase_if(FFiles, [](const TDriveFileInfo& F) { return EndsText(F.Name, "restoreinfo.json"); });
  };
  // Gives the status format for the file count, the refill after listing, and the filter applied
  // to FFiles before that refill.
  ListSelectedPlan("%d dosya bulundu.", [this] { FillFileList(); }, DropRestoreInfo);
}

void TRestoreFolderForm::RestoreFiles() {
  // Returns quietly with no plan or nothing listed, even though the button is disabled in that
  // state.
  if (SelectedPlanIndex() < 0 || FFiles.empty()) return;
  const std::string Target = Trim(FTargetEdit->text().toStdString());
  if (Target.empty()) {
    FDialogs->Warning(this, "Hedef klasor secilmedi.");
    return;
  }
  // A relative folder would land wherever the program happened to start.
  if (!platform::IsFullPath(Target)) {
    FDialogs->Warning(this, "Hedef klasor tam bir yol olmali: " + Target);
    return;
  }
  const int Count = static_cast<int>(FFiles.size());
  // The "\r\n" passed for %s puts the question on its own line.
  if (!FDialogs->Confirm(this,
                         Fmt("%d dosya \"%s\" klasorune geri yuklenecek.%sDevam edilsin mi?", Count, Target, "\r\n")))
    return;
  // The job sees whether the target was there before, so it can take away an empty one it made.
  TFolderRestoreJob Job(FFiles, Target, FOverwriteCheck->isChecked());
  // The folder is created only after the job has recorded whether it existed. If creation fails,
  // EFileError is raised and no run starts.
  if (!ForceDirectories(Target)) throw EFileError("Klasor olusturulamadi: " + Target);
  // Clears any stop request and the details of an earlier run, so the new run starts clean.
  FCancelRequested = false;
  FRunDetails.clear();
  FProgressBar->setRange(0, BarSteps);
  FProgressBar->setValue(0);
  {
    // The step given to the busy scope keeps the job's summary for "Ayrintilar..." and refreshes
    // the buttons.
    TBusyScope Busy(*this, [this, &Job] {
      KeepRunDetails(Job.Summary());
      UpdateButtons();
    });
    RunJob(Job);
  }
  const TJobSummary& Summary = Job.Summary();
  // A stopped run leaves the bar where it stopped. A finished run fills it even if the last report
  // rounded short.
  if (!Summary.Stopped) FProgressBar->setValue(BarSteps);
  SetStatus(Fmt(Summary.Stopped ? "Durduruldu: %d dosya geri yuklendi, %d atlandi, %d hata."
                                : "Tamamlandi: %d dosya geri yuklendi, %d atlandi, %d hata.",
                Summary.Done, Summary.Skipped, Summary.Failed));
  // Failures win over the success message. A stopped run, or one that restored nothing, gets the
  // status line only.
  if (Summary.Failed > 0)
    FDialogs->Warning(
        this, Fmt("%d dosya geri yuklenemedi. Her dosyanin nedeni \"Ayrintilar...\" dugmesinde.", Summary.Failed));
  else if (Summary.Done > 0 && !Summary.Stopped)
    FDialogs->Information(this, "Klasor yedegi basariyla geri yuklendi.");
}

void TRestoreFolderForm::JobProgress(const TJobProgress& Progress) {
  // The status line says which file of how many; the bar follows the bytes of the whole run, so it
  // moves while a large file arrives.
  if (const std::string Line = RunStatusLine(Progress); !Line.empty()) SetStatus(Line);
  // A RunTotal of 0 would divide by zero, so the bar is left as it is. Example: 3,000,000 of
  // 12,000,000 bytes gives 0.25 × 1000 = 250.
  if (Progress.RunTotal > 0)
    FProgressBar->setValue(static_cast<int>(
        std::llround(static_cast<double>(Progress.RunBytes) / static_cast<double>(Progress.RunTotal) * BarSteps)));
}

}  // namespace kelvo
