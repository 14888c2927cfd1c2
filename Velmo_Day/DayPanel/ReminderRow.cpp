// DayReminderRow: the second-line rules, the done button with its hover, and the row's layout.
#include "Velmo_Day/DayPanel/ReminderRow.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/PointerHover.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Shows one reminder as a round button, a title of at most two lines and an optional second line.
// The constructor builds the widgets once and ends in setReminder, which fills them anew from the
// reminder and the model and can be called again to reuse the row. A click goes to the model and
// changes nothing in the row itself; the new look comes with the next setReminder. Until then
// done(), which asks the model live, can differ from the flag the button keeps.
constexpr int reminderSpacing = 7;
constexpr int reminderTextSpacing = 1;
constexpr int textTop = 1;
constexpr int buttonBox = 20;
// Smaller than buttonBox: 20 - 15 leaves 5 over, and that margin still takes hover and clicks.
constexpr double circleSize = 15;

/// The round done button in the list's colour. Its hover is the one piece of state a row keeps; it is the
/// pointer's, also when a reload moves the rows under a pointer that stands still.
class DoneButton : public QAbstractButton {
public:
    explicit DoneButton(QWidget* parent) : QAbstractButton(parent), pointer_(this) {
        setFixedSize(buttonBox, buttonBox);
        setFocusPolicy(Qt::NoFocus);
    }

    void setLook(const QColor& colour, bool done) {
        // Skips the repaint when a refresh brings nothing new. The first call with a valid colour
        // gets through, since colour_ starts as an invalid QColor.
        if (colour == colour_ && done == done_) return;
        colour_ = colour;
        done_ = done;
        // A disabled QAbstractButton emits no clicked, so a done reminder's button goes quiet
        // until a later look enables it.
        setEnabled(!done);
        update();
    }

    bool hover() const { return hover_; }

    PanelGlyph glyph() const {
        // Done wins over hover, so the filled check stays put while the pointer passes over it.
        if (done_) return PanelGlyph::checkCircleFill;
        return hover_ ? PanelGlyph::checkCircle : PanelGlyph::circle;
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        hover_ = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hover_ = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    // The whole box takes the click, not only the ring.
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
    void paintEvent(QPaintEvent*) override {
        // Enter and leave events can lag behind when the row moves under a resting pointer, so
        // each paint compares hover_ with the real position. A mismatch only makes a request; this
        // paint still draws the old hover_.
        if (hover_ != PointerHover::over(this)) pointer_.request();
        QPainter painter(this);
        PanelGlyphs::paint(painter, glyph(), QRectF(rect()), colour_, circleSize, layoutDirection());
    }

private:
    QColor colour_;
    bool done_ = false;
    bool hover_ = false;
    PointerHover pointer_;
};

}  // namespace

DayReminderRow::DayReminderRow(DayModel& model, const vorna::DayReminder& reminder, bool showsDay,
                               const DaySize& size, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(reminderSpacing);

    auto* button = new DoneButton(this);
    connect(button, &QAbstractButton::clicked, this, [this] {
        // A lingering done reminder takes no second completion, even if a click slips through.
        if (!done()) model_.complete(reminder_);
    });
    button_ = button;
    // Top alignment keeps the button at the title's first line when the texts grow taller than the
    // button.
    row->addWidget(button_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, textTop, 0, 0);
    texts->setSpacing(reminderTextSpacing);
    title_ = new ClampedText(this);
    title_->setMaxLines(2);
    detail_ = new ClampedText(this);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    // Takes up spare height below the texts, so they stay at the top in a row taller than they
    // need.
    texts->addStretch();
    row->addLayout(texts, 1);

    // Must come last: setReminder uses button_, title_ and detail_ without checking them.
    setReminder(reminder, showsDay, size);
}

DayReminderRow::~DayReminderRow() = default;

QAbstractButton* DayReminderRow::doneButton() const { return button_; }

// The cast holds because button_ is set once, in the constructor, to a DoneButton.
PanelGlyph DayReminderRow::doneGlyph() const { return static_cast<DoneButton*>(button_)->glyph(); }

bool DayReminderRow::done() const { return model_.doneIDs().contains(reminder_.id); }

// Picks the line by the first rule that fits. With showsDay false and now at Tuesday 14:00, a
// timed reminder due 13:30 gets its time with the overdue note in red, one due 15:00 just its
// time, an untimed one due Monday the overdue word alone, and an untimed one due Tuesday no line.
std::optional<DayReminderRow::SecondLine> DayReminderRow::secondLine(const DayModel& model,
                                                                     const vorna::DayReminder& reminder,
                                                                     bool showsDay) {
    if (!reminder.due) return std::nullopt;
    const vorna::Date due = *reminder.due;
    if (showsDay) {
        QString text = model.shortDay(due);
        if (reminder.timed) text += QStringLiteral(", ") + model.timeText(due);
        // The overdue flag stays false here even for a past date; the named day already tells it.
        return SecondLine{text, false};
    }
    if (reminder.timed) {
        // The comparison is strict: a reminder due exactly now is not yet overdue.
        if (due < model.now()) return SecondLine{tr("%1 · просрочено").arg(model.timeText(due)), true};
        return SecondLine{model.timeText(due), false};
    }
    // An untimed reminder is measured against the start of today, not the present moment, so it
    // isn't late at any time during its own day.
    if (due < model.calendar().startOfDay(model.now())) return SecondLine{tr("Просрочено"), true};
    return std::nullopt;
}

void DayReminderRow::setReminder(const vorna::DayReminder& reminder, bool showsDay, const DaySize& size) {
    // Stored before done() is called below, because done() looks up reminder_.id; with the old
    // reminder still in place a reused row would show the wrong state.
    reminder_ = reminder;
    showsDay_ = showsDay;
    const QPalette& colours = palette();
    const bool isDone = done();
    const QString title = reminder.title.empty() ? tr("Без названия") : QString::fromStdString(reminder.title);

    static_cast<DoneButton*>(button_)->setLook(PanelStyle::fromFractions(reminder.red, reminder.green, reminder.blue),
                                               isDone);
    button_->setToolTip(tr("Отметить выполненным"));
    button_->setAccessibleName(tr("Отметить выполненным: %1").arg(title));

    title_->setFont(PanelStyle::font(size.rowTitle));
    title_->setText(title);
    title_->setStruck(isDone);
    title_->setColour(isDone ? PanelStyle::secondary(colours) : PanelStyle::primary(colours));

    const std::optional<SecondLine> line = secondLine(model_, reminder, showsDay);
    // A hidden widget takes no room in the layout, so the row shrinks to the title. The old text
    // and colour stay in detail_ until a line is shown again.
    detail_->setVisible(line.has_value());
    if (line) {
        detail_->setFont(PanelStyle::font(size.rowDetail));
        detail_->setText(line->text);
        detail_->setColour(line->overdue ? PanelStyle::red(colours) : PanelStyle::secondary(colours));
    }
    // The list's name as stored: it is the user's own word, never translated, and a tooltip would read
    // something like "<b>Home</b>" as markup.
    setToolTip(Qt::convertFromPlainText(QString::fromStdString(reminder.list), Qt::WhiteSpaceNoWrap));
}
