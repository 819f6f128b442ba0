// A backup file's head is whatever the file holds: the reader must take any bytes, answer without
// reading past them, and give an answer that holds together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "restore/FirebirdBackupHeader.h"

namespace {

using kelvo::TFirebirdBackupHeader;
using kelvo::TFirebirdHeaderProblem;

bool IsPageSize(int32_t Size) {
  for (int32_t Allowed = 1024; Allowed <= 65536; Allowed *= 2)
    if (Size == Allowed) return true;
  return false;
}

bool SameAnswer(const TFirebirdBackupHeader& A, const TFirebirdBackupHeader& B) {
  return A.Problem == B.Problem && A.Format == B.Format && A.PageSize == B.PageSize && A.SqlDialect == B.SqlDialect &&
         A.Transportable == B.Transportable && A.Compressed == B.Compressed && A.Zipped == B.Zipped &&
         A.Encrypted == B.Encrypted && A.DatabaseName == B.DatabaseName && A.BackupDate == B.BackupDate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  const TFirebirdBackupHeader Head = kelvo::ReadFirebirdBackupHeader(Bytes);
  const std::string Refusal = kelvo::FirebirdBackupHeaderMessage(Head, "x.fbk", 0);
  const std::string AgainstGbak30 = kelvo::FirebirdBackupHeaderMessage(Head, "x.fbk", kelvo::FirebirdFormat30);

  // Only the file form cannot read; texts come from one length byte each.
  if (Head.Problem == TFirebirdHeaderProblem::Unreadable) __builtin_trap();
  if (Head.DatabaseName.size() > 255 || Head.BackupDate.size() > 255) __builtin_trap();
  if (Head.Ok()) {
    if (Head.Format < 1 || !Refusal.empty()) __builtin_trap();
    if (Head.PageSize != 0 && !IsPageSize(Head.PageSize)) __builtin_trap();
    if (Head.SqlDialect < 0 || Head.SqlDialect > 3) __builtin_trap();
    if ((Head.Zipped || Head.Encrypted) && (Head.PageSize != 0 || Head.SqlDialect != 0)) __builtin_trap();
    if (AgainstGbak30.empty() != (Head.Format <= kelvo::FirebirdFormat30)) __builtin_trap();
  } else if (Refusal.empty() || AgainstGbak30.empty()) {
    __builtin_trap();  // a refusal without a message
  }

  // An answer other than "cut" rests on the bytes read so far: more bytes after them change nothing.
  if (Head.Problem != TFirebirdHeaderProblem::Cut) {
    const std::string Longer = std::string(Bytes) + "\x01\xff";
    if (!SameAnswer(Head, kelvo::ReadFirebirdBackupHeader(Longer))) __builtin_trap();
  }
  return 0;
}
