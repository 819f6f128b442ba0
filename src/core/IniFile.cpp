/*
 * Reads and rewrites INI-style text line by line. SplitLines breaks the text into lines, and
 * FindKeyLine finds a key inside a named section; the reader and TIniWriter both use FindKeyLine,
 * so a write replaces the same line a read returns. A value may run on over continuation lines
 * (non-empty, no '=', not a section header): the reader joins them and the writer drops them along
 * with the old value. TIniWriter loads the file on its first write, keeps its BOM and line break,
 * and Flush writes only after a change.
 */
#include "core/IniFile.h"

#include "core/FileIO.h"
#include "core/TextRules.h"
#include "core/uLogger.h"

namespace kelvo {

namespace {

bool IsSectionLine(const std::string& Trimmed) {
  return !Trimmed.empty() && Trimmed.front() == '[' && Trimmed.back() == ']';
}

std::string SectionName(const std::string& Trimmed) { return Trimmed.substr(1, Trimmed.size() - 2); }

bool IsContinuation(const std::string& Line) {
  const std::string T = Trim(Line);
  return !T.empty() && !IsSectionLine(T) && T.find('=') == std::string::npos;
}

// Index of the key line the reader would return, or npos. LastLineOfSection receives the last
// non-empty line of the first matching section (npos when the section is absent).
size_t FindKeyLine(const std::vector<std::string>& Lines, const std::string& Section, const std::string& Key,
                   size_t* LastLineOfSection = nullptr) {
  // The prefix is matched against the raw line, not the trimmed one, so a key with leading blanks
  // or a blank before '=' is not found.
  const std::string Prefix = Key + "=";
  bool Inside = false;
  int SectionsSeen = 0;
  if (LastLineOfSection) *LastLineOfSection = std::string::npos;
  for (size_t I = 0; I < Lines.size(); ++I) {
    const std::string T = Trim(Lines[I]);
    if (IsSectionLine(T)) {
      // A later section with the same name turns Inside on again, so the key is searched there
      // too; only the first such section sets LastLineOfSection.
      Inside = SameText(SectionName(T), Section);
      if (Inside) ++SectionsSeen;
      if (Inside && SectionsSeen == 1 && LastLineOfSection) *LastLineOfSection = I;
      continue;
    }
    if (!Inside) continue;
    // Only non-empty lines count, so a new key goes after the section's last entry and before any
    // blank lines that follow it.
    if (SectionsSeen == 1 && LastLineOfSection && !T.empty()) *LastLineOfSection = I;
    if (StartsText(Lines[I], Prefix)) return I;
  }
  return std::string::npos;
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  std::string Current;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r' || C == '\n') {
      Lines.push_back(std::move(Current));
      Current.clear();
      // A CRLF pair counts as one break: "a\r\nb" gives "a","b", while "a\n\nb" gives "a","","b".
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
    } else {
      Current += C;
    }
  }
  // A final line break adds no empty line: "a\n" gives just "a".
  if (!Current.empty()) Lines.push_back(std::move(Current));
  return Lines;
}

std::string ReadIniRawValue(const std::vector<std::string>& Lines, const std::string& Section, const std::string& Key) {
  const size_t At = FindKeyLine(Lines, Section, Key);
  if (At == std::string::npos) return {};
  // The value is everything after "Key=" as written, untrimmed; continuation lines are trimmed
  // before they are appended.
  std::string Value = Lines[At].substr(Key.size() + 1);
  for (size_t I = At + 1; I < Lines.size() && IsContinuation(Lines[I]); ++I) Value += Trim(Lines[I]);
  return Value;
}

std::string ReadIniFileRawValue(const std::string& Path, const std::string& Section, const std::string& Key,
                                const char* Unreadable) {
  // A missing file gives an empty value without a log entry; an unreadable one is logged with
  // Unreadable, then also gives empty.
  if (!FileExists(Path)) return {};
  std::string Text;
  try {
    Text = ReadTextFile(Path);
  } catch (const EFileError& E) {
    LogException(Unreadable, E);
    return {};
  }
  return ReadIniRawValue(SplitLines(Text), Section, Key);
}

TIniWriter::TIniWriter(std::string Path, uint32_t Mode) : FPath(std::move(Path)), FMode(Mode) {}

void TIniWriter::Load() {
  if (FLoaded) return;
  FLoaded = true;
  if (!FileExists(FPath)) return;
  std::string Text = ReadFileBytes(FPath);
  if (Text.compare(0, 3, Utf8Bom) == 0) {
    FBom = Utf8Bom;
    Text.erase(0, 3);
  }
  // LF is chosen only when the text has LF but no CRLF; any CRLF keeps the default break.
  if (Text.find("\r\n") == std::string::npos && Text.find('\n') != std::string::npos) FLineBreak = "\n";
  FLines = SplitLines(Text);
}

void TIniWriter::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  Load();
  const std::string Line = Key + "=" + Value;
  size_t SectionEnd = std::string::npos;
  const size_t At = FindKeyLine(FLines, Section, Key, &SectionEnd);
  if (At != std::string::npos) {
    // The old value's continuation lines belong to it; left behind they would be glued to the new one.
    size_t End = At + 1;
    while (End < FLines.size() && IsContinuation(FLines[End])) ++End;
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(At) + 1,
                 FLines.begin() + static_cast<std::ptrdiff_t>(End));
    FLines[At] = Line;
  } else if (SectionEnd != std::string::npos) {
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(SectionEnd) + 1, Line);
  } else {
    FLines.push_back("[" + Section + "]");
    FLines.push_back(Line);
  }
  FDirty = true;
}

void TIniWriter::Flush() {
  if (!FDirty) return;
  std::string Text = FBom;
  // Every line gets a break, the last one too.
  for (const std::string& L : FLines) Text += L + FLineBreak;
  WriteFileAtomic(FPath, Text, FMode);
  // Cleared only after the write returns, so a throwing write leaves the changes to be written by
  // the next Flush.
  FDirty = false;
}

}  // namespace kelvo
