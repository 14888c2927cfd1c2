// DiskUsage::kind: the ordered rule table that says what a path is and what the owner can do about it.
#include "VornaCore/disk/DiskUsage.h"

#include "VornaCore/disk/DiskPaths.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/Trash.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/uninstall/KeptBundles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vorna::DiskUsage {
namespace {

// Tells what a path is, how safely it can go and what the owner can do about it, by testing an
// ordered list of rules of which the first match wins. The overloads of `kind` differ in where the
// app roots, trash and user folders come from, and all end in the one that takes `KindPlaces`.
// That one compares the path, its last component and its extension with the tables here, and
// `make` turns the matching row into a `Kind`. Two results are kept between calls: the moved cache
// home per thread, and the user folders per home behind a mutex.
constexpr std::string_view storageSettings = "x-apple.systempreferences:com.apple.settings.Storage";
// The link for iCloud Drive; the rows for the system, Mail and Messages use `storageSettings`.
constexpr std::string_view accountSettings = "x-apple.systempreferences:com.apple.systempreferences.AppleIDSettings";

// Views of string literals, so the rows can be compile-time constants; `make` copies them into the
// strings of a `Kind`.
struct Texts {
    std::string_view what;
    std::string_view whatRu;
    std::string_view how;
    std::string_view howRu;
};

struct DeveloperCache {
    // Relative to home and without a leading slash, unlike the texts given to `inHome`, which
    // begin with one.
    std::string_view relative;
    std::string_view what;
    std::string_view whatRu;
};

// The count must equal the rows: a larger one would compile and leave entries with an empty
// `relative`. No entry lies inside another, so their order among themselves does not decide a
// match.
constexpr std::array<DeveloperCache, 12> developerCaches{{
    {"Library/Developer/Xcode/DerivedData", "Xcode build data", "Данные сборки Xcode"},
    {"Library/Developer/CoreSimulator/Caches", "Simulator caches", "Кэши симуляторов"},
    {"Library/Developer/Xcode/iOS DeviceSupport", "iOS device symbols", "Символы устройств iOS"},
    {"Library/Developer/Xcode/watchOS DeviceSupport", "watchOS device symbols", "Символы устройств watchOS"},
    {".npm", "npm cache", "Кэш npm"},
    {".gradle/caches", "Gradle caches", "Кэши Gradle"},
    {".cache", "Tool caches", "Кэши инструментов"},
    {".cargo/registry", "Rust packages", "Пакеты Rust"},
    {"go/pkg/mod", "Go modules", "Модули Go"},
    {".m2/repository", "Maven packages", "Пакеты Maven"},
    {".pub-cache", "Dart packages", "Пакеты Dart"},
    {".cocoapods", "CocoaPods specs", "Спецификации CocoaPods"},
}};

// Compared with the last component of a path anywhere on the disk, case included.
// "/p/node_modules" matches by this list; "/p/node_modules/x" does not.
constexpr std::array<std::string_view, 4> buildFolderNames{"node_modules", ".build", "DerivedData", "Pods"};
// Extensions in this and the next two tables are lowercase and have no dot, the shape `extension`
// returns; an entry written otherwise would not match.
constexpr std::array<std::string_view, 7> virtualDiskExtensions{"vmwarevm", "utm", "pvm", "vbox",
                                                                 "qcow2",    "vdi", "vmdk"};
constexpr std::array<std::string_view, 6> appLibraryExtensions{"dtbase2", "dtsparse", "lrcat",
                                                                "fcpbundle", "logicx", "aplibrary"};
constexpr std::array<std::string_view, 5> installerExtensions{"dmg", "pkg", "mpkg", "xip", "iso"};
// Full names with their dot, compared as they are: `extension` gives nothing for a name whose only
// dot is the first character.
constexpr std::array<std::string_view, 3> diskIndexNames{".Spotlight-V100", ".fseventsd", ".DocumentRevisions-V100"};

// Row texts by row; row 3 takes its names from `developerCaches`.
constexpr Texts system{
    "Linux, swap, other users and the folders not counted",
    "Linux, своп, другие пользователи и непосчитанные папки",
    "The used space outside the measured folders. The system's own folders (/usr, /var, /opt…) belong to Linux and "
    "its package manager: remove software with the package manager, never by hand. Folders not counted (Desktop, "
    "Documents, app data, Mail…) are in here too: allow them to see their sizes.",
    "Занятое место вне измеренных папок. Собственные папки системы (/usr, /var, /opt…) ведут Linux и его менеджер "
    "пакетов: программы удаляйте менеджером пакетов, не вручную. Сюда же входят непосчитанные папки («Рабочий "
    "стол», «Документы», данные программ, «Почта»…): разрешите их, чтобы увидеть размеры."};
constexpr Texts trashTexts{"Trash", "Корзина", "Empty the Trash in the file manager.", "Очистите Корзину в файловом менеджере."};
// The two name texts are blank because `kind` fills them from the matching entry of
// `developerCaches`.
constexpr Texts developerTexts{"", "", "Rebuilt or downloaded again when needed. Remove in Clean up.",
                               "Пересоберётся или скачается заново. Удаляется в «Очистке»."};
constexpr Texts cacheTexts{"Cache", "Кэш",
                           "Apps rebuild their caches. Clean up removes the developer ones; others: quit the app, "
                           "then move the folder to the Trash.",
                           "Программы пересоздают кэш сами. Кэши разработки удаляет «Очистка»; остальные — закройте "
                           "программу и перенесите папку в Корзину."};
constexpr Texts logsTexts{"Logs", "Журналы", "Old logs can go.", "Старые журналы можно удалить."};
constexpr Texts buildTexts{"Build folder of a project", "Папка сборки проекта",
                           "Restored by npm install / swift build / pod install. Clean up removes idle ones.",
                           "Восстановится через npm install / swift build / pod install. Неиспользуемые удаляет "
                           "«Очистка»."};
constexpr Texts deviceBackupTexts{
    "iPhone and iPad backups", "Резервные копии iPhone и iPad",
    "Delete old backups with the tool that made them (such as idevicebackup2), never in this folder.",
    "Старые копии удаляйте программой, которая их сделала (например, idevicebackup2), не в этой папке."};
constexpr Texts archivesTexts{
    "Xcode archives", "Архивы Xcode",
    "Needed to read crash reports of builds you shipped. Delete old ones in Xcode → Window → Organizer.",
    "Нужны, чтобы читать отчёты о сбоях выпущенных сборок. Старые удаляйте в Xcode → Window → Organizer."};
constexpr Texts simulatorTexts{
    "Simulator devices", "Устройства симуляторов",
    "Each holds its apps and data. Delete unused ones in Xcode → Window → Devices and Simulators; Clean up removes "
    "those of removed iOS versions.",
    "В каждом — его программы и данные. Ненужные удаляйте в Xcode → Window → Devices and Simulators; устройства "
    "удалённых версий iOS удаляет «Очистка»."};
constexpr Texts photosTexts{
    "Photos library", "Медиатека «Фото»",
    "Never delete files inside. Delete photos in the app that keeps the library, or keep them in the cloud only "
    "with its online-only setting.",
    "Ничего не удаляйте внутри. Удаляйте снимки в программе, которая ведёт медиатеку, или оставьте их только в "
    "облаке её настройкой «только онлайн»."};
constexpr Texts musicTexts{"Music library", "Медиатека «Музыки»", "Manage it in the Music app.",
                           "Управляйте ею в «Музыке»."};
constexpr Texts mailTexts{"Mail", "Почта",
                          "Delete old messages with large attachments in Mail; do not delete these files.",
                          "Удаляйте старые письма с крупными вложениями в «Почте»; файлы здесь не трогайте."};
constexpr Texts messagesTexts{"Messages attachments", "Вложения «Сообщений»",
                              "Review them in System Settings → General → Storage → Messages.",
                              "Просмотрите их в Системных настройках → Основные → Хранилище → Сообщения."};
constexpr Texts iCloudTexts{
    "iCloud Drive", "iCloud Drive",
    "Deleting here deletes it from iCloud on all devices. To free space keep it in iCloud: make it online-only "
    "in the sync client that keeps this folder.",
    "Удаление здесь удаляет файл из iCloud на всех устройствах. Чтобы освободить место, оставьте его в iCloud: "
    "сделайте его «только онлайн» в программе синхронизации, которая ведёт эту папку."};
constexpr Texts cloudTexts{
    "Cloud drive (Google Drive, OneDrive, Dropbox…)", "Облачный диск (Google Диск, OneDrive, Dropbox…)",
    "Deleting here deletes it in the cloud. Free space with the provider's online-only / stream setting.",
    "Удаление здесь удаляет файл в облаке. Место освобождайте настройкой «только онлайн» / потоковой передачей у "
    "самого сервиса."};
constexpr Texts containersTexts{
    "App data (sandboxed apps)", "Данные программ (песочница)",
    "Each app keeps its documents, chats and settings here. Clear them inside the app, or remove the whole app with "
    "Uninstall.",
    "Здесь документы, переписки и настройки программ. Очищайте их в самой программе или удалите программу целиком "
    "через «Удалить программу»."};
// For what is left of Application Support once the device backups have been taken out by an
// earlier row.
constexpr Texts appDataTexts{
    "App data", "Данные программ", "Settings and data of apps; removed together with the app by Uninstall.",
    "Настройки и данные программ; удаляются вместе с программой через «Удалить программу»."};
constexpr Texts libraryTexts{"Settings and system data of your account",
                             "Настройки и системные данные вашей учётной записи", "Do not delete by hand.",
                             "Вручную не удаляйте."};
constexpr Texts virtualDiskTexts{
    "Virtual machine disk", "Диск виртуальной машины",
    "Delete the virtual machine in its app (VMware, UTM, Parallels, Docker), not the file.",
    "Удаляйте виртуальную машину в её программе (VMware, UTM, Parallels, Docker), а не файл."};
// Goes with `Action::none`, so the owner is offered no uninstall for such an app.
constexpr Texts keptAppTexts{"App the engine needs", "Программа, нужная движку",
                             "Cannot be removed: the engine and its tools run from it.",
                             "Удалить нельзя: из неё работают движок и его инструменты."};
constexpr Texts appTexts{"App", "Программа", "Not needed any more? Remove it with its files: Uninstall.",
                         "Больше не нужна? Удалите вместе с её файлами: «Удалить программу»."};
constexpr Texts appsTexts{"Apps", "Программы", "Remove the ones you do not use with Uninstall.",
                          "Ненужные удаляйте через «Удалить программу»."};
constexpr Texts indexTexts{"Disk index kept by Linux", "Служебный индекс Linux на диске", "Managed by Linux.",
                           "Этим управляет Linux."};
constexpr Texts backupTexts{
    "Time Machine backups", "Резервные копии Time Machine",
    "Delete old backups only in Time Machine (or let it thin them out), never in the file manager.",
    "Старые копии удаляйте только в Time Machine (или пусть она прореживает сама), не в файловом менеджере."};
constexpr Texts hiddenTexts{
    "Data of a command-line tool (hidden folder)", "Данные программы командной строки (скрытая папка)",
    "Settings, history and downloads of a tool such as an AI agent or a package manager. Clear it with the tool's "
    "own commands.",
    "Настройки, история и загрузки инструмента — ИИ-агента, менеджера пакетов. Очищайте его собственными "
    "командами."};
constexpr Texts appLibraryTexts{
    "Database or library of an app (DEVONthink, Lightroom, Final Cut…)",
    "База или библиотека программы (DEVONthink, Lightroom, Final Cut…)",
    "Never delete files inside; delete items in the app, or move the whole library with the app's help.",
    "Ничего не удаляйте внутри; удаляйте записи в самой программе или переносите библиотеку целиком по её "
    "инструкции."};
constexpr Texts installerTexts{
    "Installer", "Установщик", "Once the app is installed the installer can go; download it again if needed.",
    "После установки установщик можно удалить; при необходимости скачайте заново."};
constexpr Texts downloadsTexts{"Downloads", "Загрузки",
                               "Your downloads: sort them and delete what you no longer need.",
                               "Ваши загрузки: разберите и удалите ненужное."};
// The text of the last row, given when no rule matches. Its English name is one of the generic
// labels in `Kind::namesItself`, as are those of several rows above.
constexpr Texts filesTexts{"Your files", "Ваши файлы", "Yours to decide: keep, move to another drive or delete.",
                           "Решать вам: оставить, перенести на другой диск или удалить."};

// Fills `Kind` by position, so the order must follow its fields. The caller picks safety and
// action, since one text says nothing about either.
Kind make(Safety safety, const Texts& texts, Action action) {
    return {safety,
            std::string(texts.what),
            std::string(texts.whatRu),
            std::string(texts.how),
            std::string(texts.howRu),
            std::move(action)};
}

using Paths::under;
using Paths::lastComponent;

// Exact comparison, case included. The array size is a template parameter so that tables of
// different lengths share this search.
template <std::size_t N>
bool among(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

/// The cache home where it lies in `home` and is not ~/.cache (the place the tools' ~/.cache and
/// ~/Library/Caches have here); empty otherwise. Kept per thread for the last home and setting, since the
/// advice asks for every large folder of a scan.
const std::string& movedCacheHome(std::string_view home) {
    // Absent until the first call on the thread, which tells "nothing worked out yet" from "worked
    // out, and not moved". Being per thread, the pair needs no lock.
    thread_local std::optional<std::pair<std::string, std::string>> asked;
    thread_local std::string moved;
    // Read on every call, so a changed setting is noticed; an unset variable and an empty one
    // count as the same setting.
    const char* variable = std::getenv("XDG_CACHE_HOME");
    const std::string_view setting = variable ? variable : "";
    // Both the home and the setting must match, as the place depends on both.
    if (asked && asked->first == home && asked->second == setting) return moved;
    asked.emplace(std::string(home), std::string(setting));
    const auto place = Xdg::linuxPlace("~/Library/Caches", std::string(home));
    // `substr(1)` drops the "~" and keeps the slash: "~/caches" for home "/home/a" gives
    // "/home/a/caches". A place outside home, or the usual ~/.cache, gives the empty string that
    // callers read as not moved.
    moved = !place || !place->starts_with("~/") || *place == "~/.cache" ? std::string()
                                                                        : std::string(home) + place->substr(1);
    return moved;
}

/// The lowercased text after the name's last "." (none for a name that starts with its only dot).
std::string extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // ".npm" has its only dot at 0 and gives nothing, "Disk.DMG" gives "dmg", and "a.tar.gz" gives
    // "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string text(name.substr(dot + 1));
    // `tolower` is undefined for negative values, which the bytes of a non-ASCII name can be where
    // char is signed; hence the cast to unsigned char.
    for (auto& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return text;
}

// A bundle without a readable property list and one without an identifier both end as an empty
// string, so the caller needs no separate failure path.
std::string bundleIdentifier(std::string_view bundle) {
    const auto plist = InfoPlist::readBundle(std::filesystem::path(bundle));
    if (!plist) return {};
    return InfoPlist::string(*plist, "CFBundleIdentifier").value_or(std::string());
}

}  // namespace

// Row order carries the meaning: narrow places stand before the wide ones that hold them. With
// home "/home/a", "/home/a/Library/Application Support/MobileSync" is a device backup because that
// row comes before Application Support, which in turn comes before Library. Moving a row or adding
// one too low changes the answer for paths that two rows match.
Kind kind(std::string_view path, std::string_view home, const KindPlaces& places) {
    const auto& appRoots = places.appRoots;
    const auto& trash = places.trash;
    // Binds path and home, so a row states just the part below home, beginning with a slash.
    const auto inHome = [home, path](std::string_view relative) { return Paths::under(path, home, relative); };
    const std::string& cacheHome = movedCacheHome(home);
    // An empty `cacheHome` means there is no moved one, so it must not be used as a prefix.
    const bool inCacheHome = !cacheHome.empty() && under(path, cacheHome);
    const std::string pathText(path);
    // Rules by name or extension judge the item itself, not the folders above it.
    const auto name = lastComponent(path);
    const auto ext = extension(name);

    // An exact match on this one path, which stands for the used space outside the measured
    // folders; a path below it goes on to the other rows.
    if (path == "/System") return make(Safety::keep, system, Action::settings(std::string(storageSettings)));
    // Ahead of the rows by name, so a "node_modules" thrown away is shown as Trash and not as a
    // build folder. ".Trashes" is matched by name in any place, and an unset trash path is left
    // out of the test.
    if (inHome("/.Trash") || name == ".Trashes" || (!trash.empty() && under(path, trash.native()))) {
        return make(Safety::safe, trashTexts, Action::reveal(pathText));
    }
    for (const auto& cache : developerCaches) {
        // A moved cache home takes the ".cache" entry, so its contents are named tool caches too.
        const bool toolCaches = cache.relative == ".cache" && inCacheHome;
        // The slash test keeps a neighbour with a longer name out: for home "/home/a", the rest of
        // "/home/ab/.npm" is "b/.npm" and fails. For "/home/a/.npm" the rest is "/.npm", and
        // skipping one more character gives ".npm", the form of the table. The tests must stay in
        // this order, as `substr` throws when its start lies past the end.
        if (!toolCaches && !(path.starts_with(home) && path.substr(home.size()).starts_with('/') &&
                             under(path.substr(home.size() + 1), cache.relative))) {
            continue;
        }
        auto result = make(Safety::safe, developerTexts, Action::cleanup());
        result.what = cache.what;
        result.whatRu = cache.whatRu;
        return result;
    }
    // One of the narrow Library rows, which have to stay above the general Library row; below it,
    // caches would be marked keep.
    if (inHome("/Library/Caches") || inCacheHome) return make(Safety::safe, cacheTexts, Action::cleanup());
    if (inHome("/Library/Logs")) return make(Safety::safe, logsTexts, Action::reveal(pathText));
    // Comes before the Library rows, so a build folder inside an app's data is still offered for
    // cleanup.
    if (among(name, buildFolderNames)) return make(Safety::safe, buildTexts, Action::cleanup());
    // Must precede the Application Support row, which would claim this folder as app data.
    if (inHome("/Library/Application Support/MobileSync")) {
        return make(Safety::review, deviceBackupTexts, Action::reveal(pathText));
    }
    // Marked review, where the general Library row below would say keep.
    if (inHome("/Library/Developer/Xcode/Archives")) return make(Safety::review, archivesTexts, Action::reveal(pathText));
    if (inHome("/Library/Developer/CoreSimulator/Devices")) {
        return make(Safety::review, simulatorTexts, Action::reveal(pathText));
    }
    // Decided by the name, so a library is recognised wherever it lies, before the rows for the
    // folders that may hold it.
    if (name.ends_with(".photoslibrary")) return make(Safety::keep, photosTexts, Action::reveal(pathText));
    if (inHome("/Music/Music") || inHome("/Music/iTunes")) return make(Safety::keep, musicTexts, Action::reveal(pathText));
    // Opens the storage settings instead of the folder, since its files are not to be deleted by
    // hand.
    if (inHome("/Library/Mail")) return make(Safety::keep, mailTexts, Action::settings(std::string(storageSettings)));
    if (inHome("/Library/Messages")) {
        return make(Safety::keep, messagesTexts, Action::settings(std::string(storageSettings)));
    }
    // Leads to the account settings rather than to the folder, where a deletion would reach the
    // other devices.
    if (inHome("/Library/Mobile Documents")) {
        return make(Safety::keep, iCloudTexts, Action::settings(std::string(accountSettings)));
    }
    if (inHome("/Library/CloudStorage")) return make(Safety::keep, cloudTexts, Action::reveal(pathText));
    if (inHome("/Library/Containers") || inHome("/Library/Group Containers")) {
        return make(Safety::keep, containersTexts, Action::reveal(pathText));
    }
    if (inHome("/Library/Application Support")) return make(Safety::keep, appDataTexts, Action::reveal(pathText));
    // Takes what the rows above left of Library. "~/Library/Developer/Xcode" ends here as keep,
    // although "DerivedData" inside it is safe to clear, because a parent does not match the row
    // of its child.
    if (inHome("/Library")) return make(Safety::keep, libraryTexts, Action::reveal(pathText));
    // Stands after the Library rows, so a disk image in an app's data keeps the app data text. The
    // second test covers a full file name whose extension is not in the table.
    if (among(ext, virtualDiskExtensions) || name == "Docker.raw") {
        return make(Safety::review, virtualDiskTexts, Action::reveal(pathText));
    }
    // An empty root is skipped, as it names no folder to compare with.
    const bool inAppRoot = std::any_of(appRoots.begin(), appRoots.end(), [path](const std::filesystem::path& root) {
        return !root.empty() && under(path, root.native());
    });
    // Matches the bundle itself and not files inside it. A bundle outside the app roots goes on to
    // the later rows and may end as an ordinary file of the user.
    if (path.ends_with(".app") && inAppRoot) {
        // The bundle is read from disk at this point alone, after the cheap text tests have
        // passed. An identifier in the kept set gets no uninstall action.
        if (Uninstall::keptBundleIDs().contains(bundleIdentifier(path))) {
            return make(Safety::keep, keptAppTexts, Action::none());
        }
        return make(Safety::review, appTexts, Action::uninstall(pathText));
    }
    // Exact matches for the two Applications folders themselves. For home "/home/a",
    // "/home/a/Applications" leaves "/Applications" once home is cut off.
    if (path == "/Applications" || (path.starts_with(home) && path.substr(home.size()) == "/Applications")) {
        return make(Safety::review, appsTexts, Action::reveal(pathText));
    }
    if (among(name, diskIndexNames)) return make(Safety::keep, indexTexts, Action::none());
    // The folder name is compared as written, the two extensions without regard to case.
    if (name == "Backups.backupdb" || ext == "backup" || ext == "sparsebundle") {
        return make(Safety::keep, backupTexts, Action::reveal(pathText));
    }
    // Looks at the first component below home: "/home/a/.tool/data" matches, "/home/a/work/.tool"
    // does not. It follows `developerCaches`, so known caches such as ".npm" have already been
    // marked safe by then.
    if (path.starts_with(home) && path.substr(home.size()).starts_with("/.")) return make(Safety::review, hiddenTexts, Action::reveal(pathText));
    if (among(ext, appLibraryExtensions)) return make(Safety::keep, appLibraryTexts, Action::reveal(pathText));
    // An image inside an app bundle, such as "/x/Foo.app/Contents/a.dmg", is part of that app and
    // must not be called an installer. The row precedes Downloads, so a disk image saved there is
    // marked safe instead of review.
    if (among(ext, installerExtensions) && path.find(".app/") == std::string_view::npos) {
        return make(Safety::safe, installerTexts, Action::reveal(pathText));
    }
    // The English folder counts even when the user's folders name another one; without `userDirs`
    // it is the sole test.
    const bool inDownloads = inHome("/Downloads") || (places.userDirs && under(path, places.userDirs->download));
    if (inDownloads) return make(Safety::review, downloadsTexts, Action::reveal(pathText));
    // Reached by any path no row claimed, so the function always has an answer.
    return make(Safety::review, filesTexts, Action::reveal(pathText));
}

// Packs its arguments into `KindPlaces`, so app roots and trash come from the caller and not from
// the host's settings.
Kind kind(std::string_view path, std::string_view home, const std::vector<std::filesystem::path>& appRoots,
          const std::filesystem::path& trash, const std::optional<Xdg::UserDirs>& userDirs) {
    return kind(path, home, KindPlaces{appRoots, trash, userDirs});
}

// Opens the suite and reads it on each call; nothing is kept here.
std::vector<std::filesystem::path> appRoots() {
    const Defaults host{std::string(QueueGuardSettings::suite)};
    return ModuleSettings::read(host).appRoots;
}

// Collects all three places afresh. A caller with many paths to judge can do this once and pass
// the result to `kind`, which spares reading the settings for each path.
KindPlaces kindPlaces(std::string_view home) {
    return {appRoots(), Trash::defaultDataHome() / "Trash", Xdg::userDirs(home, Xdg::configHome())};
}

// The user's folders are read on the first call for a home and reused until the process ends, so a
// later change to them goes unnoticed here. App roots and trash are worked out again each time.
Kind kind(std::string_view path, std::string_view home) {
    static std::mutex mutex;
    // The transparent comparison lets `find` take the string view, so a string is built just when
    // a home is added.
    static std::map<std::string, Xdg::UserDirs, std::less<>> userDirsByHome;
    std::optional<Xdg::UserDirs> userDirs;
    {
        // Held during the first read as well, so threads asking for the same new home wait and it
        // is read once.
        const std::lock_guard lock(mutex);
        auto found = userDirsByHome.find(home);
        if (found == userDirsByHome.end()) {
            found = userDirsByHome.emplace(std::string(home), Xdg::userDirs(home, Xdg::configHome())).first;
        }
        // Copied while the lock is held. The rule table then runs outside it, so reading an app
        // bundle in one thread does not hold up the others.
        userDirs = found->second;
    }
    return kind(path, home, KindPlaces{appRoots(), Trash::defaultDataHome() / "Trash", std::move(userDirs)});
}

}  // namespace vorna::DiskUsage
