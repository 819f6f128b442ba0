/*
 * Shows every box the windows need through Qt, each one modal through exec(), so a call returns
 * only after the operator has answered. The three message kinds and ShowException share one helper
 * that captions the box with the program title. Confirm, InputQuery, OpenFiles and BrowseFolder
 * return the answer, either as the result or through a reference. OpenFiles first turns the
 * program's "Desc|masks" filter into Qt's form with ConvertFileFilter. Details builds a
 * TDetailsDialog, whose text view is named so that Text() can find it again.
 */
#include "windows/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>
#include <algorithm>

#include "windows/FormStyle.h"

namespace kelvo {

namespace {

QString Title() { return QString::fromUtf8(ApplicationTitle); }

// The box lives on the stack: exec() blocks until OK or close, and the box is destroyed on return,
// so no box outlives its call.
void Box(QWidget* Parent, QMessageBox::Icon Icon, const std::string& Text) {
  QMessageBox Box(Icon, Title(), Q(Text), QMessageBox::Ok, Parent);
  Box.exec();
}

}  // namespace

bool InstallTurkishQtTranslations() {
  // Lives as long as the application object it serves. The Windows program carries the translation
  // as a resource; elsewhere it is the system's Qt's.
  auto* Translator = new QTranslator(QCoreApplication::instance());
  // The resource folder is tried first, so a bundled translation wins over the system's; the first
  // folder that loads is installed and ends the loop.
  for (const QString& Folder : {QString(":/kelvo/translations"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)})
    if (Translator->load(QLocale(QLocale::Turkish, QLocale::Turkey), "qtbase", "_", Folder))
      return QCoreApplication::installTranslator(Translator);
  // Reached only when neither folder had the file; the translator was installed nowhere, so it is
  // freed here.
  delete Translator;
  return false;
}

void SetUpApplication() { InstallTurkishQtTranslations(); }

std::vector<std::string> ConvertFileFilter(const std::string& Filter) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t Bar = Filter.find('|', Start);
    Parts.push_back(Filter.substr(Start, Bar == std::string::npos ? std::string::npos : Bar - Start));
    if (Bar == std::string::npos) break;
    Start = Bar + 1;
  }
  std::vector<std::string> Result;
  for (size_t I = 0; I + 1 < Parts.size(); I += 2) {
    std::string Patterns;
    size_t P = 0;
    const std::string& Masks = Parts[I + 1];
    // The <= lets a mask after a final ';' be read; empty masks, as in "*.a;;*.b", are skipped
    // rather than adding a blank.
    while (P <= Masks.size()) {
      const size_t Semi = Masks.find(';', P);
      std::string Mask = Masks.substr(P, Semi == std::string::npos ? std::string::npos : Semi - P);
      if (Mask == "*.*") Mask = "*";  // every file, also those without an extension
      if (!Mask.empty()) Patterns += (Patterns.empty() ? "" : " ") + Mask;
      if (Semi == std::string::npos) break;
      P = Semi + 1;
    }
    Result.push_back(Parts[I] + " (" + Patterns + ")");
  }
  return Result;
}

void TQtDialogs::Information(QWidget* Parent, const std::string& Text) { Box(Parent, QMessageBox::Information, Text); }
void TQtDialogs::Warning(QWidget* Parent, const std::string& Text) { Box(Parent, QMessageBox::Warning, Text); }
void TQtDialogs::Error(QWidget* Parent, const std::string& Text) { Box(Parent, QMessageBox::Critical, Text); }
void TQtDialogs::ShowException(QWidget* Parent, const std::string& Text) { Box(Parent, QMessageBox::Critical, Text); }

bool TQtDialogs::Confirm(QWidget* Parent, const std::string& Text) {
  QMessageBox Box(QMessageBox::Question, Title(), Q(Text), QMessageBox::Yes | QMessageBox::No, Parent);
  // Any answer other than Yes gives false.
  return Box.exec() == QMessageBox::Yes;
}

bool TQtDialogs::InputQuery(QWidget* Parent, const std::string& Title, const std::string& Prompt, std::string& Value) {
  QInputDialog Dialog(Parent);
  Dialog.setWindowTitle(Q(Title));
  Dialog.setLabelText(Q(Prompt));
  Dialog.setTextValue(Q(Value));
  // Room for the paths typed here, which are often long: as wide as the value, within the screen.
  const int Wanted = QFontMetrics(Dialog.font()).horizontalAdvance(Q(Value)) + 80;
  // Example: a value 400 pixels wide wants 480 and opens at the 640 minimum; one 1100 wide wants
  // 1180 and is held to 1000. The height stays the dialog's own.
  Dialog.resize(std::clamp(Wanted, InputBoxMinimumWidth, 1000), Dialog.sizeHint().height());
  if (Dialog.exec() != QDialog::Accepted) return false;
  Value = Dialog.textValue().toStdString();
  return true;
}

void TQtDialogs::Details(QWidget* Parent, const std::string& Title, const std::vector<std::string>& Lines) {
  TDetailsDialog(Parent, Title, Lines).exec();
}

TDetailsDialog::TDetailsDialog(QWidget* Parent, const std::string& Title, const std::vector<std::string>& Lines)
    : QDialog(Parent) {
  setWindowTitle(Q(Title));
  resize(860, 360);
  auto* Layout = new QVBoxLayout(this);
  auto* View = new QPlainTextEdit(this);
  View->setReadOnly(true);
  // A long reason (curl's words) wraps inside the box; the copy keeps each file on one line.
  View->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QStringList All;
  for (const std::string& Line : Lines) All << Q(Line);
  View->setPlainText(All.join('\n'));
  Layout->addWidget(View);
  auto* Buttons = new QHBoxLayout();
  auto* CopyButton = new QPushButton("Panoya Kopyala", this);
  auto* CloseButton = new QPushButton("Kapat", this);
  Buttons->addStretch(1);
  Buttons->addWidget(CopyButton);
  Buttons->addWidget(CloseButton);
  Layout->addLayout(Buttons);
  // Text() looks the view up by the name FDetailsView, so the two must match.
  NameControls({{View, "FDetailsView"}, {CopyButton, "FCopyButton"}, {CloseButton, "FCloseButton"}});
  connect(CopyButton, &QPushButton::clicked, this,
          [View] { QGuiApplication::clipboard()->setText(View->toPlainText()); });
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

std::string TDetailsDialog::Text() const {
  return findChild<QPlainTextEdit*>("FDetailsView")->toPlainText().toStdString();
}

std::vector<std::string> TQtDialogs::OpenFiles(QWidget* Parent, const std::string& Title, const std::string& Filter) {
  QStringList Filters;
  for (const std::string& F : ConvertFileFilter(Filter)) Filters << Q(F);
  QFileDialog Dialog(Parent, Q(Title));
  Dialog.setFileMode(QFileDialog::ExistingFiles);
  Dialog.setNameFilters(Filters);
  // The combo shows only the descriptions; the patterns still filter.
  Dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  std::vector<std::string> Files;
  if (Dialog.exec() == QDialog::Accepted)
    for (const QString& F : Dialog.selectedFiles()) Files.push_back(F.toStdString());
  return Files;
}

bool TQtDialogs::BrowseFolder(QWidget* Parent, const std::string& Caption, std::string& Folder) {
  const QString Chosen = QFileDialog::getExistingDirectory(Parent, Q(Caption), Q(Folder), QFileDialog::ShowDirsOnly);
  // An empty result is Qt's cancel; Folder then keeps the start folder.
  if (Chosen.isEmpty()) return false;
  Folder = Chosen.toStdString();
  return true;
}

}  // namespace kelvo
