#pragma once
// Whole-archive extraction: a small "Extracting" window while the archive-check library unpacks an archive whose
// names are encrypted, then one box with the outcome.

#include "app/skin/SkinForm.h"
#include "platform/Thread.h"

#include <QPointer>

namespace qk {

class TExtractZipProgress : public SkinForm {
    Q_OBJECT
public:
    // Kept above `owner`, the window the extraction was started from.
    explicit TExtractZipProgress(QWidget* owner = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};

extern QPointer<TExtractZipProgress> ExtractZipProgress;

// Takes its inputs when it is made, so it never reads a window that may have gone.
class ExtractZipProgressTd : public TThread {
public:
    ExtractZipProgressTd(QString archive, QString folder, QString password);

protected:
    void Execute() override;

private:
    const QString m_archive;
    const QString m_folder;
    const QString m_password;
};

// The whole-archive extraction running, or null.
extern ExtractZipProgressTd* RunningExtractZip;

} // namespace qk
