// SymbolButton: a borderless button (or a plain mark) drawn as one painted symbol in a fixed frame.
#pragma once

#include <QAbstractButton>

#include <functional>

/// The panel's icon buttons: the month chevrons, the header menu, the entry's add and dismiss buttons, and,
/// as marks that take no clicks, the icons before the entry field and in the prompts. Its whole frame takes
/// the click. It takes no keyboard focus, so the panel's keys stay with the panel.
class SymbolButton : public QAbstractButton {
public:
    /// Paints the symbol centred in the box, in the colour.
    using Paint = std::function<void(QPainter&, const QRectF& box, const QColor& colour)>;
    enum class Tone { accent, secondary, tertiary, orange };

    SymbolButton(Paint paint, QSize frame, QWidget* parent = nullptr);

    void setTone(Tone tone);
    /// A mark: clicks pass through it to what lies below.
    void setDecorative(bool decorative);

    QSize sizeHint() const override { return frame_; }
    QSize minimumSizeHint() const override { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Paint paint_;
    QSize frame_;
    Tone tone_ = Tone::secondary;
};
