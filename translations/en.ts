<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>CalendarFolderRows</name>
    <message>
        <source>Папка календарей</source>
        <translation>Calendar folder</translation>
    </message>
    <message>
        <source>Выбрать…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>Ваши адреса</source>
        <translation>Your addresses</translation>
    </message>
    <message>
        <source>По этим адресам программа узнаёт вас среди участников встреч. Несколько адресов — через запятую или с новой строки.</source>
        <translation>The app uses these addresses to recognize you among meeting attendees. Separate several addresses with commas or put each on its own line.</translation>
    </message>
</context>
<context>
    <name>DayAccessNote</name>
    <message>
        <source>macOS даёт чтение только вместе с полным доступом. %1 записывает только то, что вы сами вводите или отмечаете.</source>
        <translation>Access to the calendar folder covers both reading and writing. %1 records only what you type or check off yourself.</translation>
    </message>
</context>
<context>
    <name>DayAccessPrompt</name>
    <message>
        <source>События календаря</source>
        <translation>Calendar events</translation>
    </message>
    <message>
        <source>Напоминания</source>
        <translation>Reminders</translation>
    </message>
    <message>
        <source>Открыть настройки…</source>
        <translation>Open calendar folder…</translation>
    </message>
    <message>
        <source>Разрешить…</source>
        <translation>Allow…</translation>
    </message>
</context>
<context>
    <name>DayDisabledNotice</name>
    <message>
        <source>События и напоминания выключены.</source>
        <translation>Events and reminders are turned off.</translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation>Settings…</translation>
    </message>
</context>
<context>
    <name>DayEventRow</name>
    <message>
        <source>Войти</source>
        <translation>Join</translation>
    </message>
    <message>
        <source>Весь день</source>
        <translation>All day</translation>
    </message>
    <message>
        <source>С %1</source>
        <translation>From %1</translation>
    </message>
    <message>
        <source>До %1</source>
        <translation>Until %1</translation>
    </message>
    <message>
        <source>Без названия</source>
        <translation>Untitled</translation>
    </message>
    <message>
        <source>Открыть встречу на %1 в браузере</source>
        <translation>Open the meeting on %1 in the browser</translation>
    </message>
</context>
<context>
    <name>DayList</name>
    <message>
        <source>Ничего не запланировано</source>
        <translation>Nothing planned</translation>
    </message>
    <message>
        <source>Просрочено · %1</source>
        <translation>Overdue · %1</translation>
    </message>
    <message>
        <source>Ещё %1</source>
        <translation>%1 more</translation>
    </message>
</context>
<context>
    <name>DayModel</name>
    <message>
        <source>Событие на весь день · %1</source>
        <translation>All-day event · %1</translation>
    </message>
    <message>
        <source>Событие · %1, %2</source>
        <translation>Event · %1, %2</translation>
    </message>
    <message>
        <source>Событие · %1, %2 – %3, %4</source>
        <translation>Event · %1, %2 – %3, %4</translation>
    </message>
    <message>
        <source>Напоминание без срока</source>
        <translation>Reminder with no due date</translation>
    </message>
    <message>
        <source>Напоминание · %1</source>
        <translation>Reminder · %1</translation>
    </message>
    <message>
        <source>Напоминание · %1, %2</source>
        <translation>Reminder · %1, %2</translation>
    </message>
    <message>
        <source>Нужно название, не только время.</source>
        <translation>Add a title, not just a time.</translation>
    </message>
    <message>
        <source>Нет календаря, в который можно записать.</source>
        <translation>There&apos;s no calendar to add to.</translation>
    </message>
    <message>
        <source>Нет списка, в который можно записать.</source>
        <translation>There&apos;s no list to add to.</translation>
    </message>
    <message>
        <source>Не удалось записать: %1</source>
        <translation>Couldn&apos;t save: %1</translation>
    </message>
    <message>
        <source>Не удалось отметить: %1</source>
        <translation>Couldn&apos;t mark as done: %1</translation>
    </message>
    <message>
        <source>Не удалось вернуть: %1</source>
        <translation>Couldn&apos;t undo: %1</translation>
    </message>
</context>
<context>
    <name>DayPanel</name>
    <message>
        <source>Настройки…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>Выйти из %1</source>
        <translation>Quit %1</translation>
    </message>
</context>
<context>
    <name>DayPanelView</name>
    <message>
        <source>Сегодня</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>Предыдущий месяц</source>
        <translation>Previous month</translation>
    </message>
    <message>
        <source>Следующий месяц</source>
        <translation>Next month</translation>
    </message>
    <message>
        <source>Календарь, Напоминания, настройки</source>
        <translation>Calendar app, settings</translation>
    </message>
    <message>
        <source>Открыть Календарь</source>
        <translation>Open calendar app</translation>
    </message>
    <message>
        <source>Открыть Напоминания</source>
        <translation>Open reminders in calendar app</translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation>Settings…</translation>
    </message>
</context>
<context>
    <name>DayReminderRow</name>
    <message>
        <source>%1 · просрочено</source>
        <translation>%1 · overdue</translation>
    </message>
    <message>
        <source>Просрочено</source>
        <translation>Overdue</translation>
    </message>
    <message>
        <source>Без названия</source>
        <translation>Untitled</translation>
    </message>
    <message>
        <source>Отметить выполненным</source>
        <translation>Mark as done</translation>
    </message>
    <message>
        <source>Отметить выполненным: %1</source>
        <translation>Mark as done: %1</translation>
    </message>
</context>
<context>
    <name>DaySettingsView</name>
    <message>
        <source>Строка меню</source>
        <translation>System tray</translation>
    </message>
    <message>
        <source>Щелчок по дате открывает календарь. Новый значок macOS ставит левее остальных: если даты не видно, её скрыл вырез MacBook или программа, прячущая значки (Velmo Bar). Перетащите дату правее, удерживая ⌘, или включите сочетание клавиш.</source>
        <translation>Clicking the date opens the calendar. If the date doesn&apos;t show, your desktop has no system tray or hides its icons: turn on the keyboard shortcut, or open the calendar by starting the app again.</translation>
    </message>
    <message>
        <source>Дата в строке меню</source>
        <translation>Date in the system tray</translation>
    </message>
    <message>
        <source>Рядом с числом</source>
        <translation>Next to the day</translation>
    </message>
    <message>
        <source>Месяц</source>
        <translation>Month</translation>
    </message>
    <message>
        <source>День недели</source>
        <translation>Weekday</translation>
    </message>
    <message>
        <source>Открывать календарь по ⌃⌥D</source>
        <translation>Open the calendar with Ctrl+Alt+D</translation>
    </message>
    <message>
        <source>Это сочетание клавиш занято другой программой.</source>
        <translation>Another app is already using this keyboard shortcut.</translation>
    </message>
    <message>
        <source>В этом сеансе программы не могут занимать сочетания клавиш для всей системы (например, под Wayland). Календарь открывается щелчком по дате или повторным запуском программы.</source>
        <translation>In this session, apps can&apos;t claim system-wide keyboard shortcuts (under Wayland, for example). Open the calendar by clicking the date or by starting the app again.</translation>
    </message>
    <message>
        <source>Без даты и без сочетания клавиш календарь открывается только повторным запуском программы.</source>
        <translation>With neither the date nor the shortcut, the calendar opens only when you start the app again.</translation>
    </message>
    <message>
        <source>Календарь</source>
        <translation>Calendar</translation>
    </message>
    <message>
        <source>В календаре: стрелки выбирают день, T возвращает к сегодня, Esc закрывает. Неделя начинается с дня, который задан в Системных настройках → Основные → Язык и регион.</source>
        <translation>In the calendar: the arrow keys choose a day, T goes back to today, Esc closes. The week starts on the day set by the system&apos;s regional format (the LC_TIME locale).</translation>
    </message>
    <message>
        <source>Номера недель</source>
        <translation>Week numbers</translation>
    </message>
    <message>
        <source>Компактный вид</source>
        <translation>Compact view</translation>
    </message>
    <message>
        <source>Панель уже, мельче шрифт и клетки месяца.</source>
        <translation>A narrower panel with smaller text and month cells.</translation>
    </message>
    <message>
        <source>Что делает программа</source>
        <translation>What the app does</translation>
    </message>
    <message>
        <source>Пример даты в строке меню: %1</source>
        <translation>Sample date in the system tray: %1</translation>
    </message>
    <message>
        <source>%1 читает календари и напоминания этого Mac и никуда их не отправляет. Записывает только то, что вы сами вводите или отмечаете: новое напоминание, новое событие, напоминание выполнено. Существующие события и напоминания не изменяются и не удаляются. Событие создаётся простым: без повторов, приглашений и уведомлений; остальное делается в Календаре и Напоминаниях.</source>
        <translation>%1 reads the calendars and reminders on this computer and never sends them anywhere. It records only what you type or check off yourself: a new reminder, a new event, a reminder marked done. Existing events and reminders are never changed or deleted. New events are kept simple: no repeats, invitations or alerts; for everything else, use your calendar app.</translation>
    </message>
</context>
<context>
    <name>DaySourceSection</name>
    <message>
        <source>События календаря</source>
        <translation>Calendar events</translation>
    </message>
    <message>
        <source>Напоминания</source>
        <translation>Reminders</translation>
    </message>
    <message>
        <source>Показывать события календаря</source>
        <translation>Show calendar events</translation>
    </message>
    <message>
        <source>Показывать напоминания</source>
        <translation>Show reminders</translation>
    </message>
    <message>
        <source>Нет доступа к календарям.</source>
        <translation>No access to calendars.</translation>
    </message>
    <message>
        <source>Нет доступа к напоминаниям.</source>
        <translation>No access to reminders.</translation>
    </message>
    <message>
        <source>События не показаны: доступ не запрошен.</source>
        <translation>Events aren&apos;t shown: access hasn&apos;t been requested.</translation>
    </message>
    <message>
        <source>Напоминания не показаны: доступ не запрошен.</source>
        <translation>Reminders aren&apos;t shown: access hasn&apos;t been requested.</translation>
    </message>
    <message>
        <source>Календари</source>
        <translation>Calendars</translation>
    </message>
    <message>
        <source>Списки</source>
        <translation>Lists</translation>
    </message>
    <message>
        <source>Системные настройки…</source>
        <translation>Open calendar folder…</translation>
    </message>
    <message>
        <source>Разрешить…</source>
        <translation>Allow…</translation>
    </message>
    <message>
        <source>Выключить все</source>
        <translation>Turn all off</translation>
    </message>
    <message>
        <source>Включить все</source>
        <translation>Turn all on</translation>
    </message>
</context>
<context>
    <name>DayStore</name>
    <message>
        <source>Календарь или список больше не найден.</source>
        <translation>The calendar or list can no longer be found.</translation>
    </message>
    <message>
        <source>Напоминание больше не найдено.</source>
        <translation>The reminder can no longer be found.</translation>
    </message>
    <message>
        <source>Календарь</source>
        <translation>Calendar</translation>
    </message>
    <message>
        <source>Напоминания</source>
        <translation>Reminders</translation>
    </message>
    <message>
        <source>Файл календаря не удалось сохранить.</source>
        <translation>The calendar file could not be saved.</translation>
    </message>
    <message>
        <source>Следующий повтор этого напоминания вычислить нельзя, файл оставлен как был.</source>
        <translation>The next repetition of this reminder cannot be worked out; its file was left as it was.</translation>
    </message>
</context>
<context>
    <name>ModuleAppSection</name>
    <message>
        <source>Программа</source>
        <translation>App</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Подключена к Velmo Brisko: запускается вместе с ним и открывается из его меню. Отключить можно там же, в «Дополнениях».</source>
        <translation>Connected to Velmo Brisko: starts together with it and opens from its menu. You can disconnect it there as well, under Add-ons.</translation>
    </message>
    <message>
        <source>Запускать при входе в систему</source>
        <translation>Open at login</translation>
    </message>
    <message>
        <source>Значок в строке меню</source>
        <translation>Icon in the system tray</translation>
    </message>
    <message>
        <source>Без значка окно открывается повторным запуском программы.</source>
        <translation>Without the icon, the window opens when you start the app again.</translation>
    </message>
    <message>
        <source>Проверять обновления раз в день</source>
        <translation>Check for updates daily</translation>
    </message>
    <message>
        <source>Страница программы</source>
        <translation>App website</translation>
    </message>
    <message>
        <source>Доступна версия %1</source>
        <translation>Version %1 is available</translation>
    </message>
    <message>
        <source>Устанавливаю…</source>
        <translation>Installing…</translation>
    </message>
    <message>
        <source>Установить и перезапустить</source>
        <translation>Install and relaunch</translation>
    </message>
    <message>
        <source>Установлена последняя версия</source>
        <translation>You have the latest version</translation>
    </message>
    <message>
        <source>Проверяю…</source>
        <translation>Checking…</translation>
    </message>
    <message>
        <source>Проверить обновления</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>Выйти из %1</source>
        <translation>Quit %1</translation>
    </message>
</context>
<context>
    <name>ModuleRuntime</name>
    <message>
        <source>Настройки…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>Выйти из %1</source>
        <translation>Quit %1</translation>
    </message>
</context>
<context>
    <name>ModuleUpdater</name>
    <message>
        <source>Не удалось проверить обновления: %1</source>
        <translation>Couldn&apos;t check for updates: %1</translation>
    </message>
    <message>
        <source>Эта копия запущена не из папки «Программы»: обновить можно только установленную.</source>
        <translation>This copy isn&apos;t running from an Applications folder: only an installed copy can be updated.</translation>
    </message>
    <message>
        <source>Обновление не установлено: %1</source>
        <translation>The update wasn&apos;t installed: %1</translation>
    </message>
    <message>
        <source>Эта копия установлена в папку, куда нельзя записывать: её обновляет менеджер пакетов системы.</source>
        <translation>This copy is installed in a folder you cannot write to: the system&apos;s package manager updates it.</translation>
    </message>
</context>
<context>
    <name>QuickEntryView</name>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Что создать</source>
        <translation>What to create</translation>
    </message>
    <message>
        <source>Напоминание</source>
        <translation>Reminder</translation>
    </message>
    <message>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>Срок напоминания</source>
        <translation>Reminder due date</translation>
    </message>
    <message>
        <source>Весь день</source>
        <translation>All day</translation>
    </message>
    <message>
        <source>Начало</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Конец</source>
        <translation>End</translation>
    </message>
    <message>
        <source>Это не время: оставить цифры в названии</source>
        <translation>Not a time: keep the numbers in the title</translation>
    </message>
    <message>
        <source>Новое событие на %1</source>
        <translation>New event on %1</translation>
    </message>
    <message>
        <source>Новое напоминание без срока</source>
        <translation>New reminder with no due date</translation>
    </message>
    <message>
        <source>Новое напоминание на %1</source>
        <translation>New reminder for %1</translation>
    </message>
    <message>
        <source>Без срока</source>
        <translation>No due date</translation>
    </message>
    <message>
        <source>Нет календаря, в который можно записать.</source>
        <translation>There&apos;s no calendar to add to.</translation>
    </message>
    <message>
        <source>Нет списка, в который можно записать.</source>
        <translation>There&apos;s no list to add to.</translation>
    </message>
    <message>
        <source>Время можно дописать в конце: 15:30</source>
        <translation>You can add a time at the end: 3:30 pm</translation>
    </message>
    <message>
        <source>Календарь для нового события</source>
        <translation>Calendar for the new event</translation>
    </message>
    <message>
        <source>Список для нового напоминания</source>
        <translation>List for the new reminder</translation>
    </message>
</context>
<context>
    <name>UndatedSection</name>
    <message>
        <source>Вернуть</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Выполнено: %1</source>
        <translation>Done: %1</translation>
    </message>
    <message>
        <source>Без срока · %1</source>
        <translation>No due date · %1</translation>
    </message>
    <message>
        <source>развёрнуто</source>
        <translation>expanded</translation>
    </message>
    <message>
        <source>свёрнуто</source>
        <translation>collapsed</translation>
    </message>
</context>
</TS>
