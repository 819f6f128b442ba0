#pragma once
// One large file fetched as several byte ranges at once, each stream over a connection of its own,
// into one temporary file sized in advance. The file is cut into pieces of at most 16 MiB that the
// streams take in file order; each piece goes on from its own bytes after a break, and a piece that
// fails for good stops the others at once. One connection starts alone; the others join after a
// quarter of a second unless it alone brings AloneFromRate (128 MiB a second) or more: then the
// network is not what holds the file back, and more connections would only take the processor from
// the hash. The MD5 is worked out in file order while the pieces arrive: the hasher reads back from
// the file whatever lies complete before the first unfinished byte, so it keeps pace with the
// streams and finishes soon after the last piece.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/CancelToken.h"
#include "core/HttpClient.h"
#include "platform/Errors.h"
#include "platform/SafeFiles.h"

namespace kelvo {

// The server did not serve the ranges as asked (a whole body for a range, a part starting elsewhere,
// more bytes than the range holds): nothing it sent can be placed, the file must come in one piece.
class ERangesRefused : public EKelvoError {
 public:
  using EKelvoError::EKelvoError;
};

struct TRangedFetch {
  std::string Url;
  int64_t Size = 0;  // the file's size as Drive gives it; the file is made this long first
  int Streams = 4;   // ranges fetched at once
  // The first connection stays alone while it brings this many bytes a second (0: all start at once).
  int64_t AloneFromRate = int64_t{128} << 20;
  // A client for one range, set up like the caller's own; its requests end once Stop is cancelled.
  std::function<std::unique_ptr<THttpClient>(std::shared_ptr<const TCancelToken> Stop)> NewClient;
  // The headers every request carries (asked anew for each attempt: a token may have been renewed).
  std::function<THttpHeaders()> Headers;
  // Runs Attempt with the caller's retries; called from several threads at once.
  std::function<THttpResponse(const std::function<THttpResponse()>& Attempt)> Retry;
  // The caller's cancel token: every range stops within a fraction of a second after it.
  const TCancelToken* Cancel = nullptr;
  // Bytes in the file so far and Size; called on the calling thread, a few times a second.
  std::function<void(int64_t Done, int64_t Total)> OnProgress;
};

// Fetches the whole file into File (made Fetch.Size bytes long) and returns the lower-case hex MD5
// of its content. Raises EDriveError when a range fails for good (the first failure, after the other
// ranges have stopped), EFileError, EOperationCancelled, and ERangesRefused when the server did not
// serve ranges (the file is then to be fetched whole).
std::string FetchRanges(platform::TTempFile& File, const TRangedFetch& Fetch);

}  // namespace kelvo
