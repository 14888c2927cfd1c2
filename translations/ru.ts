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
