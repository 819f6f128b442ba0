/*
 * Runs the local Firebird server's command-line tools for tests. Free functions check
 * prerequisites, read SYSDBA's password and make a folder the server can write. A FirebirdServer
 * then runs isql-fb and gbak with that password, passing SQL and collecting output through fixed
 * scratch files in its work folder. Calls on one folder must therefore not overlap. MakeDatabase
 * and Digest are built on Isql, and Backup on Gbak.
 */
#include "support/FirebirdServer.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ChildProcess.h"
#include "support/FileModes.h"
#include "support/Sockets.h"

namespace kelvo::test {

namespace {

// An unopened file yields an empty string.
std::string ReadAllOf(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Runs a Firebird tool; what it writes to its standard output (gbak's prompts, say) is appended to
// Output rather than reaching ours.
int RunTool(const std::string& Program, const std::vector<std::string>& Args, std::string& Output) {
  // Output is read to its end before Wait, so a child that fills the pipe is not left blocked
  // while we wait on it.
  TChildOptions Options;
  Options.PipeOutput = true;
  ChildProcess Tool(Program, Args, Options);
  Output += Tool.ReadAll();
  return Tool.Wait();
}

}  // namespace

// Only the first ISC_PASSWORD= line counts; 13 is that prefix's length. A leading quote drops the
// first and last characters: ISC_PASSWORD="abc" gives abc. A missing file or missing line gives
// empty.
std::string SysdbaPassword() {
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

// Checks run in order and the first failure is the reason; the network probe comes last.
std::string NoFirebirdReason() {
#ifdef _WIN32
  return "the Firebird restore script for Linux runs under /bin/sh with jq, gbak and isql-fb";
#else
  if (!std::filesystem::exists("/usr/bin/jq")) return "jq is not installed (scripts/setup installs it)";
  for (const char* Tool : {"/usr/bin/gbak", "/usr/bin/gfix", "/usr/bin/isql-fb"})
    if (!std::filesystem::exists(Tool)) return std::string(Tool) + " missing (firebird3.0-utils)";
  if (SysdbaPassword().empty()) return "SYSDBA password not readable in /etc/firebird/3.0/SYSDBA.password";
  if (!LoopbackPortAccepts(3050)) return "no Firebird server on 127.0.0.1:3050 (scripts/start-services starts it)";
  return {};
#endif
}

std::string MakeServerWorkFolder(const std::string& Prefix, std::string& Why) {
  Why = NoFirebirdReason();
  if (!Why.empty()) return {};
  const std::string Dir = MakeUniqueTempFolder(Prefix);
  if (Dir.empty()) {
    Why = "no temporary folder could be made";
    return {};
  }
  std::error_code Ec;
  // Opened to everyone, so a server running as another user can create its files here; on failure
  // the folder is not returned.
  std::filesystem::permissions(Dir, std::filesystem::perms::all, Ec);
  if (Ec) Why = "cannot open " + Dir + " to the server: " + Ec.message();
  return Ec ? std::string() : Dir;
}

FirebirdServer::FirebirdServer(std::string Work) : FWork(std::move(Work)), FPassword(SysdbaPassword()) {}

std::string FirebirdServer::Isql(const std::string& Sql, const std::string& Database, int& Code) const {
  const std::string In = FWork + "/run.sql";
  const std::string Out = FWork + "/run.out";
  // The SQL is sent after SET NAMES UTF8 so the connection's character set is UTF-8.
  std::ofstream(In, std::ios::binary | std::ios::trunc) << "SET NAMES UTF8;\n" << Sql;
  // Removed first so a run that writes nothing cannot return the previous run's output.
  std::filesystem::remove(Out);
  // Without a Database the SQL must connect by itself, as MakeDatabase's CREATE DATABASE does.
  std::vector<std::string> Args{"-q", "-m", "-i", In, "-o", Out, "-user", "SYSDBA", "-password", FPassword};
  if (!Database.empty()) Args.push_back("localhost/3050:" + Database);
  std::string Printed;
  Code = RunTool("/usr/bin/isql-fb", Args, Printed);
  // The output file first, then anything the tool printed to its standard output.
  return ReadAllOf(Out) + Printed;
}

int FirebirdServer::Gbak(std::vector<std::string> Args, std::string* Output) const {
  const std::string Out = FWork + "/gbak.out";
  std::filesystem::remove(Out);
  // The login and -y with the output file go after the caller's arguments.
  Args.insert(Args.end(), {"-user", "SYSDBA", "-password", FPassword, "-y", Out});
  std::string Printed;
  const int Code = RunTool("/usr/bin/gbak", Args, Printed);
  if (Output) *Output = ReadAllOf(Out) + Printed;
  return Code;
}

bool FirebirdServer::MakeDatabase(const std::string& Path, int Rows, const std::string& Seed, std::string& Problem,
                                  int Width) const {
  int Code = 0;
  // SET TERM lets the block's inner semicolons pass. Rows 0 to Rows-1 are inserted. With Seed "x"
  // and I = 3: AD "x 3", N 4.5, B "x3" repeated to Width characters. Problem gets isql's output
  // even on success.
  Problem = Isql(
      "CREATE DATABASE 'localhost/3050:" + Path + "' USER 'SYSDBA' PASSWORD '" + FPassword +
          "' DEFAULT CHARACTER SET UTF8;\n"
          "CREATE TABLE KASA (ID INTEGER NOT NULL PRIMARY KEY, AD VARCHAR(80), N NUMERIC(12,2), B BLOB SUB_TYPE "
          "TEXT);\nSET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
          std::to_string(Rows) + ") DO BEGIN INSERT INTO KASA VALUES (:I, '" + Seed + " ' || :I, :I * 1.5, LPAD('', " +
          std::to_string(Width) + ", '" + Seed + "' || :I)); I = I + 1; END END^\nSET TERM ; ^\nCOMMIT;\n",
      "", Code);
  return Code == 0;
}

bool FirebirdServer::Backup(const std::string& Database, const std::string& File, std::string& Problem) const {
  // Problem receives gbak's output whatever the result.
  return Gbak({"-b", "localhost/3050:" + Database, File}, &Problem) == 0;
}

std::string FirebirdServer::Digest(const std::string& Database) const {
  int Code = 0;
  // HEADING OFF leaves only the data row. Each row's fields, with blobs cut to 8000 characters,
  // are joined, hashed and reduced modulo 1000000007 before summing, so equal contents give equal
  // lines.
  const std::string Out = Isql(
      "SET HEADING OFF;\nSELECT COUNT(*), SUM(MOD(HASH(ID || '|' || COALESCE(AD, '') || '|' || COALESCE(N, 0) || "
      "'|' || COALESCE(CAST(B AS VARCHAR(8000)), '')), 1000000007)) FROM KASA;\n",
      Database, Code);
  if (Code != 0) return "?";
  std::string Line;
  // Line breaks are dropped and leading spaces trimmed; the spacing between the two columns is
  // kept.
  for (const char C : Out)
    if (C != '\n' && C != '\r') Line += C;
  const size_t First = Line.find_first_not_of(' ');
  return First == std::string::npos ? "?" : Line.substr(First);
}

}  // namespace kelvo::test
