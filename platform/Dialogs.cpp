#include "platform/Dialogs.h"

#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

namespace qk::Dialogs {

namespace {

std::mutex g_mutex;
Responder g_responder;

bool answered(const Request& request, int& result, QString& chosen) {
    Responder responder;
    {
        std::lock_guard lock(g_mutex);
        responder = g_responder;
    }
    if (!responder)
        return false;
    result = responder(request, chosen);
    return true;
}

QMessageBox::Icon toQtIcon(Icon icon) {
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

struct ButtonSpec {
    QMessageBox::ButtonRole role;
    int result;
    const char* text;
};

QList<ButtonSpec> buttonsOf(Buttons buttons) {
    switch (buttons) {
    case OkCancel:
        return {{QMessageBox::AcceptRole, Ok, "OK"}, {QMessageBox::RejectRole, Cancel, "Cancel"}};
    case YesNo:
        return {{QMessageBox::YesRole, Yes, "Yes"}, {QMessageBox::NoRole, No, "No"}};
    case YesNoCancel:
        return {{QMessageBox::YesRole, Yes, "Yes"},
                {QMessageBox::NoRole, No, "No"},
                {QMessageBox::RejectRole, Cancel, "Cancel"}};
    case RetryCancel:
        return {{QMessageBox::AcceptRole, Retry, "Retry"}, {QMessageBox::RejectRole, Cancel, "Cancel"}};
    case OkOnly:
        break;
    }
    return {{QMessageBox::AcceptRole, Ok, "OK"}};
}

} // namespace

void setResponder(Responder responder) {
    std::lock_guard lock(g_mutex);
    g_responder = std::move(responder);
}

int messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon, Buttons buttons,
               const QStringList& buttonTexts, Result defaultButton) {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // Boxes belong to the GUI thread; a worker waits for the answer there.
        int result = NoResult;
        TThread::Synchronize(
            [&] { result = messageBox(nullptr, text, caption, icon, buttons, buttonTexts, defaultButton); });
        return result;
    }
    Request request{Request::MessageBox, caption, text, icon, buttons, buttonTexts, {}, defaultButton};
    int result = NoResult;
    QString unused;
    if (answered(request, result, unused))
        return result;

    QMessageBox box(toQtIcon(icon), caption, text, QMessageBox::NoButton, owner);
    const QList<ButtonSpec> specs = buttonsOf(buttons);
    QList<QAbstractButton*> made;
    for (int i = 0; i < specs.size(); ++i) {
        const QString label = i < buttonTexts.size() && !buttonTexts[i].isEmpty() ? buttonTexts[i]
                                                                                  : QString::fromLatin1(specs[i].text);
        made << box.addButton(label, specs[i].role);
        if (specs[i].result == defaultButton)
            box.setDefaultButton(qobject_cast<QPushButton*>(made.last()));
    }
    box.exec();
    const int index = made.indexOf(box.clickedButton());
    if (index < 0)
        return buttons == OkOnly ? Ok : (buttons == YesNo ? No : Cancel);
    return specs[index].result;
}

void errorBox(QWidget* owner, const QString& text, const QString& caption) {
    messageBox(owner, text, caption, Icon::Error, OkOnly);
}

void errorNotice(const QString& text, const QString& caption) {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        TThread::Queue([text, caption] { errorBox(nullptr, text, caption); });
        return;
    }
    errorBox(nullptr, text, caption);
}

bool question(QWidget* owner, const QString& text, const QString& caption, const QString& yesText,
              const QString& noText, Result defaultButton) {
    return messageBox(owner, text, caption, Icon::Question, YesNo, {yesText, noText}, defaultButton) == Yes;
}

static QString fileRequest(Request::Kind kind, QWidget* owner, const QString& caption, const QString& start,
                           const QString& filter) {
    Request request{kind, caption, filter, Icon::None, OkOnly, {}, start};
    int result = NoResult;
    QString chosen;
    if (answered(request, result, chosen))
        return chosen;
    // Qt's own dialog: a desktop's native one may need GLib's event loop, which the program does not run.
    const QFileDialog::Options options = QFileDialog::DontUseNativeDialog;
    switch (kind) {
    case Request::OpenFile:
        return QFileDialog::getOpenFileName(owner, caption, start, filter, nullptr, options);
    case Request::SaveFile:
        return QFileDialog::getSaveFileName(owner, caption, start, filter, nullptr, options);
    default:
        return QFileDialog::getExistingDirectory(owner, caption, start, options | QFileDialog::ShowDirsOnly);
    }
}

QString openFile(QWidget* owner, const QString& caption, const QString& startFolder, const QString& filter) {
    return fileRequest(Request::OpenFile, owner, caption, startFolder, filter);
}

QString saveFile(QWidget* owner, const QString& caption, const QString& startPath, const QString& filter) {
    return fileRequest(Request::SaveFile, owner, caption, startPath, filter);
}

QString chooseFolder(QWidget* owner, const QString& caption, const QString& startFolder) {
    return fileRequest(Request::ChooseFolder, owner, caption, startFolder, {});
}

bool openUrl(const QUrl& url) {
    Request request{Request::OpenUrl, {}, {}, Icon::None, OkOnly, {}, url.toString()};
    int result = NoResult;
    QString unused;
    if (answered(request, result, unused))
        return result == Ok;
    return QDesktopServices::openUrl(url);
}

} // namespace qk::Dialogs
