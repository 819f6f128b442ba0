#pragma once
// What the suites of cloudsim's services share: a server on a clock of the test's own and a client
// with short time-outs (TotalMs for a whole request).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "cloudsim/CloudSim.h"
#include "core/HttpClient.h"
#include "support/ProcessState.h"

namespace kelvo::test {

class SimAndClientTest : public ::testing::Test {
 protected:
  explicit SimAndClientTest(int64_t TotalMs) {
    Http.SetTimeouts(ShortCloudTimeouts(TotalMs, THttpTimeouts{}.LowSpeedSeconds));
    Sim.SetClock([this] { return ClockNow.load(); });
  }

  cloudsim::TCloudSim Sim;
  THttpClient Http;
  std::atomic<std::chrono::system_clock::time_point> ClockNow{std::chrono::system_clock::now()};
};

}  // namespace kelvo::test
