#pragma once
// The program's few options, answered before any window opens or any connection is made.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo {

// The program's version, as the package carries it.
std::string ProgramVersion();

// The program's own options ("--name", or "--name=value"); each is answered here or by the mode it
// starts. "--drill" stands for every option that begins with it.
inline constexpr const char* ProgramOptions[] = {"--help", "-h",       "--version", "-v",      "--drill",
                                                 "--plan", "--report", "--html",    "--login", "--password-stdin"};
// Whether Argument is one of ProgramOptions.
bool IsProgramOption(const std::string& Argument);
// Whether Argument ("-name", "--name", "-name=value") is one of Qt's own options, which the windows take.
bool IsQtOption(const std::string& Argument);

// "--help"/"-h" writes the Turkish usage to Out, "--version"/"-v" the version; either ends the
// program with the returned exit code. An option that is neither the program's nor Qt's is refused
// in Turkish on Err with exit code 2. Anything else (Qt's own options among it) goes on to the
// windows: nullopt.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& Arguments, std::ostream& Out, std::ostream& Err);
inline std::optional<int> AnswerCommandLine(const std::vector<std::string>& Arguments, std::ostream& Out) {
  return AnswerCommandLine(Arguments, Out, Out);
}

}  // namespace kelvo
