#pragma once
// The device picker: the user chooses which plugged USB drive holds the bookmark backups (mode 1) or is the
// PC-lock key drive (mode 2), as DeviceList::pickerMode() says when the picker is created.

#include "app/skin/SkinForm.h"
#include "core/DeviceList.h"

#include <QPointer>

class QListWidget;

namespace qk {

class ImageButton;

class TQMDevListForm : public SkinForm {
    Q_OBJECT
public:
    // Lists the device entries and shows itself at topLeft (its callers put it at the main window + (182, 114)),
    // above `owner`, the window that asks, which waits for the choice.
    TQMDevListForm(QWidget* owner, const QPoint& topLeft);
    ~TQMDevListForm() override;

    void ApplyWordings() override;
    void SelBtnClick();

    // The drive behind the chosen entry.
    DriveInfo ChosenDrive;
    // At creation the main window had not been hidden by a PC lock.
    bool ReshowMainWindow = true;

signals:
    // Once, when the picker goes: with the drive chosen, or without one (closed by the window manager or otherwise),
    // which is the picker's way out.
    void answered(bool chosen);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QListWidget* m_list;
    ImageButton* m_select;
    QList<DeviceEntry> m_entries;
    bool m_chosen = false;
    bool m_answered = false;
};

extern QPointer<TQMDevListForm> QMDevListForm;

// Where the main window sits relative to the picker it opens.
inline constexpr QPoint kPickerOffset{182, 114};

} // namespace qk
