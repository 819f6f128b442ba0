#pragma once
// Secrets stored in the product's own files use the protected form "dpapi:" + Base64 of a
// machine-scope protection blob. Text without the prefix is plain and passes through unchanged.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

inline constexpr char ProtectedPrefix[] = "dpapi:";
inline constexpr char SecretDescription[] = "KelvoCloudBackupPlanSecret";

// The machine-scope protection blob of the bytes of Plain (platform::ProtectMachineData). Raises
// EProtectionError "<FailurePrefix><the reason>" when protection fails.
std::vector<uint8_t> ProtectBytes(const std::string& Plain, const std::string& Description,
                                  const std::string& FailurePrefix);
// Empty in, empty out. Raises "Gizli bilgi sifrelenemedi: " + the system's text when protection fails.
std::string ProtectString(const std::string& PlainText);
// Never raises; PlainText is cleared first and stays empty on failure.
bool TryUnprotectString(const std::string& Text, std::string& PlainText);
// Raises "Gizli bilgi okunamadi: Veri gecersiz" when TryUnprotectString fails.
void UnprotectString(const std::string& Text, std::string& PlainText);
bool IsProtectedString(const std::string& Text);

}  // namespace kelvo
