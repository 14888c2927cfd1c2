// FittedScroll: a vertical scroll area as tall as its content, up to a greatest height.
#pragma once

#include <QScrollArea>

/// Holds a list that scrolls only once it is taller than `limit` points; below that the area is exactly
/// as tall as the list, so it never adds empty space. The scroll bar shows while there is more to see.
class FittedScroll : public QScrollArea {
public:
    explicit FittedScroll(QWidget* content, QWidget* parent = nullptr);

    void setLimit(double limit);
    /// Sets the height for the content's present size; runs by itself on every resize and content change, and
    /// at every showing, when the content is also laid out anew at its final width.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    double limit_ = 0;
};
