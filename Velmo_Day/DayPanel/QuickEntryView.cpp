// QuickEntryView: building the entry's rows, binding them to the model, and showing what applies.
#include "Velmo_Day/DayPanel/QuickEntryView.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/AccessPrompt.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/PanelSymbols.h"
#include "Velmo_Day/DayPanel/SymbolButton.h"
#include "Velmo_Day/ModuleKit/ComposeWarmUp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <variant>

using vorna::QuickEntry::Kind;

namespace {

// Builds the entry's rows once and then keeps them in step with the model. A control's user signal
// writes to the model, the model's change signals ask for a delayed refresh, and refresh() copies
// the model's state back into the controls. Only the text field follows at once, through
// textChanged(). The hint row is measured through hintRoom(), which reads the hidden tip_ and the
// target menu, so refresh() has to bring both up to date.
SymbolButton* symbolButton(PanelSymbol symbol, double size, bool bold, QSize frame, SymbolButton::Tone tone,
                           QWidget* parent) {
    // The three values are captured by copy, since the parameters end with this call while the
    // button goes on painting.
    auto* made = new SymbolButton(
        [symbol, size, bold](QPainter& painter, const QRectF& box, const QColor& colour) {
            PanelSymbols::paint(painter, symbol, box, colour, size, bold);
        },
        frame, parent);
    made->setTone(tone);
    return made;
}

/// A borderless menu button of small size.
QToolButton* menuButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    // Without focus of its own the button leaves the keyboard in the text field when it is
    // clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(PanelStyle::font(11));
    // The menu belongs to the button and stays the same object; refresh() and refreshTarget() only
    // clear and refill it.
    button->setMenu(new QMenu(button));
    return button;
}

/// A row at least as tall as `reserve` says for the width it is given: the hint row keeps the room of the
/// tallest thing it may show, so the panel keeps its height while the hint follows what is typed.
class ReservedRow : public QHBoxLayout {
public:
    ReservedRow(QWidget* owner, std::function<int(int)> reserve) : QHBoxLayout(owner), reserve_(std::move(reserve)) {}

    // A box layout answers true only when one of its items has a height for width. Answering true
    // here keeps the reserve in force whatever the row shows at the moment.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The reserve is a lower limit, not a fixed height: with 28 reserved, contents of 14 give
        // 28 and contents of 34 give 34.
        return std::max(QHBoxLayout::heightForWidth(width), reserve_(width));
    }

private:
    std::function<int(int)> reserve_;
};

QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Minutes since midnight with the seconds dropped: 15:30 gives 15 * 60 + 30 = 930, and the highest
// result is 1439 for 23:59.
int minutesOf(const QTime& time) { return time.hour() * 60 + time.minute(); }

}  // namespace

// The model and the settings are kept as references, so both must outlive the view. The option
// rows are children of options_, which lets refresh() open or close them together, while the field
// and the problem label sit outside it.
QuickEntryView::QuickEntryView(DayModel& model, DaySettings& settings, bool entryOpen, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings), entryOpen_(entryOpen) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(6);

    // Row 1: the field, always there.
    auto* first = new QWidget(this);
    auto* firstRow = row(first, 6);
    auto* plus = symbolButton(PanelSymbol::plus, 11, true, QSize(12, 12), SymbolButton::Tone::secondary, first);
    plus->setDecorative(true);
    firstRow->addWidget(plus, 0, Qt::AlignVCenter);
    field_ = new QLineEdit(first);
    field_->setFrame(false);
    field_->setFont(PanelStyle::font(13));
    QPalette plain = field_->palette();
    // A line edit fills itself with the Base colour; a transparent one lets the panel's background
    // show through.
    plain.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(plain);
    // Focus events go to the line edit and not to this widget, so eventFilter() has to watch for
    // them there.
    field_->installEventFilter(this);
    firstRow->addWidget(field_, 1, Qt::AlignVCenter);
    addButton_ = symbolButton(PanelSymbol::returnKey, 11, true, QSize(20, 18), SymbolButton::Tone::accent, first);
    addButton_->setToolTip(tr("Добавить"));
    addButton_->setAccessibleName(tr("Добавить"));
    firstRow->addWidget(addButton_, 0, Qt::AlignVCenter);
    column->addWidget(first);

    options_ = new QWidget(this);
    auto* rows = new QVBoxLayout(options_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    column->addWidget(options_);

    // Row 2: what to create and, for a reminder, its due day.
    auto* second = new QWidget(options_);
    auto* secondRow = row(second, 8);
    kindControl_ = new QWidget(second);
    kindControl_->setAccessibleName(tr("Что создать"));
    auto* segments = row(kindControl_, 0);
    // A button group is exclusive by default: refresh() checks the segment of the current kind and
    // relies on the group to uncheck the other.
    auto* group = new QButtonGroup(kindControl_);
    for (const Kind kind : {Kind::reminder, Kind::event}) {
        auto* segment = new QToolButton(kindControl_);
        segment->setText(kind == Kind::reminder ? tr("Напоминание") : tr("Событие"));
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::NoFocus);
        segment->setFont(PanelStyle::font(11));
        group->addButton(segment);
        segments->addWidget(segment);
        // clicked comes from the user and not from setChecked(), so the check mark set in
        // refresh() does not write the kind back to the model.
        connect(segment, &QToolButton::clicked, this, [this, kind] { model_.setKind(kind); });
        (kind == Kind::reminder ? reminderButton_ : eventButton_) = segment;
    }
    secondRow->addWidget(kindControl_, 0, Qt::AlignVCenter);
    secondRow->addStretch(1);
    dueMenu_ = menuButton(second);
    dueMenu_->setToolTip(tr("Срок напоминания"));
    dueMenu_->setAccessibleName(tr("Срок напоминания"));
    secondRow->addWidget(dueMenu_, 0, Qt::AlignVCenter);
    rows->addWidget(second);

    // Row 3: the event's all-day switch and times.
    eventRow_ = new QWidget(options_);
    eventRow_->setFont(PanelStyle::font(12));
    auto* thirdRow = row(eventRow_, 6);
    allDay_ = new QCheckBox(tr("Весь день"), eventRow_);
    allDay_->setFont(PanelStyle::font(11));
    allDay_->setFocusPolicy(Qt::NoFocus);
    connect(allDay_, &QCheckBox::clicked, this, [this](bool checked) { model_.setEventAllDay(checked); });
    thirdRow->addWidget(allDay_, 0, Qt::AlignVCenter);
    timeRow_ = new QWidget(eventRow_);
    // Times read left to right in every language: "10:00 – 11:00", never mirrored.
    timeRow_->setLayoutDirection(Qt::LeftToRight);
    auto* times = row(timeRow_, 6);
    const auto timeField = [this](const QString& label, bool start) {
        auto* edit = new QTimeEdit(timeRow_);
        edit->setAccessibleName(label);
        edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
        edit->setFont(PanelStyle::font(11));
        // timeChanged also fires when code sets the time, unlike the clicked signals above, so
        // refresh() has to block it while it fills the fields.
        connect(edit, &QTimeEdit::timeChanged, this, [this, start] { timeEdited(start); });
        return edit;
    };
    start_ = timeField(tr("Начало"), true);
    times->addWidget(start_, 0, Qt::AlignVCenter);
    auto* dash = new QLabel(QStringLiteral("\u2013"), timeRow_);
    QPalette dashPalette = dash->palette();
    dashPalette.setColor(QPalette::WindowText, PanelStyle::secondary(dashPalette));
    dash->setPalette(dashPalette);
    times->addWidget(dash, 0, Qt::AlignVCenter);
    end_ = timeField(tr("Конец"), false);
    times->addWidget(end_, 0, Qt::AlignVCenter);
    thirdRow->addWidget(timeRow_, 0, Qt::AlignVCenter);
    thirdRow->addStretch(1);
    rows->addWidget(eventRow_);

    // Row 4: the hint row, or why nothing can be added.
    targetWarning_ = new DayWarningLabel(options_);
    rows->addWidget(targetWarning_);
    hintRow_ = new QWidget(options_);
    // The reserve reads hint_, tip_, literal_ and targetMenu_, which are made below. It runs when
    // the layout is measured and not here, so all four must exist before the row's height is asked
    // for.
    auto* fourthRow = new ReservedRow(hintRow_, [this](int width) { return hintRoom(width); });
    // hintRoom() takes the row's full width as usable and adds no margins to its height, so the
    // margins have to stay zero.
    fourthRow->setContentsMargins(0, 0, 0, 0);
    fourthRow->setSpacing(hintSpacing);
    hint_ = new ClampedText(hintRow_);
    hint_->setFont(PanelStyle::font(11));
    hint_->setColour(PanelStyle::secondary(palette()));
    // Never shown: the tip as it would wrap, for the room the row keeps while the hint says something shorter.
    tip_ = new ClampedText(hintRow_);
    tip_->setFont(hint_->font());
    tip_->setMaxLines(2);
    // tip_ is not added to the row's layout either, so it takes no room itself and serves only to
    // be measured in hintRoom().
    tip_->hide();
    fourthRow->addWidget(hint_, 0, Qt::AlignVCenter);
    literal_ = symbolButton(PanelSymbol::xmarkCircleFill, 11, false, QSize(14, 14), SymbolButton::Tone::tertiary,
                            hintRow_);
    literal_->setToolTip(tr("Это не время: оставить цифры в названии"));
    literal_->setAccessibleName(literal_->toolTip());
    fourthRow->addWidget(literal_, 0, Qt::AlignVCenter);
    fourthRow->addStretch(1);
    targetMenu_ = menuButton(hintRow_);
    targetMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The size matches the dot that refreshTarget() asks for, so the icon is not scaled.
    targetMenu_->setIconSize(QSize(7, 7));
    fourthRow->addWidget(targetMenu_, 0, Qt::AlignVCenter);
    rows->addWidget(hintRow_);
    eventPrompt_ = new DayAccessPrompt(model_, DayKind::events, options_);
    reminderPrompt_ = new DayAccessPrompt(model_, DayKind::reminders, options_);
    rows->addWidget(eventPrompt_);
    rows->addWidget(reminderPrompt_);

    // Row 5: the last problem, outside the option rows: a reminder that could not be ticked, or a completion that
    // could not be undone, says why at once, with the entry closed.
    problem_ = new DayWarningLabel(this);
    column->addWidget(problem_);

    // textEdited reports typing only. The setText() in textChanged() does not raise it, so the
    // text does not go round in a circle between the field and the model.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setText(text); });
    // Return adds whatever the draft: a failing add leaves its problem on the model, shown in row 5.
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.add(); });
    connect(addButton_, &QAbstractButton::clicked, this, [this] { model_.add(); });
    connect(literal_, &QAbstractButton::clicked, this, [this] { model_.setLiteral(true); });
    connect(&model_, &DayModel::textChanged, this, &QuickEntryView::textChanged);
    // The list needs all its pointers to have one type, so a signal with other parameters needs a
    // connect of its own. textChanged is connected twice: directly above for the field, and here
    // for the placeholder, hint and buttons that depend on the draft.
    for (auto signal :
         {&DayModel::calendarChanged, &DayModel::nowChanged, &DayModel::selectedChanged, &DayModel::eventAccessChanged,
          &DayModel::reminderAccessChanged, &DayModel::entryOpenChanged, &DayModel::textChanged, &DayModel::kindChanged,
          &DayModel::entryUndatedChanged, &DayModel::literalChanged, &DayModel::eventAllDayChanged,
          &DayModel::eventStartChanged, &DayModel::eventEndChanged, &DayModel::targetCalendarChanged,
          &DayModel::targetListChanged, &DayModel::calendarsChanged, &DayModel::listsChanged,
          &DayModel::problemChanged}) {
        connect(&model_, signal, this, &QuickEntryView::requestRefresh);
    }
    for (auto signal : {&DaySettings::useEventsChanged, &DaySettings::useRemindersChanged,
                        &DaySettings::hiddenCalendarsChanged, &DaySettings::hiddenListsChanged}) {
        connect(&settings_, signal, this, &QuickEntryView::requestRefresh);
    }
    // No signal announces what the model already holds when the view is made, so both run once
    // here without waiting for the event loop.
    textChanged();
    refresh();
}

QuickEntryView::~QuickEntryView() = default;

QAbstractButton* QuickEntryView::kindButton(Kind kind) const {
    return kind == Kind::reminder ? reminderButton_ : eventButton_;
}

DayAccessPrompt* QuickEntryView::accessPrompt(Kind kind) const {
    return kind == Kind::event ? eventPrompt_ : reminderPrompt_;
}

void QuickEntryView::changeEvent(QEvent* event) {
    // The time fields take the panel's locale, which follows the model's calendar.
    if (event->type() == QEvent::LocaleChange) requestRefresh();
    // hint_ is null until the constructor reaches row 4, and a palette change may arrive before
    // that. The colour was worked out from the palette, so it has to be worked out again when the
    // palette changes.
    if (event->type() == QEvent::PaletteChange && hint_ != nullptr) hint_->setColour(PanelStyle::secondary(palette()));
    QWidget::changeEvent(event);
}

bool QuickEntryView::eventFilter(QObject* watched, QEvent* event) {
    // The filter only watches: the base class returns false, so the line edit still handles its
    // focus event. Focus also leaves and returns with the window's activation, so prepare() can
    // run, and typingChanged can be sent, many times for the same field.
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        if (event->type() == QEvent::FocusIn) ComposeWarmUp::prepare(window());
        emit typingChanged(event->type() == QEvent::FocusIn);
    }
    return QWidget::eventFilter(watched, event);
}

// The delay matters for the menus too: an action that changes the model raises these signals while
// it is still being triggered, and a refresh at that moment would clear the menu that owns it.
void QuickEntryView::requestRefresh() { refreshLater_.request(); }

int QuickEntryView::hintRoom(int width) const {
    const int line = QFontMetrics(hint_->font()).height();
    // The tip and the "keep the digits" button come with a reminder that has a due day only.
    if (tip_->text().isEmpty()) return line;
    // isHidden() tells whether the menu itself was hidden; isVisible() would also be false while a
    // parent is hidden, and the tip would then be measured too wide. In a row 300 wide with a menu
    // of 90, the tip gets 300 - (90 + 6) = 204.
    const int menu = targetMenu_->isHidden() ? 0 : targetMenu_->sizeHint().width() + hintSpacing;
    // The button's width is not taken off for the tip because the two do not show together: the
    // button needs a draft summary, and the tip shows only without one. With a line of 14, a
    // button of 14 and a tip wrapped to 28, the row keeps 28.
    return std::max({line, literal_->sizeHint().height(), tip_->heightForWidth(width - menu)});
}

void QuickEntryView::textChanged() {
    // Follows at once rather than at the next refresh, so the field never lags behind what was typed.
    if (field_->text() != model_.text()) field_->setText(model_.text());
    if (model_.text().isEmpty() && model_.literal()) model_.setLiteral(false);
}

void QuickEntryView::timeEdited(bool start) {
    QTimeEdit* edit = start ? start_ : end_;
    const auto field = start ? DayModel::EventTime::start : DayModel::EventTime::end;
    // An edit to 15:30 arrives as 930 minutes, becomes a moment on the selected day and is stored
    // in the model. The model has the last word: its change signals lead to refresh(), which shows
    // whatever it then holds.
    model_.setMinutesFromDate(model_.timeOnSelectedDay(minutesOf(edit->time())), field);
}

// Reads its state from the model each time, so it can run after any change. The order counts near
// the end: the tip is set before the hint is chosen, and the target menu is settled before the
// hint row's visibility is decided.
void QuickEntryView::refresh() {
    const Kind kind = model_.kind();
    const bool event = kind == Kind::event;
    const DayKind targetKind = event ? DayKind::events : DayKind::reminders;
    const bool hasTarget = !model_.writableSources(targetKind).empty();
    const bool kindOn = model_.entryKindOn();
    const bool drafted = std::holds_alternative<vorna::QuickEntry::Draft>(model_.draft());
    const QString day = model_.shortDay(model_.selected());

    // Row 1.
    const QString placeholder = event                  ? tr("Новое событие на %1").arg(day)
                                : model_.entryUndated() ? tr("Новое напоминание без срока")
                                                        : tr("Новое напоминание на %1").arg(day);
    field_->setPlaceholderText(placeholder);
    field_->setAccessibleName(placeholder);
    addButton_->setVisible(drafted && kindOn && hasTarget);
    options_->setVisible(model_.entryOpen() || entryOpen_ || !model_.text().isEmpty());

    // Row 2.
    kindControl_->setVisible(model_.entryKinds().size() >= 2);
    kindButton(kind)->setChecked(true);
    dueMenu_->setVisible(!event);
    dueMenu_->setText(model_.entryUndated() ? tr("Без срока") : day);
    QMenu* due = dueMenu_->menu();
    // The menu is refilled because its first entry carries the day's name. clear() deletes the
    // actions the menu owns together with their connections, so repeated refreshes do not pile up
    // entries.
    due->clear();
    due->addAction(day, this, [this] { model_.setEntryUndated(false); });
    due->addAction(tr("Без срока"), this, [this] { model_.setEntryUndated(true); });

    // Row 3.
    eventRow_->setVisible(event && kindOn && hasTarget);
    allDay_->setChecked(model_.eventAllDay());
    timeRow_->setVisible(!model_.eventAllDay());
    const QString format = locale().timeFormat(QLocale::ShortFormat);
    for (const auto& [edit, field] :
         {std::pair(start_, DayModel::EventTime::start), std::pair(end_, DayModel::EventTime::end)}) {
        // Setting the format or the time may emit timeChanged, and timeEdited() would then write
        // the shown value back to the model as if the user had entered it. The blocker lasts for
        // one pass of the loop.
        const QSignalBlocker quiet(edit);
        edit->setLocale(locale());
        if (edit->displayFormat() != format) edit->setDisplayFormat(format);
        const vorna::Date shown = model_.dateForMinutes(field);
        const vorna::Calendar& calendar = model_.calendar();
        // Hour and minute are read through the model's calendar and not through Qt's local time,
        // so the field agrees with the calendar the model uses.
        const QTime time(calendar.component(vorna::Calendar::Component::hour, shown),
                         calendar.component(vorna::Calendar::Component::minute, shown));
        // An equal time is not set again, so a refresh caused by something else leaves a field
        // that is being edited alone.
        if (edit->time() != time) edit->setTime(time);
    }

    // Row 4: exactly one of the warning, the hint row and the access prompt.
    targetWarning_->setVisible(kindOn && !hasTarget);
    targetWarning_->setText(event ? tr("Нет календаря, в который можно записать.")
                                  : tr("Нет списка, в который можно записать."));
    // With the kind off, its access prompt shows whether or not a target exists, since the warning
    // and the hint row both require kindOn. With the kind on, a missing target brings the warning
    // instead.
    eventPrompt_->setVisible(!kindOn && event);
    reminderPrompt_->setVisible(!kindOn && !event);
    // The row keeps its room whatever it says, so typing never moves the rows below nor resizes the panel:
    // one line, the "keep the digits" button, the target menu and the tip, which may wrap, whichever is tallest.
    const std::optional<QString> summary = model_.draftSummary();
    const bool tipped = !event && !model_.entryUndated();
    // The empty string is also a signal to hintRoom(), which then reserves a single line instead
    // of room for a wrapped tip.
    const QString tip = tipped ? tr("Время можно дописать в конце: 15:30") : QString();
    if (tip != tip_->text()) {
        tip_->setText(tip);
        // tip_ is in no layout, so a change of its text does not reach the row by itself; the row
        // has to be told that its height may differ.
        hintRow_->updateGeometry();
    }
    // The summary wins even while the model has a problem; the tip gives way to one. For a dated
    // reminder with nothing to summarise, the tip shows when there is no problem, and the hint is
    // hidden when there is. In that last case hint_ keeps its old text, unseen.
    if (summary) {
        hint_->setText(*summary);
        hint_->setMaxLines(1);
    } else if (!model_.problem() && tipped) {
        hint_->setText(tip);
        // The same limit as tip_ has, so the height measured there fits what is shown here.
        hint_->setMaxLines(2);
    }
    const bool hinted = summary || (!model_.problem() && tipped);
    hint_->setVisible(hinted);
    literal_->setVisible(summary && model_.hint());
    // This has to come before the next statement, which reads targetMenu_->isHidden(): a row with
    // nothing to hint stays open beside a problem if it still offers the target menu.
    refreshTarget();
    // Only a problem with nothing to hint takes the row's place.
    hintRow_->setVisible(kindOn && hasTarget && (hinted || !model_.problem() || !targetMenu_->isHidden()));

    // Row 5.
    problem_->setVisible(model_.problem().has_value());
    problem_->setText(model_.problem().value_or(QString()));
}

void QuickEntryView::refreshTarget() {
    const bool event = model_.kind() == Kind::event;
    const std::vector<DaySource> sources = model_.writableSources(event ? DayKind::events : DayKind::reminders);
    const std::optional<std::string>& target = event ? model_.targetCalendar() : model_.targetList();
    // An unset target matches no source, so the search ends at sources.end() and the menu is
    // hidden.
    const auto current = std::find_if(sources.begin(), sources.end(),
                                      [&](const DaySource& source) { return target && source.id == *target; });
    // One source leaves nothing to choose; a target not among them would show a title that means nothing.
    const bool shown = sources.size() >= 2 && current != sources.end();
    targetMenu_->setVisible(shown);
    // Leaving here also protects the uses of *current below, which must not be end(). The hidden
    // button keeps its old title and menu; both are rewritten in the call that shows it again.
    if (!shown) return;

    const QString name = event ? tr("Календарь для нового события") : tr("Список для нового напоминания");
    targetMenu_->setToolTip(name);
    targetMenu_->setAccessibleName(name);
    // The button itself shows only the source's title, so the label worked out against the whole
    // list goes into the description for assistive tools.
    targetMenu_->setAccessibleDescription(DayModel::sourceLabel(*current, sources));
    targetMenu_->setText(PanelStyle::literal(QString::fromStdString(current->title)));
    targetMenu_->setIcon(PanelStyle::sourceDot(*current, 7, devicePixelRatioF()));
    QMenu* menu = targetMenu_->menu();
    menu->clear();
    for (const DaySource& source : sources) {
        // The id and the kind are copied into the action because sources ends with this call,
        // while the action runs when the user picks it. The choice therefore goes to the kind the
        // menu was filled for.
        menu->addAction(PanelStyle::literal(DayModel::sourceLabel(source, sources)), this, [this, event, id = source.id] {
            if (event) {
                model_.setTargetCalendar(id);
            } else {
                model_.setTargetList(id);
            }
        });
    }
}
