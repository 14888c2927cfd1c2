// DayPanelView: assembling the panel's sections, the header, the size watch and the keys.
#include "Velmo_Day/DayPanel/DayPanelView.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/CalendarApps.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/DayList.h"
#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/FittedScroll.h"
#include "Velmo_Day/DayPanel/MonthView.h"
#include "Velmo_Day/DayPanel/PanelGlyphs.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/PanelSymbols.h"
#include "Velmo_Day/DayPanel/QuickEntryView.h"
#include "Velmo_Day/DayPanel/SymbolButton.h"
#include "Velmo_Day/DayPanel/TextButton.h"
#include "Velmo_Day/DayPanel/UndatedSection.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace {

/// The hairline between the panel's sections.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QColor line = PanelStyle::primary(palette());
        line.setAlphaF(0.12f);
        QPainter(this).fillRect(rect(), line);
    }
};

QBoxLayout* column(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

/// The characters of the key that selects today: t on Latin, Russian and Hebrew layouts.
bool todayKey(const QString& text) {
    static const QString keys = QStringLiteral("tT\u0435\u0415\u05D0");
    return text.size() == 1 && keys.contains(text.front());
}

}  // namespace

DayPanelView::DayPanelView(DayModel& model, DaySettings& settings, bool entryOpen, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings) {
    setLocale(model_.calendarLocale());
    // The panel takes the keys itself; its buttons leave the focus where it is.
    setFocusPolicy(Qt::StrongFocus);
    auto* sections = column(this);

    // Header.
    header_ = new QHBoxLayout();
    header_->setSpacing(4);
    // One line that takes the room the buttons leave; in the narrow compact panel a long month name ends in
    // "…" rather than being cut between two letters.
    title_ = new ClampedText(this);
    title_->setMaxLines(1);
    header_->addWidget(title_, 1, Qt::AlignVCenter);
    todayBox_ = new QWidget(this);
    auto* todayInset = new QHBoxLayout(todayBox_);
    todayInset->setContentsMargins(4, 0, 4, 0);
    auto* today = new TextButton(tr("Сегодня"), todayBox_);
    today->setFont(PanelStyle::font(12));
    today_ = today;
    todayInset->addWidget(today);
    header_->addWidget(todayBox_, 0, Qt::AlignVCenter);
    const auto chevron = [this](PanelGlyph glyph, const QString& name) {
        auto* button = new SymbolButton(
            [this, glyph](QPainter& painter, const QRectF& box, const QColor& colour) {
                PanelGlyphs::paint(painter, glyph, box, colour, 12, layoutDirection());
            },
            QSize(24, 24), this);
        button->setToolTip(name);
        button->setAccessibleName(name);
        header_->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    previous_ = chevron(PanelGlyph::chevronBackward, tr("Предыдущий месяц"));
    next_ = chevron(PanelGlyph::chevronForward, tr("Следующий месяц"));
    menuButton_ = new SymbolButton(
        [](QPainter& painter, const QRectF& box, const QColor& colour) {
            PanelSymbols::paint(painter, PanelSymbol::ellipsisCircle, box, colour, 13);
        },
        QSize(24, 24), this);
    menuButton_->setToolTip(tr("Календарь, Напоминания, настройки"));
    menuButton_->setAccessibleName(menuButton_->toolTip());
    header_->addWidget(menuButton_, 0, Qt::AlignVCenter);
    sections->addLayout(header_);

    // Linux has no system Calendar or Reminders app: both open the user's app for calendar files, and
    // nothing happens when there is none.
    menu_ = new QMenu(this);
    menu_->addAction(tr("Открыть Календарь"), this, [] { CalendarApps::open(); });
    menu_->addAction(tr("Открыть Напоминания"), this, [] { CalendarApps::open(); });
    menu_->addSeparator();
    menu_->addAction(tr("Настройки…"), this, &DayPanelView::settingsRequested);

    connect(today_, &QAbstractButton::clicked, this, [this] { model_.select(model_.now()); });
    connect(previous_, &QAbstractButton::clicked, this, [this] { model_.shiftMonth(-1); });
    connect(next_, &QAbstractButton::clicked, this, [this] { model_.shiftMonth(1); });
    connect(menuButton_, &QAbstractButton::clicked, this, [this] {
        const QPoint corner = isRightToLeft() ? menuButton_->rect().bottomRight() : menuButton_->rect().bottomLeft();
        menu_->popup(menuButton_->mapToGlobal(corner));
    });

    // Month grid.
    monthBox_ = new QVBoxLayout();
    monthBox_->addWidget(new DayMonthView(model_, settings_, this));
    sections->addLayout(monthBox_);
    sections->addWidget(new Divider(this));

    // The day's list, then the undated section outside its scroll area.
    auto* list = new DayList(model_, settings_);
    scroll_ = new FittedScroll(list, this);
    sections->addWidget(scroll_);
    connect(list, &DayList::settingsRequested, this, &DayPanelView::settingsRequested);
    sections->addWidget(new UndatedSection(model_, settings_, this));

    // The quick entry.
    entrySection_ = new QWidget(this);
    auto* entryColumn = column(entrySection_);
    entryColumn->addWidget(new Divider(entrySection_));
    entry_ = new QuickEntryView(model_, settings_, entryOpen, entrySection_);
    entryColumn->addWidget(entry_);
    sections->addWidget(entrySection_);
    connect(entry_, &QuickEntryView::typingChanged, this, [this](bool typing) {
        typing_ = typing;
        // Opening the entry's rows is the model's to remember; losing the focus leaves them open.
        if (typing) model_.setEntryOpen(true);
    });
    sections->addStretch(0);

    for (auto signal : {&DayModel::calendarChanged, &DayModel::nowChanged, &DayModel::selectedChanged,
                        &DayModel::monthChanged, &DayModel::eventAccessChanged, &DayModel::reminderAccessChanged,
                        &DayModel::listLimitChanged}) {
        connect(&model_, signal, this, &DayPanelView::requestRefresh);
    }
    for (auto signal : {&DaySettings::compactChanged, &DaySettings::useEventsChanged, &DaySettings::useRemindersChanged}) {
        connect(&settings_, signal, this, &DayPanelView::requestRefresh);
    }
    refresh();
    setFocus();
}

DayPanelView::~DayPanelView() = default;

QSize DayPanelView::sizeHint() const {
    const int width = static_cast<int>(std::lround(DaySize::inForce(settings_.compact()).width));
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
    return {width, height};
}

void DayPanelView::requestRefresh() { refreshLater_.request(); }

void DayPanelView::refresh() {
    const DaySize& size = DaySize::inForce(settings_.compact());
    setLocale(model_.calendarLocale());
    setFixedWidth(static_cast<int>(std::lround(size.width)));

    title_->setText(model_.monthTitle());
    title_->setFont(PanelStyle::font(size.title, QFont::DemiBold));
    todayBox_->setVisible(!(model_.isToday() && model_.isThisMonth()));
    placeHeader();
    const int side = static_cast<int>(size.monthSide());
    monthBox_->setContentsMargins(side, 0, side, static_cast<int>(size.monthBottom()));

    scroll_->setLimit(model_.listLimit());
    entrySection_->setVisible(model_.eventsOn() || model_.remindersOn());
}

void DayPanelView::placeHeader() {
    const DaySize& size = DaySize::inForce(settings_.compact());
    // Box layouts mirror their items but not their margins: the leading inset goes to the right in
    // right-to-left layout by hand.
    const int leading = static_cast<int>(size.headerLeading());
    const int trailing = static_cast<int>(size.headerTrailing());
    const bool mirrored = isRightToLeft();
    header_->setContentsMargins(mirrored ? trailing : leading, static_cast<int>(size.headerTop()),
                                mirrored ? leading : trailing, static_cast<int>(size.headerBottom()));
}

bool DayPanelView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::LayoutDirectionChange:
        placeHeader();
        break;
    case QEvent::LayoutRequest: {
        // The layout has settled: a new size is the window's cue to measure the panel again.
        const QSize now = sizeHint();
        if (now != reported_) {
            reported_ = now;
            updateGeometry();
            emit wantsResize();
        }
        break;
    }
    default:
        break;
    }
    return handled;
}

void DayPanelView::keyPressEvent(QKeyEvent* event) {
    // While the entry field has focus every key is the field's; those it leaves (up, down) go nowhere.
    if (typing_) {
        event->ignore();
        return;
    }
    const int forward = isRightToLeft() ? -1 : 1;
    switch (event->key()) {
    case Qt::Key_Left: model_.moveDay(-forward); break;
    case Qt::Key_Right: model_.moveDay(forward); break;
    case Qt::Key_Up: model_.moveDay(-7); break;
    case Qt::Key_Down: model_.moveDay(7); break;
    default:
        if (!todayKey(event->text())) {
            QWidget::keyPressEvent(event);
            return;
        }
        model_.select(model_.now());
    }
    event->accept();
}
