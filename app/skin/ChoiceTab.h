#pragma once
// A tab or choice tile: a caption over three pictures at one place, normal in front of chosen and highlight. The
// window decides which picture shows; the tile only reports the pointer and the clicks.

#include <QLabel>
#include <QObject>
#include <functional>

namespace qk {

class ChoiceTab : public QObject {
    Q_OBJECT
public:
    // The pictures are named images + "Normal", "HighLight" and "Choose"; the caption label is `name`.
    ChoiceTab(QWidget* form, const QString& name, const QRect& rect, const QString& images, std::function<void()> click,
              std::function<void()> leave);

    QLabel* caption() const { return m_caption; }
    QLabel* normalPicture() const { return m_normal; }
    QLabel* highlightPicture() const { return m_highlight; }
    QLabel* chosenPicture() const { return m_choose; }
    void setCaptionColour(const QColor& colour);
    void showNormal();
    void showChosen();
    void showHighlight();
    void setVisible(bool visible);
    void setPointSize(int points);
    // While its chosen picture shows, the tile takes neither the pointer nor clicks (a direction already chosen).
    void setChosenIsInert(bool inert) { m_chosenInert = inert; }
    bool isChosen() const { return m_chosen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_normal;
    QLabel* m_highlight;
    QLabel* m_choose;
    QLabel* m_caption;
    std::function<void()> m_click;
    std::function<void()> m_leave;
    bool m_chosen = false;
    bool m_chosenInert = false;
};

} // namespace qk
