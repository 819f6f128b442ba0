// What the program answers from its command line before any window: its own options, Qt's options
// passed on to the windows, and a mistyped option refused.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/CommandLine.h"

using namespace kelvo;

namespace {

struct TCase {
  std::vector<std::string> Arguments;
  std::optional<int> Code;
};

}  // namespace

TEST(CommandLine, OwnOptionsAnswerQtOptionsPassAndUnknownOnesAreRefused) {
  const TCase Cases[] = {
      {{}, std::nullopt},
      {{"--help"}, 0},
      {{"-v"}, 0},
      {{"--bogus"}, 2},
      {{"-platform", "offscreen", "--bogus=1"}, 2},
      {{"-platform", "offscreen"}, std::nullopt},
      {{"--platform=offscreen"}, std::nullopt},
      {{"-style", "Fusion", "-qwindowgeometry", "800x600"}, std::nullopt},
      {{"--display", ":1"}, std::nullopt},
      // Options another mode of the program answers later are not refused here.
      {{"--drill"}, std::nullopt},
      {{"--drill-plan=x"}, std::nullopt},
      {{"--plan", "p1", "--report", "r.json", "--html", "r.html", "--login", "acme", "--password-stdin"}, std::nullopt},
      {{"--"}, std::nullopt},
  };
  for (const TCase& C : Cases) {
    std::ostringstream Out, Err;
    std::string Shown;
    for (const std::string& A : C.Arguments) Shown += A + " ";
    EXPECT_EQ(AnswerCommandLine(C.Arguments, Out, Err), C.Code) << Shown;
    if (C.Code == 2) {
      EXPECT_TRUE(Out.str().empty()) << Shown;
      EXPECT_NE(Err.str().find("bilinmeyen secenek: --bogus"), std::string::npos) << Err.str();
      EXPECT_NE(Err.str().find("kelvo-restore --help"), std::string::npos) << Err.str();
    }
  }
}
