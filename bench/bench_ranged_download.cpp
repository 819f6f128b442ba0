// Large files fetched as several ranges at once, against one connection, from cloudsim in this
// process:
//   (a) a 96 MiB file of random bytes with each connection served at 8 MiB/s (as the real Drive
//       does): the ranged download must run at least 3x the rate of one connection, and both must
//       bring the file byte for byte;
//   (b) a 1 GiB file at full speed on loopback: the checked download (every byte in and its MD5
//       checked, the commit timed apart) must run at least 0.85x the rate at which this machine
//       works out MD5 in memory, measured in the same run; ranged and over one connection.
//   bench_ranged_download [runs]      (default 3 for (b))
// Exit status 0 only when every download succeeded and every target was met.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "cloudsim/CloudSim.h"
#include "core/FileIO.h"
#include "core/Md5.h"
#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "platform/Paths.h"
#include "support/FileModes.h"
#include "support/ProcessFacts.h"

namespace {

using kelvo::bench::Clock;
using kelvo::bench::Median;
using kelvo::bench::MiB;
using kelvo::bench::Since;

struct TTimed {
  bool Ok = false;
  double Seconds = 0;         // to the return, the commit included
  double CheckedSeconds = 0;  // until every byte was in and checked
};

// DownloadTo with the listing's size and MD5; its last progress report comes once the content is
// checked, before the commit.
TTimed Download(kelvo::TGoogleDrive& Drive, const kelvo::TDriveFileInfo& File, const std::string& Dest) {
  TTimed T;
  Clock::time_point Checked{};
  const auto Start = Clock::now();
  try {
    Drive.DownloadTo(File, Dest, [&](int64_t Done, int64_t Total) {
      if (Done == File.Size && Total == File.Size) Checked = Clock::now();
    });
    T.Ok = true;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "DownloadTo: %s\n", E.what());
  }
  T.Seconds = Since(Start);
  T.CheckedSeconds = Checked != Clock::time_point{} ? std::chrono::duration<double>(Checked - Start).count() : 0;
  return T;
}

double Md5Rate(int64_t Size) {
  std::vector<char> Piece(64 * 1024);
  std::mt19937_64 Rng(1);
  for (char& C : Piece) C = static_cast<char>(Rng());
  kelvo::TMd5 Hash;
  const auto Start = Clock::now();
  for (int64_t Done = 0; Done < Size; Done += static_cast<int64_t>(Piece.size())) Hash.Update(Piece.data(), Piece.size());
  return Hash.HexDigest().size() == 32 ? Size / 1e6 / Since(Start) : 0;
}

const char* Verdict(bool Met) { return Met ? "PASS" : "FAIL"; }

}  // namespace

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string Dir = kelvo::test::MakeUniqueTempFolder("kelvo-bench-ranged-");
  if (Dir.empty()) return 1;
  std::filesystem::create_directories(Dir + "/drive");
  constexpr int64_t SlowSize = 96 * MiB, FastSize = 1024 * MiB, Rate = 8 * MiB;
  std::string Random(static_cast<size_t>(SlowSize), '\0');
  {
    std::mt19937_64 Rng(7);
    for (size_t I = 0; I + 8 <= Random.size(); I += 8) {
      const uint64_t V = Rng();
      std::memcpy(&Random[I], &V, 8);
    }
  }
  kelvo::WriteFileAtomic(Dir + "/drive/r96.bin", Random);
  if (!kelvo::bench::MakeSparseFile(Dir + "/drive/f1024.bin", FastSize)) return 1;

  kelvo::cloudsim::TCloudSim Sim;
  Sim.SetDriveRoot(Dir + "/drive");
  Sim.Start();
  kelvo::test::SetEnv("PROGRAMDATA", (Dir + "/programdata").c_str());
  kelvo::test::SetEnv("APPDATA", (Dir + "/appdata").c_str());
  std::filesystem::create_directories(Dir + "/program/config");
  kelvo::platform::SetProgramDirForTests(Dir + "/program");
  kelvo::WriteFileAtomic(Dir + "/program/config/config.ini", "[Endpoints]\r\nGoogleDriveUrl=" + Sim.DriveUrl() + "\r\n");
  kelvo::TGoogleAuth Auth("bench", "bench", 0, false);
  Auth.SetTokenData({Sim.IssueAccessToken(24 * 3600), "", kelvo::Now() + 1.0});
  kelvo::TGoogleDrive Drive(Auth);
  std::optional<kelvo::TDriveFileInfo> Slow, Fast;
  for (const auto& F : Drive.ListFiles("root")) {
    if (F.Name == "r96.bin") Slow = F;
    if (F.Name == "f1024.bin") Fast = F;
  }
  if (!Slow || !Fast || Slow->MD5.empty() || Fast->MD5.empty()) {
    std::fprintf(stderr, "no listing from cloudsim\n");
    return 1;
  }
  const std::string Dest = Dir + "/out.bin";
  bool AllOk = true;

  // (a) Each connection at 8 MiB/s.
  Sim.SetConnectionRate(Rate);
  Drive.SetRangedDownloads(1, 0);
  const TTimed One = Download(Drive, *Slow, Dest);
  const bool OneSame = One.Ok && kelvo::ReadFileBytes(Dest) == Random;
  std::filesystem::remove(Dest);
  Drive.SetRangedDownloads(kelvo::TGoogleDrive::DefaultRangedStreams, 64 * MiB);
  Sim.ResetCounts();
  const TTimed Four = Download(Drive, *Slow, Dest);
  const int64_t Served = Sim.MediaBytesServed();
  const bool FourSame = Four.Ok && kelvo::ReadFileBytes(Dest) == Random;
  std::filesystem::remove(Dest);
  AllOk = AllOk && OneSame && FourSame;
  const double SlowOne = SlowSize / 1e6 / One.Seconds, SlowFour = SlowSize / 1e6 / Four.Seconds;
  std::printf("(a) 96 MiB, each connection at 8 MiB/s: one connection %.2f s (%.1f MB/s), %d ranges %.2f s "
              "(%.1f MB/s, %lld bytes served); ratio %.2f; bytes equal: %s / %s\n",
              One.Seconds, SlowOne, kelvo::TGoogleDrive::DefaultRangedStreams, Four.Seconds, SlowFour,
              static_cast<long long>(Served), SlowFour / SlowOne, OneSame ? "yes" : "NO", FourSame ? "yes" : "NO");
  const bool SlowMet = OneSame && FourSame && SlowFour >= 3 * SlowOne;

  // (b) Full speed, 1 GiB.
  Sim.SetConnectionRate(0);
  std::vector<double> Md5Rates, Ranged, RangedTotal, Single, SingleTotal;
  for (int I = 0; I < Runs; ++I) {
    Md5Rates.push_back(Md5Rate(FastSize));
    for (int Turn = 0; Turn < 2; ++Turn) {
      const bool UseRanges = (Turn + I) % 2 == 0;
      Drive.SetRangedDownloads(UseRanges ? kelvo::TGoogleDrive::DefaultRangedStreams : 1,
                               kelvo::TGoogleDrive::DefaultRangedCutoff);
      kelvo::test::SettleDisks();
      const TTimed T = Download(Drive, *Fast, Dest);
      std::error_code Error;
      const bool Whole = T.Ok && std::filesystem::file_size(Dest, Error) == static_cast<uintmax_t>(FastSize);
      std::filesystem::remove(Dest, Error);
      AllOk = AllOk && Whole && T.CheckedSeconds > 0;
      if (!Whole || T.CheckedSeconds <= 0) continue;
      (UseRanges ? Ranged : Single).push_back(FastSize / 1e6 / T.CheckedSeconds);
      (UseRanges ? RangedTotal : SingleTotal).push_back(FastSize / 1e6 / T.Seconds);
    }
    std::printf("    1 GiB run %d: MD5 in memory %.1f MB/s; ranged %.1f MB/s checked (%.1f with commit); "
                "one connection %.1f MB/s checked (%.1f with commit)\n",
                I + 1, Md5Rates.back(), Ranged.empty() ? 0 : Ranged.back(),
                RangedTotal.empty() ? 0 : RangedTotal.back(), Single.empty() ? 0 : Single.back(),
                SingleTotal.empty() ? 0 : SingleTotal.back());
  }
  const double Md5 = Median(Md5Rates);
  const double RangedRate = Ranged.empty() ? 0 : Median(Ranged), SingleRate = Single.empty() ? 0 : Median(Single);
  std::printf("(b) 1 GiB at full speed, medians: MD5 in memory %.1f MB/s; ranged (the default) %.1f MB/s = %.3fx; "
              "one connection %.1f MB/s = %.3fx; with the commit (fsync): ranged %.1f, one connection %.1f MB/s\n",
              Md5, RangedRate, RangedRate / Md5, SingleRate, SingleRate / Md5,
              RangedTotal.empty() ? 0 : Median(RangedTotal), SingleTotal.empty() ? 0 : Median(SingleTotal));
  const bool FastMet = RangedRate >= 0.85 * Md5;

  std::printf("%s ranged download at least 3x one connection's rate at 8 MiB/s per connection: %.2fx\n",
              Verdict(SlowMet), SlowFour / SlowOne);
  std::printf("%s default checked 1 GiB download at least 0.85x in-memory MD5: %.3fx\n", Verdict(FastMet),
              RangedRate / Md5);
  Sim.Stop();
  std::filesystem::remove_all(Dir);
  return AllOk && SlowMet && FastMet ? 0 : 1;
}
