// What else may hold the Windows program while its installer runs (InstallerTests.cmake):
//   --hold FILE              keeps FILE open, without the mark of a running program;
//   --wait-for-mark SECONDS  waits until a program has left the mark (exit 0), or gives up (exit 1).
// Both print "ready" once so; --hold then keeps the file until standard input ends.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/RunningMark.h"

namespace {

int Hold(const std::string& Path) {
  kelvo::platform::TWriteFile File;
  if (!File.Open(Path, kelvo::platform::TWriteFile::TWriteMode::At)) {
    std::cerr << Path << ": " << File.Error() << "\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string Line;
  while (std::getline(std::cin, Line)) {
  }
  return 0;
}

int WaitForMark(int Seconds) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!kelvo::platform::ProgramMarkedRunning()) {
    if (std::chrono::steady_clock::now() >= Deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cout << "ready" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string Mode = argc == 3 ? argv[1] : "";
  if (Mode == "--hold") return Hold(argv[2]);
  if (Mode == "--wait-for-mark") return WaitForMark(std::stoi(argv[2]));
  std::cerr << "usage: installer-helper --hold FILE | --wait-for-mark SECONDS\n";
  return 2;
}
