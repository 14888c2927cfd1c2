// DaySourceSection: building the rows of one kind and bringing them in line with the settings and the model.
#include "Velmo_Day/DayPanel/DaySourceSection.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/DaySettingsView.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/SettingsText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

/// Where a kind's choices and data live in the settings and the model.
struct Column {
    // Pointers to the getters, setters and change signals of one kind, so that the section's code
    // is written once and applied to whichever settings and model objects it was given.
    bool (DaySettings::*use)() const;
    void (DaySettings::*setUse)(bool);
    void (DaySettings::*useChanged)();
    const std::set<std::string>& (DaySettings::*hidden)() const;
    void (DaySettings::*hiddenChanged)();
    DayAccess (DayModel::*access)() const;
    void (DayModel::*accessChanged)();
    const std::vector<DaySource>& (DayModel::*sources)() const;
    void (DayModel::*sourcesChanged)();
};

// Both tables are static, so a returned reference stays valid for the life of the program and
// slots may keep it. Any kind other than events gets the reminders table.
const Column& column(DayKind kind) {
    static const Column events{.use = &DaySettings::useEvents,
                               .setUse = &DaySettings::setUseEvents,
                               .useChanged = &DaySettings::useEventsChanged,
                               .hidden = &DaySettings::hiddenCalendars,
                               .hiddenChanged = &DaySettings::hiddenCalendarsChanged,
                               .access = &DayModel::eventAccess,
                               .accessChanged = &DayModel::eventAccessChanged,
                               .sources = &DayModel::calendars,
                               .sourcesChanged = &DayModel::calendarsChanged};
    static const Column reminders{.use = &DaySettings::useReminders,
                                  .setUse = &DaySettings::setUseReminders,
                                  .useChanged = &DaySettings::useRemindersChanged,
                                  .hidden = &DaySettings::hiddenLists,
                                  .hiddenChanged = &DaySettings::hiddenListsChanged,
                                  .access = &DayModel::reminderAccess,
                                  .accessChanged = &DayModel::reminderAccessChanged,
                                  .sources = &DayModel::lists,
                                  .sourcesChanged = &DayModel::listsChanged};
    return kind == DayKind::events ? events : reminders;
}

/// Whether some source is shown: none hidden, or one whose id is not in the hidden set.
bool anyShown(const std::set<std::string>& hidden, const std::vector<DaySource>& sources) {
    // An empty hidden set answers true without a look at the sources, even when there are none.
    // Ids of absent sources do not count: with a and x hidden and sources a and b, b makes it
    // true; with a and b hidden it is false.
    return hidden.empty() ||
           std::any_of(sources.begin(), sources.end(), [&](const DaySource& s) { return !hidden.contains(s.id); });
}

}  // namespace

// Creates the fixed rows once, top to bottom, then connects the changes and lets refresh set
// texts, ticks and visibility. Clicks go out to the settings or the model, and what the rows show
// comes back through the change signals.
DaySourceSection::DaySourceSection(DayKind kind, DaySettings& settings, DayModel& model, bool showAll,
                                   QWidget* parent)
    : QGroupBox(parent), kind_(kind), settings_(settings), model_(model), showAll_(showAll) {
    const bool events = kind_ == DayKind::events;
    const Column& c = column(kind_);
    setTitle(events ? tr("События календаря") : tr("Напоминания"));
    rows_ = new QVBoxLayout(this);

    use_ = new QCheckBox(events ? tr("Показывать события календаря") : tr("Показывать напоминания"), this);
    use_->setObjectName(QStringLiteral("use"));
    // The slot holds the settings and the setter, not `this`: g++ 12's sanitizer checks of a member reached
    // through `this` in this lambda read a register they never loaded and reported a sound call as undefined.
    connect(use_, &QCheckBox::clicked, this,
            [&settings = settings_, setUse = c.setUse](bool on) { (settings.*setUse)(on); });
    rows_->addWidget(use_);

    access_ = new QWidget(this);
    access_->setObjectName(QStringLiteral("access"));
    auto* accessRow = new QHBoxLayout(access_);
    accessRow->setContentsMargins(0, 0, 0, 0);
    refused_ = SettingsText::warning(events ? tr("Нет доступа к календарям.") : tr("Нет доступа к напоминаниям."),
                                     false, access_);
    refused_->setObjectName(QStringLiteral("refused"));
    // Both texts share the row with the same stretch; refresh shows one of them at a time.
    accessRow->addWidget(refused_, 1);
    notAsked_ = SettingsText::secondary(events ? tr("События не показаны: доступ не запрошен.")
                                               : tr("Напоминания не показаны: доступ не запрошен."),
                                        access_);
    notAsked_->setObjectName(QStringLiteral("notAsked"));
    accessRow->addWidget(notAsked_, 1);
    accessButton_ = new QPushButton(access_);
    accessButton_->setObjectName(QStringLiteral("accessButton"));
    // The button makes this same call under either of its labels. The row itself changes only when
    // the model reports a new access and refresh runs.
    connect(accessButton_, &QPushButton::clicked, this, [this] { model_.requestAccess(kind_); });
    accessRow->addWidget(accessButton_, 0, Qt::AlignVCenter);
    rows_->addWidget(access_);

    heading_ = new QWidget(this);
    heading_->setObjectName(QStringLiteral("heading"));
    auto* headingRow = new QHBoxLayout(heading_);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(SettingsText::secondary(events ? tr("Календари") : tr("Списки"), heading_), 0,
                          Qt::AlignVCenter);
    headingRow->addStretch(1);
    allButton_ = new QPushButton(heading_);
    allButton_->setObjectName(QStringLiteral("allButton"));
    // Capturing c by reference is sound only because it refers to a static table, not to a local
    // of the constructor.
    connect(allButton_, &QPushButton::clicked, this, [this, &c] {
        // The list is copied: writing the set reloads the model, which replaces its sources.
        const std::vector<DaySource> sources = (model_.*c.sources)();
        // One shown source is enough to make the button hide all. With three sources and one
        // hidden, the first press hides all three; the next finds none shown and shows all three.
        // refresh picks the label by the same test, so the two must stay in step.
        DaySettingsView::setAllHidden(anyShown((settings_.*c.hidden)(), sources), settings_, kind_, sources);
    });
    headingRow->addWidget(allButton_, 0, Qt::AlignVCenter);
    rows_->addWidget(heading_);

    // The toggles get a container of their own, so they can be rebuilt or hidden without touching
    // the rows added below by append.
    sourceRows_ = new QWidget(this);
    auto* sourceColumn = new QVBoxLayout(sourceRows_);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    rows_->addWidget(sourceRows_);

    // All four signals lead to the same full refresh, which reads the whole state anew, so the
    // order in which they arrive does not matter.
    connect(&settings_, c.useChanged, this, &DaySourceSection::refresh);
    connect(&settings_, c.hiddenChanged, this, &DaySourceSection::refresh);
    connect(&model_, c.accessChanged, this, &DaySourceSection::refresh);
    connect(&model_, c.sourcesChanged, this, &DaySourceSection::refresh);
    refresh();
}

// The rows go into the section's own layout, not into sourceRows_, so neither the switch nor a
// rebuild of the toggles affects them.
void DaySourceSection::append(QWidget* rows) { rows_->addWidget(rows); }

// Brings every row in line with the current settings and model. It writes to neither, so it can
// run on any change.
void DaySourceSection::refresh() {
    const Column& c = column(kind_);
    const bool on = (settings_.*c.use)();
    const DayAccess access = (model_.*c.access)();
    const std::vector<DaySource>& sources = (model_.*c.sources)();
    const std::set<std::string>& hidden = (settings_.*c.hidden)();

    // setChecked does not emit clicked, the signal the slots listen to, so setting the tick here
    // does not write the setting back.
    use_->setChecked(on);

    access_->setVisible(on && (access != DayAccess::granted || showAll_));
    // Exactly one of the two texts is chosen. With showAll_ the warning wins even when access is
    // granted, while the button's label below still follows the real access.
    const bool warn = access == DayAccess::refused || showAll_;
    refused_->setVisible(warn);
    notAsked_->setVisible(!warn);
    accessButton_->setText(access == DayAccess::refused ? tr("Системные настройки…") : tr("Разрешить…"));

    // A single source needs no all-on or all-off button; its own toggle does the same.
    heading_->setVisible(on && sources.size() > 1);
    allButton_->setText(anyShown(hidden, sources) ? tr("Выключить все") : tr("Включить все"));

    // Rows are rebuilt only when the source list differs from the one they were built for, so a
    // tick leaves the widgets in place. This precedes the loop below, which also sets the ticks of
    // newly made toggles.
    if (sources != built_) rebuildSources(sources);
    sourceRows_->setVisible(on);
    for (QCheckBox* toggle : toggles_) {
        // A source missing from the hidden set is shown, so a newly arrived calendar or list
        // starts ticked.
        toggle->setChecked(!hidden.contains(toggle->property("sourceId").toString().toStdString()));
    }
}

void DaySourceSection::rebuildSources(const std::vector<DaySource>& sources) {
    // A toggle may be the sender of the change that rebuilds: the old rows go once control is back in the loop.
    for (QWidget* row : sourceRows_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        row->hide();
        // Unparenting takes the row out of the container and its layout at once, so a second
        // rebuild before the deferred deletion does not find it again.
        row->setParent(nullptr);
        row->deleteLater();
    }
    // Cleared together with the rows, since refresh walks these pointers and the old toggles are
    // about to be deleted.
    toggles_.clear();
    built_ = sources;
    for (const DaySource& source : sources) {
        auto* row = new QWidget(sourceRows_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* toggle = new QCheckBox(PanelStyle::literal(QString::fromStdString(source.title)), row);
        toggle->setObjectName(QStringLiteral("source"));
        // Lets refresh match the toggle to the hidden set by id, not by title, which two sources
        // may share.
        toggle->setProperty("sourceId", QString::fromStdString(source.id));
        toggle->setIcon(PanelStyle::sourceDot(source, 8, devicePixelRatioF()));
        toggle->setIconSize(QSize(8, 8));
        // The id is captured by value, because source refers to the caller's list and does not
        // outlive the rebuild.
        connect(toggle, &QCheckBox::clicked, this, [this, id = source.id](bool on) { setShown(id, on); });
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        line->addStretch(1);
        QLabel* account = SettingsText::secondary(QString::fromStdString(source.account), row);
        account->setFont(SettingsText::callout(*row));
        account->setWordWrap(false);
        line->addWidget(account, 0, Qt::AlignVCenter);
        sourceRows_->layout()->addWidget(row);
        toggles_.push_back(toggle);
    }
}

// Works on a copy of the set and writes it back whole, leaving other ids alone: with a and b
// hidden, showing b stores just a. Removing an absent id or adding a present one changes nothing
// in the set.
void DaySourceSection::setShown(const std::string& id, bool shown) {
    const Column& c = column(kind_);
    std::set<std::string> hidden = (settings_.*c.hidden)();
    if (shown) {
        hidden.erase(id);
    } else {
        hidden.insert(id);
    }
    if (kind_ == DayKind::events) {
        settings_.setHiddenCalendars(hidden);
    } else {
        settings_.setHiddenLists(hidden);
    }
}
