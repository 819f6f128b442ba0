/*
 * Shows the main restore window: a queue of backup files in FItems, drawn in FListView, plus the
 * database connection prefilled from the backup settings. Files come from the file dialog or from
 * the cloud picker, whose Drive names find the cached restore information. Each row's UserRole
 * holds its index into FItems. Starting resets the unfinished items, sets FRunning and creates
 * TRestoreWorker. The worker reports through UpdateItemStatus and ends with RestoreFinished, which
 * waits for the worker and drops it. While FRunning is set, the buttons that change the queue or
 * the connection are disabled and the window refuses to close.
 */
#include "windows/frmRestoreMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "account/uFirebaseActiveAccount.h"
#include "catalogue/uRestoreMetadata.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uAppConfig.h"
#include "windows/BackgroundWork.h"
#include "windows/FormStyle.h"
#include "windows/frmRestoreDrivePicker.h"
#include "windows/frmRestoreFolder.h"

namespace kelvo {

namespace {

// Colour of the row being restored. The other states use the shared success, error and grey
// colours.
const QColor RunningColour(0, 106, 179);

// Whose cloud the windows work with: the remembered account's name, read from this computer.
std::string SignedInText() {
  TSavedSignIn SignIn;
  std::string Reason;
  // Anything but a complete saved sign-in shows that no account is remembered.
  if (ReadSavedSignIn(SignIn, Reason) != TSavedSignInState::Complete) return "Oturum: kayitli hesap yok";
  const std::string Name = Trim(SignIn.DisplayName).empty() ? SignIn.LoginName : Trim(SignIn.DisplayName);
  // A blank display name falls back to the login. Example: display name "Muhasebe" with login
  // "muh01" shows "Oturum: Muhasebe (muh01)"; when both are "muh01", it shows "Oturum: muh01".
  return Name == SignIn.LoginName ? "Oturum: " + Name : "Oturum: " + Name + " (" + SignIn.LoginName + ")";
}

QLabel* Caption(QWidget* Parent, const char* Text, int Left, int Top) {
  auto* L = new QLabel(QString::fromUtf8(Text), Parent);
  L->move(Left, Top);
  // The label is sized to its text, so callers give only its position.
  L->adjustSize();
  return L;
}

QLineEdit* Edit(QWidget* Parent, int Left, int Top, int Width, int Height) {
  auto* E = new QLineEdit(Parent);
  E->setGeometry(Left, Top, Width, Height);
  return E;
}

// "Buluttan Indir...": the downloaded files join the queue with their cached restore information.
void OpenDrivePicker(TRestoreMainForm& Form, const std::shared_ptr<IDialogs>& Dialogs) {
  auto Picker = std::make_unique<TRestoreDrivePickerForm>(&Form, Dialogs);
  // A picker closed any other way adds nothing, including files it may have downloaded.
  if (Picker->exec() != mrOk) return;
  for (size_t I = 0; I < Picker->FDownloadedFiles.size(); ++I)
    Form.AddFile(Picker->FDownloadedFiles[I], I < Picker->FDriveNames.size() ? Picker->FDriveNames[I] : std::string());
  // AddFile only changes FItems; the rows are rebuilt once here for all the added files.
  Form.RefreshList();
  Form.SetStatus(
      Fmt("%d dosya buluttan indirildi ve listeye eklendi.", static_cast<int>(Picker->FDownloadedFiles.size())));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window

TRestoreMainForm::TRestoreMainForm(QWidget* Owner, std::shared_ptr<IDialogs> Dialogs)
    : QWidget(Owner, Qt::Window), FDialogs(Dialogs ? std::move(Dialogs) : std::make_shared<TQtDialogs>()) {
  BuildLayout();
  // Runs after BuildLayout, because it writes into the edits BuildLayout creates.
  LoadConnectionFromConfig();
  UpdateButtons();
}

TRestoreMainForm::~TRestoreMainForm() {
  // A window torn down mid-run (only in tests and at forced exit) stops the run first.
  if (FWorker) {
    FStopRequested = true;
    FWorker->Stop();
    FWorker->WaitFor();
  }
}

void TRestoreMainForm::BuildLayout() {
  setWindowTitle("Kelvo Geri Yukleme");
  resize(1080, 780);
  setMinimumSize(900, 640);
  SetFormAppearance(this, QColor(248, 245, 243));
  CentreOnScreen(this);

  auto* Root = new QVBoxLayout(this);
  Root->setContentsMargins(0, 0, 0, 0);
  Root->setSpacing(0);

  FHeaderPanel = MakePanel(this, QColor(34, 47, 62));
  FHeaderPanel->setFixedHeight(84);
  FTitleLabel = MakeLabel(FHeaderPanel, "Kelvo Geri Yukleme", 24, 16, SemiboldFont(25), Qt::white);
  FSubtitleLabel = MakeLabel(FHeaderPanel,
                             "SQL Server / Firebird yedeklerini tek tusla geri yukleyin. Klasor yedekleri icin "
                             "\"Klasor Yedegi Geri Yukle\" secenegini kullanin.",
                             26, 52, UiFont(14), QColor(209, 216, 225));
  Root->addWidget(FHeaderPanel);

  FConnGroup = new QGroupBox(" Microsoft SQL Server Baglantisi ", this);
  FConnGroup->setFixedHeight(118);
  Caption(FConnGroup, "Server adi:", 16, 28);
  Caption(FConnGroup, "Port:", 292, 28);
  Caption(FConnGroup, "Kullanici adi:", 378, 28);
  Caption(FConnGroup, "Sifre:", 564, 28);
  FServerEdit = Edit(FConnGroup, 16, 48, 260, 24);
  FPortEdit = Edit(FConnGroup, 292, 48, 70, 24);
  FPortEdit->setPlaceholderText("1433");
  FUserEdit = Edit(FConnGroup, 378, 48, 170, 24);
  FPasswordEdit = Edit(FConnGroup, 564, 48, 170, 24);
  MaskWithStars(FPasswordEdit);
  FTestButton = MakeButton(FConnGroup, "Baglanmayi Dene", 752, 46, 150, 28);
  // One line: a longer answer (sqlcmd's errors run long) is cut, with the whole text on hover.
  FConnStatusLabel = new TFittedLabel("Baglanti bilgileri yedekleme ayarlarindan otomatik dolduruldu.", FConnGroup);
  FConnStatusLabel->setGeometry(16, 84, 900, 20);
  SetTextColour(FConnStatusLabel, GreyTextColour());
  auto* ConnBox = new QVBoxLayout();
  ConnBox->setContentsMargins(16, 12, 16, 4);
  ConnBox->addWidget(FConnGroup);
  Root->addLayout(ConnBox);

  auto* Middle = new QHBoxLayout();
  Middle->setContentsMargins(16, 8, 0, 8);
  Middle->setSpacing(0);
  FListView = new QTreeWidget(this);
  FListView->setColumnCount(5);
  FListView->setHeaderLabels({"Yedek Dosyasi", "Veritabani", "Tur", "Durum", "Aciklama"});
  // The first four columns fit beside the side panel with room for "Aciklama", which takes the
  // rest: an empty queue shows no horizontal scroll bar; a long path or message shows on hover.
  const int Widths[] = {300, 150, 80, 100};
  // Only the first four columns get a fixed width; "Aciklama" stretches to fill the rest.
  for (int C = 0; C < 4; ++C) FListView->setColumnWidth(C, Widths[C]);
  FListView->header()->setStretchLastSection(true);
  FListView->header()->setMinimumSectionSize(60);
  FListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FListView->setRootIsDecorated(false);
  FListView->setItemsExpandable(false);
  FListView->setUniformRowHeights(true);
  FListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  KeepSelectionVisible(FListView);
  Middle->addWidget(FListView, 1);
  FSidePanel = MakePanel(this, QColor());
  FSidePanel->setFixedWidth(190);
  FAddButton = MakeButton(FSidePanel, "Ekle...", 16, 16, 158, 34);
  FRemoveButton = MakeButton(FSidePanel, "Cikart", 16, 58, 158, 34);
  FCloudButton = MakeButton(FSidePanel, "Buluttan Indir...", 16, 112, 158, 34);
  FFolderRestoreButton = MakeButton(FSidePanel, "Klasor Yedegi...", 16, 166, 158, 34);
  Middle->addWidget(FSidePanel);
  Root->addLayout(Middle, 1);

  FOptionsPanel = MakePanel(this, QColor());
  FOptionsPanel->setFixedHeight(64);
  FOriginalPathsCheck = new QCheckBox("Orijinal dosya yollarina geri yukle", FOptionsPanel);
  FOriginalPathsCheck->setGeometry(20, 6, 320, 22);
  FOverwriteCheck = new QCheckBox("Mevcut veritabanlarinin uzerine yaz", FOptionsPanel);
  FOverwriteCheck->setGeometry(20, 32, 320, 22);
  FCheckDatabaseCheck = new QCheckBox("Geri yuklemeden sonra veritabanini denetle", FOptionsPanel);
  FCheckDatabaseCheck->setGeometry(630, 6, 320, 22);
  FCheckDatabaseCheck->setToolTip(
      "SQL Server: geri yuklenen veritabani DBCC CHECKDB ile denetlenir; hata bulunursa satir kirmizi olur. "
      "Firebird veritabanlari her zaman dogrulanir.");
  FRarPassLabel = new QLabel("RAR parolasi (sifreli yedekler icin):", FOptionsPanel);
  FRarPassLabel->setGeometry(380, 8, 220, 20);
  FRarPassEdit = Edit(FOptionsPanel, 380, 30, 220, 24);
  MaskWithStars(FRarPassEdit);
  Root->addWidget(FOptionsPanel);

  FBottomPanel = MakePanel(this, Qt::white);
  FBottomPanel->setFixedHeight(96);
  FProgressBar = new QProgressBar(FBottomPanel);
  FProgressBar->setTextVisible(false);
  FProgressBar->setRange(0, 0);
  FProgressBar->setMaximum(100);
  FProgressBar->setValue(0);
  FStatusLabel = new TFittedLabel("Hazir. Geri yuklenecek yedek dosyalarini ekleyin.", FBottomPanel);
  FStartButton = new QPushButton("Geri Yuklemeyi Baslat", FBottomPanel);
  FStartButton->setFont(BoldFont(13));
  FStopButton = new QPushButton("Durdur", FBottomPanel);
  FStopButton->setEnabled(false);
  FAccountLabel = new TFittedLabel(Q(SignedInText()), FBottomPanel);
  SetTextColour(FAccountLabel, GreyTextColour());
  Root->addWidget(FBottomPanel);
  PlaceBottomControls();
  NameControls({KELVO_CONTROL(FHeaderPanel), KELVO_CONTROL(FTitleLabel), KELVO_CONTROL(FSubtitleLabel),
                KELVO_CONTROL(FConnGroup), KELVO_CONTROL(FServerEdit), KELVO_CONTROL(FPortEdit),
                KELVO_CONTROL(FUserEdit), KELVO_CONTROL(FPasswordEdit), KELVO_CONTROL(FTestButton),
                KELVO_CONTROL(FConnStatusLabel)});
  NameControls({KELVO_CONTROL(FListView), KELVO_CONTROL(FSidePanel), KELVO_CONTROL(FAddButton),
                KELVO_CONTROL(FRemoveButton), KELVO_CONTROL(FCloudButton), KELVO_CONTROL(FFolderRestoreButton)});
  NameControls({KELVO_CONTROL(FOptionsPanel), KELVO_CONTROL(FOriginalPathsCheck), KELVO_CONTROL(FOverwriteCheck),
                KELVO_CONTROL(FCheckDatabaseCheck), KELVO_CONTROL(FRarPassLabel), KELVO_CONTROL(FRarPassEdit),
                KELVO_CONTROL(FBottomPanel), KELVO_CONTROL(FProgressBar), KELVO_CONTROL(FStatusLabel),
                KELVO_CONTROL(FStartButton), KELVO_CONTROL(FStopButton), KELVO_CONTROL(FAccountLabel)});

  // Each wired click runs its member handler through RunHandler with the window's dialogs.
  auto Wire = [this](QPushButton* B, void (TRestoreMainForm::*Handler)()) {
    connect(B, &QPushButton::clicked, this,
            [this, Handler] { RunHandler(*FDialogs, this, [&] { (this->*Handler)(); }); });
  };
  Wire(FTestButton, &TRestoreMainForm::TestButtonClick);
  Wire(FAddButton, &TRestoreMainForm::AddButtonClick);
  Wire(FRemoveButton, &TRestoreMainForm::RemoveButtonClick);
  Wire(FStartButton, &TRestoreMainForm::StartButtonClick);
  Wire(FStopButton, &TRestoreMainForm::StopButtonClick);
  connect(FCloudButton, &QPushButton::clicked, this,
          [this] { RunHandler(*FDialogs, this, [&] { OpenDrivePicker(*this, FDialogs); }); });
  connect(FFolderRestoreButton, &QPushButton::clicked, this,
          [this] { RunHandler(*FDialogs, this, [&] { TRestoreFolderForm(this, FDialogs).exec(); }); });
  connect(FListView, &QTreeWidget::itemDoubleClicked, this,
          [this] { RunHandler(*FDialogs, this, [&] { ListDoubleClick(); }); });
  // Selection changes only re-evaluate the buttons; "Cikart" needs a selected row.
  connect(FListView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

void TRestoreMainForm::PlaceBottomControls() {
  // Laid out for a 1080-pixel window; the bar and the status line stretch, the buttons keep their
  // distance to the right edge.
  const int W = width();
  // Example: at W = 1080 the bar is 1020 wide, "Baslat" starts at x 724 and "Durdur" at x 924.
  FProgressBar->setGeometry(20, 12, W - 60, 20);
  FStatusLabel->setGeometry(20, 38, W - 380, 20);
  FAccountLabel->setGeometry(20, 64, W - 380, 20);
  FStartButton->setGeometry(W - 356, 52, 190, 36);
  FStopButton->setGeometry(W - 156, 52, 130, 36);
}

void TRestoreMainForm::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // Before BuildLayout has created the bottom panel there is nothing to place.
  if (FBottomPanel) PlaceBottomControls();
}

void TRestoreMainForm::LoadConnectionFromConfig() {
  const TMSSQLBackupConfig C = TAppConfig::Instance().GetMSSQLBackupConfig();
  std::string Server = Trim(C.Server);
  // The setting may hold "server,port". For example, "SRV01\SQL, 1450" gives server "SRV01\SQL"
  // and port "1450". Without a comma the port box stays empty, and ReadConnection then uses 1433.
  const size_t Comma = Server.find(',');
  if (Comma != std::string::npos) {
    FPortEdit->setText(Q(Trim(Server.substr(Comma + 1))));
    Server = Trim(Server.substr(0, Comma));
  }
  FServerEdit->setText(Q(Server));
  FUserEdit->setText(Q(C.UserName));
  FPasswordEdit->setText(Q(C.Password));
  // The hint replaces the default text only when both server and user are empty.
  if (FServerEdit->text().isEmpty() && FUserEdit->text().isEmpty())
    FConnStatusLabel->setText("Baglanti bilgilerini girin ve \"Baglanmayi Dene\" ile kontrol edin.");
  // A protected value that no longer opens here reads as empty: the operator must learn which.
  const std::vector<std::string> Lost = TAppConfig::Instance().GetUnreadableSettings();
  if (Lost.empty()) return;
  std::string Names;
  // The setting names are joined with ", ".
  for (const std::string& Name : Lost) Names += (Names.empty() ? "" : ", ") + Name;
  FConnStatusLabel->setText(Q("Su ayarlar bu bilgisayarda okunamadi, yeniden girilmeli: " + Names));
  SetTextColour(FConnStatusLabel, ErrorColour());
}

TSqlRestoreConnection TRestoreMainForm::ReadConnection() const {
  TSqlRestoreConnection C;
  C.Server = Trim(FServerEdit->text().toStdString());
  // An empty or non-numeric port becomes 1433.
  C.Port = StrToIntDef(Trim(FPortEdit->text().toStdString()), 1433);
  C.UserName = Trim(FUserEdit->text().toStdString());
  // The password is not trimmed, since leading or trailing spaces may belong to it.
  C.Password = FPasswordEdit->text().toStdString();
  return C;
}

std::string TRestoreMainForm::ValidateConnection() const {
  // Port and password may be left empty: the port defaults to 1433 and the password is passed as
  // typed.
  if (Trim(FServerEdit->text().toStdString()).empty()) return "Server adi bos olamaz.";
  if (Trim(FUserEdit->text().toStdString()).empty()) return "Kullanici adi bos olamaz.";
  return {};
}

std::string TRestoreMainForm::KindText(TBackupFileKind Kind) {
  switch (Kind) {
    case bfkSqlBak:
      return "SQL";
    case bfkRar:
      return "RAR";
    case bfkFirebird:
      return "Firebird";
    default:
      return "?";
  }
}

std::string TRestoreMainForm::StatusText(TRestoreItemStatus Status) {
  switch (Status) {
    case risPending:
      return "Bekliyor";
    case risRunning:
      return "Isleniyor";
    case risSuccess:
      return "Basarili";
    case risError:
      return "HATA";
    case risCancelled:
      return "Iptal";
  }
  // An out-of-range status value shows as an empty cell.
  return {};
}

void TRestoreMainForm::AddFile(const std::string& Path, const std::string& LookupName) {
  // A path already in the queue, compared with SameText, is ignored without a message.
  for (const TRestoreItem& Item : FItems)
    if (SameText(Item.FilePath, Path)) return;
  TRestoreItem Item;
  Item.FilePath = Path;
  Item.Kind = TRestoreEngine::DetectFileKind(Path);
  Item.Status = risPending;
  TRestoreMetadata Meta;
  // Looks up the restore information by the Drive name when one is given, otherwise by the local
  // path.
  if (FindRestoreMetadataForBackup(TAppConfig::Instance().GetConfigDir(), LookupName.empty() ? Path : LookupName,
                                   Meta)) {
    Item.DatabaseName = Meta.DatabaseName;
    // For a Firebird backup, the recorded database name also becomes the target path, which
    // double-clicking the row can change.
    if (SameText(Meta.BackupType, "firebird")) Item.TargetDatabasePath = Meta.DatabaseName;
  }
  FItems.push_back(std::move(Item));
}

void TRestoreMainForm::ApplyRowColour(QTreeWidgetItem* Row, TRestoreItemStatus Status) const {
  QColor Colour;
  switch (Status) {
    case risRunning:
      Colour = RunningColour;
      break;
    case risSuccess:
      Colour = SuccessColour();
      break;
    case risError:
      Colour = ErrorColour();
      break;
    case risCancelled:
      Colour = GreyTextColour();
      break;
    default:
      Colour = palette().color(QPalette::WindowText);
      break;
  }
  // Every column is coloured, so the whole row shows the state.
  for (int C = 0; C < Row->columnCount(); ++C) Row->setForeground(C, Colour);
}

void TRestoreMainForm::RefreshList() {
  // Updates stay off while the list is emptied and refilled, so the view is drawn once at the end.
  FListView->setUpdatesEnabled(false);
  FListView->clear();
  for (size_t I = 0; I < FItems.size(); ++I) {
    const TRestoreItem& Item = FItems[I];
    auto* Row = new QTreeWidgetItem({Q(FileNameOf(Item.FilePath)), Q(Item.DatabaseName), Q(KindText(Item.Kind)),
                                     Q(StatusText(Item.Status)), Q(Item.Message)});
    // RemoveButtonClick and ListDoubleClick map a row back to FItems through this index. Row order
    // matches FItems until the next change, which is always followed by this rebuild.
    Row->setData(0, Qt::UserRole, static_cast<int>(I));
    // The whole path and the whole message on hover: both are often wider than their column.
    Row->setToolTip(0, Q(Item.FilePath));
    Row->setToolTip(4, Q(Item.Message));
    ApplyRowColour(Row, Item.Status);
    FListView->addTopLevelItem(Row);
  }
  FListView->setUpdatesEnabled(true);
  UpdateButtons();
}

void TRestoreMainForm::UpdateButtons() {
  // Starting needs a queue and no run. Stop is available only during a run.
  FStartButton->setEnabled(!FRunning && !FItems.empty());
  FStopButton->setEnabled(FRunning);
  FAddButton->setEnabled(!FRunning);
  FCloudButton->setEnabled(!FRunning);
  FFolderRestoreButton->setEnabled(!FRunning);
  FTestButton->setEnabled(!FRunning);
  FRemoveButton->setEnabled(!FRunning && !FListView->selectedItems().isEmpty());
}

void TRestoreMainForm::SetStatus(const std::string& Text) { FStatusLabel->setText(Q(Text)); }

void TRestoreMainForm::TestButtonClick() {
  const std::string Problem = ValidateConnection();
  if (!Problem.empty()) {
    FDialogs->Warning(this, Problem);
    return;
  }
  const TBusyButton Busy(FTestButton);
  FConnStatusLabel->setText("Baglanti deneniyor...");
  FConnStatusLabel->repaint();
  std::string Message;
  bool Ok = false;
  {
    TRestoreEngine Engine(ReadConnection());
    RunOffGuiThread([&] { Ok = Engine.TestConnection(Message); });
  }
  if (Ok) {
    FConnStatusLabel->setText(Q(Message));
    SetTextColour(FConnStatusLabel, SuccessColour());
  } else {
    FConnStatusLabel->setText(Q("Baglanti basarisiz: " + Message));
    SetTextColour(FConnStatusLabel, ErrorColour());
  }
}

void TRestoreMainForm::AddButtonClick() {
  const std::vector<std::string> Files = FDialogs->OpenFiles(
      this, "Geri yuklenecek yedek dosyalarini secin",
      "Yedek dosyalari (*.bak;*.bkf;*.rar;*.fbk)|*.bak;*.bkf;*.rar;*.fbk|SQL yedekleri (*.bak;*.bkf)|*.bak;*.bkf|"
      "RAR arsivleri (*.rar)|*.rar|Firebird yedekleri (*.fbk)|*.fbk|Tum dosyalar (*.*)|*.*");
  if (Files.empty()) return;
  for (const std::string& F : Files) AddFile(F);
  RefreshList();
  SetStatus(Fmt("%d dosya listede.", FItems.size()));
}

void TRestoreMainForm::RemoveButtonClick() {
  const QList<QTreeWidgetItem*> Selected = FListView->selectedItems();
  if (Selected.isEmpty()) return;
  // All chosen rows are marked first and then kept items are copied, so the indices stay valid
  // while marking. Example: choosing rows 1 and 3 of five keeps items 0, 2 and 4.
  std::vector<bool> Drop(FItems.size(), false);
  for (QTreeWidgetItem* Row : Selected) {
    const int I = Row->data(0, Qt::UserRole).toInt();
    // An index outside FItems marks nothing.
    if (I >= 0 && static_cast<size_t>(I) < Drop.size()) Drop[static_cast<size_t>(I)] = true;
  }
  std::vector<TRestoreItem> Kept;
  for (size_t I = 0; I < FItems.size(); ++I)
    if (!Drop[I]) Kept.push_back(std::move(FItems[I]));
  FItems = std::move(Kept);
  RefreshList();
}

void TRestoreMainForm::StartButtonClick() {
  if (FRunning || FItems.empty()) return;
  // Only a queue holding something other than Firebird backups needs the server connection to be
  // valid; a Firebird-only queue starts without it.
  const bool NeedsSqlServer =
      std::any_of(FItems.begin(), FItems.end(), [](const TRestoreItem& I) { return I.Kind != bfkFirebird; });
  if (NeedsSqlServer) {
    const std::string Problem = ValidateConnection();
    if (!Problem.empty()) {
      FDialogs->Warning(this, Problem);
      return;
    }
  }
  if (!FDialogs->Confirm(this,
                         "Secili yedekler geri yuklenecek. Devam edilsin mi?\r\nNot: \"Mevcut veritabanlarinin uzerine "
                         "yaz\" secenegi isaretliyse ayni isimli veritabanlari TAMAMEN degistirilir."))
    return;
  // Successful items keep their state, so another start retries only waiting, failed and cancelled
  // ones.
  for (TRestoreItem& Item : FItems)
    if (Item.Status != risSuccess) {
      Item.Status = risPending;
      Item.Message.clear();
    }
  RefreshList();
  FStopRequested = false;
  FRunning = true;
  // The bar counts finished items, from 0 up to the queue size.
  FProgressBar->setMaximum(static_cast<int>(FItems.size()));
  FProgressBar->setValue(0);
  SetStatus("Geri yukleme basladi...");
  UpdateButtons();
  // Created last, after FRunning and the buttons are set. The connection and options are read at
  // this moment, so editing them during the run does not affect it.
  FWorker = std::make_unique<TRestoreWorker>(this, ReadConnection(), FOriginalPathsCheck->isChecked(),
                                             FOverwriteCheck->isChecked(), FRarPassEdit->text().toStdString(),
                                             FCheckDatabaseCheck->isChecked());
}

void TRestoreMainForm::StopButtonClick() {
  // The flag and Stop let the current item finish. The button is disabled so a stop is requested
  // only once.
  FStopRequested = true;
  if (FWorker) FWorker->Stop();
  FStopButton->setEnabled(false);
  SetStatus("Durduruluyor... Devam eden islem bittiginde kalanlar iptal edilecek.");
}

void TRestoreMainForm::UpdateItemStatus(int ItemIndex, TRestoreItemStatus Status, const std::string& Text) {
  // An index outside FItems is ignored.
  if (ItemIndex < 0 || static_cast<size_t>(ItemIndex) >= FItems.size()) return;
  TRestoreItem& Item = FItems[static_cast<size_t>(ItemIndex)];
  // A running item reports how far it is again and again; the status line follows changes only.
  const bool Changed = Item.Status != Status;
  Item.Status = Status;
  Item.Message = Text;
  // Row n shows item n because RefreshList adds the rows in FItems order. Without a row, only
  // FItems changes.
  if (QTreeWidgetItem* Row = FListView->topLevelItem(ItemIndex)) {
    Row->setText(3, Q(StatusText(Status)));
    Row->setText(4, Q(Text));
    Row->setToolTip(4, Q(Text));
    ApplyRowColour(Row, Status);
  }
  // Counts every finished state. Example: five items with two successes and one error put the bar
  // at 3.
  const auto Done = std::count_if(FItems.begin(), FItems.end(), [](const TRestoreItem& I) {
    return I.Status == risSuccess || I.Status == risError || I.Status == risCancelled;
  });
  FProgressBar->setValue(static_cast<int>(Done));
  // Repeated reports for the same state only refresh the row and the bar.
  if (!Changed) return;
  if (Status == risRunning)
    SetStatus("Geri yukleniyor: " + FileNameOf(Item.FilePath));
  else if (Status == risError)
    SetStatus("HATA: " + FileNameOf(Item.FilePath) + " - detay icin satira cift tiklayin.");
}

void TRestoreMainForm::RestoreFinished() {
  if (FWorker) {
    // Waits for the worker to end before destroying it.
    FWorker->WaitFor();
    FWorker.reset();
  }
  FRunning = false;
  const auto S =
      std::count_if(FItems.begin(), FItems.end(), [](const TRestoreItem& I) { return I.Status == risSuccess; });
  const auto E =
      std::count_if(FItems.begin(), FItems.end(), [](const TRestoreItem& I) { return I.Status == risError; });
  const auto C =
      std::count_if(FItems.begin(), FItems.end(), [](const TRestoreItem& I) { return I.Status == risCancelled; });
  // A stopped run is never reported as a success: the cancelled items are counted and named.
  if (C > 0)
    SetStatus(Fmt("Geri yukleme durduruldu: %d basarili, %d hatali, %d iptal edildi.", S, E, C));
  else
    SetStatus(Fmt("Geri yukleme tamamlandi: %d basarili, %d hatali.", S, E));
  UpdateButtons();
  // Only one dialog is shown, checked in this order: errors with cancellations, errors,
  // cancellations, then success. A run with none of these shows none.
  if (E > 0 && C > 0)
    FDialogs->Warning(this, Fmt("%d yedek geri yuklenemedi, %d yedek iptal edildi. Kirmizi satirlara cift tiklayarak "
                                "hata detaylarini gorebilirsiniz.",
                                E, C));
  else if (E > 0)
    FDialogs->Warning(
        this, Fmt("%d yedek geri yuklenemedi. Kirmizi satirlara cift tiklayarak hata detaylarini gorebilirsiniz.", E));
  else if (C > 0)
    FDialogs->Warning(this, Fmt("Geri yukleme durduruldu: %d yedek iptal edildi ve geri yuklenmedi. Bunlar bir "
                                "sonraki \"Geri Yuklemeyi Baslat\" ile yeniden denenir.",
                                C));
  else if (S > 0)
    FDialogs->Information(this, "Tum yedekler basariyla geri yuklendi.");
}

void TRestoreMainForm::ListDoubleClick() {
  const QList<QTreeWidgetItem*> Selected = FListView->selectedItems();
  if (Selected.isEmpty()) return;
  // The first selected row in list order.
  int Index = -1;
  // Scans the rows in order and stops at the first selected one, whatever order the selection was
  // made in.
  for (int R = 0; R < FListView->topLevelItemCount() && Index < 0; ++R)
    if (FListView->topLevelItem(R)->isSelected()) Index = FListView->topLevelItem(R)->data(0, Qt::UserRole).toInt();
  // An index outside FItems does nothing.
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) return;
  TRestoreItem& Item = FItems[static_cast<size_t>(Index)];
  // A Firebird row the next run restores (waiting, failed or cancelled) takes its target here; a
  // failed one shows its error above the prompt, and goes back to waiting once a target is given.
  const bool Retargetable = Item.Status == risPending || Item.Status == risError || Item.Status == risCancelled;
  // During a run, and for other kinds of backup, double-clicking only shows the row's error or
  // message.
  if (Item.Kind == bfkFirebird && !FRunning && Retargetable) {
    std::string Value = Item.TargetDatabasePath;
    const std::string Prompt = "Geri yuklenecek hedef veritabani dosya yolu (.fdb):";
    if (FDialogs->InputQuery(this, "Firebird Hedef Veritabani",
                             Item.Status == risError ? "Hata: " + Item.Message + "\n\n" + Prompt : Prompt, Value)) {
      // The trimmed target is also shown as the row's database.
      Item.TargetDatabasePath = Trim(Value);
      Item.DatabaseName = Item.TargetDatabasePath;
      // A failed row goes back to waiting only after a target is given. A waiting or cancelled row
      // keeps its status.
      if (Item.Status == risError) {
        Item.Status = risPending;
        Item.Message.clear();
      }
      RefreshList();
    }
  } else if (Item.Status == risError) {
    FDialogs->Error(this, "Hata detayi:\r\n\r\n" + Item.Message);
  } else if (!Item.Message.empty()) {
    FDialogs->Information(this, Item.Message);
  }
}

void TRestoreMainForm::closeEvent(QCloseEvent* Event) {
  if (FRunning) {
    FDialogs->Warning(this, "Geri yukleme devam ediyor. Once \"Durdur\" ile islemi durdurun.");
    // Ignoring the event keeps the window open; closing does not stop the run.
    Event->ignore();
    return;
  }
  QWidget::closeEvent(Event);
}

}  // namespace kelvo
