// Fuzz target: completing and un-completing a reminder by editing a user's .ics text, and undoing each edit,
// which must give back the file's exact bytes.
#include "Velmo_Day/DayStore/IcsText.h"
#include "Velmo_Day/DayStore/IcsWriter.h"
#include "VornaCore/base/Files.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

/// The UID of the text's first VTODO, as the store names the reminder.
std::optional<std::string> firstTodoUid(const std::vector<IcsText::Line>& lines) {
    bool inTodo = false;
    for (const IcsText::Line& line : lines) {
        if (line.name == "BEGIN") inTodo = line.value() == "VTODO";
        else if (inTodo && line.name == "UID") return IcsText::unescaped(line.value());
    }
    return std::nullopt;
}

std::string contentOf(const std::filesystem::path& file) {
    auto bytes = vorna::Files::read(file);
    if (!bytes) std::abort();
    return std::move(*bytes);
}

/// Completes or reopens the reminder, then undoes that: the undo must restore the bytes it started from, and
/// a refusal must leave them as they were.
void changeAndUndo(const std::filesystem::path& file, std::string_view uid, bool done) {
    const std::string before = contentOf(file);
    const auto now = vorna::Date::fromSince1970(1718000000);
    const IcsWriter::Change change = IcsWriter::complete(file, uid, done, now);
    const auto* undo = std::get_if<IcsWriter::Undo>(&change);
    if (!undo) {
        if (contentOf(file) != before) std::abort();
        return;
    }
    if (std::holds_alternative<IcsWriter::Failure>(IcsWriter::restore(*undo)) || contentOf(file) != before) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto uid = firstTodoUid(IcsText::lines(text));
    if (!uid) return 0;
    static const std::filesystem::path file = vorna::fuzz::scratch() / "item.ics";
    vorna::fuzz::put(file, text);
    changeAndUndo(file, *uid, true);
    changeAndUndo(file, *uid, false);
    return 0;
}
