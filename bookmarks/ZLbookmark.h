#pragma once
// The bookmark window: backs up the favorites folder and the browsers' bookmarks to the MyFavorite folder of the
// bookmark drive and restores them from there, one browser at a time.

#include "app/skin/SkinForm.h"

#include <QPointer>

#include <memory>

class QTimer;

namespace qk {

class BookmarkThread;
struct ChromeJob;
class ImageButton;
class PictureButton;

class TZLBookmarkForm : public SkinForm {
    Q_OBJECT
public:
    // The window for the drive mounted at bookmarkDrive, at the opener's place, with MyFavorite made on the drive.
    // Null after an error box when the drive is not present (294) or the folder cannot be made (254).
    static TZLBookmarkForm* Create(QWidget* opener, const QString& bookmarkDrive);
    ~TZLBookmarkForm() override;

    enum { DirectionNone = 0, DirectionToDrive = 1, DirectionToPC = 2 };
    enum { BrowserNone = 0, BrowserIE = 1, BrowserFirefox = 2, BrowserChrome = 3 };

    void ApplyWordings() override;
    void BackupStartBtnClick();
    void backBtnClick();
    void RunBookmarkAction(int browser, int direction);
    bool CompressToArchive(const QString& sources, const QString& archive, const QString& password);
    bool ExtractArchive(const QString& archive, const QString& destination, const QString& password);
    void ProgressTimerTimer();
    void OnFirefoxThreadDone();
    // While a Chrome merge runs Back reads Cancel: it stops the merge, and nothing is written.
    bool chromeRunning() const { return m_chromeJob != nullptr; }
    // A job runs: Start and Back are disabled and the window does not close.
    bool busy() const { return m_busy; }

    int Direction = DirectionNone;
    int Browser = BrowserNone;
    bool FirefoxRunning = false;
    // The running Firefox job; it frees itself when it ends.
    BookmarkThread* FirefoxThread = nullptr;
    QString BookmarkDrive;
    QString FavoriteFolder;
    QString ChromeBookmarksPath;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TZLBookmarkForm(QWidget* opener, const QString& bookmarkDrive);
    void buildWindow();
    void chooseDirection(int direction);
    void chooseBrowser(int browser);
    void showChoices();
    void startJob();
    void endJob();
    bool runIE(int direction);
    bool startChrome(int direction);
    void chromeDone(const ChromeJob& job);

    struct Tile {
        PictureButton* button = nullptr;
        QLabel* on = nullptr;
        QLabel* disabled = nullptr;
    };
    PictureButton* m_toDrive = nullptr;
    PictureButton* m_toPC = nullptr;
    QLabel* m_toDriveChosen = nullptr;
    QLabel* m_toPCChosen = nullptr;
    Tile m_tiles[4];
    ImageButton* m_startBtn = nullptr;
    ImageButton* m_backBtn = nullptr;
    QLabel* m_progress = nullptr;
    QTimer* m_progressTimer = nullptr;
    bool m_busy = false;
    std::shared_ptr<ChromeJob> m_chromeJob;
};

extern QPointer<TZLBookmarkForm> ZLBookmarkForm;

} // namespace qk
