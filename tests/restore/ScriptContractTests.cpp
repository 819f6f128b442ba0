// The shell scripts (.sh) and the Windows PowerShell scripts (.ps1) are two sides of one contract with
// the script bridge, and no machine runs both. Their texts are compared instead: the parameters each
// side declares, the modes it handles, the exchange-file members it reads and the result members it
// writes. The test only reads files, so it runs wherever the source folder is reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string_view>

#include "ScriptSides.h"
#include "restore/uRestoreEngine.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace kelvo {
namespace {

using Names = std::set<std::string>;

// Each pattern's first group is searched by the next pattern; the last one's first groups are the names.
using Steps = std::vector<const char*>;

Names Extract(const std::string& Text, const Steps& Patterns, std::regex::flag_type Flags) {
  std::vector<std::string> Parts{Text};
  for (const char* Pattern : Patterns) {
    const std::regex Re(Pattern, std::regex::ECMAScript | Flags);
    std::vector<std::string> Next;
    for (const std::string& Part : Parts)
      for (std::sregex_iterator It(Part.begin(), Part.end(), Re), End; It != End; ++It) Next.push_back((*It)[1]);
    Parts = std::move(Next);
  }
  return Names(Parts.begin(), Parts.end());
}

struct Aspect {
  const char* What;
  Steps Shell;
  Steps PowerShell;  // matched ignoring case, as PowerShell reads its keywords
};

const std::vector<Aspect> kAspects = {
    // ScriptCommon.sh: "-Mode) Mode=$2 ;;"; the .ps1: "param([string]$Mode = '', ...)".
    {"parameters", {R"~(\n[ \t]*-(\w+)\)[ \t]*\w+=\$2)~"}, {R"~(\bparam\s*\(([^)]*)\))~", R"~(\$(\w+))~"}},
    // [ "$Mode" = test ] / if ($Mode -ceq 'test').
    {"modes", {R"~("\$Mode"\s*!?=\s*"?(\w+))~"}, {R"~(\$Mode\s+-c?(?:eq|ne)\s+['"](\w+)['"])~"}},
    // jq's s("server") / b("overwriteExisting"); Get-Text $Config 'server' / Get-Flag $Payload '...'.
    {"exchange-file members", {R"~(\b[sb]\("(\w+)"\))~"}, {R"~(\bGet-(?:Text|Flag)\s+\$\w+\s+['"](\w+)['"])~"}},
    // The objects written by answer() (jq and printf) and by function Answer (a hashtable).
    {"result members",
     {R"~(\nanswer\(\)\s*\{([\s\S]*?)\n\})~", R"~(\{([^{}]*)\})~", R"~("?(\w+)"?\s*:)~"},
     {R"~(\nfunction\s+Answer\b[^{]*\{([\s\S]*?)\n\})~", R"~(@\{([^{}]*)\})~", R"~((\w+)\s*=)~"}},
};

// A script with the file both scripts of its side share; a leading line break lets patterns anchor
// on "\n" at the very start.
std::string SideText(const std::string& Script, const std::string& Extension) {
  const std::string Dir = std::string(KELVO_SQL_SOURCE_DIR) + "/";
  return "\n" + test::ReadBytes(Dir + Script) + "\n" + test::ReadBytes(Dir + "ScriptCommon" + Extension);
}

TEST(ScriptContract, ShellAndPowerShellScriptsAgree) {
  const TScriptHost Posix = ScriptHostFor(TScriptPlatform::Posix);
  const TScriptHost Windows = ScriptHostFor(TScriptPlatform::Windows);
  struct Pair {
    std::string Shell, PowerShell;
    Names Modes;
  };
  const std::vector<Pair> Pairs = {
      {Posix.SqlScript, Windows.SqlScript, {"test", "restore", "prove"}},
      {Posix.FirebirdScript, Windows.FirebirdScript, {"restore", "prove"}},
  };
  // What the bridge hands every script and what it reads back from the result file.
  const Names Parameters = {"Mode", "ConfigPath", "PayloadPath", "ResultPath"};
  const Names ResultMembers = {"success", "message"};

  for (const Pair& P : Pairs) {
    const std::string Shell = SideText(P.Shell, ".sh");
    const std::string PowerShell = SideText(P.PowerShell, ".ps1");
    for (const Aspect& A : kAspects) {
      SCOPED_TRACE(P.Shell + " / " + P.PowerShell + ": " + A.What);
      const Names FromShell = Extract(Shell, A.Shell, {});
      EXPECT_FALSE(FromShell.empty()) << "the pattern no longer finds anything in the shell script";
      EXPECT_EQ(Extract(PowerShell, A.PowerShell, std::regex::icase), FromShell);
    }
    SCOPED_TRACE(P.Shell);
    EXPECT_EQ(Extract(Shell, kAspects[0].Shell, {}), Parameters);
    EXPECT_EQ(Extract(Shell, kAspects[1].Shell, {}), P.Modes);
    EXPECT_EQ(Extract(Shell, kAspects[3].Shell, {}), ResultMembers);
  }
}

TEST(ScriptContract, WindowsHostIsTheSystemPowerShellWhenPresent) {
  test::TempDir Root;
  const std::string SystemRoot = Root / "Windows";
  // Joined with "\": on Windows a path inside SystemRoot, elsewhere one file name beside it.
  const std::string Installed = SystemRoot + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::vector<std::string> Switches = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"};
  struct Case {
    const char* SystemRootValue;
    bool Present;
    std::string Program;
  };
  const std::vector<Case> Cases = {
      {nullptr, false, "powershell.exe"},
      {SystemRoot.c_str(), false, "powershell.exe"},
      {SystemRoot.c_str(), true, Installed},
  };
  for (const Case& C : Cases) {
    if (C.Present) test::WriteBytes(Installed, "");
    test::ScopedEnv Env("SystemRoot", C.SystemRootValue);
    const TScriptHost Host = ScriptHostFor(TScriptPlatform::Windows);
    EXPECT_EQ(Host.Program, C.Program);
    EXPECT_EQ(Host.Switches, Switches) << "the script's path must directly follow -File";
  }
}

// ---- Windows PowerShell 5.1 ----
// Windows runs the .ps1 scripts with its own Windows PowerShell 5.1 (ScriptHostFor), so nothing of
// later versions may be in them. The code is read without its comments and with the insides of its
// strings blanked; what a string's "$(...)" holds is code.

void CopyCode(const std::string& T, size_t& I, std::string& Code, bool Nested);

// The inside of a "..." string from I (past its opening quote) to past its closing quote: only its
// line ends and subexpressions are kept.
void CopyDoubleQuoted(const std::string& T, size_t& I, std::string& Code) {
  while (I < T.size()) {
    if (T[I] == '`') {
      I += 2;
    } else if (T[I] == '"' && I + 1 < T.size() && T[I + 1] == '"') {
      I += 2;
    } else if (T[I] == '"') {
      ++I;
      return;
    } else if (T.compare(I, 2, "$(") == 0) {
      Code += " $(";
      I += 2;
      CopyCode(T, I, Code, true);
      Code += ") ";
    } else {
      Code += T[I] == '\n' ? '\n' : '_';
      ++I;
    }
  }
}

// Copies code from I, until the ")" that ends a string's subexpression when Nested.
void CopyCode(const std::string& T, size_t& I, std::string& Code, bool Nested) {
  const auto Blank = [&](size_t End) {  // up to End, keeping the line ends
    for (; I < End && I < T.size(); ++I) Code += T[I] == '\n' ? '\n' : '_';
  };
  const auto Past = [&](const std::string& Mark) {  // the end of the next Mark, else of the text
    const size_t At = T.find(Mark, I + 1);
    return At == std::string::npos ? T.size() : At + Mark.size();
  };
  int Depth = 0;
  while (I < T.size()) {
    const char C = T[I];
    const char Before = I == 0 ? '\n' : T[I - 1];
    if (C == ')' && Nested && Depth == 0) {
      ++I;
      return;
    }
    if (C == '(') ++Depth;
    if (C == ')') --Depth;
    if (T.compare(I, 2, "<#") == 0) {
      Blank(Past("#>"));
    } else if (C == '#' && std::string_view(" \t\r\n;({|").find(Before) != std::string_view::npos) {
      Blank(Past("\n") - 1);
    } else if (T.compare(I, 3, "@'\n") == 0 || T.compare(I, 3, "@\"\n") == 0) {
      Blank(Past(std::string("\n") + T[I + 1] + "@"));
    } else if (C == '\'') {
      size_t End = I + 1;
      while (End < T.size() && (T[End] != '\'' || (End + 1 < T.size() && T[End + 1] == '\'')))
        End += T[End] == '\'' ? 2 : 1;
      Code += '\'';
      ++I;
      Blank(End);
      Code += '\'';
      ++I;
    } else if (C == '"') {
      Code += '"';
      ++I;
      CopyDoubleQuoted(T, I, Code);
      Code += '"';
    } else if (C == '`') {
      Code += T.substr(I, 2);
      I += 2;
    } else {
      Code += C;
      ++I;
    }
  }
}

// How many paths a Join-Path call at Code[At] is given: its arguments that are no parameter names.
int JoinPathArguments(const std::string& Code, size_t At) {
  int Depth = 0, Count = 0;
  bool InWord = false, Named = false;
  for (size_t I = At + std::string("Join-Path").size(); I < Code.size(); ++I) {
    const char C = Code[I];
    if (Depth == 0 && (C == ')' || C == '}' || C == ';' || C == '|' || C == '\n')) break;
    if (C == '(' || C == '[' || C == '{') ++Depth;
    if (C == ')' || C == ']' || C == '}') --Depth;
    const bool Space = Depth == 0 && (C == ' ' || C == '\t');
    if (!Space && !InWord) Named = C == '-';
    if (!Space && !InWord && !Named) ++Count;
    InWord = !Space;
  }
  return Count;
}

// What in a .ps1 file's bytes Windows PowerShell 5.1 would not run as meant, one "line: what" each.
std::vector<std::string> WindowsPowerShell51Problems(const std::string& Bytes) {
  std::vector<std::string> Problems;
  const bool Bom = Bytes.rfind("\xEF\xBB\xBF", 0) == 0;
  if (!Bom && std::any_of(Bytes.begin(), Bytes.end(), [](char C) { return static_cast<unsigned char>(C) >= 0x80; }))
    Problems.push_back("0: non-ASCII bytes without a UTF-8 byte order mark (read in the ANSI code page)");
  std::string Code;
  size_t I = 0;
  CopyCode(Bytes, I, Code, false);
  const std::vector<std::pair<const char*, const char*>> Later = {
      {R"(\?\?)", "the ?? or ?\?= operator"},
      {R"([\w})\]]\?[.\[])", "a null-conditional ?. or ?[ member access"},
      {R"([^|\s]\s+\?\s+[^{\s])", "the ternary ? : operator"},
      {R"(&&|\|\|)", "a && or || pipeline chain"},
      {R"(-AsHashtable\b)", "ConvertFrom-Json -AsHashtable"},
      {R"(-Parallel\b)", "ForEach-Object -Parallel"},
      {R"(-AdditionalChildPath\b)", "Join-Path -AdditionalChildPath"},
  };
  const auto LineOf = [&](size_t At) { return std::to_string(1 + std::count(Code.begin(), Code.begin() + At, '\n')); };
  for (const auto& [Pattern, What] : Later) {
    const std::regex Re(Pattern, std::regex::ECMAScript | std::regex::icase);
    for (std::sregex_iterator It(Code.begin(), Code.end(), Re), End; It != End; ++It)
      Problems.push_back(LineOf(It->position()) + ": " + What);
  }
  const std::regex JoinPath(R"(\bJoin-Path\b)", std::regex::ECMAScript | std::regex::icase);
  for (std::sregex_iterator It(Code.begin(), Code.end(), JoinPath), End; It != End; ++It)
    if (JoinPathArguments(Code, It->position()) > 2)
      Problems.push_back(LineOf(It->position()) + ": Join-Path with more than two paths");
  return Problems;
}

std::vector<std::string> ShippedPowerShellScripts() {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(KELVO_SQL_SOURCE_DIR))
    if (Entry.path().extension() == ".ps1") Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST(ScriptContract, PowerShellScriptsStayWithinWindowsPowerShell51) {
  const std::vector<std::string> Scripts = ShippedPowerShellScripts();
  EXPECT_EQ(Scripts, (std::vector<std::string>{"BackupFirebird.ps1", "RestoreDatabase.ps1", "ScriptCommon.ps1"}));
  for (const std::string& Name : Scripts) {
    EXPECT_EQ(WindowsPowerShell51Problems(test::ReadBytes(std::string(KELVO_SQL_SOURCE_DIR) + "/" + Name)),
              std::vector<std::string>{})
        << Name;
  }
}

TEST(ScriptContract, TheWindowsPowerShell51CheckFindsLaterSyntaxInCodeOnly) {
  struct Case {
    std::string Text;
    size_t Problems;
  };
  const std::vector<Case> Cases = {
      {"$a = $b ?? 'c'\n", 1},
      {"$a ?\?= 1\n", 1},
      {"$n = $a?.Length + $b?[0]\n", 2},
      {"$v = $a ? 1 : 2\n", 1},
      {"Get-Thing && Get-Other\nGet-Thing || exit 1\n", 2},
      {"$o = ConvertFrom-Json $t -ashashtable\n", 1},
      {"1..3 | ForEach-Object -Parallel { $_ }\n", 1},
      {"$p = Join-Path $a 'b' 'c'\n", 1},
      {"$p = Join-Path -Path $a -ChildPath 'b' -AdditionalChildPath 'c'\n", 2},  // the name, and three paths
      {"$m = \"sonuc: $($a ?? 'x')\"\n", 1},
      {"# yorum \xC5\x9F\n", 1},
      // Code of 5.1, and later syntax where it is no code.
      {"Get-Item $x | ? { $_ } |? { $_ }\n", 0},
      {"# is $a ?? $b right? && || -AsHashtable\n<# $a ? 1 : 2\n Join-Path a b c #>\n", 0},
      {"$t = 'a ?? b && c || d ?. e it''s'\n$u = \"x ? y : z && -Parallel `\" \"\" $($a.b)\"\n", 0},
      {"$p = (Join-Path $PSScriptRoot 'Script Common.ps1'); $q = Join-Path -Path $a -ChildPath ($b + 'c') -Resolve\n",
       0},
      {"\xEF\xBB\xBF# yorum \xC5\x9F\n", 0},
  };
  for (const Case& C : Cases) {
    const std::vector<std::string> Found = WindowsPowerShell51Problems(C.Text);
    EXPECT_EQ(Found.size(), C.Problems) << C.Text << ::testing::PrintToString(Found);
  }
}

// PowerShell's own parser reads every .ps1 file whole, the branches no test reaches included.
TEST(PowerShellScriptTest, EveryScriptParses) {
  std::string Why;
  const std::string Pwsh = test::FindPowerShell7(Why);
  if (Pwsh.empty()) GTEST_SKIP() << Why;
  test::TChildOptions Options;
  Options.PipeOutput = true;
  Options.Env = {{"KELVO_SCRIPTS", KELVO_SQL_SOURCE_DIR}, {"POWERSHELL_TELEMETRY_OPTOUT", "1"}};
  test::ChildProcess Parser(
      Pwsh,
      {"-NoProfile", "-NonInteractive", "-Command",
       "foreach ($File in Get-ChildItem -LiteralPath $env:KELVO_SCRIPTS -Filter *.ps1 | Sort-Object Name) {"
       " $Tokens = $null; $Errors = $null;"
       " [System.Management.Automation.Language.Parser]::ParseFile($File.FullName, [ref]$Tokens, [ref]$Errors) |"
       " Out-Null;"
       " foreach ($E in $Errors) { '{0}:{1}: {2}' -f $File.Name, $E.Extent.StartLineNumber, $E.Message };"
       " 'parsed ' + $File.Name }"},
      Options);
  const std::string Said = Parser.ReadAll();
  EXPECT_EQ(Parser.Wait(), 0) << Said;
  std::string Expected;
  for (const std::string& Name : ShippedPowerShellScripts()) Expected += "parsed " + Name + "\n";
  EXPECT_EQ(Said, Expected);
}

}  // namespace
}  // namespace kelvo
