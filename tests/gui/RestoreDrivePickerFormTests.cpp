// The cloud backup download window offscreen, against cloudsim serving the account's Drive folder,
// its plan list, restore information and backup files.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "../catalogue/CloudCatalogueFixture.h"
#include "GuiTestSupport.h"
#include "catalogue/CloudJobs.h"
#include "core/DateTimes.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/uAppConfig.h"
#include "drive/uGoogleAuth.h"
#include "windows/StartupSequence.h"
#include "windows/frmRestoreDrivePicker.h"
#include "windows/frmRestoreMain.h"

using namespace kelvo;
namespace fs = std::filesystem;

namespace {

// Two plans, one SQL and one folder plan; the picker offers only the SQL plan, so a successful
// fetch leaves exactly one entry in FPlanCombo. That plan's DriveSubFolder "Muhasebe" is the
// folder SeedCloud fills.
const char* const PlanList =
    R"([{"ID":"p1","Name":"Gece","BackupType":"sql","DatabaseName":"MUHASEBE","DriveSubFolder":"Muhasebe"},)"
    R"({"ID":"p2","Name":"Belgeler","BackupType":"folder","SourceFolder":"C:\\Belgeler"}])";

// Pads to two digits for the expected time-stamped names: 5 gives "05", 12 gives "12".
std::string Two(int V) { return (V < 10 ? "0" : "") + std::to_string(V); }

// The cloud catalogue fixture with one download folder and scripted dialogs shared by every window
// a test opens, so the test can queue answers and read what was shown.
class DrivePickerTest : public test::CloudCatalogueFixture {
 protected:
  std::shared_ptr<test::ScriptedDialogs> Dialogs = std::make_shared<test::ScriptedDialogs>();
  std::string PlanFolder;
  std::string Out = Root / "indirilen";

  // The catalogue in restoremeta and a plan folder with Count backups, newest first by number.
  void SeedCloud(int Count, int Size = 1000) {
    // Looks the folder up first so that a second restoremeta folder is not added beside the one a
    // failed fetch left.
    std::string Meta = Sim.DriveFileId("Acme Ltd/restoremeta");  // a failed fetch has created it
    if (Meta.empty()) Meta = Sim.AddDriveFolder(AccountFolderId, "restoremeta");
    // The restore information ties the MUHASEBE backups to their database, which the queue window
    // later reports as DatabaseName.
    Sim.AddDriveFile(Meta, "plans.json", PlanList);
    Sim.AddDriveFile(Meta, "MUHASEBE_restoreinfo.json",
                     R"({"DatabaseName":"MUHASEBE","BackupFileName":"C:\\Y\\MUHASEBE_FULL_1.bak"})");
    // Named after the plan's DriveSubFolder, so listing the plan reads this folder.
    PlanFolder = Sim.AddDriveFolder(AccountFolderId, "Muhasebe");
    for (int I = 1; I <= Count; ++I)
      Sim.AddDriveFile(PlanFolder, "MUHASEBE_FULL_" + std::to_string(I) + ".bak", std::string(Size, 'a' + I),
                       At(100 - I));
  }
  // Fetches the catalogue by the sync button and requires the one SQL plan; on failure the message
  // carries the status line.
  void FetchCatalogue(TRestoreDrivePickerForm& F) {
    const test::WindowControls Ui{F};
    Ui.Button("FSyncButton")->click();
    ASSERT_EQ(Ui.Combo("FPlanCombo")->count(), 1) << Ui.Label("FStatusLabel")->text().toStdString();
  }
  static std::string Status(TRestoreDrivePickerForm& F) {
    return test::Child<QLabel>(F, "FStatusLabel")->text().toStdString();
  }
};

// Constructing the window fetches at once; with nothing in the cloud only the status line says so,
// and list and download-all stay disabled.
TEST_F(DrivePickerTest, OpensWithACatalogueFetchAndOffersOnlyDatabasePlans) {
  TRestoreDrivePickerForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  // Nothing cached and nothing in the cloud: fetched at once, reported in the status line only.
  EXPECT_EQ(Status(F),
            "Bulutta restoremeta klasorunde bilgi dosyasi bulunamadi. Bilgiler ilk yedek alindiginda otomatik olusur.");
  EXPECT_TRUE(Dialogs->Shown.empty());
  EXPECT_EQ(F.windowTitle(), "Buluttan Yedek Indir");
  EXPECT_FALSE(Ui.Button("FListButton")->isEnabled());
  EXPECT_FALSE(Ui.Button("FDownloadAllButton")->isEnabled());
  // The sync button's failure also shows a dialog.
  Ui.Button("FSyncButton")->click();
  // Only the button's fetch warns; the fetch at opening showed nothing, so exactly one warning is
  // expected.
  ASSERT_EQ(Dialogs->OfKind("warning").size(), 1u);

  SeedCloud(2);
  Ui.Button("FSyncButton")->click();
  ASSERT_EQ(Ui.Combo("FPlanCombo")->count(), 1);
  // The plan shows as its name, two spaces, then the type and database in brackets.
  EXPECT_EQ(Ui.Combo("FPlanCombo")->itemText(0).toStdString(), "Gece  [SQL - MUHASEBE]");
  EXPECT_EQ(Status(F), "Plan listesi ve 1 yedek bilgi dosyasi buluttan alindi.");
  EXPECT_EQ(Ui.Bar("FProgressBar")->value(), 0);  // the catalogue's own files are no download to show
  // Row 0 is MUHASEBE_FULL_1.bak because SeedCloud made it the newest.
  Ui.Button("FListButton")->click();
  ASSERT_EQ(Ui.List("FListView")->topLevelItemCount(), 2);
  EXPECT_EQ(Status(F), "2 yedek dosyasi bulundu.");
  auto* Row = Ui.List("FListView")->topLevelItem(0);
  EXPECT_EQ(Row->text(0), "MUHASEBE_FULL_1.bak");
  // 1000 is below 1024, so the size stays in bytes.
  EXPECT_EQ(Row->text(1), "1000 B");
  EXPECT_EQ(Row->text(3), "BAK");
  // Sixteen characters is the "dd.mm.yyyy hh:mm" form, as in "05.01.2024 14:30".
  EXPECT_EQ(Row->text(2).size(), 16);
  // Download of the selection is enabled only once a row is selected.
  EXPECT_FALSE(Ui.Button("FDownloadButton")->isEnabled());
  Row->setSelected(true);
  EXPECT_TRUE(Ui.Button("FDownloadButton")->isEnabled());
  // The window is shown before the grab; SaveScreenshot writes nothing unless KELVO_SCREENSHOTS
  // names a folder.
  F.show();
  test::SaveScreenshot(&F, "drive_picker");

  // Sizes switch unit at 1024 and use the Turkish decimal comma: 1024 is "1,0 KB", 1572864 is 1.5
  // × 1048576, so "1,5 MB", and 1073741824 is 2^30, so "1,0 GB".
  EXPECT_EQ(TRestoreDrivePickerForm::FormatFileSize(1023), "1023 B");
  EXPECT_EQ(TRestoreDrivePickerForm::FormatFileSize(1024), "1,0 KB");
  EXPECT_EQ(TRestoreDrivePickerForm::FormatFileSize(1572864), "1,5 MB");
  EXPECT_EQ(TRestoreDrivePickerForm::FormatFileSize(1073741824), "1,0 GB");
  // A zero time means no modification time and shows as "-".
  EXPECT_EQ(TRestoreDrivePickerForm::FormatModifiedTime(0), "-");
  // Two Drive files of one name within a second never overwrite each other's copy.
  const TDateTime Stamp = EncodeDateTime(2024, 1, 5, 14, 30, 12);
  // The stamp goes before the extension as _YYYYMMDD_HHMMSS, a counter follows it as _2, and a
  // name without extension gets the stamp at its end.
  EXPECT_EQ(TimeStampedName("a.bak", Stamp), "a_20240105_143012.bak");
  EXPECT_EQ(TimeStampedName("a.bak", Stamp, 2), "a_20240105_143012_2.bak");
  EXPECT_EQ(TimeStampedName("yedek", Stamp), "yedek_20240105_143012");
  EXPECT_EQ(TRestoreDrivePickerForm::FormatModifiedTime(EncodeDateTime(2024, 1, 5, 14, 30, 12)), "05.01.2024 14:30");
}

TEST_F(DrivePickerTest, DownloadAllFromTheQueueWindowQueuesFilesWithTheirDatabaseNames) {
  SeedCloud(3);
  TRestoreMainForm Main(nullptr, Dialogs);
  // Queued before the click; the download-all run consumes it when it asks for a target folder.
  Dialogs->FolderAnswers.push_back({true, Out});
  // Must exist before the click, since the click blocks in the picker's exec() and this object's
  // timer drives the picker from inside that loop.
  test::WhenModal<TRestoreDrivePickerForm> Drive([](TRestoreDrivePickerForm& F) {
    const test::WindowControls Ui{F};
    Ui.Button("FListButton")->click();
    Ui.Button("FDownloadAllButton")->click();  // closes the window with OK
  });
  test::WindowControls{Main}.Button("FCloudButton")->click();
  ASSERT_TRUE(Drive.Driven);
  // Out held no files of these names, so each keeps its Drive name.
  ASSERT_EQ(Main.Items().size(), 3u);
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(Main.Items()[I].FilePath, Out + "/MUHASEBE_FULL_" + std::to_string(I + 1) + ".bak");
    EXPECT_TRUE(fs::exists(Main.Items()[I].FilePath));
  }
  EXPECT_EQ(Main.Items()[0].DatabaseName, "MUHASEBE");
  EXPECT_EQ(test::WindowControls{Main}.Label("FStatusLabel")->text().toStdString(),
            "3 dosya buluttan indirildi ve listeye eklendi.");
  // The queue window names the account it works for.
  EXPECT_EQ(test::WindowControls{Main}.Label("FAccountLabel")->text().toStdString(), "Oturum: Acme Ltd (acme)");
  EXPECT_EQ(Dialogs->OfKind("folder").at(0).Text, "Yedeklerin indirilecegi klasoru secin");
}

TEST_F(DrivePickerTest, ASameNameDownloadKeepsItsRestoreInformationAndTheTimeItStarted) {
  // One file of 1,000,000 bytes, so the throttled download lasts long enough for the clock to be
  // moved mid-transfer.
  SeedCloud(1, 1000000);
  // A file of the same name already in Out forces the download to a time-stamped name beside it.
  test::WriteBytes(Out + "/MUHASEBE_FULL_1.bak", "onceki");
  TRestoreMainForm Main(nullptr, Dialogs);
  Dialogs->FolderAnswers.push_back({true, Out});
  TDateTime Started = 0;
  bool Advanced = false;
  // Lives in the test's scope so it outlives the action that connects it.
  QTimer Poll;
  test::WhenModal<TRestoreDrivePickerForm> Drive([&](TRestoreDrivePickerForm& F) {
    const test::WindowControls Ui{F};
    Ui.Button("FListButton")->click();
    ThrottleDownloads(400000);  // about 2.5 s
    Started = Now();
    // A minute passes on the clock while the bytes arrive.
    QObject::connect(&Poll, &QTimer::timeout, [&, Bar = Ui.Bar("FProgressBar")] {
      if (!Advanced && Bar->value() > 0) {
        Advance(std::chrono::seconds(60));
        Advanced = true;
      }
    });
    // An interval of 0 runs the check on every pass of the loop that the download keeps turning.
    Poll.start(0);
    Ui.Button("FDownloadAllButton")->click();
    Poll.stop();
  });
  test::WindowControls{Main}.Button("FCloudButton")->click();
  ASSERT_TRUE(Drive.Driven);
  ASSERT_TRUE(Advanced);
  ASSERT_EQ(Main.Items().size(), 1u);
  // The old content shows the existing file was not overwritten.
  EXPECT_EQ(test::ReadBytes(Out + "/MUHASEBE_FULL_1.bak"), "onceki");
  // Stored beside the old file under the time the download started, not the time it ended.
  EXPECT_EQ(FileNameOf(Main.Items()[0].FilePath), TimeStampedName("MUHASEBE_FULL_1.bak", Started));
  // Found in the restore information by its Drive name.
  EXPECT_EQ(Main.Items()[0].DatabaseName, "MUHASEBE");
}

TEST_F(DrivePickerTest, AnUnreachableTokenEndpointIsSaidAsSuchAndTheWarningComesWhileBusy) {
  // Saving a set with no access token and a zero expiry makes the picker's first Google call a
  // refresh, which goes to the stopped simulator.
  TGoogleAuth Auth("client", "secret", 8080, false);
  Auth.SetTokenData({"", "1//refresh", 0});  // the first use refreshes
  Auth.SaveTokens(TAppConfig::Instance().GetGoogleTokenCachePath());
  Sim.Stop();
  TRestoreDrivePickerForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  // rfind(..., 0) == 0 is a prefix test; the opening fetch reports the failure in the status line.
  EXPECT_EQ(Status(F).rfind("Google'a baglanilamadi: ", 0), 0u) << Status(F);
  bool BusyAtWarning = false;
  bool SyncUsableAtWarning = true;
  // Warning goes through Record, so OnShown sees the window's state while the box is up; Error and
  // ShowException do not call OnShown.
  Dialogs->OnShown = [&](const test::TShownDialog& D) {
    if (D.Kind != "warning") return;
    BusyAtWarning = F.FBusy;
    SyncUsableAtWarning = Ui.Button("FSyncButton")->isEnabled();
  };
  F.show();
  Ui.Button("FSyncButton")->click();
  ASSERT_EQ(Dialogs->OfKind("warning").size(), 1u);
  EXPECT_EQ(Dialogs->OfKind("warning")[0].Text.rfind("Google'a baglanilamadi: ", 0), 0u)
      << Dialogs->OfKind("warning")[0].Text;
  // Busy with the sync button disabled while the warning is shown, both released after it.
  EXPECT_TRUE(BusyAtWarning);
  EXPECT_FALSE(SyncUsableAtWarning);
  EXPECT_FALSE(F.FBusy);
  EXPECT_TRUE(Ui.Button("FSyncButton")->isEnabled());
}

TEST_F(DrivePickerTest, AnotherAccountNeverSeesTheCachedCatalogue) {
  SeedCloud(1);
  // A second customer's folder at the Drive root with its own restoremeta, plans and restore
  // information.
  const std::string OtherMeta = Sim.AddDriveFolder(Sim.AddDriveFolder(Sim.DriveRootId(), "Diger AS"), "restoremeta");
  Sim.AddDriveFile(OtherMeta, "plans.json", R"([{"ID":"s1","Name":"Stok","BackupType":"sql","DatabaseName":"STOK"}])");
  Sim.AddDriveFile(OtherMeta, "STOK_restoreinfo.json", R"({"DatabaseName":"STOK","BackupFileName":"STOK_FULL_1.bak"})");
  // The second account's record, so it can be signed in.
  Sim.SetNode("Lisanslar/diger",
              nlohmann::ordered_json::parse(R"({"LoginName":"diger","Sifre":"pw2","Musteri":"Diger AS"})"));
  auto Offered = [](TRestoreDrivePickerForm& F) {
    std::vector<std::string> Plans;
    for (int I = 0; I < test::Child<QComboBox>(F, "FPlanCombo")->count(); ++I)
      Plans.push_back(test::Child<QComboBox>(F, "FPlanCombo")->itemText(I).toStdString());
    return Plans;
  };
  // A fresh queue window adding a file by name reports the database the cached restore information
  // gives it.
  auto DatabaseOf = [&](const std::string& Name) {
    TRestoreMainForm Main(nullptr, Dialogs);
    Main.AddFile(Out + "/" + Name);
    return Main.Items().at(0).DatabaseName;
  };
  {
    TRestoreDrivePickerForm F(nullptr, Dialogs);
    EXPECT_EQ(Offered(F), std::vector<std::string>{"Gece  [SQL - MUHASEBE]"});
  }
  EXPECT_EQ(DatabaseOf("MUHASEBE_FULL_1.bak"), "MUHASEBE");

  // Signed in as another customer: the window fetches that account's catalogue at once.
  SaveSavedSignIn({"diger", "pw2", "Diger AS"});
  const int64_t Before = Sim.TotalRequests();
  {
    TRestoreDrivePickerForm F(nullptr, Dialogs);
    EXPECT_EQ(Offered(F), std::vector<std::string>{"Stok  [SQL - STOK]"});
    EXPECT_EQ(Status(F), "Plan listesi ve 1 yedek bilgi dosyasi buluttan alindi.");
  }
  EXPECT_GT(Sim.TotalRequests(), Before);
  // Fetching for the second account dropped the first account's restore information.
  EXPECT_EQ(DatabaseOf("MUHASEBE_FULL_1.bak"), "") << "the first account's restore information is gone";
  EXPECT_EQ(DatabaseOf("STOK_FULL_1.bak"), "STOK");

  // A start signed in as the first account again leaves nothing of the second for the queue.
  SaveSavedSignIn({"acme", "pw", "Acme Ltd"});
  // The startup sign-in step as the program runs it, signed in as acme again.
  ASSERT_TRUE(PrepareSignIn([](const std::string&, const std::string&) { return false; }));
  EXPECT_EQ(DatabaseOf("STOK_FULL_1.bak"), "");
}

TEST_F(DrivePickerTest, CancelDuringTheSecondOfFiveStopsItAtOnceAndHandsOverTheFirst) {
  WriteSettings("[Drive]\r\nTransfers=1\r\n");  // one file after another
  // Five files of 60000 bytes; the 150000 B/s throttle below makes each take about 0.4 s, leaving
  // time to cancel during the second.
  SeedCloud(5, 60000);
  test::WriteBytes(Out + "/MUHASEBE_FULL_1.bak", "old");
  TRestoreDrivePickerForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  FetchCatalogue(F);
  Ui.Button("FListButton")->click();
  ASSERT_EQ(F.FFiles.size(), 5u);
  cloudsim::TFault Slow;
  Slow.Kind = cloudsim::TFaultKind::Throttle;
  Slow.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/";
  Slow.BytesPerSecond = 150000;
  Sim.AddFault(Slow);
  Dialogs->FolderAnswers.push_back({true, Out});
  F.show();
  QTimer Poll;
  int MaxProgress = 0;
  // Records the highest progress and clicks cancel once the status shows "(2/5)"; FCancelRequested
  // keeps it to one click.
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    MaxProgress = std::max(MaxProgress, Ui.Bar("FProgressBar")->value());
    if (Ui.Label("FStatusLabel")->text().contains("(2/5)") && !F.FCancelRequested) Ui.Button("FCancelButton")->click();
  });
  Poll.start(10);
  // Escape while the run works does nothing.
  QTimer::singleShot(50, &F, [&F] { QTest::keyClick(&F, Qt::Key_Escape); });
  // Returns only when the run has ended, cancelled or not.
  Ui.Button("FDownloadAllButton")->click();
  Poll.stop();
  EXPECT_EQ(Status(F), "Iptal edildi. 1 dosya indirildi.");
  QApplication::processEvents();
  EXPECT_TRUE(F.isVisible()) << "neither Escape nor the cancel closed it";
  EXPECT_GT(MaxProgress, 0);
  ASSERT_EQ(F.FDownloadedFiles.size(), 1u);
  // Neither the interrupted second file nor any .part file remains in Out.
  EXPECT_FALSE(fs::exists(Out + "/MUHASEBE_FULL_2.bak")) << "the interrupted file never takes a name";
  for (const auto& E : fs::directory_iterator(Out)) EXPECT_NE(E.path().extension(), ".part") << E.path();
  // The existing file is untouched; the download went beside it with a time stamp.
  EXPECT_EQ(test::ReadBytes(Out + "/MUHASEBE_FULL_1.bak"), "old");
  // Rebuilt from the clock after the run, e.g. "/MUHASEBE_FULL_1_20240105_143012.bak", because the
  // first file went beside the existing one.
  const TDateTimeParts T = DecodeDateTime(Now());
  EXPECT_EQ(F.FDownloadedFiles[0], Out + Fmt("/MUHASEBE_FULL_1_%d%s%s_%s%s%s.bak", T.Year, Two(T.Month), Two(T.Day),
                                             Two(T.Hour), Two(T.Minute), Two(T.Second)));
  EXPECT_EQ(fs::file_size(F.FDownloadedFiles[0]), 60000u);
  EXPECT_FALSE(fs::exists(Out + "/MUHASEBE_FULL_3.bak"));
  EXPECT_TRUE(Ui.Button("FCloseButton")->isEnabled());
  Ui.Button("FCloseButton")->click();
  // After a cancel with one file handed over, closing still gives mrOk.
  EXPECT_EQ(F.result(), mrOk);
}

TEST_F(DrivePickerTest, FailedAndUnsafeNamesAreCountedAndNothingLandsOutside) {
  SeedCloud(2);
  Sim.AddDriveFile(PlanFolder, "MUHASEBE_..\\..\\kacak.bak", "x", At(1));
  // A GET on this file's id answers 404, giving the second failure.
  const std::string LostId = Sim.AddDriveFile(PlanFolder, "MUHASEBE_kayip.bak", "x", At(0));
  cloudsim::TFault Missing;
  Missing.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/" + LostId;
  Missing.Status = 404;
  Missing.Method = "GET";
  Sim.AddFault(Missing);
  TRestoreDrivePickerForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  FetchCatalogue(F);
  Ui.Button("FListButton")->click();
  // Two seeded files plus the unsafe name and the missing one.
  ASSERT_EQ(F.FFiles.size(), 4u);
  Dialogs->FolderAnswers.push_back({true, Out});
  F.show();
  Ui.Button("FDownloadAllButton")->click();
  EXPECT_EQ(Status(F), "2 dosya indirildi, 2 hata. Klasor: " + Out);
  EXPECT_TRUE(F.isVisible());
  EXPECT_EQ(F.FDownloadedFiles.size(), 2u);
  // Each failed file with its reason, one click away.
  ASSERT_TRUE(Ui.Button("FDetailsButton")->isEnabled());
  Ui.Button("FDetailsButton")->click();
  ASSERT_EQ(Dialogs->OfKind("details").size(), 1u);
  const std::string Details = Dialogs->OfKind("details")[0].Extra;
  EXPECT_NE(Details.find("HATA: MUHASEBE_..\\..\\kacak.bak - Gecersiz dosya adi: "), std::string::npos) << Details;
  EXPECT_NE(Details.find("HATA: MUHASEBE_kayip.bak - "), std::string::npos) << Details;
  // One newline means two lines, one per failed file.
  EXPECT_EQ(std::count(Details.begin(), Details.end(), '\n'), 1) << "two lines: " << Details;
  EXPECT_FALSE(fs::exists(Root / "kacak.bak"));
  // Only the two good files are in Out.
  EXPECT_EQ(std::distance(fs::directory_iterator(Out), fs::directory_iterator()), 2);
  // Escape closes like "Kapat", handing over what arrived; the title bar hands nothing over.
  QTest::keyClick(&F, Qt::Key_Escape);
  EXPECT_FALSE(F.isVisible());
  EXPECT_EQ(F.result(), mrOk);
  // Reopened and closed by the title bar, the result is mrCancel.
  F.show();
  F.close();
  EXPECT_EQ(F.result(), mrCancel);
}

TEST_F(DrivePickerTest, ThousandsOfEntriesDuplicateNamesAndFoldersNamedLikeBackups) {
  // Two thousand small files test the listing at scale.
  SeedCloud(2000, 10);
  // A folder named like a backup holding a backup: it must not be listed, nor its content, so the
  // count is 2000 plus the duplicate below, 2001.
  const std::string Folder = Sim.AddDriveFolder(PlanFolder, "MUHASEBE_FULL_klasor.bak");
  Sim.AddDriveFile(Folder, "MUHASEBE_FULL_ic.bak", "ic", At(300));
  // A second MUHASEBE_FULL_1.bak, at 200 newer than all seeded files, takes row 0; the seeded one
  // at 99 follows.
  Sim.AddDriveFile(PlanFolder, "MUHASEBE_FULL_1.bak", "ikinci", At(200));
  TRestoreDrivePickerForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  FetchCatalogue(F);
  Ui.Button("FListButton")->click();
  ASSERT_EQ(Ui.List("FListView")->topLevelItemCount(), 2001);
  EXPECT_EQ(Status(F), "2001 yedek dosyasi bulundu.");
  for (int R = 0; R < Ui.List("FListView")->topLevelItemCount(); ++R)
    ASSERT_FALSE(Ui.List("FListView")->topLevelItem(R)->text(0).contains("klasor"));
  // The two files of one name are the two newest; both are kept, neither overwrites the other.
  ASSERT_EQ(Ui.List("FListView")->topLevelItem(0)->text(0), "MUHASEBE_FULL_1.bak");
  ASSERT_EQ(Ui.List("FListView")->topLevelItem(1)->text(0), "MUHASEBE_FULL_1.bak");
  Ui.List("FListView")->topLevelItem(0)->setSelected(true);
  Ui.List("FListView")->topLevelItem(1)->setSelected(true);
  Dialogs->FolderAnswers.push_back({true, Out});
  Ui.Button("FDownloadButton")->click();
  EXPECT_EQ(F.result(), mrOk);
  ASSERT_EQ(F.FDownloadedFiles.size(), 2u);
  // In list order: the newer duplicate "ikinci", then the seeded file 1 of ten 'b' characters,
  // each under its own name.
  EXPECT_EQ(test::ReadBytes(F.FDownloadedFiles[0]), "ikinci");
  EXPECT_EQ(test::ReadBytes(F.FDownloadedFiles[1]), std::string(10, 'b'));
}

TEST_F(DrivePickerTest, ADriveFailingHalfwayLeavesNoPartialFileAndTheWindowUsable) {
  SeedCloud(5, 300000);
  // Sets one fault on GET of a single file, found by its Drive path, so each file fails its own
  // way.
  auto FaultOn = [&](const std::string& Name, cloudsim::TFaultKind Kind, int Status = 500) {
    cloudsim::TFault Fault;
    Fault.Kind = Kind;
    Fault.Status = Status;
    Fault.Method = "GET";
    Fault.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/" + Sim.DriveFileId("Acme Ltd/Muhasebe/" + Name);
    Sim.AddFault(Fault);
  };
  // The second file comes shorter than announced (it changed while being sent), the third breaks
  // off, then the Drive answers only errors.
  FaultOn("MUHASEBE_FULL_2.bak", cloudsim::TFaultKind::ShortBody);
  FaultOn("MUHASEBE_FULL_3.bak", cloudsim::TFaultKind::CutMidBody);
  FaultOn("MUHASEBE_FULL_4.bak", cloudsim::TFaultKind::CannedReply, 500);
  FaultOn("MUHASEBE_FULL_5.bak", cloudsim::TFaultKind::CannedReply, 503);
  TRestoreDrivePickerForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  FetchCatalogue(F);
  Ui.Button("FListButton")->click();
  ASSERT_EQ(F.FFiles.size(), 5u);
  Dialogs->FolderAnswers.push_back({true, Out});
  F.show();
  Ui.Button("FDownloadAllButton")->click();
  // Only file 1 arrives; the four faults each count as an error.
  EXPECT_EQ(Status(F), "1 dosya indirildi, 4 hata. Klasor: " + Out);
  EXPECT_TRUE(F.isVisible());
  test::SaveScreenshot(&F, "drive_picker_partly_failed");
  {
    test::WindowControls{F}.Button("FDetailsButton")->click();
    ASSERT_EQ(Dialogs->OfKind("details").size(), 1u);
    std::vector<std::string> Lines;
    for (const QString& L : QString::fromStdString(Dialogs->OfKind("details")[0].Extra).split('\n'))
      Lines.push_back(L.toStdString());
    EXPECT_EQ(Lines.size(), 4u);
    // Built directly from the detail lines only to save a screenshot of it.
    TDetailsDialog Box(&F, "Son calismanin ayrintilari", Lines);
    Box.show();
    test::SaveScreenshot(&Box, "drive_picker_run_details");
  }
  std::vector<std::string> Left;
  for (const auto& E : fs::directory_iterator(Out)) Left.push_back(E.path().filename().string());
  // Only the whole file remains; none of the broken transfers left anything behind.
  EXPECT_EQ(Left, std::vector<std::string>{"MUHASEBE_FULL_1.bak"});
  EXPECT_EQ(fs::file_size(Out + "/MUHASEBE_FULL_1.bak"), 300000u);
  // Usable afterwards: once the Drive is well again the same window fetches everything.
  EXPECT_TRUE(Ui.Button("FDownloadAllButton")->isEnabled());
  EXPECT_TRUE(Ui.Button("FCloseButton")->isEnabled());
  // With faults cleared, the run downloads all five again; file 1 already exists, so its copy goes
  // beside it stamped, giving six files in Out, and FDownloadedFiles keeps the first run's file as
  // well: 1 + 5 = 6.
  Sim.ClearFaults();
  Dialogs->FolderAnswers.push_back({true, Out});
  Ui.Button("FDownloadAllButton")->click();
  EXPECT_EQ(F.result(), mrOk);
  EXPECT_EQ(F.FDownloadedFiles.size(), 6u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Out), fs::directory_iterator()), 6);
}

}  // namespace
