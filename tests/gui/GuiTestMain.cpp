// GUI tests run offscreen with one application object for the whole executable ("-platform windows"
// or another platform on the command line draws them on a screen instead).
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <string>

#include "support/ProcessFacts.h"
#include "windows/Dialogs.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) kelvo::test::SetEnv("QT_QPA_PLATFORM", "offscreen");
#ifdef _WIN32
  // The offscreen platform reads its fonts from one folder on Windows: the system's own.
  if (!std::getenv("QT_QPA_FONTDIR") && std::getenv("WINDIR"))
    kelvo::test::SetEnv("QT_QPA_FONTDIR", (std::string(std::getenv("WINDIR")) + "\\Fonts").c_str());
#endif
  std::setlocale(LC_ALL, "");
  QApplication App(argc, argv);
  kelvo::SetUpApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
