// UndatedSection: the done banner, the fold header and the undated rows kept by id in their scroll area.
#include "Velmo_Day/DayPanel/UndatedSection.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/FittedScroll.h"
#include "Velmo_Day/DayPanel/KeptRows.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/ReminderRow.h"
#include "Velmo_Day/DayPanel/TextButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Builds a column of three parts, the done banner, the fold header and the scrolling list, and
// fills them from the model. Clicks change the model alone; its signals come back through
// requestRefresh, and refresh then sets texts, rows and visibility from the model's present state.
// Because refresh reads everything afresh, it doesn't matter which signal arrived or in what
// order. Rows are kept by reminder id between refreshes, while their places in the layout are made
// anew each time.
constexpr int undatedSide = 12;
constexpr int bottomInset = 8;
constexpr int undatedSpacing = 8;
constexpr int bannerSpacing = 6;
constexpr int undatedGap = 4;
constexpr double undatedFont = 12;
constexpr double foldChevron = 9;
constexpr double foldFrame = 10;
constexpr double foldSpacing = 4;

/// A symbol standing alone, in the secondary colour, sized to the text beside it.
class SymbolMark : public QWidget {
public:
    SymbolMark(PanelGlyph glyph, double size, QWidget* parent) : QWidget(parent), glyph_(glyph), size_(size) {
        // Rounded up so the box is no smaller than the glyph: size 12 gives 12, 12.5 would give
        // 13.
        const int box = static_cast<int>(std::ceil(size));
        setFixedSize(box, box);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PanelGlyphs::paint(painter, glyph_, QRectF(rect()), PanelStyle::secondary(palette()), size_, layoutDirection());
    }

private:
    PanelGlyph glyph_;
    double size_;
};

}  // namespace

// The plain pointers don't own their widgets; those belong to their Qt parents. The constructor
// fills all of them before the first refresh, which uses them unchecked.
struct UndatedSection::Parts {
    QWidget* banner = nullptr;
    ClampedText* doneText = nullptr;
    TextButton* undo = nullptr;
    TextButton* fold = nullptr;
    QWidget* list = nullptr;
    QVBoxLayout* listLayout = nullptr;
    FittedScroll* scroll = nullptr;
    KeptRows<DayReminderRow> rows;
};

UndatedSection::UndatedSection(DayModel& model, DaySettings& settings, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings), parts_(std::make_unique<Parts>()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(undatedSide, 0, undatedSide, bottomInset);
    column->setSpacing(undatedSpacing);

    parts_->banner = new QWidget(this);
    auto* banner = new QHBoxLayout(parts_->banner);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->setSpacing(bannerSpacing);
    banner->addWidget(new SymbolMark(PanelGlyph::checkCircleFill, undatedFont, parts_->banner));
    parts_->doneText = new ClampedText(parts_->banner);
    parts_->doneText->setMaxLines(1);
    parts_->doneText->setFont(PanelStyle::font(undatedFont));
    // The stretch gives the text the spare width, which pushes the undo button to the far end.
    banner->addWidget(parts_->doneText, 1);
    banner->addSpacing(undatedGap);
    parts_->undo = new TextButton(tr("Вернуть"), parts_->banner);
    parts_->undo->setFont(PanelStyle::font(undatedFont));
    connect(parts_->undo, &QAbstractButton::clicked, this, [this] { model_.undo(); });
    banner->addWidget(parts_->undo);
    column->addWidget(parts_->banner);

    parts_->fold = new TextButton(QString(), this);
    parts_->fold->setFont(PanelStyle::font(undatedFont, QFont::Medium));
    parts_->fold->setTone(TextButton::Tone::secondary);
    parts_->fold->setFillsRow(true);
    // Flips the model's flag only. The chevron and the list follow when undatedOpenChanged leads
    // to a refresh.
    connect(parts_->fold, &QAbstractButton::clicked, this, [this] { model_.setUndatedOpen(!model_.undatedOpen()); });
    column->addWidget(parts_->fold);

    // Made without a parent and passed to FittedScroll, which shows it; new rows are created as
    // its children.
    parts_->list = new QWidget;
    parts_->listLayout = new QVBoxLayout(parts_->list);
    parts_->listLayout->setContentsMargins(0, 0, 0, 0);
    parts_->listLayout->setSpacing(undatedSpacing);
    parts_->scroll = new FittedScroll(parts_->list, this);
    column->addWidget(parts_->scroll);

    // The braced list needs one common pointer type, so a signal with other parameters can't join
    // it and needs its own connect, as compactChanged has below.
    for (auto signal : {&DayModel::calendarChanged, &DayModel::nowChanged, &DayModel::remindersChanged,
                        &DayModel::justDoneChanged, &DayModel::undatedOpenChanged, &DayModel::undatedLimitChanged,
                        &DayModel::doneIDsChanged}) {
        connect(&model_, signal, this, &UndatedSection::requestRefresh);
    }
    connect(&settings_, &DaySettings::compactChanged, this, &UndatedSection::requestRefresh);
    // Called directly, not through requestRefresh, so the section has its content and visibility
    // as soon as it is constructed.
    refresh();
}

UndatedSection::~UndatedSection() = default;

bool UndatedSection::hasContent() const {
    return model_.justDone().has_value() || !vorna::DayPlan::undated(model_.reminders()).empty();
}

QAbstractButton* UndatedSection::foldButton() const { return parts_->fold; }

QAbstractButton* UndatedSection::undoButton() const { return parts_->undo; }

// isHidden() tells whether the scroll area itself was hidden, unlike !isVisible(), which is also
// true while a parent is off screen. Unfolded rows are therefore reported even when the panel
// isn't shown.
std::vector<DayReminderRow*> UndatedSection::rows() const {
    return parts_->scroll->isHidden() ? std::vector<DayReminderRow*>{} : parts_->rows.rows();
}

// The signals come here instead of calling refresh, so several changes in one turn of the event
// loop cost one rebuild.
void UndatedSection::requestRefresh() { refreshLater_.request(); }

void UndatedSection::refresh() {
    const DaySize& size = DaySize::inForce(settings_.compact());
    const std::vector<vorna::DayReminder> undated = vorna::DayPlan::undated(model_.reminders());
    const std::optional<vorna::DayReminder>& justDone = model_.justDone();

    parts_->banner->setVisible(justDone.has_value());
    // Without a completion the banner is hidden and its old text left alone, since there is no
    // title to read.
    if (justDone) {
        parts_->doneText->setText(tr("Выполнено: %1").arg(QString::fromStdString(justDone->title)));
        parts_->doneText->setColour(PanelStyle::secondary(palette()));
    }

    const bool open = model_.undatedOpen();
    parts_->fold->setVisible(!undated.empty());
    parts_->fold->setText(tr("Без срока · %1").arg(undated.size()));
    // Both chevrons get the same frame of 10 and spacing of 4, so the text starts at 14 whether
    // open or folded and doesn't jump on a click.
    parts_->fold->setSymbol(TextButton::Symbol{open ? PanelGlyph::chevronDown : PanelGlyph::chevronForward,
                                               foldChevron, true, true, foldFrame, foldSpacing});
    parts_->fold->setAccessibleDescription(open ? tr("развёрнуто") : tr("свёрнуто"));

    auto& rows = parts_->rows;
    // begin and end enclose one round of take calls. While folded the round stays empty, so no row
    // is asked for.
    rows.begin(undated);
    if (open) {
        for (const vorna::DayReminder& reminder : undated) {
            DayReminderRow* row = rows.take(reminder.id, [&] {
                return new DayReminderRow(model_, reminder, false, size, parts_->list);
            });
            // Needed for a kept row, which still shows its earlier data; a newly made one is just
            // filled again with the same values.
            row->setReminder(reminder, false, size);
        }
    }
    rows.end();
    while (parts_->listLayout->count() > 0) delete parts_->listLayout->takeAt(0);
    // Deleting the layout items above leaves the widgets alone, as a QLayoutItem doesn't own its
    // widget. Adding them again puts the layout in the order rows.rows() gives.
    for (DayReminderRow* row : rows.rows()) {
        parts_->listLayout->addWidget(row);
        // A child created after its parent is on screen starts hidden, and layouts skip hidden
        // widgets, so the row is shown here to count at once.
        row->show();
    }
    parts_->scroll->setVisible(open && !undated.empty());
    parts_->scroll->setLimit(model_.undatedLimit());

    // Comes last and covers the whole section. Signals still arrive while it is hidden, so a later
    // refresh can bring it back.
    setVisible(hasContent());
}
