/*
 * Handles the command-line options the program answers before any window opens. Help and version
 * print to Out and give 0. An unknown double-dash option prints an error to Err and gives 2, and
 * anything else gives no value, so the caller goes on normally. An option counts as known when it
 * is the program's own or one that Qt takes, so Qt's arguments pass through without being
 * rejected.
 */
#include "core/CommandLine.h"

#include <string_view>

namespace kelvo {

namespace {

// Printed after the program name and version line by --help.
constexpr char Usage[] =
    "Kullanim: kelvo-restore [--help | --version]\n"
    "       kelvo-restore --drill [--plan AD]... [--report DOSYA.json] [--html DOSYA.html]\n"
    "                     [--login KULLANICI --password-stdin]\n"
    "\n"
    "SQL Server, Firebird ve RAR ile paketlenmis yedekleri geri yukler; hesabin Google Drive'daki\n"
    "yedeklerini indirir ve klasor yedeklerini geri yukler. Secenek verilmezse pencereler acilir.\n"
    "\n"
    "Secenekler:\n"
    "  -h, --help       Bu yardimi gosterir.\n"
    "  -v, --version    Surumu gosterir.\n"
    "\n"
    "Geri yukleme tatbikati (pencere ve ekran gerekmez):\n"
    "  --drill            Her planin buluttaki en yeni yedegini indirir, denetler, gecici bir\n"
    "                     veritabanina geri yukleyip kanitlar ve siler (klasor planlari: her dosyanin\n"
    "                     boyutu ve MD5 ozeti). Calisan veritabanlarina dokunulmaz.\n"
    "  --plan AD          Yalnizca bu plan (tam adi; birden cok kez verilebilir).\n"
    "  --report DOSYA     Sonucu JSON olarak yazar.\n"
    "  --html DOSYA       Sonucu ve son 30 tatbikatin grafigini tek bir HTML sayfasina yazar.\n"
    "  --login KULLANICI  Bu hesapla girer; parola standart girdinin ilk satirinda, dogrulama kodu\n"
    "  --password-stdin   (gerekiyorsa) ikinci satirinda. Giris kaydedilmez. Verilmezse kayitli\n"
    "                     oturum kullanilir.\n"
    "  Cikis kodu: 0 her plan kanitlandi, 1 en az bir plan basarisiz ya da atlandi, 2 tatbikat\n"
    "  yapilamadi (secenekler, giris, katalog, plan yok, baska bir tatbikat calisiyor, durduruldu).\n"
    "  Ayarlar: [Drill] PlanTimeoutMinutes (varsayilan 240), ScratchFolder (varsayilan\n"
    "  [Restore] WorkFolder icindeki kelvo-restore-<uid>).\n"
    "\n"
    "Ayarlar (config.ini) yazilabilen ilk klasorde tutulur:\n"
    "  1. programin klasorundeki config alt klasoru\n"
    "  2. $PROGRAMDATA/Korvessa (varsayilan /var/lib/Korvessa; \"kelvo\" grubunun uyeleri icin)\n"
    "  3. $APPDATA/Korvessa (varsayilan ~/.config/Korvessa)\n"
    "\n"
    "Gunluk kaydi kapalidir. Acmak icin config.ini dosyasina ekleyin:\n"
    "  [Log]\n"
    "  Enabled=1\n"
    "  Level=INFO        ; DEBUG, INFO, WARN veya ERROR\n"
    "Kayit, ayar klasorundeki log.txt dosyasina yazilir.\n";

// What QGuiApplication and QApplication take from the command line (with one dash or two), each
// between blanks.
constexpr char QtOptions[] =
    " platform platformpluginpath platformtheme plugin qwindowgeometry qwindowicon qwindowtitle reverse session"
    " display geometry style stylesheet widgetcount nograb dograb sync name title visual ncols cmap fn font bg"
    " background fg foreground btn button im inputstyle testability qmljsdebugger ";

// "--name=value" and "--name" give "--name".
std::string OptionName(const std::string& Argument) { return Argument.substr(0, Argument.find('=')); }

}  // namespace

bool IsProgramOption(const std::string& Argument) {
  const std::string Name = OptionName(Argument);
  // Any name starting with "--drill" counts as the program's own, with or without a value after
  // "=".
  if (Name.rfind("--drill", 0) == 0) return true;
  // Otherwise the name, with any "=value" cut off, must equal an entry of ProgramOptions exactly.
  for (const char* Own : ProgramOptions)
    if (Name == Own) return true;
  return false;
}

bool IsQtOption(const std::string& Argument) {
  // A lone "-" or an argument not starting with a dash is never a Qt option.
  if (Argument.size() < 2 || Argument[0] != '-') return false;
  // One or two leading dashes are stripped: "--style=fusion" and "-style" both give "style", found
  // as " style " in the list. The blanks on both sides stop partial names such as "sty" from
  // matching inside a longer one.
  const std::string Name = OptionName(Argument.substr(Argument[1] == '-' ? 2 : 1));
  // The emptiness check rejects arguments such as "--=x", whose name would otherwise be searched
  // as two blanks.
  return !Name.empty() && std::string_view(QtOptions).find(" " + Name + " ") != std::string_view::npos;
}

std::string ProgramVersion() { return KELVO_VERSION; }

std::optional<int> AnswerCommandLine(const std::vector<std::string>& Arguments, std::ostream& Out, std::ostream& Err) {
  // Help and version are looked for across all arguments first, so they answer even when an
  // unknown option is also given; the first one found decides.
  for (const std::string& A : Arguments) {
    if (A == "--help" || A == "-h") {
      Out << "Kelvo Geri Yukleme " << ProgramVersion() << "\n\n" << Usage;
      return 0;
    }
    if (A == "--version" || A == "-v") {
      Out << "kelvo-restore " << ProgramVersion() << "\n";
      return 0;
    }
  }
  // A mistyped option is said, not ignored (a value after a Qt option does not start with "--").
  for (const std::string& A : Arguments)
    if (A.rfind("--", 0) == 0 && A.size() > 2 && !IsProgramOption(A) && !IsQtOption(A)) {
      Err << "kelvo-restore: bilinmeyen secenek: " << A << "\nSecenekleri gormek icin: kelvo-restore --help\n";
      return 2;
    }
  // No value means the arguments are left for the windows or the drill to handle.
  return std::nullopt;
}

}  // namespace kelvo
