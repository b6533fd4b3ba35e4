#pragma once
// The scene of a cloud window test: a private HOME, recorded message boxes, numbered texts, a main window and the
// cloud chooser a tile is pressed on. Header-only, so each test program builds it with the windows it links.

#include "app/FormRegistry.h"
#include "cloud/SyncFunction.h"
#include "core/Wording.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/TempHome.h"

#include <QDirIterator>
#include <QPointer>
#include <QtTest>
#include <functional>
#include <memory>

namespace qk::test {

// Entry n reads "[n]", so a test can tell which text a box showed.
inline void useNumberedWordings() {
    WordingStruct texts;
    for (int i = 0; i < kWordingCount; ++i)
        texts.texts[i] = QStringLiteral("[%1]").arg(i);
    Wording.replace(texts);
}

// Every file below `folder`, as relative path -> bytes.
inline QMap<QString, QByteArray> filesBelow(const QString& folder) {
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(folder).relativeFilePath(path), f.readAll());
    }
    return out;
}

class CloudScene {
public:
    CloudScene() : m_home(std::make_unique<TempHome>()), m_dialogs(std::make_unique<DialogRecorder>()) {
        m_main = std::make_unique<QWidget>();
        m_main->move(40, 30);
        Forms::set(FormMain, m_main.get());
        m_chooser = new TSyncFunctionForm(m_main.get());
        m_chooser->move(120, 90);
        m_chooser->show();
    }
    // `window` is the cloud window the test may have left open; it goes first.
    void close(QWidget* window) {
        delete window;
        delete m_chooser.data();
        m_main.reset();
    }

    TempHome& home() { return *m_home; }
    DialogRecorder& dialogs() { return *m_dialogs; }
    QWidget* main() { return m_main.get(); }
    TSyncFunctionForm* chooser() { return m_chooser.data(); }

    // Presses a tile and waits until the window it opens shows, or the tile gave up (the window went, or a box
    // came); the window once shown, else nothing.
    template <class Window> Window* open(const std::function<void()>& press, const std::function<Window*()>& opened) {
        const qsizetype boxes = m_dialogs->texts().size();
        press();
        Window* window = opened();
        (void)QTest::qWaitFor([&] { return !opened() || opened()->isVisible() || m_dialogs->texts().size() > boxes; },
                              20000);
        return window && opened() && window->isVisible() ? window : nullptr;
    }

private:
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<DialogRecorder> m_dialogs;
    std::unique_ptr<QWidget> m_main;
    QPointer<TSyncFunctionForm> m_chooser;
};

} // namespace qk::test
