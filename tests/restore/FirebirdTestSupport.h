#pragma once
// The real Firebird server for the restore tests: whether it is there, SYSDBA's password, isql-fb on
// a script, databases made and backed up with gbak, and a digest of a table's data (the file's bytes
// change whenever the server attaches, so files are compared by what they hold).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RestoreTestSupport.h"
#include "platform/Process.h"
#include "support/Sockets.h"

namespace kelvo::test {

inline std::string SysdbaPassword() {
  std::ifstream In("/etc/firebird/3.0/SYSDBA.password");
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.rfind("ISC_PASSWORD=", 0) != 0) continue;
    std::string Value = Line.substr(13);
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'')) Value = Value.substr(1, Value.size() - 2);
    return Value;
  }
  return {};
}

// Why the real Firebird server cannot be used here, or empty when it can.
inline std::string NoFirebirdReason() {
  if (RunningOnWindows()) return "the Firebird restore script for Linux runs under /bin/sh with jq, gbak and isql-fb";
  if (!std::filesystem::exists("/usr/bin/jq")) return "jq is not installed (scripts/setup installs it)";
  for (const char* Tool : {"/usr/bin/gbak", "/usr/bin/gfix", "/usr/bin/isql-fb"})
    if (!std::filesystem::exists(Tool)) return std::string(Tool) + " missing (firebird3.0-utils)";
  if (SysdbaPassword().empty()) return "SYSDBA password not readable in /etc/firebird/3.0/SYSDBA.password";
  if (!LoopbackPortAccepts(3050)) return "no Firebird server on 127.0.0.1:3050 (scripts/start-services starts it)";
  return {};
}

// Talks to the server as SYSDBA, with scratch files in Work.
class FirebirdServer {
 public:
  explicit FirebirdServer(std::string Work) : FWork(std::move(Work)), FPassword(SysdbaPassword()) {}
  const std::string& Password() const { return FPassword; }

  // Runs isql-fb on Sql (against Database when given); its output, and its exit code in Code.
  std::string Isql(const std::string& Sql, const std::string& Database = "", int* Code = nullptr) const {
    const std::string In = FWork + "/run.sql";
    const std::string Out = FWork + "/run.out";
    WriteBytes(In, "SET NAMES UTF8;\n" + Sql);
    std::vector<std::string> Args{"-q", "-m", "-i", In, "-user", "SYSDBA", "-password", FPassword};
    if (!Database.empty()) Args.push_back("localhost/3050:" + Database);
    platform::THiddenRunOptions Options;
    Options.OutputPath = Out;
    const int Result = platform::RunHiddenProcess("/usr/bin/isql-fb", Args, "isql: ", Options);
    const std::string Text = ReadBytes(Out);
    if (Code)
      *Code = Result;
    else
      EXPECT_EQ(Result, 0) << Text;
    return Text;
  }
  // Runs gbak with Args and the login; its exit code, its output in Output when given.
  int Gbak(std::vector<std::string> Args, std::string* Output = nullptr) const {
    Args.insert(Args.end(), {"-user", "SYSDBA", "-password", FPassword});
    platform::THiddenRunOptions Options;
    Options.OutputPath = FWork + "/gbak.out";
    const int Code = platform::RunHiddenProcess("/usr/bin/gbak", Args, "gbak: ", Options);
    if (Output) *Output = ReadBytes(Options.OutputPath);
    return Code;
  }
  // A database with table KASA of Rows rows (ID, AD, N, a text blob B), each row's text made from
  // Seed, so two databases of the same size differ in content.
  void MakeDatabase(const std::string& Path, int Rows, const std::string& Seed) const {
    Isql("CREATE DATABASE 'localhost/3050:" + Path + "' USER 'SYSDBA' PASSWORD '" + FPassword +
         "' DEFAULT CHARACTER SET UTF8;\n"
         "CREATE TABLE KASA (ID INTEGER NOT NULL PRIMARY KEY, AD VARCHAR(80), N NUMERIC(12,2), B BLOB SUB_TYPE TEXT);\n"
         "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
         std::to_string(Rows) + ") DO BEGIN INSERT INTO KASA VALUES (:I, '" + Seed +
         " ' || :I, :I * 1.5, LPAD('', 200, '" + Seed + "' || :I)); I = I + 1; END END^\nSET TERM ; ^\nCOMMIT;\n");
  }
  void Backup(const std::string& Database, const std::string& File) const {
    std::string Output;
    ASSERT_EQ(Gbak({"-b", "localhost/3050:" + Database, File}, &Output), 0) << Output;
  }
  // The rows of KASA and a digest of everything they hold, as one line; "?" when unreadable.
  std::string Digest(const std::string& Database) const {
    int Code = 0;
    const std::string Out = Isql(
        "SET HEADING OFF;\nSELECT COUNT(*), SUM(MOD(HASH(ID || '|' || COALESCE(AD, '') || '|' || COALESCE(N, 0) || "
        "'|' || COALESCE(CAST(B AS VARCHAR(4000)), '')), 1000000007)) FROM KASA;\n",
        Database, &Code);
    if (Code != 0) return "?";
    std::string Line;
    for (const char C : Out)
      if (C != '\n' && C != '\r') Line += C;
    const size_t First = Line.find_first_not_of(' ');
    return First == std::string::npos ? "?" : Line.substr(First);
  }

 private:
  std::string FWork;
  std::string FPassword;
};

}  // namespace kelvo::test
