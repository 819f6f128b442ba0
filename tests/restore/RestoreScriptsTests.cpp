// The two shipped restore scripts of each side (the shell scripts, and the Windows PowerShell scripts
// under PowerShell 7), run through the engine: the SQL Server one against a stand-in sqlcmd that
// records what it is asked, the Firebird one against the real server with gbak.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "RestoreTestSupport.h"
#include "core/FileIO.h"
#include "platform/Process.h"
#include "support/FirebirdServer.h"
#include "support/SystemSkips.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::Contains;
using test::kBom;
using test::ReadBytes;
using test::ScopedEnv;
using test::WriteBytes;
using test::WriteExecutable;

// Plays sqlcmd: records each call (arguments NUL-separated, the -i file, SQLCMDPASSWORD when set)
// into $KELVO_SQL/callN and answers from the files in $KELVO_SQL, into the -o file when one is given.
// A restore marks its start in "restoring" and then takes "restore_wait" tenths of a second.
const char kStandInSqlcmd[] = R"SH(#!/bin/sh
d=$KELVO_SQL
n=$(( $(cat "$d/count" 2>/dev/null || echo 0) + 1 )); echo "$n" >"$d/count"
c=$d/call$n; mkdir -p "$c"
printf '%s\0' "$@" >"$c/args"
[ -z "${SQLCMDPASSWORD+set}" ] || printf '%s' "$SQLCMDPASSWORD" >"$c/password"
in=; out=; prev=
for a; do [ "$prev" = -i ] && in=$a; [ "$prev" = -o ] && out=$a; prev=$a; done
cp "$in" "$c/input"
[ -z "$out" ] || exec >"$out"
if [ -f "$d/login_error" ]; then cat "$d/login_error"; exit 1; fi
q=$(cat "$in")
case $q in
  *MULTI_USER* | *"DROP DATABASE"*) ;;
  *VERIFYONLY*)
    if [ -f "$d/verify_error" ]; then cat "$d/verify_error"; exit 1; fi
    printf '%s percent processed.\n' 10 55 100; echo "The backup set on file 1 is valid." ;;
  *"RESTORE DATABASE"*)
    echo "5 percent processed."; : >"$d/restoring"
    i=0; while [ "$i" -lt "$(cat "$d/restore_wait")" ]; do sleep 0.1; i=$((i + 1)); done
    if [ -f "$d/restore_error" ]; then cat "$d/restore_error"; exit 1; fi
    printf '%s percent processed.\n' 50 100; echo "RESTORE DATABASE successfully processed 442 pages." ;;
  *HEADERONLY*)
    # The columns through IsDamaged (40): 10 DatabaseName, 26 SoftwareVersionMajor, 39 HasBackupChecksums.
    printf 'Tam yedek\t\t1\tNULL\t0\t1\t2\tsa\tSRV\t%s\t957\t2024-01-05 09:00:00.000\t5000000\t1\t2\t3\t4' "$(cat "$d/original")"
    printf '\t2024-01-05 10:00:00.000\t2024-01-05 10:01:00.000\t0\t0\t1033\t196609\t160\t4608\t%s\t0\t1000' "$(cat "$d/version")"
    printf '\tSRV\t512\tB1\tR1\tTurkish_CI_AS\tF1\t0\t0\t0\t0\t%s\t0\n' "$(cat "$d/checksums")" ;;
  *FILELISTONLY*) cat "$d/files" ;;
  *DBCC*) cat "$d/checkdb_output"; exit "$(cat "$d/checkdb_code")" ;;
  *DB_ID*) printf '%s\t%s\t%s\t%s\n' "$(cat "$d/exists")" "$(cat "$d/datadir")" "$(cat "$d/logdir")" "$(cat "$d/server_version")" ;;
  *@@VERSION*) printf 'Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)\n\tOct  8 2022 05:58:25\n' ;;
  *) echo "Msg 102, Level 15, State 1: Incorrect syntax"; exit 1 ;;
esac
exit 0
)SH";

// One recorded sqlcmd run, rebuilt by Calls() from a callN folder. HasPassword tells an unset
// SQLCMDPASSWORD from an empty one, because the script writes the password file only when the
// variable is set at all.
struct SqlCall {
  std::vector<std::string> Args;
  std::string Input;
  bool HasPassword = false;
  std::string Password;
};

// Fixture for each script side. It puts Bin first on PATH and Sql in KELVO_SQL, so the shipped
// RestoreDatabase script reaches the kStandInSqlcmd script instead of a real server. Members
// initialize in declaration order, so Sql and Bin exist before the two ScopedEnv members read
// them.
class SqlScriptTest : public test::ScriptSideTest {
 protected:
  // Folder of answer files that kStandInSqlcmd reads as $d, and where it writes its count file and
  // its callN folders.
  std::string Sql = Root / "sql-state";
  std::string Bin = Root / "bin";
  ScopedEnv SqlEnv{"KELVO_SQL", Sql.c_str()};
  // Bin goes ahead of the inherited PATH, so a name lookup for sqlcmd finds the written script
  // before any installed one.
  ScopedEnv PathEnv{"PATH", (Bin + ":" + platform::GetEnv("PATH")).c_str()};

  // When the base fixture skips, it returns before writing any files. The defaults are: backup
  // database Muhasebe, not present on the server, data and log folders set, a three-file list,
  // backup and server major 16 with checksums, no restore delay, and a CHECKDB run that says
  // nothing and exits 0.
  void SetUp() override {
    ScriptSideTest::SetUp();
    if (IsSkipped()) return;
    InstallShippedScript("RestoreDatabase");
    // Side.ToolSuffix makes the file name match the one the current side searches for.
    WriteExecutable(Bin + "/sqlcmd" + Side.ToolSuffix, kStandInSqlcmd);
    // The log folder has no trailing backslash while the data folder has one. The restore test
    // still expects "D:\SQLLog\Muh]asebe''24_log.ldf", so the script adds the separator when it is
    // missing.
    Server("Muhasebe", "0", "D:\\SQLData\\", "D:\\SQLLog");
    // FILELISTONLY answer, tab-separated: logical name, physical path, type (D data, L log),
    // filegroup, size. The MOVE targets come from these rows. The file part of the original name
    // that follows the database name is kept, so Muhasebe_2.ndf becomes <target>_2.ndf.
    WriteBytes(Sql + "/files",
               "Muhasebe\tD:\\Eski\\Muhasebe.mdf\tD\tPRIMARY\t1048576\n"
               "Muhasebe_2\tD:\\Eski\\Muhasebe_2.ndf\tD\tEK\t1048576\n"
               "Muhasebe_log\tD:\\Eski\\Muhasebe_log.ldf\tL\tNULL\t1048576\n");
    Versions("16", "1", "16");
    // A wait of 0 means the RESTORE branch of the script never enters its sleep loop.
    WriteBytes(Sql + "/restore_wait", "0");
    CheckDb("", 0);
  }
  // Backup is printed as SoftwareVersionMajor in the HEADERONLY row, and Checksums as
  // HasBackupChecksums. ServerMajor is the fourth column of the DB_ID answer, where the engine
  // reads the server's product major.
  void Versions(const std::string& Backup, const std::string& Checksums, const std::string& ServerMajor) {
    WriteBytes(Sql + "/version", Backup);
    WriteBytes(Sql + "/checksums", Checksums);
    WriteBytes(Sql + "/server_version", ServerMajor);
  }
  // The DBCC branch prints Output and exits with Code, so a test can pair error text with a clean
  // exit.
  void CheckDb(const std::string& Output, int Code) {
    WriteBytes(Sql + "/checkdb_output", Output);
    WriteBytes(Sql + "/checkdb_code", std::to_string(Code));
  }
  // Original becomes DatabaseName in HEADERONLY, the name used when no target is given. Exists is
  // the first DB_ID column, where "1" means the database is already there. DataDir and LogDir
  // answer the instance default paths, and an empty LogDir keeps the log in its original folder.
  void Server(const std::string& Original, const std::string& Exists, const std::string& DataDir,
              const std::string& LogDir) {
    WriteBytes(Sql + "/original", Original);
    WriteBytes(Sql + "/exists", Exists);
    WriteBytes(Sql + "/datadir", DataDir);
    WriteBytes(Sql + "/logdir", LogDir);
  }
  // Reads call1, call2 and so on up to the first missing number, then deletes the count file and
  // every callN folder. The script's next run is then call1 again, so each use returns only the
  // calls made since the previous one.
  std::vector<SqlCall> Calls() {
    std::vector<SqlCall> Result;
    // The script numbers its calls one after another from its count file, so the first gap ends
    // the sequence.
    for (int N = 1; fs::exists(Sql + "/call" + std::to_string(N)); ++N) {
      const std::string Dir = Sql + "/call" + std::to_string(N);
      SqlCall C;
      C.Args = test::SplitNul(ReadBytes(Dir + "/args"));
      C.Input = ReadBytes(Dir + "/input");
      C.HasPassword = fs::exists(Dir + "/password");
      if (C.HasPassword) C.Password = ReadBytes(Dir + "/password");
      Result.push_back(C);
    }
    // Without a count file the script starts counting from 0 again.
    fs::remove_all(Sql + "/count");
    // The loop body is empty because the removal happens in the condition. It stops at the first
    // number where remove_all deletes nothing.
    for (int N = 1; fs::remove_all(Sql + "/call" + std::to_string(N)) > 0; ++N) {
    }
    return Result;
  }
  static std::string ArgAfter(const SqlCall& C, const std::string& Switch) {
    for (size_t I = 0; I + 1 < C.Args.size(); ++I)
      if (C.Args[I] == Switch) return C.Args[I + 1];
    return "<none>";
  }
  static bool HasArg(const SqlCall& C, const std::string& Arg) {
    return std::find(C.Args.begin(), C.Args.end(), Arg) != C.Args.end();
  }
  // Calls in short: what each batch asked for.
  static std::vector<std::string> Steps(const std::vector<SqlCall>& Made) {
    std::vector<std::string> Kinds;
    for (const SqlCall& C : Made) {
      const std::string& In = C.Input;
      // The order of checks matters. DROP and MULTI_USER batches also contain DB_ID, and the
      // replace batch contains both SINGLE_USER and RESTORE DATABASE, so the more specific
      // patterns must come first. Input that matches nothing is passed through whole, so a failing
      // comparison shows the batch as it was.
      Kinds.push_back(Contains(In, "DROP DATABASE")  ? "drop"
                      : Contains(In, "MULTI_USER")   ? "multi_user"
                      : Contains(In, "VERIFYONLY")   ? (Contains(In, "CHECKSUM") ? "verify+checksum" : "verify")
                      : Contains(In, "SINGLE_USER")  ? "single_user+restore"
                      : Contains(In, "RESTORE DATA") ? "restore"
                      : Contains(In, "HEADERONLY")   ? "header"
                      : Contains(In, "FILELISTONLY") ? "files"
                      : Contains(In, "DBCC CHECKDB") ? "check"
                      : Contains(In, "DB_ID")        ? "info"
                                                     : In);
    }
    return Kinds;
  }
};

// The password mixes a quote, a double quote, a space and non-ASCII bytes. It must reach sqlcmd
// unchanged through SQLCMDPASSWORD and never show up in the argument list.
TEST_P(SqlScriptTest, ConnectionTestReportsTheVersionAndKeepsThePasswordOffTheCommandLine) {
  const std::string Password = "gizli 'p\"w \xC5\x9F";
  TRestoreEngine Engine({"SRV", 1533, "sa", Password});
  std::string Message;
  EXPECT_TRUE(Engine.TestConnection(Message));
  // The message keeps only the first line of the @@VERSION answer; the tab-indented date line
  // after it is dropped.
  EXPECT_EQ(Message, "SQL Server baglantisi basarili. Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)");
  std::vector<SqlCall> C = Calls();
  ASSERT_EQ(C.size(), 1u);
  EXPECT_EQ(C[0].Input, "SET NOCOUNT ON; SELECT @@VERSION;\n");
  // A port other than 1433 is appended to the host after a comma.
  EXPECT_EQ(ArgAfter(C[0], "-S"), "SRV,1533");
  EXPECT_EQ(ArgAfter(C[0], "-U"), "sa");
  // In sqlcmd, -b ends the batch with an error exit code when an error occurs, and -x turns off
  // scripting-variable substitution, so $( ) text inside names or paths is not expanded.
  EXPECT_TRUE(HasArg(C[0], "-b") && HasArg(C[0], "-x"));
  EXPECT_TRUE(C[0].HasPassword);
  EXPECT_EQ(C[0].Password, Password);
  // Checks every argument for the password's first word, not just the value after -P.
  for (const std::string& Arg : C[0].Args) EXPECT_FALSE(Contains(Arg, "gizli")) << Arg;

  // A named instance on the default port is left to the browser service; another port is given.
  TRestoreEngine Named({"SRV\\SQLEXPRESS", 1433, "", "unused"});
  // Named has no login, so the "unused" password must not be sent either. The check below confirms
  // that SQLCMDPASSWORD stays unset.
  EXPECT_TRUE(Named.TestConnection(Message));
  C = Calls();
  EXPECT_EQ(ArgAfter(C[0], "-S"), "SRV\\SQLEXPRESS");
  EXPECT_TRUE(HasArg(C[0], "-E")) << "no login name: integrated sign-in";
  EXPECT_FALSE(C[0].HasPassword);
  // A password that looks like a date stays the text it is.
  TRestoreEngine NamedPort({"SRV\\SQLEXPRESS", 1533, "sa", "2024-01-05T10:00:00"});
  EXPECT_TRUE(NamedPort.TestConnection(Message));
  C = Calls();
  EXPECT_EQ(ArgAfter(C[0], "-S"), "SRV\\SQLEXPRESS,1533");
  EXPECT_EQ(C[0].Password, "2024-01-05T10:00:00");

  // With login_error present, the script prints that text and exits 1 before it looks at the
  // query. Every later call fails this way until the file is removed.
  WriteBytes(Sql + "/login_error",
             "Sqlcmd: Error: Microsoft ODBC Driver 18 for SQL Server : Login failed for user 'sa'..\n");
  EXPECT_FALSE(Engine.TestConnection(Message));
  // The message is the failure prefix plus sqlcmd's output with the trailing newline trimmed.
  EXPECT_EQ(
      Message,
      "SQL Server baglantisi kurulamadi: Sqlcmd: Error: Microsoft ODBC Driver 18 for SQL Server : Login failed for "
      "user 'sa'..");
  // The engine's temporary files must be removed even when the run fails.
  EXPECT_TRUE(WorkDirEntries().empty());
}

// Quoting checks: the apostrophe in the path is doubled inside N'...'. The target name has ]
// doubled inside [...] and ' doubled inside N'...'. Without this the batch would break or run
// changed SQL.
TEST_P(SqlScriptTest, RestoreMovesTheFilesUnderTheTargetNameWithQuotedNames) {
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  std::string Message;
  // The arguments are backup path, target name, keep-original-paths flag, allow-replace flag, and
  // the output message. This run is a new database with the files moved.
  ASSERT_TRUE(Engine.RestoreSqlBackup("/yedek/it's \xC5\x9F.bak", "Muh]asebe'24", false, false, Message)) << Message;
  EXPECT_EQ(Message, "Veritabani geri yuklendi: Muh]asebe'24");
  const std::vector<SqlCall> C = Calls();
  // The five calls run in this order: header, info, file list, verify, restore. The checksum flag
  // of 1 from SetUp makes the verify ask for CHECKSUM.
  ASSERT_EQ(C.size(), 5u);
  EXPECT_EQ(C[0].Input, "SET NOCOUNT ON; RESTORE HEADERONLY FROM DISK = N'/yedek/it''s \xC5\x9F.bak';\n");
  EXPECT_EQ(C[1].Input,
            "SET NOCOUNT ON; SELECT CASE WHEN DB_ID(N'Muh]asebe''24') IS NULL THEN 0 ELSE 1 END, "
            "COALESCE(CAST(SERVERPROPERTY('InstanceDefaultDataPath') AS nvarchar(4000)), N''), "
            "COALESCE(CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(4000)), N''), "
            "CAST(PARSENAME(CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), 4) AS int);\n");
  EXPECT_EQ(C[2].Input, "SET NOCOUNT ON; RESTORE FILELISTONLY FROM DISK = N'/yedek/it''s \xC5\x9F.bak';\n");
  EXPECT_EQ(C[3].Input,
            "SET NOCOUNT ON; RESTORE VERIFYONLY FROM DISK = N'/yedek/it''s \xC5\x9F.bak' WITH CHECKSUM, STATS = 5;\n");
  // Every MOVE puts the target name in place of the backup's name. Data files go under the data
  // folder and the log goes under the log folder, with the separator added.
  EXPECT_EQ(C[4].Input,
            "SET NOCOUNT ON; RESTORE DATABASE [Muh]]asebe'24] FROM DISK = N'/yedek/it''s \xC5\x9F.bak' WITH RECOVERY, "
            "MOVE N'Muhasebe' TO N'D:\\SQLData\\Muh]asebe''24.mdf', "
            "MOVE N'Muhasebe_2' TO N'D:\\SQLData\\Muh]asebe''24_2.ndf', "
            "MOVE N'Muhasebe_log' TO N'D:\\SQLLog\\Muh]asebe''24_log.ldf', STATS = 5;\n");
  for (const SqlCall& Call : C) {
    EXPECT_EQ(Call.Password, "pw");
    for (const std::string& Arg : Call.Args) EXPECT_NE(Arg, "pw");
  }
}

TEST_P(SqlScriptTest, AnExistingDatabaseIsReplacedOnlyWhenAllowed) {
  // The database exists, and the log folder comes back empty, as on a server with no default log
  // path.
  Server("Muhasebe", "1", "/var/opt/mssql/data/", "");
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  std::string Message;
  // Empty target: the name in the backup.
  EXPECT_FALSE(Engine.RestoreSqlBackup("/y/db.bak", "", false, false, Message));
  EXPECT_EQ(Message,
            "Veritabani zaten var: Muhasebe. Uzerine yazmak icin \"Mevcut veritabanlarinin uzerine yaz\" secenegini "
            "isaretleyin.");
  for (const SqlCall& Call : Calls()) EXPECT_FALSE(Contains(Call.Input, "RESTORE DATABASE")) << Call.Input;

  // With replace allowed, one batch sets SINGLE_USER WITH ROLLBACK IMMEDIATE and then restores
  // with REPLACE. This drops other sessions right before the restore in the same run.
  ASSERT_TRUE(Engine.RestoreSqlBackup("/y/db.bak", "", false, true, Message)) << Message;
  const std::vector<SqlCall> C = Calls();
  ASSERT_EQ(C.size(), 5u);
  // No log folder named: the log stays in its original folder, under the new name.
  EXPECT_EQ(C[4].Input,
            "SET NOCOUNT ON; ALTER DATABASE [Muhasebe] SET SINGLE_USER WITH ROLLBACK IMMEDIATE; "
            "RESTORE DATABASE [Muhasebe] FROM DISK = N'/y/db.bak' WITH RECOVERY, "
            "MOVE N'Muhasebe' TO N'/var/opt/mssql/data/Muhasebe.mdf', "
            "MOVE N'Muhasebe_2' TO N'/var/opt/mssql/data/Muhasebe_2.ndf', "
            "MOVE N'Muhasebe_log' TO N'D:\\Eski\\Muhasebe_log.ldf', REPLACE, STATS = 5;\n");
}

TEST_P(SqlScriptTest, RestoreToTheOriginalPathsMovesNothing) {
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  std::string Message;
  // The third argument true keeps the paths recorded in the backup, so no FILELISTONLY call is
  // made and no MOVE clauses are written.
  ASSERT_TRUE(Engine.RestoreSqlBackup("/y/db.bak", "", true, false, Message)) << Message;
  const std::vector<SqlCall> C = Calls();
  ASSERT_EQ(C.size(), 4u) << "no file list is needed";
  EXPECT_EQ(C[3].Input,
            "SET NOCOUNT ON; RESTORE DATABASE [Muhasebe] FROM DISK = N'/y/db.bak' WITH RECOVERY, STATS = 5;\n");
}

TEST_P(SqlScriptTest, AFailedReplaceReportsTheServerAndReopensTheDatabase) {
  Server("Muhasebe", "1", "D:\\SQLData\\", "D:\\SQLLog\\");
  // sqlcmd output with CRLF line ends. The expected message joins the lines with single spaces.
  WriteBytes(Sql + "/restore_error",
             "Msg 3101, Level 16, State 1, Server SRV, Line 1\r\nExclusive access could not be obtained because the "
             "database is in use.\r\nMsg 3013, Level 16, State 1\r\nRESTORE DATABASE is terminating abnormally.\r\n");
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  std::string Message;
  EXPECT_FALSE(Engine.RestoreSqlBackup("/y/db.bak", "", false, true, Message));
  EXPECT_EQ(Message,
            "Geri yukleme basarisiz (Muhasebe): Msg 3101, Level 16, State 1, Server SRV, Line 1 Exclusive access could "
            "not be obtained because the database is in use. Msg 3013, Level 16, State 1 RESTORE DATABASE is "
            "terminating abnormally.");
  const std::vector<SqlCall> C = Calls();
  // A sixth call follows the failed replace and returns the database to MULTI_USER. The DB_ID
  // guard skips it when the database no longer exists.
  ASSERT_EQ(C.size(), 6u);
  EXPECT_EQ(C[5].Input, "IF DB_ID(N'Muhasebe') IS NOT NULL ALTER DATABASE [Muhasebe] SET MULTI_USER;\n");
}

// Each case runs a full replace and compares the sequence of batch kinds. Calls() clears the
// record between cases, so each sequence belongs to one case. Verification comes before anything
// changes on the server.
TEST_P(SqlScriptTest, TheBackupIsJudgedBeforeAnythingChanges) {
  Server("Muhasebe", "1", "D:\\SQLData\\", "D:\\SQLLog\\");
  const std::vector<std::string> Replaced = {"header", "info", "files", "verify+checksum", "single_user+restore"};
  const std::vector<std::string> NoChecksums = {"header", "info", "files", "verify", "single_user+restore"};
  const std::vector<std::string> Refused = {"header", "info", "files", "verify+checksum"};
  // When the backup is newer than the server (for example, backup 16 and server 15), the run stops
  // after the info query, before the file list or any verify.
  const std::vector<std::string> TooNew = {"header", "info"};
  const std::string Done = "Veritabani geri yuklendi: Muhasebe";
  struct Case {
    const char* What;
    std::string BackupMajor, Checksums, ServerMajor, VerifyError;
    bool Ok;
    std::string Message;
    std::vector<std::string> Steps;
  };
  const std::vector<Case> Cases = {
      {"an older backup, with checksums", "15", "1", "16", "", true, Done, Replaced},
      {"no checksums in the backup: none asked for", "16", "0", "16", "", true, Done, NoChecksums},
      {"versions that are no numbers are left to the server", "NULL", "1", "NULL", "", true, Done, Replaced},
      {"a damaged backup", "16", "1", "16",
       "Msg 3189, Level 16, State 1\r\nDamage to the backup set was detected.\r\nMsg 3013, Level 16, State 1\r\n"
       "VERIFY DATABASE is terminating abnormally.\r\n",
       false,
       "Yedek dosyasi dogrulanamadi (/y/db.bak): Msg 3189, Level 16, State 1 Damage to the backup set was detected. "
       "Msg 3013, Level 16, State 1 VERIFY DATABASE is terminating abnormally.",
       Refused},
      {"a backup of a later server", "16", "1", "15", "", false,
       "Yedek daha yeni bir SQL Server surumunde alinmis (yedek 16, sunucu 15); bu sunucuya geri yuklenemez.", TooNew},
  };
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Versions(C.BackupMajor, C.Checksums, C.ServerMajor);
    // Removed on every case so a damage answer does not carry over into the next one.
    fs::remove(Sql + "/verify_error");
    if (!C.VerifyError.empty()) WriteBytes(Sql + "/verify_error", C.VerifyError);
    std::string Message;
    EXPECT_EQ(Engine.RestoreSqlBackup("/y/db.bak", "", false, true, Message), C.Ok);
    EXPECT_EQ(Message, C.Message);
    EXPECT_EQ(Steps(Calls()), C.Steps);
  }
  EXPECT_TRUE(WorkDirEntries().empty());
}

// With SetCheckDatabase(true), a DBCC CHECKDB batch runs after the restore and decides success.
// With paths kept, the calls are header, info, verify, restore, check, so the check is the fifth
// call.
TEST_P(SqlScriptTest, TheAskedForCheckDecidesTheResult) {
  struct Case {
    std::string Output;
    int Code;
    bool Ok;
    std::string Message;
  };
  // CHECKDB text as sqlcmd would print it, with CRLF line ends. Said is the same text as it
  // appears in the message, with the line breaks turned into spaces.
  const std::string Errors =
      "Msg 8939, Level 16, State 98, Server SRV, Line 1\r\nTable error: Object ID 5, index ID 1, page (1:152). Test "
      "(IS_OFF (BUF_IOERR, pBUF->bstat)) failed.\r\nCHECKDB found 0 allocation errors and 1 consistency errors in "
      "database 'Muhasebe'.\r\n";
  const std::string Said =
      "Msg 8939, Level 16, State 98, Server SRV, Line 1 Table error: Object ID 5, index ID 1, page (1:152). Test "
      "(IS_OFF (BUF_IOERR, pBUF->bstat)) failed. CHECKDB found 0 allocation errors and 1 consistency errors in "
      "database 'Muhasebe'.";
  const std::vector<Case> Cases = {
      {"", 0, true, "Veritabani geri yuklendi: Muhasebe. Denetim temiz (DBCC CHECKDB)."},
      {Errors, 1, false, "Veritabani geri yuklendi: Muhasebe, ancak denetim hata buldu (DBCC CHECKDB): " + Said},
      // Whatever it says counts, even with a clean exit: without errors it says nothing.
      {Errors, 0, false, "Veritabani geri yuklendi: Muhasebe, ancak denetim hata buldu (DBCC CHECKDB): " + Said},
  };
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  Engine.SetCheckDatabase(true);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    CheckDb(C.Output, C.Code);
    std::string Message;
    EXPECT_EQ(Engine.RestoreSqlBackup("/y/db.bak", "", true, false, Message), C.Ok);
    EXPECT_EQ(Message, C.Message);
    const std::vector<SqlCall> Made = Calls();
    ASSERT_EQ(Made.size(), 5u);
    EXPECT_EQ(Made[4].Input, "DBCC CHECKDB ([Muhasebe]) WITH NO_INFOMSGS, ALL_ERRORMSGS;\n");
  }
}

TEST_P(SqlScriptTest, AStopEndsTheRestoreOfANewDatabaseButNeverAReplace) {
  // The restore takes a few seconds; the stop comes as soon as it has begun.
  WriteBytes(Sql + "/restore_wait", "25");
  struct Case {
    const char* Exists;
    bool Cancelled;
    std::vector<std::string> Steps;
  };
  // A new database is cancelled mid-restore and then dropped, which is why "drop" appears in its
  // steps. A replace ignores the stop and finishes. Neither sequence has "files" because paths are
  // kept.
  const std::vector<Case> Cases = {
      {"0", true, {"header", "info", "verify+checksum", "restore", "drop"}},
      {"1", false, {"header", "info", "verify+checksum", "single_user+restore"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string("exists: ") + C.Exists);
    WriteBytes(Sql + "/exists", C.Exists);
    // Cleared so the operator thread waits for this case's own restore marker instead of the last
    // case's.
    fs::remove(Sql + "/restoring");
    auto Cancel = std::make_shared<TCancelToken>();
    std::vector<TScriptProgress> Seen;
    TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
    // The progress callback collects every report so the replace case can look for the restore
    // phase.
    Engine.SetRunControl({Cancel, [&Seen](const TScriptProgress& P) { Seen.push_back(P); }});
    std::thread Operator([&] {
      // Waits up to 200 times 25 ms, about five seconds, for the marker. After that it cancels
      // anyway, so the join below cannot hang.
      for (int I = 0; I < 200 && !fs::exists(Sql + "/restoring"); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      Cancel->Cancel();
    });
    std::string Message;
    bool Cancelled = false;
    try {
      // The cancelled case leaves through EOperationCancelled, so these expectations apply only to
      // a run that finished.
      EXPECT_TRUE(Engine.RestoreSqlBackup("/y/db.bak", "", true, true, Message)) << Message;
      EXPECT_EQ(Message, "Veritabani geri yuklendi: Muhasebe");
    } catch (const EOperationCancelled&) {
      Cancelled = true;
    }
    // The thread captures locals by reference, so it must be joined before the loop iteration
    // ends.
    Operator.join();
    EXPECT_EQ(Cancelled, C.Cancelled);
    const std::vector<SqlCall> Made = Calls();
    EXPECT_EQ(Steps(Made), C.Steps);
    if (C.Cancelled) {
      EXPECT_EQ(Made.back().Input, "IF DB_ID(N'Muhasebe') IS NOT NULL DROP DATABASE [Muhasebe];\n");
    } else {
      // The replace ran to its end, and said how far it was while it ran.
      EXPECT_TRUE(std::any_of(Seen.begin(), Seen.end(), [](const TScriptProgress& P) {
        // The "5 percent processed." line becomes Done 5 of Total 100. Cancellable false means
        // this phase of a replace cannot be stopped.
        return P.Phase == "restore" && P.Done == 5 && P.Total == 100 && !P.Cancellable;
      }));
    }
    EXPECT_TRUE(WorkDirEntries().empty());
  }
}

// Each case proves the backup by restoring it into the scratch name KelvoDrill_x1. The Arrange
// step changes the answer files before the run, and the end of the loop resets them.
TEST_P(SqlScriptTest, TheDrillsProveModeNamesOnlyItsScratchDatabaseAndAlwaysDropsIt) {
  struct Case {
    std::string Name;
    std::function<void()> Arrange;
    bool Ok;
    std::string Message;
    std::vector<std::string> Steps;
  };
  // The full drill sequence: header, info, files, verify, restore, check, drop, and a final info
  // query after the drop.
  const std::vector<std::string> Whole = {"header", "info", "files", "verify+checksum", "restore", "check", "drop", "info"};
  const std::vector<Case> Cases = {
      {"clean", [] {}, true,
       "SQL Server yedegi kanitlandi: gecici veritabani KelvoDrill_x1 geri yuklendi, denetim temiz (DBCC CHECKDB), silindi.",
       Whole},
      {"checkdb", [this] { CheckDb("Msg 8939, Level 16: Table error", 0); }, false,
       "Gecici veritabaninda denetim hata buldu (DBCC CHECKDB): Msg 8939, Level 16: Table error",
       {"header", "info", "files", "verify+checksum", "restore", "check", "drop"}},
      {"restore", [this] { WriteBytes(Sql + "/restore_error", "Msg 3013: RESTORE DATABASE is terminating abnormally."); },
       false, "Geri yukleme basarisiz (KelvoDrill_x1): Msg 3013: RESTORE DATABASE is terminating abnormally.",
       {"header", "info", "files", "verify+checksum", "restore", "drop"}},
      // A database of that name is somebody's: never restored over, never dropped.
      {"taken", [this] { Server("Muhasebe", "1", "D:\\SQLData\\", "D:\\SQLLog"); }, false,
       "Gecici veritabani zaten var: KelvoDrill_x1. Dokunulmadi.", {"header", "info"}},
  };
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Arrange();
    std::string Message;
    EXPECT_EQ(Engine.ProveSqlBackup("/y/db.bak", "KelvoDrill_x1", Message), C.Ok);
    EXPECT_EQ(Message, C.Message);
    const std::vector<SqlCall> Made = Calls();
    EXPECT_EQ(Steps(Made), C.Steps);
    for (const SqlCall& Call : Made) {
      // No batch may name the backup's own database from the header, or use REPLACE, in any case.
      EXPECT_FALSE(Contains(Call.Input, "[Muhasebe]")) << Call.Input;
      EXPECT_FALSE(Contains(Call.Input, "REPLACE")) << Call.Input;
    }
    // The size check guards the index, and only cases whose fifth step is a restore have that
    // batch to compare.
    if (Made.size() >= 5 && C.Steps[4] == "restore") {
      EXPECT_EQ(Made[4].Input,
                "SET NOCOUNT ON; RESTORE DATABASE [KelvoDrill_x1] FROM DISK = N'/y/db.bak' WITH RECOVERY, "
                "MOVE N'Muhasebe' TO N'D:\\SQLData\\KelvoDrill_x1.mdf', "
                "MOVE N'Muhasebe_2' TO N'D:\\SQLData\\KelvoDrill_x1_2.ndf', "
                "MOVE N'Muhasebe_log' TO N'D:\\SQLLog\\KelvoDrill_x1_log.ldf', STATS = 5;\n");
    }
    // Only the clean and checkdb cases reach a seventh call, and that call is the drop.
    if (C.Steps.size() > 6) {
      EXPECT_EQ(Made[6].Input, "IF DB_ID(N'KelvoDrill_x1') IS NOT NULL DROP DATABASE [KelvoDrill_x1];\n");
    }
    // Resets what the restore and checkdb cases changed, so the next case starts from the
    // defaults.
    fs::remove(Sql + "/restore_error");
    CheckDb("", 0);
    EXPECT_TRUE(WorkDirEntries().empty());
  }
}

TEST_P(SqlScriptTest, BadInputGetsAFailureResultNeverAnError) {
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  std::string Message;
  // A line break would let text reach sqlcmd's own command parser.
  EXPECT_FALSE(Engine.RestoreSqlBackup("/y/db.bak", "Kasa\n:!! rm -rf /", false, false, Message));
  EXPECT_EQ(Message, "Yedek dosyasi yolu veya veritabani adi gecersiz karakter iceriyor.");
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(Engine.RestoreSqlBackup("", "Kasa", false, false, Message));
  EXPECT_EQ(Message, "Yedek dosyasi belirtilmedi.");
  // A server name that starts with a dash would be read as a switch, so the connection test
  // rejects it.
  TRestoreEngine Dash({"-S", 1433, "sa", "pw"});
  EXPECT_FALSE(Dash.TestConnection(Message));
  EXPECT_EQ(Message, "Gecersiz SQL Server adi: -S");

  // Files that are not objects, and a mode the script does not know.
  const std::string Script = TRestoreEngine::GetSqlScriptPath();
  json Result;
  // Config as an array instead of an object fails while the connection details are being read.
  EXPECT_FALSE(TRestoreEngine::RunRestoreScript(Script, json::array(), "test", std::nullopt, Result, Message));
  EXPECT_TRUE(Message.rfind("Baglanti bilgileri okunamadi: ", 0) == 0) << Message;
  // Fields of the wrong type still pass reading. The run gets as far as the mode check, which
  // rejects the unknown mode "yok".
  json Config = {{"server", "SRV"}, {"port", "x"}, {"userName", 5}, {"password", nullptr}};
  EXPECT_FALSE(TRestoreEngine::RunRestoreScript(Script, Config, "yok", json::object(), Result, Message));
  EXPECT_EQ(Message, "Bilinmeyen islem: yok");
  // A restore payload given as an array fails with the payload-reading prefix.
  EXPECT_FALSE(TRestoreEngine::RunRestoreScript(Script, Config, "restore", json::array(), Result, Message));
  EXPECT_TRUE(Message.rfind("Geri yukleme bilgileri okunamadi: ", 0) == 0) << Message;
  EXPECT_TRUE(WorkDirEntries().empty());
}

TEST_P(SqlScriptTest, UnreadableExchangeFilesGetAFailureResult) {
  // Written as they are, not by the bridge: what a damaged or foreign file may hold.
  const std::string Folder = Root / "exchange";
  fs::create_directories(Folder);
  const std::string Config = R"({"server":"SRV","port":1433,"userName":"sa","password":"pw"})";
  const std::string NoConfig = "Baglanti bilgileri okunamadi: " + Folder + "/config.json";
  const std::string NoPayload = "Geri yukleme bilgileri okunamadi: " + Folder + "/payload.json";
  struct Case {
    const char* What;
    std::string Config, Payload, Mode, Message;
  };
  const std::vector<Case> Cases = {
      {"cut short", R"({"server": "SRV", "po)", "{}", "test", NoConfig},
      {"empty", "", "{}", "test", NoConfig},
      {"two objects", Config + Config, "{}", "test", NoConfig},
      {"a payload of null after a byte order mark", Config, kBom + "null", "prove", NoPayload},
  };
  const std::string Script = ProgramDir + "/sql/RestoreDatabase" + Side.Extension;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const nlohmann::json Result = test::RunScriptWithFiles(Host, Script, C.Mode, Folder, C.Config, C.Payload);
    // Each bad file gives exactly success false and a message that names the file the script could
    // not read.
    EXPECT_EQ(Result, nlohmann::json({{"success", false}, {"message", C.Message}}));
  }
  // None of these runs got as far as sqlcmd.
  EXPECT_TRUE(Calls().empty());
  // The script's own folder beside the result file is gone.
  std::set<std::string> Left;
  for (const auto& Entry : fs::directory_iterator(Folder)) Left.insert(Entry.path().filename().string());
  // Only the three exchange files may remain; any working folder the script made must be gone.
  EXPECT_EQ(Left, (std::set<std::string>{"config.json", "payload.json", "result.json"}));
}

TEST_P(SqlScriptTest, MissingToolsAreNamedInTheResult) {
  fs::remove(Bin + "/sqlcmd" + Side.ToolSuffix);
  TRestoreEngine Engine({"SRV", 1433, "sa", "pw"});
  std::string Message;
  std::optional<ScopedEnv> Path;
  // On the shell side, PATH is cut down to a folder holding only the listed tools. The jq check
  // must fail first; after jq is linked, the sqlcmd check fails.
  if (Side.Kind == test::TScriptSide::Shell) {
    // A PATH with the script's tools but neither sqlcmd nor jq.
    const std::string Tools = Root / "tools";
    fs::create_directories(Tools);
    for (const char* Tool : {"sh", "tr", "sed", "awk", "mktemp", "rm", "cat", "cut", "cp", "mkdir"}) {
      // Each tool comes from /usr/bin when it exists there, and otherwise from /bin.
      const std::string Real =
          fs::exists(std::string("/usr/bin/") + Tool) ? std::string("/usr/bin/") + Tool : std::string("/bin/") + Tool;
      fs::create_symlink(Real, Tools + "/" + Tool);
    }
    Path.emplace("PATH", Tools.c_str());
    EXPECT_FALSE(Engine.TestConnection(Message));
    EXPECT_EQ(Message, "jq bulunamadi. Restore scripti icin jq kurulu olmali.");

    fs::create_symlink(fs::exists("/usr/bin/jq") ? "/usr/bin/jq" : "/usr/local/bin/jq", Tools + "/jq");
    // The run is skipped because with sqlcmd installed under /opt, the sqlcmd check might not
    // fail.
    if (fs::exists("/opt/mssql-tools18/bin/sqlcmd") || fs::exists("/opt/mssql-tools/bin/sqlcmd"))
      GTEST_SKIP() << "sqlcmd is installed under /opt";
  }
  // On the PowerShell side, PATH still starts with Bin, but the script was deleted from it. Either
  // way, the message is the side's own text for a missing sqlcmd.
  EXPECT_FALSE(Engine.TestConnection(Message));
  EXPECT_EQ(Message, Side.NoSqlcmd);
  EXPECT_TRUE(WorkDirEntries().empty());
}

// ---- Firebird, against the real server ----

class FirebirdScriptTest : public test::FirebirdTest {
 protected:
  // Login password of the running Firebird server. It stays empty when the base fixture has no
  // Server.
  std::string Password;

  void SetUp() override {
    FirebirdTest::SetUp();
    if (Server) Password = Server->Password();
  }
  // A small database whose one row is named Name, backed up with gbak into Backup.
  void MakeBackup(const std::string& Backup, const std::string& Name) {
    // The counter gives each source database its own file name, so several backups in one test do
    // not overwrite each other's source.
    const std::string Source = Data + "/source-" + std::to_string(++FSources) + ".fdb";
    std::string Problem;
    ASSERT_TRUE(Server->MakeDatabase(Source, 1, Name, Problem)) << Problem;
    ASSERT_TRUE(Server->Backup(Source, Backup, Problem)) << Problem;
  }
  std::string Rows(const std::string& Database) {
    int Code = 0;
    // Runs isql against the KASA table and returns its text. A nonzero exit fails the test but
    // still returns the text for the checks that follow.
    const std::string Text = Server->Isql("SELECT AD FROM KASA;\n", Database, Code);
    EXPECT_EQ(Code, 0) << Text;
    return Text;
  }

 private:
  int FSources = 0;
};

TEST_P(FirebirdScriptTest, RestoresARealBackupAndReplacesOnlyWhenAllowed) {
  // The backup name starts with "-rf " and holds brackets and quotes. The target holds non-ASCII
  // bytes, double quotes and brackets. Both must reach gbak as single arguments.
  const std::string First = Data + "/-rf [ilk] 'yedek'.fbk";
  const std::string Second = Data + "/ikinci.fbk";
  MakeBackup(First,
             "Kasa \xC5\x9F"
             "ube");
  MakeBackup(Second, "Ikinci yedek");
  const std::string Target = Data + "/geri y\xC3\xBCklenen \"[1]\".fdb";
  TRestoreEngine Engine({"unused", 1433, "", ""});
  std::string Message;

  ASSERT_TRUE(Engine.RestoreFirebirdBackup(First, Target, false, Message)) << Message;
  EXPECT_EQ(Message, "Firebird veritabani geri yuklendi: " + Target);
  EXPECT_TRUE(Contains(Rows(Target),
                       "Kasa \xC5\x9F"
                       "ube"));

  // Without replace, the existing target is refused and its rows stay those of the first backup.
  EXPECT_FALSE(Engine.RestoreFirebirdBackup(Second, Target, false, Message));
  EXPECT_EQ(Message, "Hedef veritabani zaten var: " + Target +
                         ". Uzerine yazmak icin \"Mevcut veritabanlarinin uzerine yaz\" secenegini isaretleyin.");
  EXPECT_TRUE(Contains(Rows(Target),
                       "Kasa \xC5\x9F"
                       "ube"));

  // With replace, the second backup's rows take the place of the first ones completely.
  ASSERT_TRUE(Engine.RestoreFirebirdBackup(Second, Target, true, Message)) << Message;
  const std::string After = Rows(Target);
  EXPECT_TRUE(Contains(After, "Ikinci yedek"));
  EXPECT_FALSE(Contains(After, "Kasa")) << After;
  EXPECT_TRUE(WorkDirEntries().empty()) << "the password file and the script's folder are gone";
}

TEST_P(FirebirdScriptTest, WrongPasswordMissingFilesAndToolsFail) {
  const std::string Backup = Data + "/yedek.fbk";
  MakeBackup(Backup, "Kasa");
  const std::string Target = Data + "/hedef.fdb";
  TRestoreEngine Engine({"", 0, "", ""});
  std::string Message;

  // The configured login counts, not one the environment happens to carry.
  UseSettings("yanlis 'parola\"", "");
  {
    // ISC_PASSWORD carries the right password while the settings hold a wrong one. The run must
    // still fail, which shows that the engine uses the configured login.
    ScopedEnv Pass("ISC_PASSWORD", Password.c_str());
    EXPECT_FALSE(Engine.RestoreFirebirdBackup(Backup, Target, false, Message));
  }
  EXPECT_EQ(Message.rfind("Firebird kullanici adi veya parolasi hatali. (", 0), 0u) << Message;
  // A failed login must not leave a target file behind.
  EXPECT_FALSE(fs::exists(Target));

  UseSettings(Password, "");
  EXPECT_FALSE(Engine.RestoreFirebirdBackup(Data + "/yok.fbk", Target, false, Message));
  EXPECT_EQ(Message, "Yedek dosyasi bulunamadi: " + Data + "/yok.fbk");
  EXPECT_FALSE(Engine.RestoreFirebirdBackup(Backup, Data + "/yok/hedef.fdb", false, Message));
  EXPECT_EQ(Message, "Hedef klasor bulunamadi: " + Data + "/yok");
  EXPECT_FALSE(Engine.RestoreFirebirdBackup(Backup, "", false, Message));
  EXPECT_EQ(Message, "Hedef veritabani yolu belirtilmedi.");
  EXPECT_FALSE(Engine.RestoreFirebirdBackup(Backup, Data + "/hedef\n.fdb", false, Message));
  EXPECT_EQ(Message, "Hedef veritabani yolu gecersiz karakter iceriyor.");
  json Result;
  // The server name contains a newline followed by a switch. The script rejects it before gbak
  // runs.
  const json Broken = {{"server", "db\n-z"}, {"port", 3050}, {"userName", "SYSDBA"}, {"password", Password}};
  EXPECT_FALSE(TRestoreEngine::RunRestoreScript(TRestoreEngine::GetFirebirdScriptPath(), Broken, "restore",
                                                json{{"backupFilePath", Backup}, {"targetDatabasePath", Target}},
                                                Result, Message));
  EXPECT_EQ(Message, "Gecersiz Firebird sunucu adi: db\n-z");

  UseSettings(Password, "/nonexistent/gbak");
  EXPECT_FALSE(Engine.RestoreFirebirdBackup(Backup, Target, false, Message));
  EXPECT_EQ(Message, "gbak bulunamadi: /nonexistent/gbak");
  // A folder of tools must hold gbak and gfix (every restore is validated), and isql where a scratch
  // database is dropped on the server (the drill's prove mode).
  const std::string Own = Root / "araclar";
  fs::create_directories(Own);
  struct Case {
    std::vector<const char*> Tools;
    bool Prove;
    std::string Message;
  };
  const std::vector<Case> Cases = {
      {{}, false, "gbak bulunamadi: " + Own + "/" + Side.Tool("gbak")},
      {{"gbak"},
       false,
       "gfix bulunamadi. Geri yuklenen veritabani onunla dogrulanir; Firebird araclari kurulu olmali."},
      {{"gbak", "gfix"},
       true,
       "isql bulunamadi. Gecici veritabani sunucuda onunla silinir; Firebird araclari kurulu olmali."},
  };
  UseSettings(Password, Own);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    for (const char* Tool : C.Tools) test::PlaceFirebirdTool(Side, Own, Tool);
    // The third case uses prove mode, because isql is required only there to drop the scratch
    // database.
    EXPECT_FALSE(C.Prove ? Engine.ProveFirebirdBackup(Backup, Data, Result, Message)
                         : Engine.RestoreFirebirdBackup(Backup, Target, false, Message));
    EXPECT_EQ(Message, C.Message);
  }
  if (Side.Kind == test::TScriptSide::PowerShell) {
    // None named, and none on PATH.
    ToolsOnPath.reset();
    UseSettings(Password, "");
    EXPECT_FALSE(Engine.RestoreFirebirdBackup(Backup, Target, false, Message));
    EXPECT_EQ(Message, Side.NoGbak);
  }
  // Not one of the failures above created the target.
  EXPECT_FALSE(fs::exists(Target));
  // The folder of the tools is good enough.
  UseSettings(Password, Tools);
  ASSERT_TRUE(Engine.RestoreFirebirdBackup(Backup, Target, false, Message)) << Message;
  EXPECT_TRUE(Contains(Rows(Target), "Kasa"));
  EXPECT_TRUE(WorkDirEntries().empty());
}

TEST_P(FirebirdScriptTest, TheDrillsProveModeCountsTheTablesOfAWholeRestoreAndLeavesNothing) {
  const std::string Good = Data + "/iyi.fbk";
  MakeBackup(Good, "Kasa");
  const std::string Cut = Data + "/kesik.fbk";
  const std::string Bytes = test::ReadBytes(Good);
  // The cut backup keeps the first 60 percent of the good backup's bytes. For example, a
  // 10,000-byte backup gives a 6,000-byte file.
  WriteBytes(Cut, Bytes.substr(0, Bytes.size() * 60 / 100));
  const std::string Scratch = Root / "scratch";
  fs::create_directories(Scratch);
  // The scratch folder is opened to all users so the Firebird server process can create and remove
  // the scratch database there.
  fs::permissions(Scratch, fs::perms::all);
  const std::string Own = Root / "araclar";
  const std::string Finder = Root / "gfix-bulur";
  struct Case {
    const char* What;
    std::string Backup, Folder, Tools;
    bool Ok;
    std::string Message;  // its start
  };
  const std::vector<Case> Cases = {
      {"whole", Good, Scratch, Own, true, "Firebird yedegi kanitlandi: 1 tablo sayildi, gecici veritabani silindi."},
      {"cut", Cut, Scratch, Own, false, "Firebird geri yukleme basarisiz: "},
      {"validation finds a damaged page", Good, Scratch, Finder, false,
       "Geri yuklenen veritabani dogrulamadan gecemedi (gfix): Summary of validation errors"},
      {"no scratch folder", Good, "", Own, false, "Gecici klasor belirtilmedi."},
  };
  // Own holds working copies of all three tools. Finder has gbak and isql, plus a gfix that
  // reports a damaged page.
  for (const char* Tool : {"gbak", "gfix", "isql"}) test::PlaceFirebirdTool(Side, Own, Tool);
  for (const char* Tool : {"gbak", "isql"}) test::PlaceFirebirdTool(Side, Finder, Tool);
  test::PlaceGfixFindingADamagedPage(Side, Finder);
  TRestoreEngine Engine({"", 0, "", ""});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    UseSettings(Password, C.Tools);
    json Result;
    std::string Message;
    EXPECT_EQ(Engine.ProveFirebirdBackup(C.Backup, C.Folder, Result, Message), C.Ok);
    // Only the start of the message is compared, because the rest of the failure text comes from
    // the tools.
    EXPECT_EQ(Message.rfind(C.Message, 0), 0u) << Message;
    if (C.Ok) {
      // A whole restore reports one table, KASA, with its single row.
      EXPECT_EQ(Result["tables"], json::parse(R"([{"name":"KASA","rows":1}])"));
      // Every program was given the scratch database, in the scratch folder.
      for (const char* Tool : {"gbak", "gfix", "isql"}) {
        const std::string Calls = test::ReadBytes(Own + "/" + Side.Tool(Tool) + ".calls");
        // Each tool's .calls file must show the scratch database reached through localhost/3050,
        // under a name that starts with .kelvo-drill.fdb.kelvo- inside the scratch folder.
        EXPECT_TRUE(Contains(Calls, "localhost/3050:" + Scratch + "/.kelvo-drill.fdb.kelvo-")) << Calls;
      }
    }
    // Every case, whether it failed or passed, must leave the scratch folder empty.
    EXPECT_TRUE(fs::is_empty(Scratch));
    EXPECT_TRUE(WorkDirEntries().empty());
  }
}

KELVO_FOR_BOTH_SCRIPT_SIDES(SqlScriptTest);
KELVO_FOR_BOTH_SCRIPT_SIDES(FirebirdScriptTest);

}  // namespace
}  // namespace kelvo
