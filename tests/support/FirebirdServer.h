#pragma once
// The real Firebird server for tests and benchmarks: whether it can be used here, SYSDBA's password,
// isql-fb and gbak on its databases, databases made and backed up, and a digest of a table's data
// (a database file's bytes change whenever the server attaches, so databases are compared by what
// they hold).
#include <string>
#include <vector>

namespace kelvo::test {

std::string SysdbaPassword();

// Why the real Firebird server cannot be used here, or empty when it can.
std::string NoFirebirdReason();

// A new temporary folder the server can reach and write whatever user it runs as; empty with Why
// set when the server cannot be used or the folder cannot be made.
std::string MakeServerWorkFolder(const std::string& Prefix, std::string& Why);

// Talks to the server on localhost:3050 as SYSDBA, with its scratch files in Work.
class FirebirdServer {
 public:
  explicit FirebirdServer(std::string Work);
  const std::string& Password() const { return FPassword; }

  // Runs isql-fb on Sql (against Database when given); its output (errors included). Code: its exit code.
  std::string Isql(const std::string& Sql, const std::string& Database, int& Code) const;
  // Runs gbak with Args and the login; its exit code, its output in Output when given.
  int Gbak(std::vector<std::string> Args, std::string* Output = nullptr) const;
  // A database with table KASA of Rows rows (ID, AD, N, a text blob B of Width characters), each row's
  // text made from Seed, so two databases of the same size differ in content. False with isql's words.
  bool MakeDatabase(const std::string& Path, int Rows, const std::string& Seed, std::string& Problem,
                    int Width = 200) const;
  bool Backup(const std::string& Database, const std::string& File, std::string& Problem) const;
  // The rows of KASA and a digest of everything they hold, as one line; "?" when unreadable.
  std::string Digest(const std::string& Database) const;

 private:
  std::string FWork;
  std::string FPassword;
};

}  // namespace kelvo::test
