/*
 * Turns the skin's shared colours into application-wide defaults, so standard controls match the
 * painted windows. The colours go two ways: into a QPalette for what controls draw by role, and
 * into a style sheet for the scroll bars, tips and check boxes. Both are built from the same
 * palette(), so a colour changed there reaches both.
 */
#include "app/skin/SkinStyle.h"

#include "app/skin/SkinPainter.h"

#include <QApplication>
#include <QPalette>

namespace qk::skin {

void applyApplicationStyle(QApplication& app) {
    const Palette& colours = palette();
    // A copy of the current palette: roles not set below keep their colours, and nothing takes
    // effect until setPalette.
    QPalette pal = app.palette();
    // Without a colour group, setColor fills the active, inactive and disabled groups alike, so
    // the disabled colours must be set after these calls or they would be overwritten.
    pal.setColor(QPalette::Window, colours.background);
    pal.setColor(QPalette::WindowText, colours.text);
    pal.setColor(QPalette::Base, colours.panel);
    pal.setColor(QPalette::AlternateBase, colours.background);
    pal.setColor(QPalette::Text, colours.text);
    pal.setColor(QPalette::Button, colours.panel);
    pal.setColor(QPalette::ButtonText, colours.text);
    pal.setColor(QPalette::Highlight, colours.accent);
    pal.setColor(QPalette::HighlightedText, colours.background);
    pal.setColor(QPalette::ToolTipBase, colours.panel);
    pal.setColor(QPalette::ToolTipText, colours.text);
    pal.setColor(QPalette::PlaceholderText, colours.mutedText);
    pal.setColor(QPalette::Link, colours.accentText);
    // A control that cannot be used now says so by its dimmer text and box.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, colours.mutedText);
    // Alpha 110 of 255 leaves the edge about 43% opaque. Only HexArgb carries that into the style
    // sheet, as #AARRGGBB; plain name() drops the alpha.
    QColor dimEdge = colours.mutedText;
    dimEdge.setAlpha(110);
    app.setPalette(pal);
    app.setFont(uiFont(12));
    // A ticked, disabled box matches both last rules: it keeps the accent fill, but the later rule
    // gives it the dim edge.
    app.setStyleSheet(QStringLiteral(
                          "QScrollBar:vertical { background: %1; width: 12px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: %2; min-height: 24px; border-radius: 5px; "
                          "margin: 2px; }"
                          "QScrollBar:horizontal { background: %1; height: 12px; margin: 0; }"
                          "QScrollBar::handle:horizontal { background: %2; min-width: 24px; border-radius: 5px; "
                          "margin: 2px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                          "QToolTip { color: %3; background: %1; border: 1px solid %2; }"
                          // The platform's box is drawn dark on the dark skin; ours shows its edge and its state.
                          "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid %2; "
                          "border-radius: 3px; background: %1; }"
                          "QCheckBox::indicator:hover, QCheckBox::indicator:focus { border-color: %4; }"
                          "QCheckBox::indicator:checked { background: %4; border-color: %4; }"
                          "QCheckBox::indicator:disabled { border-color: %5; }")
                          .arg(colours.panel.name(), colours.mutedText.name(), colours.text.name(),
                               colours.accent.name(), dimEdge.name(QColor::HexArgb)));
}

} // namespace qk::skin
