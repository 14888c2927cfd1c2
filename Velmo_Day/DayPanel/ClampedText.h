// ClampedText: a text that wraps at word boundaries up to a number of lines and ends the last in "…".
#pragma once

#include <QColor>
#include <QTextOption>
#include <QWidget>

#include <optional>

/// A wrapping label whose height follows its width (height-for-width) but never exceeds `maxLines`
/// lines; text that does not fit ends the last line with an ellipsis. The panel's titles use it so a long
/// title takes two lines and no more, and never widens the panel.
class ClampedText : public QWidget {
    Q_OBJECT

public:
    explicit ClampedText(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    /// 0 means no limit.
    void setMaxLines(int lines);
    void setColour(const QColor& colour);
    /// A solid line through the text.
    void setStruck(bool struck);
    /// The lines drawn at the present width, as their texts.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// The lines that fit `width`, each as its text; the last is elided when text remains.
    QStringList lines(int width) const;
    QFont shownFont() const;
    /// The width of the text's widest line as the lines are laid out, fractions of a pixel included.
    double naturalWidth(const QString& text) const;
    /// naturalWidth of the whole text, kept.
    double textWidth() const;
    /// The text with its line feeds as line breaks of the layout.
    static QString lineText(const QString& text);
    static QTextOption lineOption(QTextOption::WrapMode wrap);

    /// Forgets the lines and widths worked out: the text or the line limit changed.
    void relayout();
    /// The same, and the font drawn with: the font or the strike-through changed.
    void refont();

    QString text_;
    int maxLines_ = 0;
    QColor colour_;
    bool struck_ = false;
    /// Laying out text is the panel's dearest work, and its layouts ask for the same width again and again.
    mutable std::optional<QFont> shownFont_;
    mutable int linesWidth_ = -1;
    mutable QStringList lines_;
    mutable double textWidth_ = -1;
    /// naturalWidth of "…", the least width, kept with the font.
    mutable double ellipsisWidth_ = -1;
};
