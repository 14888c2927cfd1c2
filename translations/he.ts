<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="he" sourcelanguage="ru">
<context>
    <name>CalendarFolderRows</name>
    <message>
        <source>Папка календарей</source>
        <translation>תיקיית לוחות השנה</translation>
    </message>
    <message>
        <source>Выбрать…</source>
        <translation>בחירה…</translation>
    </message>
    <message>
        <source>Ваши адреса</source>
        <translation>הכתובות שלך</translation>
    </message>
    <message>
        <source>По этим адресам программа узнаёт вас среди участников встреч. Несколько адресов — через запятую или с новой строки.</source>
        <translation>לפי הכתובות האלה האפליקציה מזהה אותך בין משתתפי הפגישות. אפשר להפריד בין כמה כתובות בפסיקים או לכתוב כל אחת בשורה משלה.</translation>
    </message>
</context>
<context>
    <name>DayAccessNote</name>
    <message>
        <source>macOS даёт чтение только вместе с полным доступом. %1 записывает только то, что вы сами вводите или отмечаете.</source>
        <translation>הגישה לתיקיית לוחות השנה כוללת גם קריאה וגם כתיבה. %1 רושמת רק את מה שמקלידים או מסמנים בעצמכם.</translation>
    </message>
</context>
<context>
    <name>DayAccessPrompt</name>
    <message>
        <source>События календаря</source>
        <translation>אירועי לוח השנה</translation>
    </message>
    <message>
        <source>Напоминания</source>
        <translation>תזכורות</translation>
    </message>
    <message>
        <source>Открыть настройки…</source>
        <translation>פתיחת תיקיית לוחות השנה…</translation>
    </message>
    <message>
        <source>Разрешить…</source>
        <translation>מתן גישה…</translation>
    </message>
</context>
<context>
    <name>DayDisabledNotice</name>
    <message>
        <source>События и напоминания выключены.</source>
        <translation>האירועים והתזכורות כבויים.</translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation>הגדרות…</translation>
    </message>
</context>
<context>
    <name>DayEventRow</name>
    <message>
        <source>Войти</source>
        <translation>הצטרפות</translation>
    </message>
    <message>
        <source>Весь день</source>
        <translation>כל היום</translation>
    </message>
    <message>
        <source>С %1</source>
        <translation>מ־%1</translation>
    </message>
    <message>
        <source>До %1</source>
        <translation>עד %1</translation>
    </message>
    <message>
        <source>Без названия</source>
        <translation>ללא כותרת</translation>
    </message>
    <message>
        <source>Открыть встречу на %1 в браузере</source>
        <translation>פתיחת הפגישה ב־%1 בדפדפן</translation>
    </message>
</context>
<context>
    <name>DayList</name>
    <message>
        <source>Ничего не запланировано</source>
        <translation>לא מתוכנן כלום</translation>
    </message>
    <message>
        <source>Просрочено · %1</source>
        <translation>באיחור · %1</translation>
    </message>
    <message>
        <source>Ещё %1</source>
        <translation>עוד %1</translation>
    </message>
</context>
<context>
    <name>DayModel</name>
    <message>
        <source>Событие на весь день · %1</source>
        <translation>אירוע לכל היום · %1</translation>
    </message>
    <message>
        <source>Событие · %1, %2</source>
        <translation>אירוע · %1, %2</translation>
    </message>
    <message>
        <source>Событие · %1, %2 – %3, %4</source>
        <translation>אירוע · %1, %2 – %3, %4</translation>
    </message>
    <message>
        <source>Напоминание без срока</source>
        <translation>תזכורת ללא מועד</translation>
    </message>
    <message>
        <source>Напоминание · %1</source>
        <translation>תזכורת · %1</translation>
    </message>
    <message>
        <source>Напоминание · %1, %2</source>
        <translation>תזכורת · %1, %2</translation>
    </message>
    <message>
        <source>Нужно название, не только время.</source>
        <translation>צריך להוסיף כותרת, לא רק שעה.</translation>
    </message>
    <message>
        <source>Нет календаря, в который можно записать.</source>
        <translation>אין לוח שנה שאפשר לכתוב בו.</translation>
    </message>
    <message>
        <source>Нет списка, в который можно записать.</source>
        <translation>אין רשימה שאפשר לכתוב בה.</translation>
    </message>
    <message>
        <source>Не удалось записать: %1</source>
        <translation>השמירה נכשלה: %1</translation>
    </message>
    <message>
        <source>Не удалось отметить: %1</source>
        <translation>הסימון כבוצע נכשל: %1</translation>
    </message>
    <message>
        <source>Не удалось вернуть: %1</source>
        <translation>הביטול נכשל: %1</translation>
    </message>
</context>
<context>
    <name>DayPanel</name>
    <message>
        <source>Настройки…</source>
        <translation>הגדרות…</translation>
    </message>
    <message>
        <source>Выйти из %1</source>
        <translation>יציאה מ־%1</translation>
    </message>
</context>
<context>
    <name>DayPanelView</name>
    <message>
        <source>Сегодня</source>
        <translation>היום</translation>
    </message>
    <message>
        <source>Предыдущий месяц</source>
        <translation>החודש הקודם</translation>
    </message>
    <message>
        <source>Следующий месяц</source>
        <translation>החודש הבא</translation>
    </message>
    <message>
        <source>Календарь, Напоминания, настройки</source>
        <translation>אפליקציית לוח השנה, הגדרות</translation>
    </message>
    <message>
        <source>Открыть Календарь</source>
        <translation>פתיחת אפליקציית לוח השנה</translation>
    </message>
    <message>
        <source>Открыть Напоминания</source>
        <translation>פתיחת התזכורות באפליקציית לוח השנה</translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation>הגדרות…</translation>
    </message>
</context>
<context>
    <name>DayReminderRow</name>
    <message>
        <source>%1 · просрочено</source>
        <translation>%1 · באיחור</translation>
    </message>
    <message>
        <source>Просрочено</source>
        <translation>באיחור</translation>
    </message>
    <message>
        <source>Без названия</source>
        <translation>ללא כותרת</translation>
    </message>
    <message>
        <source>Отметить выполненным</source>
        <translation>סימון כבוצע</translation>
    </message>
    <message>
        <source>Отметить выполненным: %1</source>
        <translation>סימון כבוצע: %1</translation>
    </message>
</context>
<context>
    <name>DaySettingsView</name>
    <message>
        <source>Строка меню</source>
        <translation>מגש המערכת</translation>
    </message>
    <message>
        <source>Щелчок по дате открывает календарь. Новый значок macOS ставит левее остальных: если даты не видно, её скрыл вырез MacBook или программа, прячущая значки (Velmo Bar). Перетащите дату правее, удерживая ⌘, или включите сочетание клавиш.</source>
        <translation>לחיצה על התאריך פותחת את לוח השנה. אם התאריך לא מופיע, בסביבת שולחן העבודה אין מגש מערכת או שהיא מסתירה את הסמלים שבו: אפשר להפעיל את קיצור המקשים, או לפתוח את לוח השנה בהפעלה חוזרת של האפליקציה.</translation>
    </message>
    <message>
        <source>Дата в строке меню</source>
        <translation>תאריך במגש המערכת</translation>
    </message>
    <message>
        <source>Рядом с числом</source>
        <translation>ליד היום בחודש</translation>
    </message>
    <message>
        <source>Месяц</source>
        <translation>חודש</translation>
    </message>
    <message>
        <source>День недели</source>
        <translation>יום בשבוע</translation>
    </message>
    <message>
        <source>Открывать календарь по ⌃⌥D</source>
        <translation>פתיחת לוח השנה ב־Ctrl+Alt+D</translation>
    </message>
    <message>
        <source>Это сочетание клавиш занято другой программой.</source>
        <translation>אפליקציה אחרת כבר משתמשת בקיצור המקשים הזה.</translation>
    </message>
    <message>
        <source>В этом сеансе программы не могут занимать сочетания клавиш для всей системы (например, под Wayland). Календарь открывается щелчком по дате или повторным запуском программы.</source>
        <translation>בסשן הנוכחי אפליקציות לא יכולות לתפוס קיצורי מקשים לכל המערכת (למשל תחת Wayland). אפשר לפתוח את לוח השנה בלחיצה על התאריך או בהפעלה חוזרת של האפליקציה.</translation>
    </message>
    <message>
        <source>Без даты и без сочетания клавиш календарь открывается только повторным запуском программы.</source>
        <translation>בלי התאריך ובלי קיצור המקשים, לוח השנה נפתח רק כשמפעילים את האפליקציה שוב.</translation>
    </message>
    <message>
        <source>Календарь</source>
        <translation>לוח שנה</translation>
    </message>
    <message>
        <source>В календаре: стрелки выбирают день, T возвращает к сегодня, Esc закрывает. Неделя начинается с дня, который задан в Системных настройках → Основные → Язык и регион.</source>
        <translation>בלוח השנה: מקשי החצים בוחרים יום, T חוזר להיום, Esc סוגר. השבוע מתחיל ביום שנקבע בתבנית האזורית של המערכת (הגדרת LC_TIME).</translation>
    </message>
    <message>
        <source>Номера недель</source>
        <translation>מספרי שבועות</translation>
    </message>
    <message>
        <source>Компактный вид</source>
        <translation>תצוגה מצומצמת</translation>
    </message>
    <message>
        <source>Панель уже, мельче шрифт и клетки месяца.</source>
        <translation>חלונית צרה יותר, עם גופן ותאי חודש קטנים יותר.</translation>
    </message>
    <message>
        <source>Что делает программа</source>
        <translation>מה האפליקציה עושה</translation>
    </message>
    <message>
        <source>Пример даты в строке меню: %1</source>
        <translation>דוגמה לתאריך במגש המערכת: %1</translation>
    </message>
    <message>
        <source>%1 читает календари и напоминания этого Mac и никуда их не отправляет. Записывает только то, что вы сами вводите или отмечаете: новое напоминание, новое событие, напоминание выполнено. Существующие события и напоминания не изменяются и не удаляются. Событие создаётся простым: без повторов, приглашений и уведомлений; остальное делается в Календаре и Напоминаниях.</source>
        <translation>%1 קוראת את לוחות השנה והתזכורות שבמחשב הזה ולא שולחת אותם לשום מקום. היא רושמת רק את מה שמקלידים או מסמנים בעצמכם: תזכורת חדשה, אירוע חדש, תזכורת שבוצעה. אירועים ותזכורות קיימים אינם משתנים ואינם נמחקים. אירוע נוצר בצורה פשוטה: בלי חזרות, הזמנות או התראות; את כל השאר עושים באפליקציית לוח השנה.</translation>
    </message>
</context>
<context>
    <name>DaySourceSection</name>
    <message>
        <source>События календаря</source>
        <translation>אירועי לוח השנה</translation>
    </message>
    <message>
        <source>Напоминания</source>
        <translation>תזכורות</translation>
    </message>
    <message>
        <source>Показывать события календаря</source>
        <translation>הצגת אירועי לוח השנה</translation>
    </message>
    <message>
        <source>Показывать напоминания</source>
        <translation>הצגת תזכורות</translation>
    </message>
    <message>
        <source>Нет доступа к календарям.</source>
        <translation>אין גישה ללוחות השנה.</translation>
    </message>
    <message>
        <source>Нет доступа к напоминаниям.</source>
        <translation>אין גישה לתזכורות.</translation>
    </message>
    <message>
        <source>События не показаны: доступ не запрошен.</source>
        <translation>האירועים לא מוצגים: לא התבקשה גישה.</translation>
    </message>
    <message>
        <source>Напоминания не показаны: доступ не запрошен.</source>
        <translation>התזכורות לא מוצגות: לא התבקשה גישה.</translation>
    </message>
    <message>
        <source>Календари</source>
        <translation>לוחות שנה</translation>
    </message>
    <message>
        <source>Списки</source>
        <translation>רשימות</translation>
    </message>
    <message>
        <source>Системные настройки…</source>
        <translation>פתיחת תיקיית לוחות השנה…</translation>
    </message>
    <message>
        <source>Разрешить…</source>
        <translation>מתן גישה…</translation>
    </message>
    <message>
        <source>Выключить все</source>
        <translation>כיבוי של כולם</translation>
    </message>
    <message>
        <source>Включить все</source>
        <translation>הפעלה של כולם</translation>
    </message>
</context>
<context>
    <name>DayStore</name>
    <message>
        <source>Календарь или список больше не найден.</source>
        <translation>לוח השנה או הרשימה כבר לא נמצאים.</translation>
    </message>
    <message>
        <source>Напоминание больше не найдено.</source>
        <translation>התזכורת כבר לא נמצאת.</translation>
    </message>
    <message>
        <source>Календарь</source>
        <translation>לוח שנה</translation>
    </message>
    <message>
        <source>Напоминания</source>
        <translation>תזכורות</translation>
    </message>
    <message>
        <source>Файл календаря не удалось сохранить.</source>
        <translation>לא ניתן היה לשמור את קובץ לוח השנה.</translation>
    </message>
    <message>
        <source>Следующий повтор этого напоминания вычислить нельзя, файл оставлен как был.</source>
        <translation>אי אפשר לחשב את החזרה הבאה של תזכורת זו; הקובץ נשאר כפי שהיה.</translation>
    </message>
</context>
<context>
    <name>ModuleAppSection</name>
    <message>
        <source>Программа</source>
        <translation>האפליקציה</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>גרסה</translation>
    </message>
    <message>
        <source>Подключена к Velmo Brisko: запускается вместе с ним и открывается из его меню. Отключить можно там же, в «Дополнениях».</source>
        <translation>מחוברת ל־Velmo Brisko: מופעלת יחד איתה ונפתחת מהתפריט שלה. אפשר לבטל את החיבור באותו מקום, תחת &quot;תוספות&quot;.</translation>
    </message>
    <message>
        <source>Запускать при входе в систему</source>
        <translation>פתיחה בכניסה למערכת</translation>
    </message>
    <message>
        <source>Значок в строке меню</source>
        <translation>סמל במגש המערכת</translation>
    </message>
    <message>
        <source>Без значка окно открывается повторным запуском программы.</source>
        <translation>ללא הסמל, החלון נפתח כשמפעילים את האפליקציה שוב.</translation>
    </message>
    <message>
        <source>Проверять обновления раз в день</source>
        <translation>בדיקת עדכונים פעם ביום</translation>
    </message>
    <message>
        <source>Страница программы</source>
        <translation>אתר האפליקציה</translation>
    </message>
    <message>
        <source>Доступна версия %1</source>
        <translation>גרסה %1 זמינה</translation>
    </message>
    <message>
        <source>Устанавливаю…</source>
        <translation>מתבצעת התקנה…</translation>
    </message>
    <message>
        <source>Установить и перезапустить</source>
        <translation>התקנה והפעלה מחדש</translation>
    </message>
    <message>
        <source>Установлена последняя версия</source>
        <translation>הגרסה העדכנית ביותר מותקנת</translation>
    </message>
    <message>
        <source>Проверяю…</source>
        <translation>מתבצעת בדיקה…</translation>
    </message>
    <message>
        <source>Проверить обновления</source>
        <translation>בדיקת עדכונים</translation>
    </message>
    <message>
        <source>Выйти из %1</source>
        <translation>יציאה מ־%1</translation>
    </message>
</context>
<context>
    <name>ModuleRuntime</name>
    <message>
        <source>Настройки…</source>
        <translation>הגדרות…</translation>
    </message>
    <message>
        <source>Выйти из %1</source>
        <translation>יציאה מ־%1</translation>
    </message>
</context>
<context>
    <name>ModuleUpdater</name>
    <message>
        <source>Не удалось проверить обновления: %1</source>
        <translation>בדיקת העדכונים נכשלה: %1</translation>
    </message>
    <message>
        <source>Эта копия запущена не из папки «Программы»: обновить можно только установленную.</source>
        <translation>העותק הזה לא הופעל מתיקיית Applications: אפשר לעדכן רק עותק מותקן.</translation>
    </message>
    <message>
        <source>Обновление не установлено: %1</source>
        <translation>העדכון לא הותקן: %1</translation>
    </message>
    <message>
        <source>Эта копия установлена в папку, куда нельзя записывать: её обновляет менеджер пакетов системы.</source>
        <translation>עותק זה מותקן בתיקייה שאין לך הרשאה לכתוב בה: מנהל החבילות של המערכת מעדכן אותו.</translation>
    </message>
</context>
<context>
    <name>QuickEntryView</name>
    <message>
        <source>Добавить</source>
        <translation>הוספה</translation>
    </message>
    <message>
        <source>Что создать</source>
        <translation>מה ליצור</translation>
    </message>
    <message>
        <source>Напоминание</source>
        <translation>תזכורת</translation>
    </message>
    <message>
        <source>Событие</source>
        <translation>אירוע</translation>
    </message>
    <message>
        <source>Срок напоминания</source>
        <translation>מועד התזכורת</translation>
    </message>
    <message>
        <source>Весь день</source>
        <translation>כל היום</translation>
    </message>
    <message>
        <source>Начало</source>
        <translation>התחלה</translation>
    </message>
    <message>
        <source>Конец</source>
        <translation>סיום</translation>
    </message>
    <message>
        <source>Это не время: оставить цифры в названии</source>
        <translation>זו לא שעה: להשאיר את המספרים בכותרת</translation>
    </message>
    <message>
        <source>Новое событие на %1</source>
        <translation>אירוע חדש בתאריך %1</translation>
    </message>
    <message>
        <source>Новое напоминание без срока</source>
        <translation>תזכורת חדשה ללא מועד</translation>
    </message>
    <message>
        <source>Новое напоминание на %1</source>
        <translation>תזכורת חדשה לתאריך %1</translation>
    </message>
    <message>
        <source>Без срока</source>
        <translation>ללא מועד</translation>
    </message>
    <message>
        <source>Нет календаря, в который можно записать.</source>
        <translation>אין לוח שנה שאפשר לכתוב בו.</translation>
    </message>
    <message>
        <source>Нет списка, в который можно записать.</source>
        <translation>אין רשימה שאפשר לכתוב בה.</translation>
    </message>
    <message>
        <source>Время можно дописать в конце: 15:30</source>
        <translation>אפשר להוסיף שעה בסוף: 15:30</translation>
    </message>
    <message>
        <source>Календарь для нового события</source>
        <translation>לוח שנה לאירוע החדש</translation>
    </message>
    <message>
        <source>Список для нового напоминания</source>
        <translation>רשימה לתזכורת החדשה</translation>
    </message>
</context>
<context>
    <name>UndatedSection</name>
    <message>
        <source>Вернуть</source>
        <translation>ביטול</translation>
    </message>
    <message>
        <source>Выполнено: %1</source>
        <translation>בוצע: %1</translation>
    </message>
    <message>
        <source>Без срока · %1</source>
        <translation>ללא מועד · %1</translation>
    </message>
    <message>
        <source>развёрнуто</source>
        <translation>מורחב</translation>
    </message>
    <message>
        <source>свёрнуто</source>
        <translation>מכווץ</translation>
    </message>
</context>
</TS>
