// WrappingLabel: plain text that wraps onto as many lines as it needs, whole in either reading direction.
#pragma once

#include <QLabel>

/// A label of plain text that wraps at word boundaries. In right-to-left layout Qt lets a wrapped line run past
/// the label's left edge by up to the width of the space it broke at, so the line's last letters were cut off;
/// this label keeps that much room free at its left edge. Left-to-right text is laid out as by any label.
class WrappingLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrappingLabel(const QString& text = QString(), QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void keepRoom();
};
