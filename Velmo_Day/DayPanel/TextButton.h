// TextButton: the panel's borderless text button, optionally with a symbol before or after the text.
#pragma once

#include <QAbstractButton>

#include "Velmo_Day/DayPanel/PanelGlyphs.h"

#include <optional>

/// A button drawn as its text alone, in the accent or the secondary colour, like the panel's "Ещё",
/// "Вернуть" and "Войти". It takes no keyboard focus: the panel's keys stay with the panel.
class TextButton : public QAbstractButton {
public:
    enum class Tone { accent, secondary };

    /// A symbol beside the text, `size` points, centred in a box `frame` wide, `spacing` from the text.
    struct Symbol {
        PanelGlyph glyph = PanelGlyph::chevronForward;
        double size = 9;
        bool bold = true;
        bool leading = false;  ///< before the text; else after it
        double frame = 0;      ///< 0: as wide as `size`
        double spacing = 4;
        bool operator==(const Symbol&) const = default;
    };

    explicit TextButton(const QString& text, QWidget* parent = nullptr);

    void setTone(Tone tone);
    void setSymbol(std::optional<Symbol> symbol);
    /// The button spans its row, so the whole row takes the click; the text stays at the leading edge.
    void setFillsRow(bool fills);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double symbolBox() const;

    Tone tone_ = Tone::accent;
    std::optional<Symbol> symbol_;
};
