#pragma once
// The cloud chooser: the Dropbox and Google Drive tiles and Back. A tile opens its cloud window in the chooser's
// place once the window has reached the service (or found a kept sign-in); else it tells the user there is no
// network and stays.

#include "app/skin/SkinForm.h"

#include <QPointer>
#include <functional>

namespace qk {

class ImageButton;
class PictureButton;
class TDropBoxFunctionForm;
class TGoogleDriveFunctionForm;

class TSyncFunctionForm : public SkinForm {
    Q_OBJECT
public:
    explicit TSyncFunctionForm(QWidget* mainWindow);

    void ApplyWordings() override;
    void DropboxNormalClick();
    void GoogleDriveNormalClick();
    void backBtnClick();

    // The cloud window a tile has opened or is opening.
    TDropBoxFunctionForm* dropboxWindow() const;
    TGoogleDriveFunctionForm* googleDriveWindow() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setBusy(bool busy);
    // Shows `window` in the chooser's place once its sign-in is under way; else tells the user and closes it.
    void openWhenReady(QWidget* window, const std::function<void(std::function<void(bool)>)>& start);

    PictureButton* m_dropboxTile;
    PictureButton* m_googleTile;
    ImageButton* m_back;
    QLabel* m_waiting;
    QPointer<TDropBoxFunctionForm> m_dropbox;
    QPointer<TGoogleDriveFunctionForm> m_google;
};

extern QPointer<TSyncFunctionForm> SyncFunctionForm;

// The main window's Cloud tile: a new chooser at the main window's place, the main window hidden.
void CloudLblClick(QWidget* mainWindow);

} // namespace qk
