// The folder restore window offscreen, against cloudsim serving a folder plan's tree.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "../catalogue/CloudCatalogueFixture.h"
#include "GuiTestSupport.h"
#include "catalogue/uBackupPlans.h"
#include "core/FileIO.h"
#include "support/SystemSkips.h"
#include "windows/frmRestoreDrivePicker.h"
#include "windows/frmRestoreFolder.h"
#include "windows/frmRestoreMain.h"

using namespace kelvo;
namespace fs = std::filesystem;

namespace {

// Each test gets a cloudsim-backed catalogue from the base fixture. Root, Sim, ConfigDir, At,
// StartLog, ThrottleDownloads and WriteSettings are used here without being declared.
class FolderRestoreTest : public test::CloudCatalogueFixture {
 protected:
  // Scripted dialogs passed to every form: confirmations, warnings and details boxes are recorded
  // in Shown/OfKind instead of blocking the test.
  std::shared_ptr<test::ScriptedDialogs> Dialogs = std::make_shared<test::ScriptedDialogs>();
  // Restore target and also the folder plan's source folder. It lies under Root, so each test
  // writes into its own tree.
  std::string Target = Root / "hedef";
  // Drive id of the plan's folder, filled by SeedPlan. Tests add faulty or extra files under it.
  std::string PlanFolder;

  // A cached folder plan whose source folder is Target, and its Drive tree.
  void SeedPlan(int Extra = 0, int Size = 10) {
    // Two cached plans, one sql and one folder; the combo must list only the folder plan. Target
    // goes through json dump, so backslashes and quotes in a path stay valid JSON.
    SaveCloudPlanList(ConfigDir(), R"([{"ID":"s1","Name":"Gece","BackupType":"sql","DatabaseName":"X"},)"
                                   R"({"ID":"f1","Name":"Belgeler","BackupType":"folder","DriveSubFolder":"Belge",)"
                                   R"("SourceFolder":)" +
                                       nlohmann::json(Target).dump() + "}]");
    // The tree holds a nested file, a top-level file and an x_restoreinfo.json. The listings count
    // only the first two, so the info file is not offered for restore.
    PlanFolder = Sim.AddDriveFolder(AccountFolderId, "Belge");
    const std::string Y2024 = Sim.AddDriveFolder(Sim.AddDriveFolder(PlanFolder, "Belgeler"), "2024");
    // The At values act as file times. A later test calls a larger value newest and expects it to
    // be restored first.
    Sim.AddDriveFile(Y2024, "a.xlsx", "yeni-a", At(3));
    Sim.AddDriveFile(PlanFolder, "not.txt", "yeni-not", At(2));
    Sim.AddDriveFile(PlanFolder, "x_restoreinfo.json", "{}", At(9));
    // Filler files of Size bytes each. SeedPlan(3, 600000) gives 2 + 3 = 5 listed files.
    for (int I = 0; I < Extra; ++I)
      Sim.AddDriveFile(PlanFolder, "dosya" + std::to_string(I) + ".bin", std::string(Size, 'd'), At(1));
  }
  // Text of the status line, which most assertions read.
  static std::string Status(TRestoreFolderForm& F) {
    return test::Child<QLabel>(F, "FStatusLabel")->text().toStdString();
  }
};

TEST_F(FolderRestoreTest, RestoresTheTreeBelowTheTargetWithOverwriteOnAndOff) {
  SeedPlan();
  // A file named ".." is listed with the others, but the restore refuses it as an invalid name and
  // counts it as an error.
  Sim.AddDriveFile(PlanFolder, "..", "kotu", At(0));
  const std::string LogPath = StartLog();
  TRestoreFolderForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  // Only the folder plan is listed. Its item is the name, two spaces, then the source folder in
  // brackets, and choosing it fills the target.
  ASSERT_EQ(Ui.Combo("FPlanCombo")->count(), 1);
  EXPECT_EQ(Ui.Combo("FPlanCombo")->itemText(0).toStdString(), "Belgeler  [" + Target + "]");
  EXPECT_EQ(Ui.Edit("FTargetEdit")->text().toStdString(), Target);
  EXPECT_TRUE(Ui.Check("FOverwriteCheck")->isChecked());
  // Restore stays disabled until a listing has been made.
  EXPECT_FALSE(Ui.Button("FRestoreButton")->isEnabled());
  Ui.Button("FListButton")->click();
  // Three files: a.xlsx, not.txt and "..".
  EXPECT_EQ(Status(F), "3 dosya bulundu.");
  ASSERT_EQ(Ui.List("FListView")->topLevelItemCount(), 3);
  // Shown with this system's separator (Drive's stored form uses "\\").
  EXPECT_EQ(Ui.List("FListView")->topLevelItem(0)->text(0).toStdString(), test::NativePath("Belgeler/2024/a.xlsx"));
  EXPECT_FALSE(Ui.Button("FDetailsButton")->isEnabled()) << "no run, no details";
  F.show();
  test::SaveScreenshot(&F, "folder_restore");

  // An older not.txt is already present. With overwrite on, the restore replaces it.
  test::WriteBytes(Target + "/not.txt", "eski");
  Ui.Button("FRestoreButton")->click();
  // The confirmation names the file count and the target, with a CRLF line break.
  EXPECT_EQ(Dialogs->OfKind("confirm").at(0).Text,
            "3 dosya \"" + Target + "\" klasorune geri yuklenecek.\r\nDevam edilsin mi?");
  // 2 restored + 0 skipped + 1 error = the 3 listed files, the error being "..".
  EXPECT_EQ(Status(F), "Tamamlandi: 2 dosya geri yuklendi, 0 atlandi, 1 hata.");
  EXPECT_EQ(test::ReadBytes(Target + "/Belgeler/2024/a.xlsx"), "yeni-a");
  EXPECT_EQ(test::ReadBytes(Target + "/not.txt"), "yeni-not");
  EXPECT_EQ(Dialogs->OfKind("warning").at(0).Text,
            "1 dosya geri yuklenemedi. Her dosyanin nedeni \"Ayrintilar...\" dugmesinde.");
  EXPECT_FALSE(fs::exists(Root / "kotu"));
  // Why it failed is on screen, and in the log at ERROR.
  ASSERT_TRUE(Ui.Button("FDetailsButton")->isEnabled());
  Ui.Button("FDetailsButton")->click();
  ASSERT_EQ(Dialogs->OfKind("details").size(), 1u);
  // A details line is a kind tag, the name, " - ", then the reason.
  EXPECT_EQ(Dialogs->OfKind("details")[0].Extra, "HATA: .. - Gecersiz dosya adi: ..");
  EXPECT_NE(test::ReadBytes(LogPath).find("[ERROR] Klasor geri yukleme hatasi: .."), std::string::npos)
      << test::ReadBytes(LogPath);

  // Overwrite off: existing files are skipped and kept.
  test::WriteBytes(Target + "/not.txt", "eski");
  // Both real files now exist from the first run, so with overwrite off both are skipped and ".."
  // still fails: 0/2/1.
  Ui.Check("FOverwriteCheck")->setChecked(false);
  Ui.Button("FRestoreButton")->click();
  EXPECT_EQ(Status(F), "Tamamlandi: 0 dosya geri yuklendi, 2 atlandi, 1 hata.");
  EXPECT_EQ(test::ReadBytes(Target + "/not.txt"), "eski");
  Ui.Button("FDetailsButton")->click();
  const std::string Details = Dialogs->OfKind("details").back().Extra;
  // Details follow listing order, one line per file joined by "\n", and the nested path uses this
  // system's separator.
  EXPECT_EQ(Details, "ATLANDI: " + test::NativePath("Belgeler/2024/a.xlsx") +
                         " - Dosya zaten var; uzerine yazilmadi.\n"
                         "ATLANDI: not.txt - Dosya zaten var; uzerine yazilmadi.\n"
                         "HATA: .. - Gecersiz dosya adi: ..");
  EXPECT_NE(test::ReadBytes(LogPath).find("Dosya atlandi: not.txt | Dosya zaten var; uzerine yazilmadi."),
            std::string::npos);
  {
    // The real details box: the lines whole, and all of them to the clipboard.
    std::vector<std::string> Lines;
    // Splits the text into the lines the real details box takes. Its Text() and its copy button
    // must both give back the same joined string.
    for (const QString& L : QString::fromStdString(Details).split('\n')) Lines.push_back(L.toStdString());
    TDetailsDialog Box(&F, "Son calismanin ayrintilari", Lines);
    Box.show();
    EXPECT_EQ(Box.Text(), Details);
    test::Child<QPushButton>(Box, "FCopyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Details);
    test::SaveScreenshot(&Box, "run_details");
  }

  // A blank target stops before anything is asked.
  const size_t Shown = Dialogs->Shown.size();
  Ui.Edit("FTargetEdit")->setText("  ");
  Ui.Button("FRestoreButton")->click();
  ASSERT_EQ(Dialogs->Shown.size(), Shown + 1);
  EXPECT_EQ(Dialogs->Shown.back().Kind, "warning");
  EXPECT_EQ(Dialogs->Shown.back().Text, "Hedef klasor secilmedi.");
  // A plan's folder as the other kind of computer named it (Windows on Linux, Linux on Windows) is
  // no folder here: typed in, it is refused before anything is created, and a plan offering it
  // leaves the box empty.
  const std::string Foreign = test::RunningOnWindows() ? "/Belgeler" : "C:\\Belgeler";
  Ui.Edit("FTargetEdit")->setText(QString::fromStdString(Foreign));
  Ui.Button("FRestoreButton")->click();
  EXPECT_EQ(Dialogs->Shown.back().Text, "Hedef klasor tam bir yol olmali: " + Foreign);
  SaveCloudPlanList(ConfigDir(), R"([{"ID":"f2","Name":"Eski","BackupType":"folder","SourceFolder":)" +
                                     nlohmann::json(Foreign).dump() + "}]");
  // Re-reads the cached plan list: the plan whose source folder is foreign fills no target.
  F.FillPlanCombo();
  EXPECT_EQ(Ui.Edit("FTargetEdit")->text().toStdString(), "");
  EXPECT_FALSE(fs::exists(Foreign));

  // The cloud gone mid-session: the listing fails with curl's own words in the status line.
  Sim.Stop();
  Ui.Button("FListButton")->click();
  EXPECT_NE(Status(F).find(": Sunucuya baglanilamadi (127.0.0.1:"), std::string::npos) << Status(F);
  // The label only decides on cutting the text and setting its tooltip when painted, so grab
  // forces a paint before the tooltip is read.
  F.grab();  // paints the one-line status: cut, with the whole text on hover
  EXPECT_EQ(Ui.Label("FStatusLabel")->toolTip().toStdString(), Status(F));
  test::SaveScreenshot(&F, "folder_restore_cloud_unreachable");
}

// Five listed files; each 600000-byte filler takes about 4 s at the 150000 throttle.
TEST_F(FolderRestoreTest, ClosingDuringARunCancelsTheTransferAndClosesTheWindow) {
  SeedPlan(3, 600000);
  TRestoreFolderForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  Ui.Button("FListButton")->click();
  ASSERT_EQ(F.FFiles.size(), 5u);
  ThrottleDownloads(150000);
  F.show();
  std::chrono::steady_clock::time_point ClosedAt;
  QTimer Poll;
  // The restore runs inside the click while events keep being processed, so this zero-interval
  // timer fires during the run. It closes the window once, when the status first shows the third
  // of five files.
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (ClosedAt == std::chrono::steady_clock::time_point{} && Ui.Label("FStatusLabel")->text().contains("(3/5)")) {
      ClosedAt = std::chrono::steady_clock::now();
      F.close();
    }
  });
  Poll.start(0);
  Ui.Button("FRestoreButton")->click();
  Poll.stop();
  ASSERT_NE(ClosedAt, std::chrono::steady_clock::time_point{});
  // Two files had finished before the close. The run ends as stopped, with no completion dialog.
  EXPECT_EQ(Status(F), "Durduruldu: 2 dosya geri yuklendi, 0 atlandi, 0 hata.");
  EXPECT_TRUE(Dialogs->OfKind("information").empty());
  EXPECT_TRUE(test::WaitUntil([&] { return !F.isVisible(); }, std::chrono::milliseconds(2000)));
  // Closing must abort the transfer under way, not wait out its roughly 4 s.
  EXPECT_LT(std::chrono::steady_clock::now() - ClosedAt, std::chrono::seconds(2)) << "a 4 s transfer was cut short";
  // The closed window reports mrCancel, and no partial download file is left under the target.
  EXPECT_EQ(F.result(), mrCancel);
  EXPECT_TRUE(test::PartFilesBelow(Target).empty());
}

// Skipped where a per-process file size limit cannot be set.
TEST_F(FolderRestoreTest, AFullDiskAndAFileInAFoldersPlaceFailOnlyThoseFiles) {
  if (!test::ScopedFileSizeLimit::Applies()) GTEST_SKIP() << test::ScopedFileSizeLimit::WhyNot();
  SeedPlan();
  // At 300000 bytes, this file exceeds the 100000-byte limit below, so writing it fails.
  Sim.AddDriveFile(PlanFolder, "buyuk.bin", std::string(300000, 'b'), At(20));
  // "kutu" is both a file and a folder on Drive. The file is restored and takes the name, so the
  // folder's ic.txt cannot be placed.
  Sim.AddDriveFile(PlanFolder, "kutu", "bir dosya", At(19));
  Sim.AddDriveFile(Sim.AddDriveFolder(PlanFolder, "kutu"), "ic.txt", "ic", At(18));
  TRestoreFolderForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  Ui.Button("FListButton")->click();
  ASSERT_EQ(F.FFiles.size(), 5u);
  {
    // The limit lives only in this block, so the second run below writes freely.
    test::ScopedFileSizeLimit Full(100000);
    Ui.Button("FRestoreButton")->click();
  }
  // Five files: kutu, a.xlsx and not.txt succeed, while buyuk.bin and kutu/ic.txt fail, giving
  // 3/0/2.
  EXPECT_EQ(Status(F), "Tamamlandi: 3 dosya geri yuklendi, 0 atlandi, 2 hata.");
  EXPECT_EQ(Dialogs->OfKind("warning").at(0).Text,
            "2 dosya geri yuklenemedi. Her dosyanin nedeni \"Ayrintilar...\" dugmesinde.");
  EXPECT_EQ(test::ReadBytes(Target + "/kutu"), "bir dosya");
  EXPECT_EQ(test::ReadBytes(Target + "/Belgeler/2024/a.xlsx"), "yeni-a");
  std::vector<std::string> Top;
  for (const auto& E : fs::directory_iterator(Target)) Top.push_back(E.path().filename().string());
  std::sort(Top.begin(), Top.end());
  // The failed big file leaves nothing at the top level of the target.
  EXPECT_EQ(Top, (std::vector<std::string>{"Belgeler", "kutu", "not.txt"}));
  // Room again: the same window restores the big file.
  EXPECT_TRUE(Ui.Button("FRestoreButton")->isEnabled());
  // Overwrite stays on from the defaults, so the same window's second run writes the full big
  // file.
  Ui.Button("FRestoreButton")->click();
  EXPECT_EQ(fs::file_size(Target + "/buyuk.bin"), 300000u);
}

TEST_F(FolderRestoreTest, TheBarFollowsBytesAndAStoppedRunLeavesNoEmptyFolderItMade) {
  // With one transfer at a time, the first file occupies the whole run until it finishes.
  WriteSettings("[Drive]\r\nTransfers=1\r\n");  // one file after another
  SeedPlan();
  const std::string Deep = Sim.AddDriveFolder(Sim.AddDriveFolder(PlanFolder, "Arsiv"), "2025");
  // 1.5 MB at a throttle of 500000 takes about 3 s, leaving time to see the bar move and cancel.
  Sim.AddDriveFile(Deep, "buyuk.bin", std::string(1500000, 'b'), At(50));  // newest: restored first
  TRestoreFolderForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  Ui.Button("FListButton")->click();
  ASSERT_EQ(F.FFiles.size(), 3u);
  // The target does not exist yet, so every folder the run creates belongs to it.
  ASSERT_FALSE(fs::exists(Target));
  ThrottleDownloads(500000);
  F.show();
  // Part of the first (large) file has arrived: the bar shows it while the line names the file.
  bool Moved = false;
  std::string Line;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    // The timer fires during the run. It records the status and cancels as soon as the bar first
    // moves.
    if (!Moved && Ui.Bar("FProgressBar")->value() > 0) {
      Moved = true;
      Line = Status(F);
      Ui.Button("FCancelButton")->click();
    }
  });
  Poll.start(0);
  Ui.Button("FRestoreButton")->click();
  Poll.stop();
  EXPECT_TRUE(Moved) << "the bar stood still while the first file arrived";
  EXPECT_EQ(Line, "Geri yukleniyor (1/3): " + test::NativePath("Arsiv/2025/buyuk.bin"));
  EXPECT_EQ(Status(F), "Durduruldu: 0 dosya geri yuklendi, 0 atlandi, 0 hata.");
  // The folders the run made for the file it never finished are gone, the target with them.
  EXPECT_FALSE(fs::exists(Target + "/Arsiv"));
  // Nothing finished, so the folders made for the big file are removed, up to and including the
  // target.
  EXPECT_FALSE(fs::exists(Target));
  // A folder that was there before stays, empty or not.
  fs::create_directories(Target + "/Arsiv");
  // Starts the fault list afresh, then makes GET requests for the big file's content return 404.
  Sim.ClearFaults();
  cloudsim::TFault Gone;
  Gone.PathPrefix =
      std::string(cloudsim::DriveFilesPath) + "/" + Sim.DriveFileId("Acme Ltd/Belge/Arsiv/2025/buyuk.bin");
  Gone.Status = 404;
  Gone.Method = "GET";
  Sim.AddFault(Gone);
  Ui.Button("FRestoreButton")->click();
  EXPECT_EQ(Status(F), "Tamamlandi: 2 dosya geri yuklendi, 0 atlandi, 1 hata.");
  // A folder that existed before the run stays. The 2025 folder the run made for the failed file
  // is removed.
  EXPECT_TRUE(fs::is_directory(Target + "/Arsiv"));
  EXPECT_FALSE(fs::exists(Target + "/Arsiv/2025")) << "made by the run for a file that failed";
}

TEST_F(FolderRestoreTest, SeveralFilesAtOnceShowTheFirstFileTheCountsAndTheRunsBytes) {
  // Without a Transfers setting several files download at once. Five files total 1500000 + 2 ×
  // 600000 + 6 + 8 = 2700014 bytes, about 2,6 MB with a decimal comma.
  SeedPlan(2, 600000);  // two more files that take a while beside the large one
  const std::string Deep = Sim.AddDriveFolder(Sim.AddDriveFolder(PlanFolder, "Arsiv"), "2025");
  Sim.AddDriveFile(Deep, "buyuk.bin", std::string(1500000, 'b'), At(50));
  TRestoreFolderForm F(nullptr, Dialogs);
  const test::WindowControls Ui{F};
  Ui.Button("FListButton")->click();
  ThrottleDownloads(1000000);
  F.show();
  std::vector<std::string> Lines;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    // Keeps each status text once per change, building the sequence of lines shown during the run.
    if (Lines.empty() || Lines.back() != Status(F)) Lines.push_back(Status(F));
  });
  Poll.start(0);
  Ui.Button("FRestoreButton")->click();
  Poll.stop();
  // While the big file is the first one under way, the line begins with its position and path,
  // then " - ".
  const std::string First = "Geri yukleniyor (1/5): " + test::NativePath("Arsiv/2025/buyuk.bin") + " - ";
  const auto Several = std::find_if(Lines.begin(), Lines.end(), [&](const std::string& L) {
    // rfind(First, 0) == 0 is a starts-with test.
    return L.rfind(First, 0) == 0 && L.find(" dosya suruyor, ") != std::string::npos;
  });
  ASSERT_NE(Several, Lines.end()) << "no line showed the files under way";
  EXPECT_NE(Several->find("/5 dosya bitti, "), std::string::npos) << *Several;
  // The last 9 characters, " / 2,6 MB", are the run's total bytes.
  EXPECT_EQ(Several->substr(Several->size() - 9), " / 2,6 MB") << "the run's bytes of all";
  EXPECT_EQ(Status(F), "Tamamlandi: 5 dosya geri yuklendi, 0 atlandi, 0 hata.");
  EXPECT_EQ(fs::file_size(Target + "/Arsiv/2025/buyuk.bin"), 1500000u);
}

// No plan list is cached, so the folder window fetches plans.json from the account's restoremeta
// folder on Drive.
TEST_F(FolderRestoreTest, QueueWindowOpensItAndItFetchesTheCatalogueWhenNoPlanIsKnown) {
  const std::string Meta = Sim.AddDriveFolder(AccountFolderId, "restoremeta");
  const std::string Source = Root / "x";
  Sim.AddDriveFile(Meta, "plans.json", R"([{"ID":"f1","Name":"Belgeler","BackupType":"folder","SourceFolder":)" +
                                           nlohmann::json(Source).dump() + "}]");
  TRestoreMainForm Main(nullptr, Dialogs);
  std::string Seen;
  // WhenModal runs when the folder window opens modally from the main window. It records the
  // status and the target, then closes the window so the click returns.
  test::WhenModal<TRestoreFolderForm> Drive([&](TRestoreFolderForm& F) {
    const test::WindowControls Ui{F};
    Seen = Ui.Label("FStatusLabel")->text().toStdString() + "|" + Ui.Edit("FTargetEdit")->text().toStdString();
    Ui.Button("FCloseButton")->click();
  });
  test::WindowControls{Main}.Button("FFolderRestoreButton")->click();
  // The fetch reports the plan list and zero backup info files, and the fetched plan's source
  // folder becomes the target.
  EXPECT_EQ(Seen, "Plan listesi ve 0 yedek bilgi dosyasi buluttan alindi.|" + Source);
}

}  // namespace
