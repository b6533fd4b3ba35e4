#pragma once
// Reads what 7zz prints while it adds or extracts (-bsp1, with -bb1 or -bb0): percentages and item lines on standard
// output, separated by new lines, carriage returns and the backspaces that erase a progress figure; error and
// warning blocks on standard error.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace qk {

class SevenZipOutput {
public:
    struct Error {
        int code = 0;
        QString message;
        QString file;
        QByteArray rawFile;   // the file as 7zz printed it: the filesystem's bytes
        bool warning = false; // a "WARNING:" block: 7zz went on without the item
        int systemError = 0;  // the errno 7zz gives ("errno=13 : Permission denied"), 0 when none
    };

    std::function<void(int percent)> onPercent;
    // The files finished so far, as the progress figure counts them (" 45% 120" or " 45% 120 - name").
    std::function<void(qint64 files)> onFilesDone;
    // op is '+' for a file being added, '-' for one being extracted; name as 7zz prints it.
    std::function<void(char op, const QByteArray& name)> onItem;
    // The first line of an error or warning has arrived.
    std::function<void(bool warning)> onError;

    void feedOut(const QByteArray& bytes);
    void feedErr(const QByteArray& bytes);
    // Hands over what is still buffered; call once the child has ended.
    void finish();

    const QList<Error>& errors() const { return m_errors; }
    // The code of the job's errors: the first one more specific than a plain file error.
    int errorCode() const;
    bool passwordAsked() const { return m_passwordAsked; }
    // From "Add new data to archive: N files, ...": the files 7zz found of those it was given; -1 before.
    qint64 filesToAdd() const { return m_filesToAdd; }
    // From "Scan WARNINGS: N": the names given that 7zz could not read while it scanned them.
    qint64 scanWarnings() const { return m_scanWarnings; }
    // From "WARNING: Cannot open N file": the files 7zz found but could not read.
    qint64 unopened() const { return m_unopened; }

private:
    void outToken(const QByteArray& token);
    void errLine(const QByteArray& line);
    void openError(const QByteArray& rest, bool warning);

    // What the next line of standard error adds to the last error.
    enum class Pending { None, Message, File, FileOrMessage, More };

    QByteArray m_out;
    QByteArray m_err;
    QList<Error> m_errors;
    Pending m_pending = Pending::None;
    bool m_passwordAsked = false;
    qint64 m_filesToAdd = -1;
    qint64 m_scanWarnings = 0;
    qint64 m_unopened = 0;
};

} // namespace qk
