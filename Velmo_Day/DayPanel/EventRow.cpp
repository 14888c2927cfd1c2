// DayEventRow: the time-line rules, the meeting button and the row's layout.
#include "Velmo_Day/DayPanel/EventRow.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/TextButton.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int eventSpacing = 8;
constexpr int eventTextSpacing = 1;
constexpr int eventGap = 4;
constexpr int barWidth = 3;
constexpr double barRadius = 1.5;
constexpr double meetingFont = 12;
constexpr double meetingChevron = 9;
constexpr double meetingSpacing = 3;

/// The calendar's colour as a thin rounded bar as tall as the row.
class ColourBar : public QWidget {
public:
    explicit ColourBar(QWidget* parent) : QWidget(parent) {
        setFixedWidth(barWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    void setColour(const QColor& colour) {
        if (colour == colour_) return;
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(rect()), barRadius, barRadius);
        painter.fillPath(bar, colour_);
    }

private:
    QColor colour_;
};

/// `ended` and `offersMeeting` with whether the selected day is today already known: a list refresh asks
/// them of every row, and each asking reckons two days.
bool endedOn(const DayModel& model, const vorna::AgendaEvent& event, bool today) {
    return !event.allDay && today && event.end <= model.now();
}

bool meetingOn(const DayModel& model, const vorna::AgendaEvent& event, bool linked, bool today) {
    return linked && today && !endedOn(model, event, today);
}

}  // namespace

DayEventRow::DayEventRow(DayModel& model, const vorna::AgendaEvent& event, const DaySize& size, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(eventSpacing);

    bar_ = new ColourBar(this);
    row->addWidget(bar_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(eventTextSpacing);
    title_ = new ClampedText(this);
    title_->setMaxLines(2);
    time_ = new ClampedText(this);
    texts->addWidget(title_);
    texts->addWidget(time_);
    row->addLayout(texts, 1);

    row->addSpacerItem(new QSpacerItem(eventGap, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));

    auto* meeting = new TextButton(tr("Войти"), this);
    meeting->setFont(PanelStyle::font(meetingFont));
    meeting->setSymbol(TextButton::Symbol{PanelGlyph::chevronForward, meetingChevron, true, false, 0, meetingSpacing});
    connect(meeting, &QAbstractButton::clicked, this, &DayEventRow::openMeeting);
    meeting_ = meeting;
    row->addWidget(meeting_, 0, Qt::AlignTop);

    setEvent(event, size);
}

DayEventRow::~DayEventRow() = default;

QAbstractButton* DayEventRow::meetingButton() const { return meeting_; }

bool DayEventRow::ended(const DayModel& model, const vorna::AgendaEvent& event) {
    return endedOn(model, event, model.isToday());
}

bool DayEventRow::offersMeeting(const DayModel& model, const vorna::AgendaEvent& event) {
    return meetingOn(model, event, event.link().has_value(), model.isToday());
}

QString DayEventRow::timeLine(const DayModel& model, const vorna::AgendaEvent& event) {
    const QString allDay = tr("Весь день");
    if (event.allDay) return allDay;
    // The selected day once as a span, and only the text that is shown: a day's list asks this of every row,
    // and each day reckoned or time written costs a pass through the calendar.
    const std::optional<vorna::DateInterval> day =
        model.calendar().interval(vorna::Calendar::Unit::day, model.selected());
    if (!day) return allDay;
    const auto range = [&] { return model.timeRangeText(event.start, event.end); };
    const auto from = [&] { return tr("С %1").arg(model.timeText(event.start)); };
    const auto until = [&] { return tr("До %1").arg(model.timeText(event.end)); };
    const bool startsToday = day->contains(event.start);
    if (day->contains(event.end)) return startsToday ? range() : until();
    if (event.end > event.start) {
        // An event ending at the next midnight still closes this day: its last second lies on it.
        const bool closesDay = day->contains(event.end - 1);
        if (startsToday) return closesDay ? range() : from();
        return closesDay ? until() : allDay;
    }
    return startsToday ? from() : allDay;
}

void DayEventRow::setEvent(const vorna::AgendaEvent& event, const DaySize& size) {
    event_ = event;
    const QPalette& colours = palette();
    static_cast<ColourBar*>(bar_)->setColour(PanelStyle::fromFractions(event.red, event.green, event.blue));

    const bool today = model_.isToday();
    title_->setFont(PanelStyle::font(size.rowTitle));
    title_->setText(event.title.empty() ? tr("Без названия") : QString::fromStdString(event.title));
    const bool faded = event.tentative || endedOn(model_, event, today);
    title_->setColour(faded ? PanelStyle::secondary(colours) : PanelStyle::primary(colours));

    time_->setFont(PanelStyle::font(size.rowDetail));
    time_->setText(timeLine(model_, event));
    time_->setColour(PanelStyle::secondary(colours));

    const std::optional<std::string> link = event.link();
    meeting_->setVisible(meetingOn(model_, event, link.has_value(), today));
    if (link) {
        const QString host = QUrl(QString::fromStdString(*link)).host();
        // The host is isolated so a right-to-left sentence around it keeps its letters in order.
        const QString isolated = host.isEmpty() ? QString() : QStringLiteral("\u2068") + host + QStringLiteral("\u2069");
        meeting_->setToolTip(tr("Открыть встречу на %1 в браузере").arg(isolated));
        meeting_->setAccessibleName(tr("Войти") + QStringLiteral(": ") + QString::fromStdString(event.title));
    }
    setAccessibleName(title_->text() + QStringLiteral(", ") + time_->text());
}

void DayEventRow::openMeeting() {
    if (const std::optional<std::string> link = event_.link()) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(*link)));
    }
}
