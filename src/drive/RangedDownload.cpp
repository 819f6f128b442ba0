#include "drive/RangedDownload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Md5.h"
#include "core/TextFormat.h"
#include "drive/uGoogleDrive.h"

namespace kelvo {

namespace {

constexpr size_t HashReadSize = 4 << 20;  // bytes read back from the file per hash step
// The file is cut into pieces of at most this size, a whole number of them per stream, handed to the
// streams in file order: the complete prefix then grows at the rate of all streams together, and the
// hash keeps pace with the download instead of waiting for the last stream's range.
constexpr int64_t MostPieceSize = int64_t{16} << 20;
constexpr std::chrono::milliseconds Tick{50};  // the longest the hasher sleeps without looking around
constexpr std::chrono::milliseconds ProgressInterval{200};
// How long the first connection runs alone before the others may join.
constexpr std::chrono::milliseconds ProbeTime{250};

// One piece [Begin, End) of the file and how much of it has arrived.
struct TPart {
  int64_t Begin = 0;
  int64_t End = 0;
  std::atomic<int64_t> Have{0};
  int64_t Length() const { return End - Begin; }
};

// What the range threads and the hasher share.
struct TShared {
  platform::TTempFile& File;
  std::vector<TPart> Parts;
  std::shared_ptr<TCancelToken> Stop = std::make_shared<TCancelToken>();
  std::mutex Mutex;
  std::condition_variable Changed;
  std::exception_ptr Failure;  // the first range that failed for good
  int Running = 0;
  std::atomic<size_t> Next{0};  // the next piece a stream takes

  explicit TShared(platform::TTempFile& F) : File(F) {}

  void Fail(std::exception_ptr Error) {
    {
      std::lock_guard Lock(Mutex);
      if (!Failure) Failure = std::move(Error);
    }
    Stop->Cancel();
  }
  void Arrived() { Changed.notify_all(); }
};

// The bytes of one range reply, written where they belong. Anything that does not continue the
// range exactly (a whole body, a part from elsewhere, bytes past the range) is refused before it
// reaches the file.
class TPartSink : public IHttpBodySink {
 public:
  TPartSink(TShared& Shared, TPart& Part) : FShared(Shared), FPart(Part) {}
  void Begin(int64_t Offset) override {
    if (Offset != FPart.Begin + FPart.Have.load())
      throw ERangesRefused(Fmt("Drive istenen araligi gondermedi (%d yerine %d).", Offset,
                               FPart.Begin + FPart.Have.load()));
  }
  void Write(const char* Data, size_t Size) override {
    const int64_t Have = FPart.Have.load();
    if (static_cast<int64_t>(Size) > FPart.Length() - Have)
      throw ERangesRefused(Fmt("Drive istenen araliktan fazla veri gonderdi (%d-%d).", FPart.Begin, FPart.End - 1));
    FShared.File.WriteAt(FPart.Begin + Have, Data, Size);
    FPart.Have.store(Have + static_cast<int64_t>(Size));
    if (FPart.Have.load() == FPart.Length()) FShared.File.StartWriteBack(FPart.Begin, FPart.Length());
    FShared.Arrived();
  }

 private:
  TShared& FShared;
  TPart& FPart;
};

void RunPart(TShared& Shared, TPart& Part, const TRangedFetch& Fetch, THttpClient& Client) {
  TPartSink Sink(Shared, Part);
  const THttpResponse Response = Fetch.Retry([&] {
    Shared.Stop->ThrowIfCancelled();
    // A break after the last byte leaves nothing to ask for.
    if (Part.Have.load() == Part.Length()) {
      THttpResponse Whole;
      Whole.Status = 206;
      return Whole;
    }
    THttpHeaders Headers = Fetch.Headers();
    Headers.emplace_back("Range", "bytes=" + std::to_string(Part.Begin + Part.Have.load()) + "-" +
                                      std::to_string(Part.End - 1));
    return Client.Download(Fetch.Url, Headers, Sink);
  });
  if (Response.Status == 200) throw ERangesRefused("Drive araliklari desteklemiyor.");
  if (Response.Status != 206) throw EDriveError("Drive dosyasi indirilemedi " + DriveFailureText(Response));
  if (Part.Have.load() != Part.Length())
    throw EDriveError(Fmt("Indirilen aralik eksik: %d bayt geldi, %d bayt bekleniyordu.", Part.Have.load(),
                          Part.Length()));
}

// The bytes from the start of the file that have all arrived; First is the first piece not known
// to be complete, moved on as pieces complete.
int64_t CompletePrefix(const std::vector<TPart>& Parts, size_t& First) {
  while (First < Parts.size() && Parts[First].Have.load() == Parts[First].Length()) ++First;
  return First < Parts.size() ? Parts[First].Begin + Parts[First].Have.load() : Parts.empty() ? 0 : Parts.back().End;
}

int64_t Arrived(const std::vector<TPart>& Parts) {
  int64_t Sum = 0;
  for (const TPart& Part : Parts) Sum += Part.Have.load();
  return Sum;
}

}  // namespace

std::string FetchRanges(platform::TTempFile& File, const TRangedFetch& Fetch) {
  const TCancelToken* Cancel = Fetch.Cancel;
  if (Cancel) Cancel->ThrowIfCancelled();
  File.Preallocate(Fetch.Size);
  TShared Shared(File);
  const int64_t Streams = std::clamp<int64_t>(Fetch.Streams, 1, std::max<int64_t>(1, Fetch.Size));
  const int64_t Rounds = std::max<int64_t>(1, (Fetch.Size + Streams * MostPieceSize - 1) / (Streams * MostPieceSize));
  const int64_t Count = std::min<int64_t>(Streams * Rounds, std::max<int64_t>(1, Fetch.Size));
  Shared.Parts = std::vector<TPart>(static_cast<size_t>(Count));
  for (int64_t I = 0; I < Count; ++I) {
    Shared.Parts[static_cast<size_t>(I)].Begin = Fetch.Size * I / Count;
    Shared.Parts[static_cast<size_t>(I)].End = Fetch.Size * (I + 1) / Count;
  }
  std::vector<std::thread> Threads;
  const auto StartStream = [&] {
    {
      std::lock_guard Lock(Shared.Mutex);
      ++Shared.Running;
    }
    Threads.emplace_back([&Shared, &Fetch] {
      try {
        const std::unique_ptr<THttpClient> Client = Fetch.NewClient(Shared.Stop);
        for (size_t I = Shared.Next++; I < Shared.Parts.size() && !Shared.Stop->Cancelled(); I = Shared.Next++)
          RunPart(Shared, Shared.Parts[I], Fetch, *Client);
      } catch (...) {
        Shared.Fail(std::current_exception());
      }
      std::lock_guard Lock(Shared.Mutex);
      --Shared.Running;
      Shared.Changed.notify_all();
    });
  };
  // One connection first: where it alone is fast (the network is not what holds the file back),
  // more would only compete with the hash for the processor. The others join once it shows to be
  // slower than that.
  const auto Started = std::chrono::steady_clock::now();
  bool AllStarted = Streams == 1 || Fetch.AloneFromRate <= 0;
  for (int64_t Stream = 0; Stream < (AllStarted ? Streams : 1); ++Stream) StartStream();

  // The hash follows the ranges in file order on this thread; the caller's cancel and progress are
  // looked after between steps.
  TMd5Pipeline Hash;  // hashes on a thread of its own while the next bytes are read back
  std::vector<char> Buffer(HashReadSize);
  int64_t Hashed = 0;
  size_t FirstOpen = 0;
  auto LastProgress = std::chrono::steady_clock::now();
  std::exception_ptr HashFailure;
  try {
    while (true) {
      if (Cancel && Cancel->Cancelled()) Shared.Stop->Cancel();
      if (Shared.Stop->Cancelled()) break;
      if (const auto Taken = std::chrono::steady_clock::now() - Started; !AllStarted && Taken >= ProbeTime) {
        AllStarted = true;
        const double Rate = static_cast<double>(Arrived(Shared.Parts)) / std::chrono::duration<double>(Taken).count();
        if (Rate < static_cast<double>(Fetch.AloneFromRate) && Shared.Next.load() < Shared.Parts.size())
          for (int64_t Stream = 1; Stream < Streams; ++Stream) StartStream();
      }
      const int64_t Ready = CompletePrefix(Shared.Parts, FirstOpen);
      if (Ready > Hashed) {
        const size_t Step = static_cast<size_t>(std::min<int64_t>(Ready - Hashed, HashReadSize));
        if (File.ReadAt(Hashed, Buffer.data(), Step) != Step)
          throw EFileError("Indirilen dosya geri okunamadi: " + File.Name());
        Hash.Update(Buffer.data(), Step);
        Hashed += static_cast<int64_t>(Step);
      } else {
        std::unique_lock Lock(Shared.Mutex);
        if (Shared.Running == 0 && CompletePrefix(Shared.Parts, FirstOpen) == Hashed) break;
        Shared.Changed.wait_for(Lock, Tick);
      }
      if (Fetch.OnProgress && std::chrono::steady_clock::now() - LastProgress >= ProgressInterval) {
        LastProgress = std::chrono::steady_clock::now();
        Fetch.OnProgress(Arrived(Shared.Parts), Fetch.Size);
      }
    }
  } catch (...) {
    HashFailure = std::current_exception();
    Shared.Stop->Cancel();
  }
  for (std::thread& T : Threads) T.join();
  if (HashFailure) std::rethrow_exception(HashFailure);
  if (Cancel) Cancel->ThrowIfCancelled();
  if (Shared.Failure) std::rethrow_exception(Shared.Failure);
  if (Hashed != Fetch.Size)
    throw EDriveError(Fmt("Indirilen dosya eksik: %d bayt geldi, Drive'da %d bayt.", Hashed, Fetch.Size));
  return Hash.HexDigest();
}

}  // namespace kelvo
