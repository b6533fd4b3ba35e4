#pragma once
// The one seam for message boxes, questions, file dialogs and opening documents with the desktop.
//
// Every box the program shows goes through here, so a test can install a Responder that records what was asked
// and answers it; no test ever waits on a modal dialog.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace qk::Dialogs {

enum class Icon { None, Information, Warning, Error, Question };

// Button identifiers as the class library numbers its results.
enum Result { NoResult = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };
enum Buttons { OkOnly = 0, OkCancel = 1, YesNo = 4, YesNoCancel = 3, RetryCancel = 5 };

struct Request {
    enum Kind { MessageBox, OpenFile, SaveFile, ChooseFolder, OpenUrl } kind = MessageBox;
    QString caption;
    QString text;
    Icon icon = Icon::None;
    Buttons buttons = OkOnly;
    QStringList buttonTexts; // relabelled buttons, in the order of `buttons`
    QString path;            // start folder, file filter owner, or the URL/file to open
    // The button that Enter presses (a Result); NoResult leaves the first button the default.
    int defaultButton = NoResult;
};

// Answers a request: a Result for boxes, the chosen path in `chosen` for file dialogs, Ok/NoResult for OpenUrl.
using Responder = std::function<int(const Request&, QString& chosen)>;
// Installs a responder (tests); an empty one restores the real dialogs.
void setResponder(Responder responder);

// A box with one or more buttons; returns the Result of the button pressed (Cancel/No when closed otherwise).
// defaultButton is the Result whose button Enter presses; a question whose Yes deletes or resets passes No, so a
// reflexive Enter keeps the data.
int messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon, Buttons buttons = OkOnly,
               const QStringList& buttonTexts = {}, Result defaultButton = NoResult);
// The error box of the program: error icon, one OK button, caption "Error" unless given.
void errorBox(QWidget* owner, const QString& text, const QString& caption = QStringLiteral("Error"));
// The error box for code that may run on a worker: from a worker it is shown on the GUI thread without the worker
// waiting for it; on the GUI thread it is the error box.
void errorNotice(const QString& text, const QString& caption = QStringLiteral("Error"));
// A Yes/No question with relabelled buttons; true for Yes. defaultButton as for messageBox.
bool question(QWidget* owner, const QString& text, const QString& caption, const QString& yesText,
              const QString& noText, Result defaultButton = NoResult);

QString openFile(QWidget* owner, const QString& caption, const QString& startFolder, const QString& filter = {});
QString saveFile(QWidget* owner, const QString& caption, const QString& startPath, const QString& filter = {});
QString chooseFolder(QWidget* owner, const QString& caption, const QString& startFolder);

// Opens a web address or a local file with the desktop's handler; false when nothing could open it.
bool openUrl(const QUrl& url);

} // namespace qk::Dialogs
