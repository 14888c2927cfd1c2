// PanelWindow: the window the tray date opens, holding the panel view until the floating panel replaces it.
#pragma once

#include <QWidget>

class DayPanelView;

/// A frameless tool window on top with the day panel view, placed at the top right of the screen under
/// the cursor; it closes when it loses the focus and follows the view's size.
class PanelWindow : public QWidget {
    Q_OBJECT

public:
    static PanelWindow& shared();
    PanelWindow();

    /// Shows the window (building the view at the first call), resets the model for an opened panel,
    /// fits, places and activates it.
    void open();

protected:
    bool event(QEvent* event) override;

private:
    void fit();

    DayPanelView* view_ = nullptr;
};
