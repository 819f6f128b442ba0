/*
 * Checks names that come from Drive before they become local path components. IsSafeLocalName is
 * the single test: SplitSafeRelativePath applies it to each piece of a separator-joined path,
 * SafeLocalParts applies it to a folder-name list plus a file name, and BuildSafeLocalPath joins
 * the split pieces under a base folder. Each call that fails leaves its output empty and fills
 * Message, with a name holding NUL shown as "(NUL)".
 */
#include "catalogue/LocalPathCheck.h"

#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"

namespace kelvo {

namespace {

bool IsDeviceName(const std::string& Name) {
  // Only the text before the first full stop counts, so "nul.tar.gz" and "COM1.txt" are device
  // names; with no dot, find returns npos and the whole name is the stem.
  const std::string Stem = Name.substr(0, Name.find('.'));
  for (const char* Device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameText(Stem, Device)) return true;
  // The stem must be exactly four characters ending in 1 to 9: "LPT3" matches, while "COM0" and
  // "COM10" do not.
  if (Stem.size() == 4 && (StartsText(Stem, "COM") || StartsText(Stem, "LPT")) && Stem[3] >= '1' && Stem[3] <= '9')
    return true;
  return false;
}

}  // namespace

bool IsSafeLocalName(const std::string& Name) {
  if (Name.empty() || Name == "." || Name == ".." || Name.size() > 255) return false;
  for (const unsigned char C : Name) {
    if (C < 32 || C == 127) return false;
    switch (C) {
      case '\\':
      case '/':
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  // This runs after the character loop, so "report." and "report " both fail here.
  if (Name.back() == ' ' || Name.back() == '.') return false;
  return !IsDeviceName(Name);
}

bool SplitSafeRelativePath(const std::string& RelativePath, std::vector<std::string>& Parts, std::string& Message) {
  Parts.clear();
  Message.clear();
  // The shown text is fixed before splitting, so a path holding NUL is reported as "(NUL)" rather
  // than cut short at it.
  const std::string Shown = RelativePath.find('\0') == std::string::npos ? RelativePath : "(NUL)";
  // An empty or rooted path never enters the loop. A drive path such as "C:\x" does enter, but
  // fails on its "C:" component because of the colon.
  bool Ok = !RelativePath.empty() && RelativePath[0] != '\\' && RelativePath[0] != '/';
  for (size_t Start = 0; Ok;) {
    // Either separator ends a component, so "a\b/c" gives a, b and c. "a//b" or a trailing "/"
    // yields an empty component, which fails.
    const size_t End = RelativePath.find_first_of("\\/", Start);
    Parts.push_back(RelativePath.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    Ok = IsSafeLocalName(Parts.back());
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  if (Ok) return true;
  Parts.clear();
  Message = Fmt("Gecersiz dosya yolu: %s", Shown);
  return false;
}

bool SafeLocalParts(const std::vector<std::string>& FolderNames, const std::string& Name,
                    std::vector<std::string>& Parts, std::string& Message) {
  Parts.clear();
  Message.clear();
  const auto Shown = [](const std::string& Text) { return Text.find('\0') == std::string::npos ? Text : "(NUL)"; };
  // Folders are checked top first, and the first bad one is reported before the file name is
  // looked at.
  for (const std::string& Folder : FolderNames) {
    if (!IsSafeLocalName(Folder)) {
      Parts.clear();
      Message = Fmt("Gecersiz klasor adi: %s", Shown(Folder));
      return false;
    }
    Parts.push_back(Folder);
  }
  if (!IsSafeLocalName(Name)) {
    Parts.clear();
    Message = Fmt("Gecersiz dosya adi: %s", Shown(Name));
    return false;
  }
  Parts.push_back(Name);
  return true;
}

bool BuildSafeLocalPath(const std::string& BaseFolder, const std::string& RelativePath, std::string& Path,
                        std::string& Message) {
  // Path is only assigned after a successful split, so a failure leaves it empty.
  Path.clear();
  std::vector<std::string> Parts;
  if (!SplitSafeRelativePath(RelativePath, Parts, Message)) return false;
  Path = BaseFolder;
  for (const std::string& Part : Parts) Path = JoinPath(Path, Part);
  return true;
}

}  // namespace kelvo
