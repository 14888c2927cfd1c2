// DayMonthView: the grid's geometry, mirrored in right-to-left layout, and the painting of letters and cells.
#include "Velmo_Day/DayPanel/MonthView.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "VornaCore/base/DateText.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Six rows of seven cells make the 42 of cellCount. The methods below split a cell index by these
// two numbers, so all three must change together.
constexpr int weeks = 6;
constexpr int weekdays = 7;
/// Between the header and the first week, and between weeks.
constexpr double weekSpacing = 2;
/// Under the weekday letters, besides the spacing.
constexpr double headerPadding = 2;
/// Between a day number's box and its dot.
constexpr double dotSpacing = 1;
constexpr double ringWidth = 1.5;
constexpr double weekNumberFont = 10;
constexpr double outsideNumberOpacity = 0.55;
constexpr double outsideDotOpacity = 0.4;

// Read from the setting at each use, so the view's geometry and painting follow the compact
// setting at once, while the cells keep the size the last refresh gave them.
const DaySize& sizeOf(const DaySettings& settings) { return DaySize::inForce(settings.compact()); }

/// Rounds each edge to whole pixels, so neighbouring cells tile without gaps or overlaps.
QRect snapped(const QRectF& r) {
    const int left = static_cast<int>(std::lround(r.left()));
    const int top = static_cast<int>(std::lround(r.top()));
    // The width comes from the two rounded edges, not from rounding the width itself. Columns of
    // 14.29 starting at 0 get edges 0, 14, 29 and 43, hence widths 14, 15 and 14 with no gap.
    return {left, top, static_cast<int>(std::lround(r.right())) - left, static_cast<int>(std::lround(r.bottom())) - top};
}

QColor faded(QColor colour, double opacity) {
    // Scales the alpha the colour already has: a colour at 0.5 faded by 0.4 ends at 0.2, so a
    // half-transparent palette colour never becomes stronger here.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

}  // namespace

/// One day: its number in a box with the selection fill or the today ring, and the dot below. A button, so
/// it is reachable and named for assistive technology; its whole rectangle takes the click.
class DayMonthView::Cell : public QAbstractButton {
public:
    explicit Cell(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        // Checked carries the selected state to assistive technology.
        setCheckable(true);
    }

    /// Whether anything the cell shows changed.
    bool setLook(const Look& look, const DaySize& size) {
        // An unchanged look asks for no repaint, and the false result lets refresh() skip its
        // layout work.
        if (look == look_ && size == size_) return false;
        look_ = look;
        size_ = size;
        setChecked(look.selected);
        update();
        return true;
    }
    const Look& look() const { return look_; }

protected:
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
    // A click would otherwise toggle a checkable button by itself. Left empty, the checked state
    // changes only in setLook, so clicking the day already selected leaves it checked.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colours = palette();
        const double dot = size_.dotDiameter();
        // The dot's room is counted whether or not the day is marked, so the number does not move
        // up when a mark appears.
        const double stackHeight = size_.cell.height + dotSpacing + dot;
        const QRectF box((width() - size_.cell.width) / 2, (height() - stackHeight) / 2, size_.cell.width,
                         size_.cell.height);
        const double radius = size_.cornerRadius();
        // The selection wins over today: a selected today gets the fill and no ring, and is still
        // told apart by its heavier number.
        if (look_.selected) {
            QPainterPath fill;
            fill.addRoundedRect(box, radius, radius);
            painter.fillPath(fill, PanelStyle::accent(colours));
        } else if (look_.today) {
            painter.setPen(QPen(PanelStyle::accent(colours), ringWidth));
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on the outline it draws. Moving the outline in by half the pen,
            // 0.75, and shrinking the radius as much puts the ring's outer edge exactly on the box
            // the fill would cover.
            const double inset = ringWidth / 2;
            painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
        }

        // DejaVu's digits all share one advance, so the numbers stand in even columns.
        painter.setFont(PanelStyle::font(size_.dayFont, look_.today ? QFont::DemiBold : QFont::Normal));
        QColor number = PanelStyle::primary(colours);
        // Selection is tested before the month, so a selected day of a neighbouring month has the
        // full number colour on the accent; only its dot stays dimmed.
        if (look_.selected) {
            number = PanelStyle::onAccent(colours);
        } else if (!look_.cell.inMonth) {
            number = faded(PanelStyle::secondary(colours), outsideNumberOpacity);
        }
        painter.setPen(number);
        painter.drawText(box, Qt::AlignCenter, QString::number(look_.cell.day));

        if (look_.marked) {
            const QColor mark = PanelStyle::secondary(colours);
            painter.setPen(Qt::NoPen);
            painter.setBrush(look_.cell.inMonth ? mark : faded(mark, outsideDotOpacity));
            painter.drawEllipse(QRectF(box.center().x() - dot / 2, box.bottom() + dotSpacing, dot, dot));
        }
    }

private:
    Look look_;
    DaySize size_ = DaySize::regular;
};

// The 42 cells are made once and live as long as the view; a refresh only gives them new looks.
// The first refresh runs directly, so the cells have their content before the view is shown.
DayMonthView::DayMonthView(DayModel& model, DaySettings& settings, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings) {
    setFocusPolicy(Qt::NoFocus);
    // Extra width is shared among the columns, but the rows have a set height, so the view takes
    // no height beyond its hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (Cell*& cell : cells_) {
        cell = new Cell(this);
        // The date is read from the cell when it is clicked, not when it is connected, since the
        // same cell stands for another day after paging.
        connect(cell, &QAbstractButton::clicked, this, [this, cell] { model_.select(cell->look().cell.date); });
    }
    for (auto signal : {&DayModel::calendarChanged, &DayModel::nowChanged, &DayModel::selectedChanged,
                        &DayModel::monthChanged, &DayModel::eventsChanged, &DayModel::remindersChanged}) {
        connect(&model_, signal, this, &DayMonthView::requestRefresh);
    }
    for (auto signal : {&DaySettings::compactChanged, &DaySettings::weekNumbersChanged}) {
        connect(&settings_, signal, this, &DayMonthView::requestRefresh);
    }
    refresh();
}

DayMonthView::~DayMonthView() = default;

void DayMonthView::requestRefresh() { refreshLater_.request(); }

// Compares what should be shown with what was last drawn, first the frame and then cell by cell,
// and stores the frame and places the cells again only if something differs.
void DayMonthView::refresh() {
    const DaySize& size = sizeOf(settings_);
    const vorna::Calendar& calendar = model_.calendar();
    const std::set<vorna::Date> marked = model_.markedDays();
    const std::vector<vorna::MonthGrid::Cell> days = model_.month().days();
    // A refresh that changes nothing (the reminders fetched again after every reload) draws nothing again.
    const Frame frame{size, model_.month().weekdays, model_.month().weekNumbers, weekNumbers(), calendar.locale()};
    // frame_ is empty before the first refresh and unequal to any frame, so that refresh always
    // counts as a change.
    bool changed = frame != frame_;
    // Each cell's date is its day's start: today and the selected day are found by their starts, reckoned once.
    const vorna::Date today = calendar.startOfDay(model_.now());
    const vorna::Date selected = calendar.startOfDay(model_.selected());
    for (int index = 0; index < cellCount; ++index) {
        Cell* cell = cells_[static_cast<std::size_t>(index)];
        // If the month yields fewer days than there are cells, the rest are blanked and hidden, so
        // no stale day can be shown or clicked.
        if (static_cast<std::size_t>(index) >= days.size()) {
            changed = cell->setLook(Look{}, size) || changed;
            cell->hide();
            continue;
        }
        Look look;
        look.cell = days[static_cast<std::size_t>(index)];
        look.today = look.cell.date == today;
        look.selected = look.cell.date == selected;
        // The lookup is by exact value, so a date in the set marks the cell only if it equals the
        // cell's own date, the day's start.
        look.marked = marked.contains(look.cell.date);
        // setLook must stand first: with `changed` in front, the short circuit would skip it once
        // one change was found, leaving later cells with old looks. A changed frame, such as
        // another locale, thus also renews every shown cell's name below.
        const bool redrawn = cell->setLook(look, size) || changed;
        if (redrawn || cell->accessibleName().isEmpty()) {
            cell->setAccessibleName(QString::fromStdString(vorna::DateText::withSkeleton(look.cell.date, "dMMMM", calendar)));
        }
        changed = redrawn;
        cell->show();
    }
    if (!changed) return;
    frame_ = frame;
    // The compact and week-number settings change the size hint and the cells' places without
    // necessarily causing a resize, so both are renewed here; update() then redraws the letters
    // and week numbers.
    updateGeometry();
    placeCells();
    update();
}

bool DayMonthView::weekNumbers() const { return settings_.weekNumbers(); }

double DayMonthView::headerHeight() const {
    return std::ceil(QFontMetricsF(PanelStyle::font(sizeOf(settings_).weekdayFont(), QFont::Medium)).height());
}

QRectF DayMonthView::logicalCell(int row, int column) const {
    const DaySize& size = sizeOf(settings_);
    const double leading = weekNumbers() ? size.weekColumn : 0;
    // The week column comes off first: a width of 294 with a column of 28 leaves 38 for each day,
    // so column 2 starts at 28 + 76 = 104. The lower bound keeps a view narrower than the week
    // column from getting negative widths.
    const double columnWidth = std::max(0.0, (width() - leading) / weekdays);
    const double top = headerHeight() + headerPadding + weekSpacing + row * (size.rowHeight + weekSpacing);
    return {leading + column * columnWidth, top, columnWidth, size.rowHeight};
}

QRect DayMonthView::cellRect(int index) const {
    if (index < 0 || index >= cellCount) return {};
    // Index 16 is row 2, column 2. Snapping comes before mirroring, so right-to-left layout has
    // the same pixel widths in reverse order.
    const QRect logical = snapped(logicalCell(index / weekdays, index % weekdays));
    return QStyle::visualRect(layoutDirection(), rect(), logical);
}

QAbstractButton* DayMonthView::cellButton(int index) const {
    if (index < 0 || index >= cellCount) return nullptr;
    return cells_[static_cast<std::size_t>(index)];
}

const DayMonthView::Look& DayMonthView::look(int index) const {
    // A reference has to refer to some cell, so an index out of range is clamped: -1 gives the
    // first cell and 99 the last. The content behind it changes with later refreshes.
    return cells_[static_cast<std::size_t>(std::clamp(index, 0, cellCount - 1))]->look();
}

QRect DayMonthView::weekdayRect(int column) const {
    if (column < 0 || column >= weekdays) return {};
    // Takes its left edge and width from the first week's cell, so each letter stays centred over
    // its column in either direction.
    const QRectF cell = logicalCell(0, column);
    const QRect logical = snapped(QRectF(cell.left(), 0, cell.width(), headerHeight()));
    return QStyle::visualRect(layoutDirection(), rect(), logical);
}

QRect DayMonthView::weekNumberRect(int row) const {
    if (!weekNumbers() || row < 0 || row >= weeks) return {};
    const QRectF cell = logicalCell(row, 0);
    const QRect logical = snapped(QRectF(0, cell.top(), sizeOf(settings_).weekColumn, cell.height()));
    return QStyle::visualRect(layoutDirection(), rect(), logical);
}

QSize DayMonthView::sizeHint() const {
    const DaySize& size = sizeOf(settings_);
    // Must agree with logicalCell: six spacings are one under the header and five between weeks.
    // With a header of 14 and rows of 30 this gives 14 + 2 + 180 + 12 = 208, just where the last
    // row ends.
    const double height = headerHeight() + headerPadding + weeks * size.rowHeight + weeks * weekSpacing;
    // As wide as the panel leaves it between the month view's side paddings.
    return {static_cast<int>(size.width - 2 * size.monthSide()), static_cast<int>(std::ceil(height))};
}

QSize DayMonthView::minimumSizeHint() const {
    const DaySize& size = sizeOf(settings_);
    const double leading = weekNumbers() ? size.weekColumn : 0;
    // Narrower than this, the number boxes of neighbouring days would overlap.
    return {static_cast<int>(std::ceil(leading + weekdays * size.cell.width)), sizeHint().height()};
}

void DayMonthView::placeCells() {
    for (int index = 0; index < cellCount; ++index) cells_[static_cast<std::size_t>(index)]->setGeometry(cellRect(index));
}

void DayMonthView::resizeEvent(QResizeEvent* event) {
    placeCells();
    QWidget::resizeEvent(event);
}

void DayMonthView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange) {
        // The cells' stored rectangles were mirrored for the old direction, and no resize need
        // follow to place them again.
        placeCells();
        update();
    }
    QWidget::changeEvent(event);
}

void DayMonthView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const DaySize& size = sizeOf(settings_);
    const QColor tertiary = PanelStyle::tertiary(palette());
    painter.setPen(tertiary);

    painter.setFont(PanelStyle::font(size.weekdayFont(), QFont::Medium));
    const std::vector<int>& columns = model_.month().weekdays;
    // The size check keeps a shorter list from being read past its end; the week numbers below are
    // guarded the same way.
    for (int column = 0; column < weekdays && static_cast<std::size_t>(column) < columns.size(); ++column) {
        painter.drawText(weekdayRect(column), Qt::AlignCenter,
                         model_.weekdaySymbol(columns[static_cast<std::size_t>(column)]));
    }

    if (!weekNumbers()) return;
    painter.setFont(PanelStyle::font(weekNumberFont));
    const std::vector<int>& numbers = model_.month().weekNumbers;
    for (int row = 0; row < weeks && static_cast<std::size_t>(row) < numbers.size(); ++row) {
        painter.drawText(weekNumberRect(row), Qt::AlignCenter, QString::number(numbers[static_cast<std::size_t>(row)]));
    }
}
