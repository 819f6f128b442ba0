/*
 * Lays out and runs the part the cloud transfer windows share. SetUpWindow, AddFileList and
 * AddBottomPanel build the controls a derived window then fills, while LoadPlans and the Fetch
 * methods fill FPlans and FFiles from the configuration and the cloud service. Every piece of
 * cloud work passes through RunInBackground, which holds the cancel token RequestCancel uses, runs
 * the work through RunOffGuiThread and sends its progress to JobProgress. TBusyScope marks the
 * window busy around a run. While busy, reject and closeEvent only record the close and cancel;
 * the scope's destructor closes the window once the work has ended.
 */
#include "windows/CloudTransferForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "catalogue/uCloudBackup.h"
#include "core/TextFormat.h"
#include "core/uAppConfig.h"
#include "platform/Regional.h"
#include "windows/BackgroundWork.h"
#include "windows/FormStyle.h"

namespace kelvo {

namespace {

// Values under 10 get a leading zero: 7 gives "07", 12 stays "12".
std::string Two(int V) { return (V < 10 ? "0" : "") + std::to_string(V); }

}  // namespace

// A null Dialogs falls back to TQtDialogs, so FDialogs is never null when OnClick and
// ShowRunDetails use it.
TCloudTransferForm::TCloudTransferForm(QWidget* Owner, std::shared_ptr<IDialogs> Dialogs)
    : QDialog(Owner), FDialogs(Dialogs ? std::move(Dialogs) : std::make_shared<TQtDialogs>()) {}

TCloudTransferForm::~TCloudTransferForm() = default;

QVBoxLayout* TCloudTransferForm::SetUpWindow(const char* Title, int Width, int Height) {
  setWindowTitle(QString::fromUtf8(Title));
  setModal(true);
  resize(Width, Height);
  SetFormAppearance(this, QColor(248, 245, 243));
  setFont(UiFont(13));
  // Comes after resize, so the window already has its Width by Height when it is centred.
  CentreOnScreen(this);
  auto* Root = new QVBoxLayout(this);
  // With no margins the panels reach the window's edges; only the list gets its own 16-pixel
  // margins, in AddFileList.
  Root->setContentsMargins(0, 0, 0, 0);
  Root->setSpacing(0);
  return Root;
}

void TCloudTransferForm::AddFileList(QVBoxLayout* Root, const QStringList& Headers, const std::vector<int>& Widths,
                                     bool MultiSelect) {
  FListView = new QTreeWidget(this);
  FListView->setColumnCount(static_cast<int>(Headers.size()));
  FListView->setHeaderLabels(Headers);
  // Widths may be shorter than Headers; columns past its end keep their default width.
  for (size_t C = 0; C < Widths.size(); ++C) FListView->setColumnWidth(static_cast<int>(C), Widths[C]);
  FListView->setRootIsDecorated(false);
  FListView->setItemsExpandable(false);
  FListView->setUniformRowHeights(true);
  FListView->setSelectionMode(MultiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  KeepSelectionVisible(FListView);
  NameControls({KELVO_CONTROL(FListView)});
  auto* ListBox = new QVBoxLayout();
  ListBox->setContentsMargins(16, 4, 16, 4);
  ListBox->addWidget(FListView);
  // Stretch 1 gives the list all the height the fixed-height bottom panel and the top controls
  // leave.
  Root->addLayout(ListBox, 1);
}

void TCloudTransferForm::AddBottomPanel(QVBoxLayout* Root, const char* Status) {
  FBottomPanel = MakePanel(this, Qt::white);
  FBottomPanel->setFixedHeight(104);
  FProgressBar = new QProgressBar(FBottomPanel);
  FProgressBar->setTextVisible(false);
  FStatusLabel = new TFittedLabel(QString::fromUtf8(Status), FBottomPanel);
  // The left of 0 is temporary; PlaceBottomControls moves "Kapat" to the right edge.
  FCloseButton = MakeButton(FBottomPanel, "Kapat", 0, BottomButtonTop, 110, 34);
  NameControls({KELVO_CONTROL(FBottomPanel), KELVO_CONTROL(FProgressBar), KELVO_CONTROL(FStatusLabel),
                KELVO_CONTROL(FCloseButton)});
  Root->addWidget(FBottomPanel);
  // Placed once for the current width; resizeEvent places the controls again after every resize.
  PlaceBottomControls();
}

void TCloudTransferForm::AddDetailsButton(int Left) {
  FDetailsButton = MakeButton(FBottomPanel, "Ayrintilar...", Left, BottomButtonTop, 110, 34);
  // Stays disabled until UpdateCommonButtons finds details kept from a run.
  FDetailsButton->setEnabled(false);
  FDetailsButton->setToolTip("Son calismada indirilemeyen, atlanan ya da iptal edilen dosyalar ve nedenleri");
  NameControls({KELVO_CONTROL(FDetailsButton)});
  OnClick(FDetailsButton, [this] { ShowRunDetails(); });
}

void TCloudTransferForm::KeepRunDetails(const TJobSummary& Summary) { FRunDetails = JobProblemLines(Summary); }

void TCloudTransferForm::ShowRunDetails() {
  // With no kept details a click does nothing.
  if (!FRunDetails.empty()) FDialogs->Details(this, "Son calismanin ayrintilari", FRunDetails);
}

void TCloudTransferForm::OnClick(QPushButton* Button, std::function<void()> Handler) {
  connect(Button, &QPushButton::clicked, this,
          [this, Handler = std::move(Handler)] { RunHandler(*FDialogs, this, Handler); });
}

void TCloudTransferForm::PlaceBottomControls() {
  const int W = width();
  // With W = 600 the bar and status line run from 20 to 560, and "Kapat" at 450 + 110 ends at 560
  // too, in line with them.
  FProgressBar->setGeometry(20, 10, W - 60, 18);
  FStatusLabel->setGeometry(20, 34, W - 60, 20);
  FCloseButton->setGeometry(W - 150, BottomButtonTop, 110, 34);
}

void TCloudTransferForm::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  // A resize can arrive before AddBottomPanel has made the controls; the check keeps
  // PlaceBottomControls from using null pointers.
  if (FBottomPanel) PlaceBottomControls();
}

void TCloudTransferForm::SetStatus(const std::string& Text) { FStatusLabel->setText(QString::fromStdString(Text)); }

void TCloudTransferForm::SetStatusNow(const std::string& Text) {
  SetStatus(Text);
  // repaint paints at once instead of waiting for the event loop, so the text is shown before the
  // slow work that follows starts.
  FStatusLabel->repaint();
}

void TCloudTransferForm::LoadPlans(bool FolderPlans, const std::function<std::string(const TBackupPlan&)>& Caption) {
  FPlans.clear();
  for (const TBackupPlan& Plan : LoadAvailablePlans(TAppConfig::Instance().GetConfigDir()))
    if (IsFolderPlan(Plan) == FolderPlans) FPlans.push_back(Plan);
  // While the box is refilled, no change signal reaches the handlers the window has connected to
  // it.
  const QSignalBlocker Quiet(FPlanCombo);
  FPlanCombo->clear();
  for (const TBackupPlan& Plan : FPlans) FPlanCombo->addItem(QString::fromStdString(Caption(Plan)));
  // With no plans of this kind the box has no selection and SelectedPlanIndex returns -1.
  if (!FPlans.empty()) FPlanCombo->setCurrentIndex(0);
}

int TCloudTransferForm::SelectedPlanIndex() const {
  const int I = FPlanCombo->currentIndex();
  // Also -1 when the box's index has no plan in FPlans.
  return I >= 0 && I < static_cast<int>(FPlans.size()) ? I : -1;
}

std::string TCloudTransferForm::FormatFileSize(int64_t Size) { return kelvo::FormatFileSize(Size); }

std::string TCloudTransferForm::FormatModifiedTime(TDateTime Value) {
  if (Value == 0) return "-";
  std::string Separator = ":";
  const std::string TimeFormat = platform::GetRegionalSettings().LongTimeFormat;
  // The separator is the character right after "%H" in the regional long time format, unless that
  // is another '%' or the end: "%H.%M" gives ".", while "%H%M" and "%H" keep ":".
  const size_t Hour = TimeFormat.find("%H");
  if (Hour != std::string::npos && Hour + 2 < TimeFormat.size() && TimeFormat[Hour + 2] != '%')
    Separator = TimeFormat.substr(Hour + 2, 1);
  const TDateTimeParts T = DecodeDateTime(Value);
  // Day 5, month 3, hour 9 and minute 7 give "05.03.<year> 09:07"; only the time separator follows
  // the regional settings.
  return Two(T.Day) + "." + Two(T.Month) + "." + std::to_string(T.Year) + " " + Two(T.Hour) + Separator + Two(T.Minute);
}

void TCloudTransferForm::DownloadProgress(int64_t, int64_t) {}

std::string TCloudTransferForm::RunStatusLine(const TJobProgress& Progress) {
  // Several files at once: the first of them names the line, the run's counts and bytes follow.
  if (Progress.Running < 2) return Progress.Status;
  // With Running 3, Ended 2 and Count 10 this gives "<status> - 2/10 dosya bitti, 3 dosya suruyor,
  // <run bytes> / <run total>".
  return Fmt("%s - %d/%d dosya bitti, %d dosya suruyor, %s / %s", Progress.Status, Progress.Ended, Progress.Count,
             Progress.Running, FormatFileSize(Progress.RunBytes), FormatFileSize(Progress.RunTotal));
}

void TCloudTransferForm::JobProgress(const TJobProgress& Progress) {
  const std::string Line = RunStatusLine(Progress);
  // An empty line keeps the previous status, and the label is set only when the text changes, not
  // on every report.
  if (!Line.empty() && FStatusLabel->text().toStdString() != Line) SetStatus(Line);
  if (Progress.Running > 1)
    DownloadProgress(Progress.RunBytes, Progress.RunTotal);
  else
    DownloadProgress(Progress.ItemBytes, Progress.ItemTotal);
}

void TCloudTransferForm::RequestCancel() {
  // The flag is set even when no work holds a token (FCancel is null).
  FCancelRequested = true;
  if (FCancel) FCancel->Cancel();
}

bool TCloudTransferForm::FetchCloudCatalogue(std::string& Message) {
  TWaitCursor Wait;
  SetStatusNow("Bulut geri yukleme bilgileri indiriliyor...");
  bool Ok = false;
  TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
  // RunService gives the service a fresh token, so RequestCancel can stop the download while it
  // runs.
  RunService(Service, [&] { Ok = Service.DownloadAccountRestoreData(Message); });
  return Ok;
}

bool TCloudTransferForm::FetchPlanFiles(const TBackupPlan& Plan, std::string& Message) {
  TWaitCursor Wait;
  SetStatusNow("Bulut dosyalari okunuyor...");
  bool Ok = false;
  TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
  std::vector<TDriveFileInfo> Files;
  RunService(Service, [&] { Ok = Service.ListPlanDriveBackups(Plan, Files, Message); });
  // On failure FFiles is emptied, so no files from an earlier plan remain.
  FFiles = Ok ? std::move(Files) : std::vector<TDriveFileInfo>{};
  return Ok;
}

void TCloudTransferForm::ListSelectedPlan(const char* FoundFormat, std::function<void()> Refill,
                                          const std::function<void()>& Drop) {
  const int Index = SelectedPlanIndex();
  // Nothing selected: returns without going busy or touching the status line.
  if (Index < 0) return;
  // The scope ends when the method returns, so Refill runs after the status line below has been
  // set.
  TBusyScope Busy(*this, std::move(Refill));
  std::string Message;
  const bool Ok = FetchPlanFiles(FPlans[Index], Message);
  // Drop runs before the count, so the status line counts only the files that remain.
  if (Drop) Drop();
  SetStatus(Ok && Message.empty() ? Fmt(FoundFormat, static_cast<int>(FFiles.size())) : Message);
}

void TCloudTransferForm::UpdateCommonButtons() {
  FPlanCombo->setEnabled(!FBusy);
  FListButton->setEnabled(!FBusy && FPlanCombo->count() > 0);
  FCancelButton->setEnabled(FBusy);
  FCloseButton->setEnabled(!FBusy);
  FDetailsButton->setEnabled(!FBusy && !FRunDetails.empty());
}

void TCloudTransferForm::RunService(TCloudBackupService& Service, const std::function<void()>& Work) {
  auto Cancel = std::make_shared<TCancelToken>();
  Service.SetCancelToken(Cancel);
  // Work is captured by reference; this holds because RunInBackground returns only after the work
  // has ended.
  RunInBackground([&](const TJobProgressHandler&) { Work(); }, Cancel);
}

const TJobSummary& TCloudTransferForm::RunJob(TCloudJob& Job) {
  RunInBackground([&](const TJobProgressHandler& Progress) { Job.Run(Progress); }, Job.Cancel());
  // The reference points into Job and is valid only while Job lives.
  return Job.Summary();
}

void TCloudTransferForm::RunInBackground(const std::function<void(const TJobProgressHandler&)>& Work,
                                         std::shared_ptr<TCancelToken> Cancel) {
  FCancel = std::move(Cancel);
  // A close asked for before the work started (a close while the window was opening) holds.
  if (FCancel && FCloseWhenIdle) FCancel->Cancel();
  // Clears FCancel however RunOffGuiThread leaves, including when it rethrows the work's
  // exception, so a later RequestCancel does not reach a finished run's token.
  struct TForget {
    std::shared_ptr<TCancelToken>& Token;
    ~TForget() { Token.reset(); }
  } Forget{FCancel};
  // Before the window is shown (the catalogue fetch while it opens) no modality guards the other
  // windows yet: their clicks wait until the work is done.
  RunOffGuiThread(
      Work, [this](const TJobProgress& Progress) { JobProgress(Progress); }, isVisible());
}

TCloudTransferForm::TBusyScope::TBusyScope(TCloudTransferForm& Form, std::function<void()> Refresh)
    : FForm(Form), FRefresh(std::move(Refresh)) {
  // FBusy is set first, so UpdateButtons already sees the window as busy.
  FForm.FBusy = true;
  FForm.UpdateButtons();
}

TCloudTransferForm::TBusyScope::~TBusyScope() {
  FForm.FBusy = false;
  // When a refresh is given, UpdateButtons is not called here.
  if (FRefresh)
    FRefresh();
  else
    FForm.UpdateButtons();
  // A close asked for while busy happens now that the work has ended (after the caller has
  // written its summary).
  if (FForm.FCloseWhenIdle)
    QTimer::singleShot(0, &FForm, [Form = &FForm] {
      // The zero-delay timer waits for the event loop, after the method that owns the scope has
      // returned. FBusy is checked again because a new run may have started in the meantime, and
      // the call is dropped if the form is destroyed first.
      if (!Form->FBusy) Form->done(mrCancel);
    });
}

void TCloudTransferForm::reject() {
  // Escape while busy only records the close and cancels the run; TBusyScope closes the window
  // when the run ends.
  if (FBusy) {
    FCloseWhenIdle = true;
    RequestCancel();
    return;
  }
  done(mrCancel);
}

void TCloudTransferForm::closeEvent(QCloseEvent* Event) {
  if (FBusy) {
    FCloseWhenIdle = true;
    RequestCancel();
    // Ignoring the event keeps the window open until the cancelled work has ended.
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

}  // namespace kelvo
