<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="ru">
<context>
    <name>DayAccessNote</name>
    <message>
        <source>macOS даёт чтение только вместе с полным доступом. %1 записывает только то, что вы сами вводите или отмечаете.</source>
        <translation>Доступ к папке календарей — это и чтение, и запись. %1 записывает только то, что вы сами вводите или отмечаете.</translation>
    </message>
</context>
<context>
    <name>DayAccessPrompt</name>
    <message>
        <source>Открыть настройки…</source>
        <translation>Открыть папку календарей…</translation>
    </message>
</context>
<context>
    <name>DayPanelView</name>
    <message>
        <source>Календарь, Напоминания, настройки</source>
        <translation>Программа календаря, настройки</translation>
    </message>
    <message>
        <source>Открыть Календарь</source>
        <translation>Открыть программу календаря</translation>
    </message>
    <message>
        <source>Открыть Напоминания</source>
        <translation>Открыть напоминания в программе календаря</translation>
    </message>
</context>
<context>
    <name>DaySettingsView</name>
    <message>
        <source>Строка меню</source>
        <translation>Область уведомлений</translation>
    </message>
    <message>
        <source>Щелчок по дате открывает календарь. Новый значок macOS ставит левее остальных: если даты не видно, её скрыл вырез MacBook или программа, прячущая значки (Velmo Bar). Перетащите дату правее, удерживая ⌘, или включите сочетание клавиш.</source>
        <translation>Щелчок по дате открывает календарь. Если даты не видно, в рабочем окружении нет области уведомлений или оно прячет её значки: включите сочетание клавиш или откройте календарь повторным запуском программы.</translation>
    </message>
    <message>
        <source>Дата в строке меню</source>
        <translation>Дата в области уведомлений</translation>
    </message>
    <message>
        <source>Открывать календарь по ⌃⌥D</source>
        <translation>Открывать календарь по Ctrl+Alt+D</translation>
    </message>
    <message>
        <source>В календаре: стрелки выбирают день, T возвращает к сегодня, Esc закрывает. Неделя начинается с дня, который задан в Системных настройках → Основные → Язык и регион.</source>
        <translation>В календаре: стрелки выбирают день, T возвращает к сегодня, Esc закрывает. Неделя начинается с дня, который задают региональные настройки системы (локаль LC_TIME).</translation>
    </message>
    <message>
        <source>Пример даты в строке меню: %1</source>
        <translation>Пример даты в области уведомлений: %1</translation>
    </message>
    <message>
        <source>%1 читает календари и напоминания этого Mac и никуда их не отправляет. Записывает только то, что вы сами вводите или отмечаете: новое напоминание, новое событие, напоминание выполнено. Существующие события и напоминания не изменяются и не удаляются. Событие создаётся простым: без повторов, приглашений и уведомлений; остальное делается в Календаре и Напоминаниях.</source>
        <translation>%1 читает календари и напоминания этого компьютера и никуда их не отправляет. Записывает только то, что вы сами вводите или отмечаете: новое напоминание, новое событие, напоминание выполнено. Существующие события и напоминания не изменяются и не удаляются. Событие создаётся простым: без повторов, приглашений и уведомлений; остальное делается в вашей программе календаря.</translation>
    </message>
</context>
<context>
    <name>DaySourceSection</name>
    <message>
        <source>Системные настройки…</source>
        <translation>Открыть папку календарей…</translation>
    </message>
</context>
<context>
    <name>ModuleAppSection</name>
    <message>
        <source>Значок в строке меню</source>
        <translation>Значок в области уведомлений</translation>
    </message>
</context>
<context>
    <name>ModuleUpdater</name>
    <message>
        <source>Эта копия запущена не из папки «Программы»: обновить можно только установленную.</source>
        <translation>Эта копия запущена не из папки Applications: обновить можно только установленную.</translation>
    </message>
</context>
</TS>
