/*
 * Converts secrets between plain text and their stored protected form. ProtectString puts the
 * prefix before the Base64 of a machine-scope blob, and TryUnprotectString reverses it; text
 * without the prefix passes through as plain. ProtectBytes rewraps any failure as
 * EProtectionError, with a message prefix chosen by the caller.
 */
#include "core/uSecureString.h"

#include <vector>

#include "core/Base64.h"
#include "platform/MachineProtection.h"

namespace kelvo {

std::vector<uint8_t> ProtectBytes(const std::string& Plain, const std::string& Description,
                                  const std::string& FailurePrefix) {
  try {
    return platform::ProtectMachineData(std::vector<uint8_t>(Plain.begin(), Plain.end()), Description);
  } catch (const std::exception& E) {
    throw platform::EProtectionError(FailurePrefix + E.what());
  }
}

std::string ProtectString(const std::string& PlainText) {
  // Empty stays empty, so an unset secret never turns into a bare prefix.
  if (PlainText.empty()) return {};
  return std::string(ProtectedPrefix) +
         Base64Encode(ProtectBytes(PlainText, SecretDescription, "Gizli bilgi sifrelenemedi: "));
}

bool TryUnprotectString(const std::string& Text, std::string& PlainText) {
  PlainText.clear();
  if (Text.empty()) return true;
  if (!IsProtectedString(Text)) {
    PlainText = Text;
    return true;
  }
  std::vector<uint8_t> Blob;
  // The prefix is cut off exactly (sizeof counts the terminating zero, hence the - 1); bad Base64
  // or an empty blob counts as failure, with PlainText left empty.
  if (!Base64Decode(std::string_view(Text).substr(sizeof(ProtectedPrefix) - 1), Blob) || Blob.empty()) return false;
  std::vector<uint8_t> Plain;
  if (!platform::UnprotectMachineData(Blob, Plain)) return false;
  PlainText.assign(Plain.begin(), Plain.end());
  return true;
}

void UnprotectString(const std::string& Text, std::string& PlainText) {
  if (!TryUnprotectString(Text, PlainText)) throw platform::EProtectionError("Gizli bilgi okunamadi: Veri gecersiz");
}

// rfind starting at position 0 can only match at the start, so this is a case-sensitive prefix
// test.
bool IsProtectedString(const std::string& Text) { return Text.rfind(ProtectedPrefix, 0) == 0; }

}  // namespace kelvo
