/*
 * Draws the job's progress on standard error: on a terminal, one bar line rewritten in place at
 * most every 200 ms unless the step changes; otherwise a plain line each time the step's text
 * before "..." changes. End finishes a drawn bar with a newline.
 */
#include "drill/DrillProgress.h"

#include <cstdio>

#include "core/TextFormat.h"
#include "restore/RestoreQueueJob.h"

namespace kelvo {

std::string TDrillProgressPrinter::BarLine(const std::string& Status, int64_t Done, int64_t Total,
                                           double BytesPerSecond) {
  constexpr int Width = 20;
  if (Total <= 0) return Status;
  // Part is capped at 1 so a Done past Total still draws a full bar; Done 45 of Total 100 fills 9
  // of the 20 cells and shows 45%.
  const double Part = std::min(1.0, static_cast<double>(Done) / static_cast<double>(Total));
  const int Filled = static_cast<int>(Part * Width);
  std::string Line = "[" + std::string(static_cast<size_t>(Filled), '#') + std::string(static_cast<size_t>(Width - Filled), '.') + "]";
  Line += Fmt(" %d%%  ", static_cast<int64_t>(Part * 100)) + FormatFileSize(Done) + " / " + FormatFileSize(Total);
  if (BytesPerSecond > 0) {
    Line += "  " + FormatFileSize(static_cast<int64_t>(BytesPerSecond)) + "/sn";
    // Seconds left, rounded to the nearest second: 14.6 MB to go at 8.1 MB/s gives 2.
    const auto Left = static_cast<int64_t>(static_cast<double>(Total - Done) / BytesPerSecond + 0.5);
    Line += "  yaklasik " + FormatDuration(Left) + " kaldi";
  }
  return Line + "  " + Status;
}

void TDrillProgressPrinter::Show(const TJobProgress& Progress, TClock::time_point Now) {
  // A new step is a change in the status text or in the item's total.
  const bool NewStep = Progress.Status != FLastStatus || Progress.ItemTotal != FLastTotal;
  // The step's clock restarts when the total changes or no bytes have moved yet, so the rate of a
  // transfer whose status text changes midway still spans the whole transfer.
  if (NewStep && (Progress.ItemTotal != FLastTotal || Progress.ItemBytes == 0)) FStepStart = Now;
  if (!FTerminal) {
    // A line per step: a log a scheduler keeps stays short.
    // A step's line changes as it goes ("Geri yukleniyor... %45"): the step is the text before "...".
    const std::string Step = Progress.Status.substr(0, Progress.Status.find("..."));
    if (Step != FLastStep && !Step.empty()) FErr << Progress.Status << "\n" << std::flush;
    FLastStep = Step;
    FLastStatus = Progress.Status;
    FLastTotal = Progress.ItemTotal;
    return;
  }
  FLastStatus = Progress.Status;
  FLastTotal = Progress.ItemTotal;
  // A few redraws a second are enough for the eye.
  if (!NewStep && Now - FLastDraw < std::chrono::milliseconds(200)) return;
  FLastDraw = Now;
  const double Seconds = std::chrono::duration<double>(Now - FStepStart).count();
  // No rate during the first half second, when a few bytes would give a wild estimate.
  const double Rate = Seconds > 0.5 ? static_cast<double>(Progress.ItemBytes) / Seconds : 0;
  std::string Line = BarLine(Progress.Status, Progress.ItemBytes, Progress.ItemTotal, Rate);
  if (Line.size() > 150) Line = Line.substr(0, 147) + "...";
  // "\r" returns to the line's start and the ANSI sequence "\x1b[K" erases what is left of the
  // previous, longer line.
  FErr << "\r" << Line << "\x1b[K" << std::flush;
  FDrawn = true;
}

void TDrillProgressPrinter::End() {
  if (FDrawn) FErr << "\n" << std::flush;
  FDrawn = false;
}

}  // namespace kelvo
