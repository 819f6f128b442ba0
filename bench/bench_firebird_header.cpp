// Checking the heads of many Firebird backups before they are queued: ReadFirebirdBackupHeaderFile
// over files of a real gbak 3.0 head followed by sparse filler, against opening each file and reading
// its first 4 KiB with std::ifstream. Passes alternate so both see the same machine and the same cache.
// Fails (exit 1) below 1000 files per second.
//   bench_firebird_header [files [MiB per file [gbak backup whose head to copy]]]   (default 2000 4)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "restore/FirebirdBackupHeader.h"
#include "support/FileModes.h"
#include "support/GbakHead.h"

namespace {

using kelvo::bench::Clock;
using kelvo::bench::Since;

constexpr double kTargetFilesPerSecond = 1000;
constexpr int kPasses = 5;

}  // namespace

int main(int argc, char** argv) {
  const int Files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int64_t FileSize = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 4) * kelvo::bench::MiB;
  std::string Head = kelvo::test::kRealGbakHead;
  if (argc > 3) {
    Head.assign(kelvo::FirebirdHeaderReadLimit, '\0');
    std::ifstream In(argv[3], std::ios::binary);
    In.read(Head.data(), static_cast<std::streamsize>(Head.size()));
    Head.resize(static_cast<size_t>(In.gcount()));
  }
  if (!kelvo::ReadFirebirdBackupHeader(Head).Ok()) {
    std::fprintf(stderr, "the head to copy is no whole gbak head\n");
    return 2;
  }

  const std::string Dir = kelvo::test::MakeUniqueTempFolder("kelvo-bench-fbhdr-");
  if (Dir.empty()) return 2;
  std::vector<std::string> Paths;
  for (int I = 0; I < Files; ++I) {
    Paths.push_back(Dir + "/yedek" + std::to_string(I) + ".fbk");
    std::ofstream(Paths.back(), std::ios::binary) << Head;
    std::error_code Error;
    std::filesystem::resize_file(Paths.back(), static_cast<uintmax_t>(FileSize), Error);
    if (Error) {
      std::fprintf(stderr, "could not make %s: %s\n", Paths.back().c_str(), Error.message().c_str());
      return 2;
    }
  }

  auto Reference = [&] {
    size_t Bytes = 0;
    char Buffer[4096];
    for (const std::string& Path : Paths) {
      std::ifstream In(Path, std::ios::binary);
      In.read(Buffer, sizeof Buffer);
      Bytes += static_cast<size_t>(In.gcount());
    }
    return Bytes == Paths.size() * std::min<size_t>(sizeof Buffer, static_cast<size_t>(FileSize));
  };
  auto Check = [&] {
    bool AllFine = true;
    for (const std::string& Path : Paths)
      AllFine =
          kelvo::FirebirdBackupHeaderMessage(kelvo::ReadFirebirdBackupHeaderFile(Path), Path, kelvo::FirebirdFormat30)
              .empty() &&
          AllFine;
    return AllFine;
  };

  std::vector<double> ReferenceRates, CheckRates;
  bool Fine = Reference() && Check();  // warm-up: the files' heads in the cache for both
  for (int Pass = 0; Pass < kPasses && Fine; ++Pass) {
    auto Start = Clock::now();
    Fine = Reference();
    ReferenceRates.push_back(Files / Since(Start));
    Start = Clock::now();
    Fine = Check() && Fine;
    CheckRates.push_back(Files / Since(Start));
  }
  std::filesystem::remove_all(Dir);
  if (!Fine) {
    std::fprintf(stderr, "a file was not read whole or not found fine\n");
    return 2;
  }

  const double ReferenceRate = kelvo::bench::Median(ReferenceRates);
  const double CheckRate = kelvo::bench::Median(CheckRates);
  std::printf("files:                        %d of %lld MiB (sparse), median of %d passes\n", Files,
              static_cast<long long>(FileSize / kelvo::bench::MiB), kPasses);
  std::printf("ifstream, first 4 KiB:        %.0f files/s (reference)\n", ReferenceRate);
  std::printf("ReadFirebirdBackupHeaderFile: %.0f files/s (with the check's message)\n", CheckRate);
  std::printf("ratio header/reference:       %.3f\n", CheckRate / ReferenceRate);
  std::printf("target:                       %.0f files/s: %s\n", kTargetFilesPerSecond,
              CheckRate >= kTargetFilesPerSecond ? "met" : "MISSED");
  return CheckRate >= kTargetFilesPerSecond ? 0 : 1;
}
