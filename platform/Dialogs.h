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

// Holding back. While the screen is locked nothing of the program but the lock's own windows may come up. The rule
// says, for the window a box belongs to (or a window about to show), whether it may come up now; a box asked while
// it must wait waits unseen, serving events, and one already open is put away, until the rule lets them come up.
// holdChanged() has them looked at again at once; waiting boxes also look a few times a second. A box still waiting
// when the rule says Drop (the program ends) is answered NoResult without being shown; so is one left waiting
// when the application quits. Without a rule nothing is held.
enum class Hold { Free, Wait, Drop };
using HoldRule = std::function<Hold(const QWidget* owner)>;
void setHoldRule(HoldRule rule);
void holdChanged();
// For the program's own small windows that must stay away too (a run's notice, the wait box): their setVisible
// asks here first and does nothing when this says true. Such a window asked to show while held comes up when the
// hold ends, unless it is hidden meanwhile; one on show when the hold begins is put away and comes back then.
bool holdsBack(QWidget* window, bool visible);

// Answers a request: a Result for boxes, the chosen path in `chosen` for file dialogs, Ok/NoResult for OpenUrl.
using Responder = std::function<int(const Request&, QString& chosen)>;
// Installs a responder (tests); an empty one restores the real dialogs.
void setResponder(Responder responder);

// A box with one or more buttons; returns the Result of the button pressed (Cancel/No when closed otherwise,
// NoResult when the program ended before it could be shown). defaultButton is the Result whose button Enter
// presses; a question whose Yes deletes or resets passes No, so a reflexive Enter keeps the data.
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
