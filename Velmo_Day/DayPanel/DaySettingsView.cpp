// DaySettingsView: building the form's sections once and bringing them in line with what they show.
#include "Velmo_Day/DayPanel/DaySettingsView.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/CalendarFolderRows.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DaySourceSection.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/SettingsText.h"
#include "Velmo_Day/ModuleRuntime/ModuleAppSection.h"
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "VornaCore/base/Text.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

/// A titled group of rows, with its footer under it when there is one.
QVBoxLayout* section(QVBoxLayout& form, const char* name, const QString& header, const QString& footer,
                     QWidget* owner) {
    // The form's layout takes the group first and the footer second, so the footer sits below the
    // frame rather than inside it. An empty footer adds no label at all, as for the "whatItDoes"
    // group.
    auto* group = new QGroupBox(header, owner);
    group->setObjectName(QLatin1String(name));
    form.addWidget(group);
    if (!footer.isEmpty()) form.addWidget(SettingsText::note(footer, owner));
    // Constructing the layout on the group installs it there, which is why callers can get the
    // group back with `parentWidget()` and use it as the parent of their rows.
    return new QVBoxLayout(group);
}

// The box comes back unchecked and unconnected: the caller connects it to its setter, and
// `refresh()` gives it the stored value.
QCheckBox* checkBox(const char* name, const QString& text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

// Returns the widget it was given, so a construction can be named and assigned in one expression.
QWidget* named(QWidget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace

// Builds every row once, including those that are mostly hidden; later changes only alter state,
// text and visibility in `refresh()`. The settings, model, panel and runtime are held by reference
// and must outlive the view.
DaySettingsView::DaySettingsView(DaySettings& settings, DayModel& model, DayPanel& panel, ModuleRuntime& runtime,
                                 bool showAll, QWidget* parent)
    : QWidget(parent), settings_(settings), model_(model), panel_(panel), runtime_(runtime), showAll_(showAll) {
    setLocale(model_.calendarLocale());
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(8);

    // The tray date and the hot key.
    QVBoxLayout* menuBar = section(
        *form, "menuBar", tr("Строка меню"),
        tr("Щелчок по дате открывает календарь. Новый значок macOS ставит левее остальных: если даты не видно, её "
           "скрыл вырез MacBook или программа, прячущая значки (Velmo Bar). Перетащите дату правее, удерживая ⌘, "
           "или включите сочетание клавиш."),
        this);
    QWidget* menuBox = menuBar->parentWidget();
    showDate_ = checkBox("showDate", tr("Дата в строке меню"), menuBox);
    // `clicked` comes from the user's press and not from `setChecked()`. With `toggled`, the
    // `setChecked()` calls in `refresh()` would write back into the settings they were just read
    // from. The other boxes are connected the same way.
    connect(showDate_, &QCheckBox::clicked, this, [this](bool on) { settings_.setShowDate(on); });
    menuBar->addWidget(showDate_);

    // The label, both boxes and the example share one container, so `refresh()` can show or hide
    // the whole row with a single call.
    dateOptions_ = named(new QWidget(menuBox), "dateOptions");
    auto* optionsRow = new QHBoxLayout(dateOptions_);
    optionsRow->setContentsMargins(0, 0, 0, 0);
    optionsRow->addWidget(new QLabel(tr("Рядом с числом"), dateOptions_), 0, Qt::AlignVCenter);
    optionsRow->addStretch(1);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(14);
    dateMonth_ = checkBox("dateMonth", tr("Месяц"), dateOptions_);
    connect(dateMonth_, &QCheckBox::clicked, this, [this](bool on) { settings_.setDateMonth(on); });
    choices->addWidget(dateMonth_, 0, Qt::AlignVCenter);
    dateWeekday_ = checkBox("dateWeekday", tr("День недели"), dateOptions_);
    connect(dateWeekday_, &QCheckBox::clicked, this, [this](bool on) { settings_.setDateWeekday(on); });
    choices->addWidget(dateWeekday_, 0, Qt::AlignVCenter);
    // Created blank; `refresh()` puts the drawn badge and its accessible name here.
    example_ = new QLabel(dateOptions_);
    example_->setObjectName(QStringLiteral("dateExample"));
    choices->addWidget(example_, 0, Qt::AlignVCenter);
    optionsRow->addLayout(choices);
    menuBar->addWidget(dateOptions_);

    hotkey_ = checkBox("hotkey", tr("Открывать календарь по ⌃⌥D"), menuBox);
    connect(hotkey_, &QCheckBox::clicked, this, [this](bool on) { settings_.setHotkey(on); });
    menuBar->addWidget(hotkey_);
    // This warning and the next two are always built, and `refresh()` decides which of them are
    // visible from the two settings and the panel's hot key state.
    hotkeyTaken_ =
        named(SettingsText::warning(tr("Это сочетание клавиш занято другой программой."), true, menuBox), "hotkeyTaken");
    menuBar->addWidget(hotkeyTaken_);
    // Wayland lets no program take a key for the whole session, and without an X server there is none to ask.
    hotkeyUnavailable_ = named(SettingsText::warning(tr("В этом сеансе программы не могут занимать сочетания клавиш "
                                                        "для всей системы (например, под Wayland). Календарь "
                                                        "открывается щелчком по дате или повторным запуском "
                                                        "программы."),
                                                     true, menuBox),
                               "hotkeyUnavailable");
    menuBar->addWidget(hotkeyUnavailable_);
    noWayIn_ = named(SettingsText::warning(tr("Без даты и без сочетания клавиш календарь открывается только повторным "
                                              "запуском программы."),
                                           true, menuBox),
                     "noWayIn");
    menuBar->addWidget(noWayIn_);

    // The calendar options.
    QVBoxLayout* calendar =
        section(*form, "calendar", tr("Календарь"),
                tr("В календаре: стрелки выбирают день, T возвращает к сегодня, Esc закрывает. Неделя начинается с "
                   "дня, который задан в Системных настройках → Основные → Язык и регион."),
                this);
    QWidget* calendarBox = calendar->parentWidget();
    weekNumbers_ = checkBox("weekNumbers", tr("Номера недель"), calendarBox);
    connect(weekNumbers_, &QCheckBox::clicked, this, [this](bool on) { settings_.setWeekNumbers(on); });
    calendar->addWidget(weekNumbers_);
    // A nested column with its own spacing of 2 keeps the note close to the box it explains,
    // whatever spacing the group uses between rows.
    auto* compactStack = new QVBoxLayout;
    compactStack->setSpacing(2);
    compact_ = checkBox("compact", tr("Компактный вид"), calendarBox);
    connect(compact_, &QCheckBox::clicked, this, [this](bool on) { settings_.setCompact(on); });
    compactStack->addWidget(compact_);
    compactStack->addWidget(SettingsText::note(tr("Панель уже, мельче шрифт и клетки месяца."), calendarBox));
    calendar->addLayout(compactStack);

    // The sources.
    auto* events = new DaySourceSection(DayKind::events, settings_, model_, showAll_, this);
    events->setObjectName(QStringLiteral("events"));
    // Only the events section gets these extra rows. They are created as its child and appended to
    // it, so they are not a separate item of the form.
    folder_ = new CalendarFolderRows(settings_, model_, events);
    events->append(folder_);
    form->addWidget(events);
    auto* reminders = new DaySourceSection(DayKind::reminders, settings_, model_, showAll_, this);
    reminders->setObjectName(QStringLiteral("reminders"));
    form->addWidget(reminders);

    // What the app does with the user's data.
    QVBoxLayout* whatItDoes = section(*form, "whatItDoes", tr("Что делает программа"), QString(), this);
    about_ = SettingsText::note(QString(), whatItDoes->parentWidget());
    about_->setObjectName(QStringLiteral("about"));
    whatItDoes->addWidget(about_);

    auto* module = new ModuleAppSection(runtime_, runtime_.updater(), showAll_, true, this);
    module->setObjectName(QStringLiteral("module"));
    form->addWidget(module);
    // Takes up spare height, so the sections stay packed at the top when the view is taller than
    // its content.
    form->addStretch(1);

    // The braced list compiles only while all its signals have the same signature. Each is
    // connected straight to `refresh()`, so changing two settings runs it twice; nothing here
    // merges the calls as `LaterOnce` does in the panel view.
    for (auto signal : {&DaySettings::showDateChanged, &DaySettings::dateMonthChanged,
                        &DaySettings::dateWeekdayChanged, &DaySettings::hotkeyChanged,
                        &DaySettings::weekNumbersChanged, &DaySettings::compactChanged}) {
        connect(&settings_, signal, this, &DaySettingsView::refresh);
    }
    connect(&model_, &DayModel::nowChanged, this, &DaySettingsView::refresh);
    connect(&model_, &DayModel::calendarChanged, this, &DaySettingsView::refresh);
    // The setting's own signal is not enough: the panel tries a refused grab again at each of its
    // refreshes, so its state can go from taken to registered while the setting stays on.
    connect(&panel_, &DayPanel::hotKeyChanged, this, &DaySettingsView::refresh);
    connect(&runtime_, &ModuleRuntime::changed, this, &DaySettingsView::refresh);
    // Gives the freshly built widgets their first values and visibility; until here no box
    // reflects a setting.
    refresh();
}

DaySettingsView::~DaySettingsView() = default;

// Hides or shows all the given sources in one go, changing only their ids. With "a" and "x" hidden
// and sources "a" and "b", hiding stores "a", "b", "x", and showing stores just "x". A kind other
// than events is treated as reminders.
void DaySettingsView::setAllHidden(bool hide, DaySettings& settings, DayKind kind,
                                   const std::vector<DaySource>& sources) {
    const bool events = kind == DayKind::events;
    // Works on a copy of the stored set, so ids that are not among `sources` keep their hidden
    // state. Inserting an id already present or erasing an absent one changes nothing.
    std::set<std::string> hidden = events ? settings.hiddenCalendars() : settings.hiddenLists();
    for (const DaySource& source : sources) {
        if (hide) {
            hidden.insert(source.id);
        } else {
            hidden.erase(source.id);
        }
    }
    // The finished set is stored with one setter call, not one per source.
    if (events) {
        settings.setHiddenCalendars(hidden);
    } else {
        settings.setHiddenLists(hidden);
    }
}

// Reads everything anew instead of tracking what changed, so any signal may trigger it, in any
// order and repeatedly. It must not write to the settings, whose change signals lead back here.
void DaySettingsView::refresh() {
    setLocale(model_.calendarLocale());
    const bool showDate = settings_.showDate();
    const bool hotkey = settings_.hotkey();

    showDate_->setChecked(showDate);
    // `showAll_` overrides each visibility condition in this method, so rows that normally exclude
    // one another then appear together.
    dateOptions_->setVisible(showDate || showAll_);
    dateMonth_->setChecked(settings_.dateMonth());
    dateWeekday_->setChecked(settings_.dateWeekday());
    // Text and badge come from the same two functions the tray icon uses, with the same month and
    // weekday flags, so the example follows the icon's format. Colour and scale are taken from
    // this widget instead.
    const QString dateText =
        DayPanel::dateText(model_.now(), model_.calendar(), settings_.dateMonth(), settings_.dateWeekday());
    example_->setPixmap(QPixmap::fromImage(
        DayPanel::dateImage(dateText, PanelStyle::primary(palette()), devicePixelRatioF())));
    // The label holds only a picture, so the date is repeated as text for screen readers.
    example_->setAccessibleName(tr("Пример даты в строке меню: %1").arg(dateText));

    hotkey_->setChecked(hotkey);
    // The setting is checked along with the panel's state, so the warning goes as soon as the hot
    // key is switched off, even if the panel still holds the old outcome. The state has one value
    // at a time, so without `showAll_` at most one of these two warnings is visible.
    hotkeyTaken_->setVisible((hotkey && panel_.hotKey() == DayPanel::HotKey::taken) || showAll_);
    hotkeyUnavailable_->setVisible((hotkey && panel_.hotKey() == DayPanel::HotKey::unavailable) || showAll_);
    // Depends on the two settings alone: switching on either the date or the hot key hides it.
    noWayIn_->setVisible((!showDate && !hotkey) || showAll_);

    weekNumbers_->setChecked(settings_.weekNumbers());
    compact_->setChecked(settings_.compact());

    // The product name is read from the runtime and put into the text at each refresh, which is
    // why the label was created without any.
    about_->setText(
        tr("%1 читает календари и напоминания этого Mac и никуда их не отправляет. Записывает только то, что вы сами "
           "вводите или отмечаете: новое напоминание, новое событие, напоминание выполнено. Существующие события и "
           "напоминания не изменяются и не удаляются. Событие создаётся простым: без повторов, приглашений и "
           "уведомлений; остальное делается в Календаре и Напоминаниях.")
            // Isolated, so that the product's Latin name opening a right-to-left sentence does not turn the
            // whole paragraph left to right.
            .arg(QString::fromStdString(vorna::Text::isolated(runtime_.module().name()))));
}
