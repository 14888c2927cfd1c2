// Uninstall removers: the trash move, the delete inside the trash, and the error classes.
#include "VornaCore/uninstall/Removers.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/Trash.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vorna::Uninstall {

// Builds the removal step that the uninstall run calls for each item, and sorts its errors into
// kinds. Both ways of removing start with a trash move; the permanent one then deletes the item at
// the place the move reported. Callers tell the outcomes apart by the result: true for deleted,
// false for trashed, an error for not moved.
Status moveToTrash(const std::string& path, const Context& context) {
    auto moved = Trash::move(path, context.trashDataHome(), context.now(), Calendar::current());
    if (!moved) return moved.error();
    return {};
}

vorna::Result<bool> deleteNow(const std::string& path, const Context& context) {
    const auto moved = Trash::move(path, context.trashDataHome(), context.now(), Calendar::current());
    if (!moved) {
        if (auto again = moveToTrash(path, context); !again) return again.error();
        return false;
    }
    if (!Files::removeBeneath(*moved)) return false;
    // The move returns "<trash>/files/<name>", so two steps up is the trash itself. The ending is
    // appended, not swapped: "files/Foo.app" has its record at "info/Foo.app.trashinfo".
    const std::filesystem::path record =
        moved->parent_path().parent_path() / "info" / (moved->filename().string() + ".trashinfo");
    std::error_code ignored;
    std::filesystem::remove(record, ignored);
    return true;
}

Remover defaultRemover(bool permanently, const Context& context) {
    // The context is captured by copy, so the remover can outlive the caller's own.
    if (permanently) return [context](const std::string& path) { return deleteNow(path, context); };
    return [context](const std::string& path) -> vorna::Result<bool> {
        if (auto moved = moveToTrash(path, context); !moved) return moved.error();
        return false;
    };
}

Failure::Kind failureKind(const Error& error, std::string_view path) {
    if (error.errnum != EACCES && error.errnum != EPERM) return Failure::Kind::other;
    // The closing slash in the pattern means that only paths below a container folder match, not
    // the folder itself.
    const bool inContainer = path.find("/Library/Containers/") != std::string_view::npos ||
                             path.find("/Library/Group Containers/") != std::string_view::npos;
    return inContainer ? Failure::Kind::protected_ : Failure::Kind::permission;
}

}  // namespace vorna::Uninstall
