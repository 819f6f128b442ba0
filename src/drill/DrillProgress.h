#pragma once
// The drill's progress on standard error: on a terminal one line redrawn in place (a bar with the
// bytes, the rate and the time left of the step under way); into a file or pipe a line per step.
#include <chrono>
#include <ostream>
#include <string>

#include "core/Job.h"

namespace kelvo {

class TDrillProgressPrinter {
 public:
  using TClock = std::chrono::steady_clock;
  TDrillProgressPrinter(std::ostream& Err, bool Terminal) : FErr(Err), FTerminal(Terminal) {}
  void Show(const TJobProgress& Progress, TClock::time_point Now = TClock::now());
  // Ends a bar that is still drawn.
  void End();

  // The bar's line: "[#####.....]  45%  12.0 MB / 26.7 MB  8.1 MB/sn  yaklasik 2 sn kaldi  <status>".
  static std::string BarLine(const std::string& Status, int64_t Done, int64_t Total, double BytesPerSecond);

 private:
  std::ostream& FErr;
  bool FTerminal;
  std::string FLastStatus;
  std::string FLastStep;
  int64_t FLastTotal = -1;
  TClock::time_point FStepStart{};
  TClock::time_point FLastDraw{};
  bool FDrawn = false;
};

}  // namespace kelvo
