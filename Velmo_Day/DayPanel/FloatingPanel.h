// FloatingPanel: the frameless window above other windows that holds the calendar panel.
#pragma once

#include <QWidget>

#include <functional>

/// A frameless tool window that stays on top of ordinary windows, with a rounded background in the
/// palette's window colour. It hands the Escape key to its `onEscape` callable and reports losing the focus;
/// what follows from either is its owner's to decide.
class FloatingPanel : public QWidget {
    Q_OBJECT

public:
    /// Of the rounded background, in points.
    static constexpr double cornerRadius = 14;

    explicit FloatingPanel(QWidget* parent = nullptr);

    /// Run by the Escape key that no control inside took; without one Escape does nothing.
    void setOnEscape(std::function<void()> onEscape);

signals:
    /// Another window took the focus.
    void deactivated();

protected:
    bool event(QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onEscape_;
};
