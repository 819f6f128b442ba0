/*
 * Drives the restore window TRestoreMainForm through its widgets and checks its layout, texts,
 * queue handling and restore runs against shell scripts written into a private program folder.
 * Each form gets a ScriptedDialogs object that records every dialog by kind and answers open,
 * confirm and input dialogs from queues the test fills in beforehand. A run goes on after Start
 * returns, so tests poll Running() with WaitUntil and then read the list cells and Items(). The
 * scripts append each call to calls.log beside themselves, which shows which backups reached a
 * script and with what payload. The last two tests check the input box width of TQtDialogs and the
 * Turkish texts of Qt's own buttons.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <filesystem>

#include "GuiTestSupport.h"
#include "catalogue/uRestoreMetadata.h"
#include "core/FileIO.h"
#include "core/uAppConfig.h"
#include "core/uSecureString.h"
#include "platform/MachineProtection.h"
#include "platform/Paths.h"
#include "support/FileModes.h"
#include "support/GbakHead.h"
#include "support/ProcessState.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"
#include "windows/frmRestoreMain.h"

using namespace kelvo;
namespace fs = std::filesystem;

namespace {

// Stand-in restore script: records each call, fails backups whose path holds "fail", reports 40 %
// and waits for a RELEASE file for paths holding "hold", answers the connection test with a version text, or for
// "badhost" with what the real script passes on from sqlcmd when the server cannot be reached.
const char* const StandInScript = R"SH(#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    -Mode) mode=$2; shift 2;;
    -ConfigPath) cfg=$2; shift 2;;
    -PayloadPath) payload=$2; shift 2;;
    -ResultPath) result=$2; shift 2;;
    *) shift;;
  esac
done
dir=$(dirname "$0")
echo "$(basename "$0") $mode $(cat "$payload")" >> "$dir/calls.log"
if [ "$mode" = test ]; then
  unreachable="SQL Server baglantisi kurulamadi: Sqlcmd: Error: Microsoft ODBC Driver 18 for SQL Server : Login timeout expired. Sqlcmd: Error: Microsoft ODBC Driver 18 for SQL Server : TCP Provider: Error code 0x2749. Sqlcmd: Error: Microsoft ODBC Driver 18 for SQL Server : A network-related or instance-specific error has occurred while establishing a connection to SQL Server. Server is not found or not accessible. Check if instance name is correct and if SQL Server is configured to allow remote connections. For more information see SQL Server Books Online."
  if grep -q badhost "$cfg"; then printf '{"success":false,"message":"%s"}' "$unreachable" > "$result";
  else printf '{"success":true,"message":"SQL Server 16.0"}' > "$result"; fi
  exit 0
fi
if grep -q hold "$payload"; then
  printf '{"phase":"restore","done":40,"total":100,"cancellable":true}' > "$result.progress"
  while [ ! -f "$dir/RELEASE" ]; do sleep 0.02; done
fi
if grep -q fail "$payload"; then printf '{"success":false,"message":"yedek bozuk"}' > "$result";
else printf '{"success":true,"message":"geri yuklendi"}' > "$result"; fi
)SH";

// Stand-in RAR program: writes a text file and a backup in a subfolder of the destination.
const char* const StandInUnrar = R"SH(#!/bin/sh
for last; do :; done
mkdir -p "${last}sub" && echo x > "${last}readme.txt" && echo b > "${last}sub/db.bak"
)SH";

// Members are built in declaration order. Root must come before Process, whose initializer reads
// it, and Process before Program, which is a reference into it.
class RestoreMainFormTest : public ::testing::Test {
 protected:
  test::TempDir Root;
  test::IsolatedProcessState Process{Root};
  // Every program path the tests build starts here. The reference lives only as long as the
  // fixture.
  const std::string& Program = Process.ProgramDir;
  // A form keeps this shared pointer, so several forms in one test record into the same log. That
  // is why AStoppedRunIsNeverReportedAsASuccess reads back() for the second form's warning.
  std::shared_ptr<test::ScriptedDialogs> Dialogs = std::make_shared<test::ScriptedDialogs>();

  // The same script goes in under both names, so SQL Server items and Firebird items each reach a
  // script that logs its call.
  void SetUp() override {
    fs::create_directories(Program + "/sql");
    for (const char* Name : {"RestoreDatabase.sh", "BackupFirebird.sh"})
      test::WriteBytes(Program + "/sql/" + Name, StandInScript);
    // Server holds the port after a comma and a space. The first test expects the form to split it
    // into FServerEdit "SRV\SQL2019" and FPortEdit "1435". The lines end in CR LF.
    test::WriteBytes(Program + "/config/config.ini",
                     "[MSSQLBackup]\r\nServer=SRV\\SQL2019, 1435\r\nUserName=sa\r\nPassword=gizli\r\n");
  }
  // The script reacts to the file name ("fail", "hold"). Content matters only where a test passes
  // a real gbak header for a .fbk file.
  std::string Backup(const std::string& Name, const std::string& Content = "backup") {
    const std::string Path = Root / ("backups/" + Name);
    test::WriteBytes(Path, Content);
    return Path;
  }
  // Returns an empty text when no script has run yet, so a test can assert that nothing was
  // called.
  std::string Calls() {
    return fs::exists(Program + "/sql/calls.log") ? test::ReadBytes(Program + "/sql/calls.log") : "";
  }
  // A holding script checks for this file every 20 ms. Writing it lets a "hold" restore finish
  // normally instead of being ended by Stop.
  static void Release(const std::string& Program) { test::WriteBytes(Program + "/sql/RELEASE", ""); }
  // Reads the row through the widget tree, so the check covers what the user sees and not only
  // Items(). The row must exist, because topLevelItem gives null past the end.
  static QString Cell(TRestoreMainForm& F, int Row, int Column) {
    return test::Child<QTreeWidget>(F, "FListView")->topLevelItem(Row)->text(Column);
  }
  static bool Finished(TRestoreMainForm& F) { return !F.Running(); }
};

}  // namespace

TEST_F(RestoreMainFormTest, LayoutTextsAndConnectionFromSettings) {
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  EXPECT_EQ(Form.windowTitle(), "Kelvo Geri Yukleme");
  EXPECT_EQ(Form.size(), QSize(1080, 780));
  EXPECT_EQ(Form.minimumSize(), QSize(900, 640));
  EXPECT_EQ(Ui.Panel("FHeaderPanel")->height(), 84);
  EXPECT_EQ(Ui.Group("FConnGroup")->title(), " Microsoft SQL Server Baglantisi ");
  EXPECT_EQ(Ui.Edit("FServerEdit")->text(), "SRV\\SQL2019");
  EXPECT_EQ(Ui.Edit("FPortEdit")->text(), "1435");
  EXPECT_EQ(Ui.Edit("FUserEdit")->text(), "sa");
  EXPECT_EQ(Ui.Edit("FPasswordEdit")->text(), "gizli");
  EXPECT_EQ(Ui.Edit("FPasswordEdit")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Ui.Edit("FRarPassEdit")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Ui.Edit("FPortEdit")->placeholderText(), "1433");
  EXPECT_EQ(Ui.Edit("FServerEdit")->geometry(), QRect(16, 48, 260, 24));
  EXPECT_EQ(Ui.Button("FTestButton")->geometry(), QRect(752, 46, 150, 28));
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->text(), "Baglanti bilgileri yedekleme ayarlarindan otomatik dolduruldu.");
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Hazir. Geri yuklenecek yedek dosyalarini ekleyin.");
  EXPECT_EQ(Ui.Panel("FSidePanel")->width(), 190);
  EXPECT_EQ(Ui.Panel("FOptionsPanel")->height(), 64);
  EXPECT_EQ(Ui.Panel("FBottomPanel")->height(), 96);
  EXPECT_EQ(Ui.Bar("FProgressBar")->geometry(), QRect(20, 12, 1020, 20));
  // The x is the width minus 356, so the Start button keeps a fixed distance from the right edge.
  // At 1080 that gives x = 724. The resize below checks the same rule for Stop at 1280 - 156 =
  // 1124.
  EXPECT_EQ(Ui.Button("FStartButton")->geometry(), QRect(1080 - 356, 52, 190, 36));
  EXPECT_TRUE(Ui.Button("FStartButton")->font().bold());
  EXPECT_FALSE(Ui.Check("FOriginalPathsCheck")->isChecked());
  EXPECT_FALSE(Ui.Check("FOverwriteCheck")->isChecked());
  EXPECT_EQ(Ui.Check("FCheckDatabaseCheck")->text(), "Geri yuklemeden sonra veritabanini denetle");
  EXPECT_FALSE(Ui.Check("FCheckDatabaseCheck")->isChecked());
  const QStringList Headers = {"Yedek Dosyasi", "Veritabani", "Tur", "Durum", "Aciklama"};
  // Only the first four columns have fixed widths, which add up to 630. The fifth column takes
  // what is left.
  const int Widths[] = {300, 150, 80, 100};
  for (int C = 0; C < 5; ++C) {
    EXPECT_EQ(Ui.List("FListView")->headerItem()->text(C), Headers[C]);
    if (C < 4) {
      EXPECT_EQ(Ui.List("FListView")->columnWidth(C), Widths[C]);
    }
  }
  // "Aciklama" takes the rest: the empty queue needs no horizontal scroll bar.
  QApplication::processEvents();
  // processEvents above lets the pending layout settle before the stretched last column is
  // measured.
  EXPECT_GE(Ui.List("FListView")->columnWidth(4), 200);
  EXPECT_FALSE(Ui.List("FListView")->horizontalScrollBar()->isVisible());
  // Without a remembered sign-in the window says so where the account's name would stand.
  EXPECT_EQ(Ui.Label("FAccountLabel")->text(), "Oturum: kayitli hesap yok");
  // Nothing queued: only add, cloud, folder and test are usable.
  EXPECT_FALSE(Ui.Button("FStartButton")->isEnabled());
  EXPECT_FALSE(Ui.Button("FStopButton")->isEnabled());
  EXPECT_FALSE(Ui.Button("FRemoveButton")->isEnabled());
  EXPECT_TRUE(Ui.Button("FAddButton")->isEnabled());
  EXPECT_TRUE(Ui.Button("FCloudButton")->isEnabled());
  EXPECT_TRUE(Ui.Button("FFolderRestoreButton")->isEnabled());
  // Widening keeps the buttons at their distance from the right edge and stretches the bar.
  Form.resize(1280, 780);
  EXPECT_EQ(Ui.Button("FStopButton")->geometry(), QRect(1280 - 156, 52, 130, 36));
  // The bar grows by the same 200 px as the window: 1020 at 1080 becomes 1220 at 1280.
  EXPECT_EQ(Ui.Bar("FProgressBar")->width(), 1220);
  Form.resize(1080, 780);
  Form.AddFile(Backup("Muhasebe.bak"));
  // Every direct AddFile in these tests is followed by RefreshList before rows are read or buttons
  // are checked.
  Form.RefreshList();
  test::SaveScreenshot(&Form, "restore_main");
}

TEST_F(RestoreMainFormTest, EmptySettingsAskForTheConnection) {
  test::WriteBytes(Program + "/config/config.ini", "");
  // TAppConfig is a single instance. Resetting it makes the form read the emptied file rather than
  // settings loaded earlier in the process.
  TAppConfig::ResetInstanceForTests();
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->text(),
            "Baglanti bilgilerini girin ve \"Baglanmayi Dene\" ile kontrol edin.");
}

TEST_F(RestoreMainFormTest, SettingsThatNoLongerOpenHereAreNamedForReEntry) {
  // Protected on another computer (or under a machine key that is gone): they read as empty here.
  platform::SetMachineIdentitySource([] { return std::string("another-computer"); });
  const std::string Lost = ProtectString("eski-sifre");
  platform::SetMachineIdentitySource([] { return std::string("this-computer"); });
  // The same unreadable value appears under three sections. The label below lists each one as
  // "[Section] Key" in file order.
  test::WriteBytes(Program + "/config/config.ini", "[Google]\r\nClientSecret=" + Lost +
                                                       "\r\n[MSSQLBackup]\r\nServer=SRV\r\nUserName=sa\r\nPassword=" +
                                                       Lost + "\r\n[FirebirdBackup]\r\nPassword=" + Lost + "\r\n");
  TAppConfig::ResetInstanceForTests();
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  EXPECT_EQ(Ui.Edit("FServerEdit")->text(), "SRV") << "what opens is used as before";
  EXPECT_EQ(Ui.Edit("FPasswordEdit")->text(), "");
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->text(),
            "Su ayarlar bu bilgisayarda okunamadi, yeniden girilmeli: [Google] ClientSecret, [MSSQLBackup] Password, "
            "[FirebirdBackup] Password");
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST_F(RestoreMainFormTest, AddingFilesDeduplicatesAndUsesCachedRestoreInformation) {
  TRestoreMetadata Sql;
  Sql.BackupType = "mssql";
  Sql.DatabaseName = "MUHASEBE";
  Sql.BackupFileName = "C:\\Yedek\\MUHASEBE_20250101.bak";
  // Entries are saved under the prefixes "MUHASEBE_" and "firma_". The queued files below start
  // with these prefixes and take their database name, kind and Firebird target from the matching
  // entry.
  SaveRestoreMetadata(TAppConfig::Instance().GetConfigDir(), "MUHASEBE_", Sql);
  TRestoreMetadata Fb;
  Fb.BackupType = "Firebird";
  Fb.DatabaseName = "/data/firma.fdb";
  Fb.BackupFileName = "firma_20250101.fbk";
  SaveRestoreMetadata(TAppConfig::Instance().GetConfigDir(), "firma_", Fb);

  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  const std::string A = Backup("MUHASEBE_20250101.bak");
  // A .gbk file is in none of the dialog's filters, yet it is shown as Firebird with the
  // /data/firma.fdb target, taken from the entry saved under "firma_".
  const std::string G = Backup("firma_20250101.gbk");
  Dialogs->OpenAnswers.push_back({A, G});
  // This path is never written to disk and differs from A only in letter case. The duplicate must
  // therefore be caught from the path text.
  Dialogs->OpenAnswers.push_back({Root / "backups/muhasebe_20250101.BAK"});
  Ui.Button("FAddButton")->click();
  Ui.Button("FAddButton")->click();
  const auto Opens = Dialogs->OfKind("open");
  ASSERT_EQ(Opens.size(), 2u);
  EXPECT_EQ(Opens[0].Text, "Geri yuklenecek yedek dosyalarini secin");
  // Extra holds the filter as pipe-separated pairs of description and pattern.
  EXPECT_EQ(Opens[0].Extra,
            "Yedek dosyalari (*.bak;*.bkf;*.rar;*.fbk)|*.bak;*.bkf;*.rar;*.fbk|SQL yedekleri (*.bak;*.bkf)|*.bak;*.bkf|"
            "RAR arsivleri (*.rar)|*.rar|Firebird yedekleri (*.fbk)|*.fbk|Tum dosyalar (*.*)|*.*");
  ASSERT_EQ(Form.Items().size(), 2u) << "the same file in other letter case is not queued twice";
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "2 dosya listede.");
  EXPECT_EQ(Cell(Form, 0, 0), "MUHASEBE_20250101.bak");
  EXPECT_EQ(Cell(Form, 0, 1), "MUHASEBE");
  EXPECT_EQ(Cell(Form, 0, 2), "SQL");
  EXPECT_EQ(Cell(Form, 0, 3), "Bekliyor");
  // A SQL Server item takes no target path from its entry. Only the Firebird one does.
  EXPECT_EQ(Form.Items()[0].TargetDatabasePath, "");
  EXPECT_EQ(Cell(Form, 1, 2), "Firebird");
  EXPECT_EQ(Form.Items()[1].TargetDatabasePath, "/data/firma.fdb");
  EXPECT_TRUE(Ui.Button("FStartButton")->isEnabled());

  // Removing the selected row keeps the other in its place.
  Ui.List("FListView")->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(Ui.Button("FRemoveButton")->isEnabled());
  Ui.Button("FRemoveButton")->click();
  ASSERT_EQ(Form.Items().size(), 1u);
  EXPECT_EQ(Form.Items()[0].FilePath, G);
  EXPECT_EQ(Ui.List("FListView")->topLevelItemCount(), 1);
  // Cancelling the dialog changes nothing.
  Ui.Button("FAddButton")->click();
  EXPECT_EQ(Form.Items().size(), 1u);
}

TEST_F(RestoreMainFormTest, StartValidatesOnlyWhenSqlServerIsNeeded) {
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  // A user name of spaces only counts as empty, as the warning further down shows.
  Ui.Edit("FUserEdit")->setText("  ");
  Form.AddFile(Backup("only.fbk"));
  Form.RefreshList();
  // The false answer declines the single confirmation, so no run starts.
  Dialogs->ConfirmAnswers.push_back(false);
  Ui.Button("FStartButton")->click();
  ASSERT_EQ(Dialogs->OfKind("confirm").size(), 1u) << "a Firebird-only queue needs no SQL Server login";
  EXPECT_EQ(Dialogs->OfKind("confirm")[0].Text,
            "Secili yedekler geri yuklenecek. Devam edilsin mi?\r\nNot: \"Mevcut veritabanlarinin uzerine yaz\" "
            "secenegi isaretliyse ayni isimli veritabanlari TAMAMEN degistirilir.");
  EXPECT_FALSE(Form.Running()) << "No leaves the queue alone";

  // Adding a .bak file brings SQL Server into the queue. From now on the login is checked before
  // any confirmation.
  Form.AddFile(Backup("db.bak"));
  Form.RefreshList();
  Ui.Button("FStartButton")->click();
  ASSERT_EQ(Dialogs->OfKind("warning").size(), 1u);
  EXPECT_EQ(Dialogs->OfKind("warning")[0].Text, "Kullanici adi bos olamaz.");
  Ui.Edit("FServerEdit")->clear();
  Ui.Button("FStartButton")->click();
  // Both fields are empty now and the server message is shown, so the server is checked before the
  // user name.
  EXPECT_EQ(Dialogs->OfKind("warning").back().Text, "Server adi bos olamaz.");
  // A failed check stops before the confirmation, so the count stays at the one from the
  // Firebird-only click.
  EXPECT_EQ(Dialogs->OfKind("confirm").size(), 1u);
  EXPECT_EQ(Calls(), "");
}

TEST_F(RestoreMainFormTest, RunReportsEveryItemAndSummarises) {
  KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  // With the port cleared the form falls back to the default, which is the 1433 shown as the
  // placeholder.
  Ui.Edit("FPortEdit")->clear();
  Ui.Check("FOverwriteCheck")->setChecked(true);
  Form.AddFile(Backup("ok.bak"));
  Form.AddFile(Backup("fail.bak"));
  Form.AddFile(Backup("firma.fbk"));  // no target path known
  // The .txt file has a kind of its own, checked further down.
  Form.AddFile(Backup("notes.txt"));
  Form.RefreshList();
  Ui.Button("FStartButton")->click();
  EXPECT_TRUE(Form.Running());
  EXPECT_FALSE(Ui.Button("FStartButton")->isEnabled());
  EXPECT_FALSE(Ui.Button("FAddButton")->isEnabled());
  EXPECT_TRUE(Ui.Button("FStopButton")->isEnabled());
  // The bar counts items, one step for each of the four queued files.
  EXPECT_EQ(Ui.Bar("FProgressBar")->maximum(), 4);
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Form); }));

  EXPECT_EQ(Cell(Form, 0, 3), "Basarili");
  EXPECT_EQ(Cell(Form, 0, 4), "geri yuklendi");
  // Success rows are drawn in the green (34, 139, 34) and error rows in red, matching the
  // connection label colours.
  EXPECT_EQ(Ui.List("FListView")->topLevelItem(0)->foreground(0).color(), QColor(34, 139, 34));
  EXPECT_EQ(Cell(Form, 1, 3), "HATA");
  EXPECT_EQ(Cell(Form, 1, 4), "yedek bozuk");
  EXPECT_EQ(Ui.List("FListView")->topLevelItem(1)->foreground(0).color(), QColor(255, 0, 0));
  EXPECT_EQ(Form.Items()[2].Message,
            "Firebird yedegi icin hedef veritabani dosya yolu bilinmiyor. (Yedek bu makinede alinmadiysa once "
            "\"Buluttan Indir\" ile bilgi dosyasini indirin veya dosyaya cift tiklayip yolu girin.)");
  EXPECT_EQ(Ui.List("FListView")->topLevelItem(2)->toolTip(4).toStdString(),
            Form.Items()[2].Message);  // wider than its column
  // An unknown kind goes to the SQL Server script, which judges it.
  EXPECT_EQ(Cell(Form, 3, 2), "?");
  EXPECT_EQ(Cell(Form, 3, 3), "Basarili");
  // Two successes (ok.bak, notes.txt) and two errors: fail.bak from its script and firma.fbk,
  // which never reached one.
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Geri yukleme tamamlandi: 2 basarili, 2 hatali.");
  EXPECT_EQ(Ui.Bar("FProgressBar")->value(), 4);
  ASSERT_EQ(Dialogs->OfKind("warning").size(), 1u);
  EXPECT_EQ(Dialogs->OfKind("warning")[0].Text,
            "2 yedek geri yuklenemedi. Kirmizi satirlara cift tiklayarak hata detaylarini gorebilirsiniz.");
  // The script saw an empty target name, the run's choices and the default port.
  const std::string Log = Calls();
  // overwriteExisting follows the box checked above. restoreToOriginal stays false because
  // FOriginalPathsCheck was left unchecked.
  EXPECT_NE(Log.find("\"targetDatabaseName\":\"\",\"restoreToOriginal\":false,\"overwriteExisting\":true"),
            std::string::npos)
      << Log;
  EXPECT_EQ(Log.find("firma.fbk"), std::string::npos) << "no script runs without a Firebird target";

  // Double-click on an error row shows the detail.
  Ui.List("FListView")->topLevelItem(1)->setSelected(true);
  // The error box gets a fixed prefix, two CR LF pairs, then the row's Message.
  emit Ui.List("FListView")->itemDoubleClicked(Ui.List("FListView")->topLevelItem(1), 0);
  EXPECT_EQ(Dialogs->OfKind("error").back().Text, "Hata detayi:\r\n\r\nyedek bozuk");
  test::SaveScreenshot(&Form, "restore_main_after_run");

  // A second run restores only what did not succeed; the summary counts the earlier successes.
  fs::remove(Program + "/sql/calls.log");
  Ui.Button("FStartButton")->click();
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Form); }));
  const std::string Second = Calls();
  EXPECT_EQ(Second.find("ok.bak"), std::string::npos);
  EXPECT_NE(Second.find("fail.bak"), std::string::npos);
  // The totals match the first run: ok.bak and notes.txt keep their earlier success, fail.bak
  // fails again and firma.fbk still has no target.
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Geri yukleme tamamlandi: 2 basarili, 2 hatali.");
}

TEST_F(RestoreMainFormTest, StopEndsTheRestoreUnderWayAndCancelsTheRest) {
  KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.AddFile(Backup("hold.bak"));
  Form.AddFile(Backup("second.bak"));
  Form.AddFile(Backup("third.bak"));
  Form.RefreshList();
  Ui.Button("FStartButton")->click();
  // hold.bak writes 40 of 100 to the progress file and then waits for RELEASE, which this test
  // never writes.
  ASSERT_TRUE(test::WaitUntil([&] { return Form.Items()[0].Status == risRunning; }));
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Geri yukleniyor: hold.bak");
  // The row follows the script's progress.
  EXPECT_TRUE(test::WaitUntil([&] { return Cell(Form, 0, 4) == "Geri yukleniyor... %40"; }))
      << Cell(Form, 0, 4).toStdString();
  // Closing is refused while the run goes on.
  EXPECT_FALSE(Form.close());
  EXPECT_EQ(Dialogs->OfKind("warning").back().Text, "Geri yukleme devam ediyor. Once \"Durdur\" ile islemi durdurun.");
  Ui.Button("FStopButton")->click();
  // Stop disables itself at once, so a second click cannot be queued while the running script is
  // being ended.
  EXPECT_FALSE(Ui.Button("FStopButton")->isEnabled());
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Durduruluyor... Devam eden islem bittiginde kalanlar iptal edilecek.");
  // The stand-in waits for a release that never comes and ignores the request to stop: it is ended.
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Form); }));
  for (int I : {0, 1, 2}) {
    // All three rows are cancelled, including the one that was running when Stop came.
    EXPECT_EQ(Cell(Form, I, 3), "Iptal") << I;
    EXPECT_EQ(Cell(Form, I, 4), "Kullanici durdurdu.") << I;
  }
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Geri yukleme durduruldu: 0 basarili, 0 hatali, 3 iptal edildi.");
  EXPECT_EQ(Calls().find("second.bak"), std::string::npos);
  // Once the run is over, closing is allowed again.
  EXPECT_TRUE(Form.close());
}

TEST_F(RestoreMainFormTest, AStoppedRunIsNeverReportedAsASuccess) {
  KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.AddFile(Backup("ok.bak"));
  Form.AddFile(Backup("hold.bak"));
  Form.RefreshList();
  Form.show();
  Ui.Button("FStartButton")->click();
  // Waiting for the second item to run means ok.bak has already finished with success before Stop.
  ASSERT_TRUE(test::WaitUntil([&] { return Form.Items()[1].Status == risRunning; }));
  Ui.Button("FStopButton")->click();
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Form); }));
  EXPECT_EQ(Cell(Form, 0, 3), "Basarili");
  EXPECT_EQ(Cell(Form, 1, 3), "Iptal");
  // The success that came before Stop is kept and counted. Only the item that was running is
  // cancelled.
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Geri yukleme durduruldu: 1 basarili, 0 hatali, 1 iptal edildi.");
  // No information box, which a success summary would use. The one warning names the cancelled
  // item instead.
  EXPECT_TRUE(Dialogs->OfKind("information").empty()) << Dialogs->OfKind("information").at(0).Text;
  ASSERT_EQ(Dialogs->OfKind("warning").size(), 1u);
  EXPECT_EQ(Dialogs->OfKind("warning")[0].Text,
            "Geri yukleme durduruldu: 1 yedek iptal edildi ve geri yuklenmedi. Bunlar bir sonraki \"Geri Yuklemeyi "
            "Baslat\" ile yeniden denenir.");
  test::SaveScreenshot(&Form, "restore_main_stopped_run");

  // A failure and a cancel in one run: the box names both.
  TRestoreMainForm Second(nullptr, Dialogs);
  const test::WindowControls Ui2{Second};
  Second.AddFile(Backup("fail.bak"));
  // The name contains "hold", so this item waits like hold.bak does.
  Second.AddFile(Backup("hold2.bak"));
  Second.RefreshList();
  Ui2.Button("FStartButton")->click();
  ASSERT_TRUE(test::WaitUntil([&] { return Second.Items()[1].Status == risRunning; }));
  Ui2.Button("FStopButton")->click();
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Second); }));
  EXPECT_EQ(Ui2.Label("FStatusLabel")->text(), "Geri yukleme durduruldu: 0 basarili, 1 hatali, 1 iptal edildi.");
  EXPECT_EQ(Dialogs->OfKind("warning").back().Text,
            "1 yedek geri yuklenemedi, 1 yedek iptal edildi. Kirmizi satirlara cift tiklayarak hata detaylarini "
            "gorebilirsiniz.");
  EXPECT_TRUE(Dialogs->OfKind("information").empty());
}

// No shell is needed: a Firebird item without a target fails before any script starts, so this
// test runs where the script tests are skipped.
TEST_F(RestoreMainFormTest, AFailedFirebirdRowTakesItsTargetOnDoubleClickAndWaitsAgain) {
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.AddFile(Backup("firma.fbk", test::kRealGbakHead));
  Form.RefreshList();
  Ui.Button("FStartButton")->click();
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Form); }));
  ASSERT_EQ(Form.Items()[0].Status, risError);
  const std::string Why = Form.Items()[0].Message;
  QTreeWidgetItem* Row = Ui.List("FListView")->topLevelItem(0);
  Row->setSelected(true);
  // Cancelled: the row keeps its error; given: it waits for the next run with the new target.
  emit Ui.List("FListView")->itemDoubleClicked(Row, 0);
  ASSERT_EQ(Dialogs->OfKind("input").size(), 1u);
  EXPECT_EQ(Dialogs->OfKind("input")[0].Extra,
            "Hata: " + Why + "\n\nGeri yuklenecek hedef veritabani dosya yolu (.fdb):");
  EXPECT_EQ(Form.Items()[0].Status, risError);
  Dialogs->InputAnswers.push_back({true, "/srv/firma.fdb"});
  emit Ui.List("FListView")->itemDoubleClicked(Ui.List("FListView")->topLevelItem(0), 0);
  EXPECT_TRUE(Dialogs->OfKind("error").empty()) << "the double-click asks for the target, not for the error again";
  // Once given a target, the row goes back to pending and its message is cleared, so the next
  // Start picks it up.
  EXPECT_EQ(Form.Items()[0].Status, risPending);
  EXPECT_EQ(Form.Items()[0].TargetDatabasePath, "/srv/firma.fdb");
  EXPECT_EQ(Cell(Form, 0, 3), "Bekliyor");
  EXPECT_EQ(Cell(Form, 0, 4), "");
}

TEST_F(RestoreMainFormTest, FirebirdTargetIsAskedOnDoubleClickButNotDuringARun) {
  KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.AddFile(Backup("firma.fbk", test::kRealGbakHead));
  Form.AddFile(Backup("hold.bak"));
  Form.RefreshList();
  Ui.List("FListView")->topLevelItem(0)->setSelected(true);
  // The answer is padded with spaces. The stored target below has them trimmed.
  Dialogs->InputAnswers.push_back({true, "  /srv/firma.fdb  "});
  emit Ui.List("FListView")->itemDoubleClicked(Ui.List("FListView")->topLevelItem(0), 0);
  ASSERT_EQ(Dialogs->OfKind("input").size(), 1u);
  EXPECT_EQ(Dialogs->OfKind("input")[0].Text, "Firebird Hedef Veritabani");
  EXPECT_EQ(Dialogs->OfKind("input")[0].Extra, "Geri yuklenecek hedef veritabani dosya yolu (.fdb):");
  EXPECT_EQ(Form.Items()[0].TargetDatabasePath, "/srv/firma.fdb");
  // With a target set, the database column shows the path.
  EXPECT_EQ(Cell(Form, 0, 1), "/srv/firma.fdb");

  // During a run the queue cannot be edited.
  Ui.List("FListView")->clearSelection();
  Ui.Button("FStartButton")->click();
  ASSERT_TRUE(test::WaitUntil([&] { return Form.Items()[1].Status == risRunning; }));
  Ui.List("FListView")->topLevelItem(0)->setSelected(true);
  EXPECT_TRUE(Ui.Button("FStopButton")->isEnabled());
  // Remove stays disabled while a run goes on, even with a row selected.
  EXPECT_FALSE(Ui.Button("FRemoveButton")->isEnabled());
  emit Ui.List("FListView")->itemDoubleClicked(Ui.List("FListView")->topLevelItem(0), 0);
  // The count is unchanged: a double-click during the run asks nothing.
  EXPECT_EQ(Dialogs->OfKind("input").size(), 1u);
  // Without RELEASE, hold.bak would never end and the run would not finish.
  Release(Program);
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Form); }));
  // The payload escapes each slash as \/, so the searched text carries that escape.
  EXPECT_NE(Calls().find("\"targetDatabasePath\":\"\\/srv\\/firma.fdb\""), std::string::npos) << Calls();
}

TEST_F(RestoreMainFormTest, ConnectionTestShowsTheScriptsAnswer) {
  KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Ui.Button("FTestButton")->click();
  // The test call returns before the label is read, so the answer is already shown when click()
  // returns.
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->text(), "SQL Server 16.0");
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->palette().color(QPalette::WindowText), QColor(34, 139, 34));
  Ui.Edit("FServerEdit")->setText("badhost");
  Ui.Button("FTestButton")->click();
  const QString Unreachable = Ui.Label("FConnStatusLabel")->text();
  // A failed answer gets the "Baglanti basarisiz: " prefix in front of the script's message.
  EXPECT_TRUE(Unreachable.startsWith("Baglanti basarisiz: SQL Server baglantisi kurulamadi: Sqlcmd: Error:"));
  EXPECT_TRUE(Unreachable.endsWith("SQL Server Books Online.")) << Unreachable.toStdString();
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  // Too long for its two lines: cut on screen, the whole answer on hover.
  Form.resize(1100, 700);
  // grab() forces layout and painting, so the label's elided text and tooltip are in place before
  // they are read.
  Form.grab();  // lays the window out and paints it
  test::SaveScreenshot(&Form, "restore_main_connection_failure");
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->toolTip(), Unreachable);
  EXPECT_NE(Calls().find("test"), std::string::npos);

  // A missing script is an error for the application's error box; the button comes back.
  fs::remove(Program + "/sql/RestoreDatabase.sh");
  Ui.Button("FTestButton")->click();
  ASSERT_EQ(Dialogs->OfKind("exception").size(), 1u);
  EXPECT_EQ(Dialogs->OfKind("exception")[0].Text,
            "SQL restore script dosyasi bulunamadi: " + Program + "/sql/RestoreDatabase.sh");
  // After the failure the label keeps the text set at the start of the attempt.
  EXPECT_EQ(Ui.Label("FConnStatusLabel")->text(), "Baglanti deneniyor...");
  EXPECT_TRUE(Ui.Button("FTestButton")->isEnabled());
  // The wait cursor is taken off again after a failure, as the button is enabled again.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  Ui.Edit("FUserEdit")->clear();
  // The user name is checked before any script is looked for, so this click gives a warning and
  // not another exception.
  Ui.Button("FTestButton")->click();
  EXPECT_EQ(Dialogs->OfKind("warning").back().Text, "Kullanici adi bos olamaz.");
}

TEST_F(RestoreMainFormTest, RarItemsAreUnpackedIntoAFolderThatIsRemovedAfterwards) {
  KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
  test::WriteBytes(Program + "/unrar", StandInUnrar);
  // owner_all gives the test user read, write and execute on the program.
  fs::permissions(Program + "/unrar", fs::perms::owner_all);
  const std::string Shared = Root / "shared";
  fs::create_directories(Shared);
  const std::string Ini = Program + "/config/config.ini";
  // The [Restore] section is appended after the settings from SetUp, which already end with CR LF.
  test::WriteBytes(Ini, test::ReadBytes(Ini) + "[Restore]\r\nWorkFolder=" + Shared + "\r\n");
  TRestoreMainForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.AddFile(Backup("packed.rar"));
  Form.RefreshList();
  EXPECT_EQ(Cell(Form, 0, 2), "RAR");
  Ui.Button("FStartButton")->click();
  ASSERT_TRUE(test::WaitUntil([&] { return Finished(Form); }));
  EXPECT_EQ(Cell(Form, 0, 3), "Basarili") << Form.Items()[0].Message;
  // The unpacked folder holds readme.txt and sub/db.bak, and only the backup reaches the script.
  // The slash is escaped in the payload.
  EXPECT_NE(Calls().find("sub\\/db.bak"), std::string::npos) << "the backup, not the text file, is restored";
  const std::string Work = Root / "run";
  bool Found = false;
  for (const auto& E : fs::recursive_directory_iterator(Work)) {
    if (E.path().filename() == "KorvessaRestore") {
      Found = true;
      EXPECT_TRUE(fs::is_empty(E.path())) << "the exchange files are gone";
    }
  }
  EXPECT_TRUE(Found) << "the working folder itself stays";
  // Unpacked on disk in the configured work folder, not in the runtime folder, and removed after.
  const std::string RarWork = Shared + "/kelvo-restore-" + std::to_string(test::EffectiveUserId());
  ASSERT_TRUE(fs::is_directory(RarWork));
  EXPECT_TRUE(fs::is_empty(RarWork)) << "the per-item folder is gone";
}

TEST(QtDialogsTest, TheInputBoxIsWideEnoughForALongPath) {
  const std::string Path = "/srv/firebird/musteriler/Demo Musteri AS/veritabanlari/2025/FIRMA_GERI_YUKLENEN.fdb";
  int Width = 0;
  // The callback runs once the modal dialog is up. It records the width and rejects the dialog so
  // InputQuery returns.
  test::WhenModal<QDialog> Box([&](QDialog& D) {
    Width = D.width();
    D.reject();
  });
  std::string Value = Path;
  TQtDialogs().InputQuery(nullptr, "Firebird Hedef Veritabani", "Yol:", Value);
  // Driven shows the callback ran. Without it, Width would still be 0 and the checks below would
  // mean nothing.
  ASSERT_TRUE(Box.Driven);
  EXPECT_GE(Width, InputBoxMinimumWidth);
  // The box must fit the whole initial path in the application font, besides its fixed minimum.
  EXPECT_GE(Width, QFontMetrics(QApplication::font()).horizontalAdvance(QString::fromStdString(Path)));
}

TEST(QtTexts, QtsOwnButtonsSpeakTurkish) {
  QMessageBox Box;
  Box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  // remove('&') strips the mnemonic marker so only the visible text is compared.
  EXPECT_EQ(Box.button(QMessageBox::Yes)->text().remove('&'), "Evet");
  // fromUtf8 is needed because the word contains a dotless i.
  EXPECT_EQ(Box.button(QMessageBox::No)->text().remove('&'), QString::fromUtf8("Hayır"));
}
