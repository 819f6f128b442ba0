#pragma once
// How this program reports a failure: one contract, everywhere.
// 1. A fault (a file that cannot be written, a reply that is not what the service promises, a cancel)
//    raises a class derived from EKelvoError, whose what() is a complete Turkish sentence for the user.
// 2. An expected outcome (sign-in refused, nothing found, a script that says no) is no exception: at
//    the public operations of a unit it is "true, or false with a Turkish message" (cleared first).
// 3. Inside the code, where one kind of failure must be told from another, it is a TOutcome (kind +
//    message, core/Outcome.h), and the decision is made by its kind, never by the words of a message.
// 4. Work of many items (jobs) reports one outcome per item and one summary (core/Job.h).
// 5. Nothing is caught only to be dropped: a caught error becomes a log line, a message or an outcome.
// Errors of libraries (JSON, allocation) stay what they are.
#include <stdexcept>

namespace kelvo {

class EKelvoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file-system error: what() names the file or folder and the system's reason.
class EFileError : public EKelvoError {
 public:
  using EKelvoError::EKelvoError;
};

}  // namespace kelvo
