// AccessPrompt: building the prompt rows, the note, the disabled notice and the warning label.
#include "Velmo_Day/DayPanel/AccessPrompt.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/PanelSymbols.h"
#include "Velmo_Day/DayPanel/SymbolButton.h"
#include "VornaCore/module/ModuleApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

/// The small push button of the prompts and the notice; it leaves the keyboard to the panel.
QPushButton* smallButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFont(PanelStyle::font(11));
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Only the WindowText role is replaced, on a copy of the label's own palette, so its other colours
// stay as they were.
QLabel* secondaryLabel(const QString& text, double size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(PanelStyle::font(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, PanelStyle::secondary(palette));
    label->setPalette(palette);
    return label;
}

SymbolButton* mark(PanelSymbol symbol, double size, QSize frame, SymbolButton::Tone tone, QWidget* parent) {
    // The lambda copies the symbol and size because it is called for painting long after this
    // function has returned. `frame` is the widget's box, while `size` is passed on for the
    // drawing inside it.
    auto* made = new SymbolButton(
        [symbol, size](QPainter& painter, const QRectF& box, const QColor& colour) {
            PanelSymbols::paint(painter, symbol, box, colour, size);
        },
        frame, parent);
    made->setTone(tone);
    made->setDecorative(true);
    return made;
}

}  // namespace

// The kind never changes after construction, so the symbol and name are set once here; only the
// button's text depends on the model and is left to `refresh`.
DayAccessPrompt::DayAccessPrompt(DayModel& model, DayKind kind, QWidget* parent)
    : QWidget(parent), model_(model), kind_(kind) {
    const bool events = kind == DayKind::events;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbol = mark(events ? PanelSymbol::calendar : PanelSymbol::checklist, 12, QSize(16, 16),
                        SymbolButton::Tone::secondary, this);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    label_ = new QLabel(events ? tr("События календаря") : tr("Напоминания"), this);
    label_->setFont(PanelStyle::font(12));
    row->addWidget(label_, 0, Qt::AlignVCenter);
    // The stretch pushes the button to the far end of the row; the fixed space keeps a gap when
    // the stretch has shrunk to nothing.
    row->addSpacing(4);
    row->addStretch(1);
    auto* button = smallButton(this);
    button_ = button;
    row->addWidget(button, 0, Qt::AlignVCenter);
    connect(button, &QPushButton::clicked, this, [this] { model_.requestAccess(kind_); });
    // Each row listens only to the signal of its own kind. With `this` as the context, the
    // connection ends with the row, even if the model lives on.
    connect(&model_, events ? &DayModel::eventAccessChanged : &DayModel::reminderAccessChanged, this,
            &DayAccessPrompt::refresh);
    // The signals tell of later changes only, so the first text is fetched here, once the label
    // and button that `refresh` uses exist.
    refresh();
}

QAbstractButton* DayAccessPrompt::button() const { return button_; }

void DayAccessPrompt::refresh() {
    const DayAccess access = kind_ == DayKind::events ? model_.eventAccess() : model_.reminderAccess();
    // Only a refusal leads to the settings text; every other state, unknown included, offers to
    // ask. A refused events row is thus read out as "События календаря, Открыть настройки…".
    button_->setText(access == DayAccess::refused ? tr("Открыть настройки…") : tr("Разрешить…"));
    // Read out as one element: what is missing and what the button does.
    setAccessibleName(label_->text() + ", " + button_->text());
}

DayAccessNote::DayAccessNote(QWidget* parent) : ClampedText(parent) {
    setFont(PanelStyle::font(11));
    setColour(PanelStyle::secondary(palette()));
    setText(message());
}

QString DayAccessNote::message() {
    const QString product = QString::fromStdString(vorna::ModuleApp::day().name());
    // The class has no Q_OBJECT, so an inherited `tr` would look in another class's context; the
    // context is named here instead. The product is filled in after translation, so a translation
    // may place %1 anywhere.
    return QCoreApplication::translate("DayAccessNote",
                                       "macOS даёт чтение только вместе с полным доступом. %1 записывает только "
                                       "то, что вы сами вводите или отмечаете.")
        .arg(product);
}

void DayAccessNote::changeEvent(QEvent* event) {
    // The colour is a value computed from the palette, so it has to be computed again when the
    // palette changes, for instance from light to dark.
    if (event->type() == QEvent::PaletteChange) setColour(PanelStyle::secondary(palette()));
    ClampedText::changeEvent(event);
}

DayDisabledNotice::DayDisabledNotice(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(secondaryLabel(tr("События и напоминания выключены."), 12, this), 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addStretch(1);
    auto* button = smallButton(this);
    button->setText(tr("Настройки…"));
    button_ = button;
    row->addWidget(button, 0, Qt::AlignVCenter);
    // The notice opens nothing itself: the click is passed on as its own signal, for the owner to
    // act on.
    connect(button, &QPushButton::clicked, this, &DayDisabledNotice::settingsRequested);
}

DayWarningLabel::DayWarningLabel(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    text_ = new ClampedText(this);
    text_->setFont(PanelStyle::font(11));
    text_->setColour(PanelStyle::orange(palette()));
    // Measured after the font is set, since the height depends on it. With a line height of 14,
    // the sign gets a 14 by 14 box, level with the first line.
    const int line = text_->fontMetrics().height();
    // The sign stands beside the first line, however many lines the text takes.
    row->addWidget(mark(PanelSymbol::warningFill, 11, QSize(line, line), SymbolButton::Tone::orange, this), 0,
                   Qt::AlignTop);
    row->addWidget(text_, 1);
}

// The text is drawn by a child widget, so the accessible name is set on the whole label and has to
// change together with it.
void DayWarningLabel::setText(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
}

QString DayWarningLabel::text() const { return text_->text(); }
