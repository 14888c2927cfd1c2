// QueueCoder: the job queue's file form shared by its records and files: dates, case names, lists of records.
#pragma once

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::QueueCoder {

/// Dates in the queue's files: seconds since 1970 with fraction.
inline constexpr auto dateForm = Json::DateForm::since1970;

/// The text of a list of records (each with `toJson`): sorted keys, compact. Fails when a record holds a
/// number that is not finite, so such a list is never written (a null in its place would make the next
/// read throw the whole list away).
template <class T>
Result<std::string> encodeList(const std::vector<T>& items) {
    auto array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(item.toJson());
    return Json::write(array);
}

/// The records of the JSON array in `file`; empty when the file is missing, unreadable, not an array, or
/// one of its elements does not decode.
template <class T>
std::vector<T> decodeList(const std::filesystem::path& file) {
    const auto text = Files::read(file);
    if (!text) return {};
    const auto value = Json::parse(*text);
    if (!value) return {};
    return Json::as<std::vector<T>>(*value).value_or(std::vector<T>());
}

/// The record of the JSON object in `file`; absent when the file is missing, unreadable or does not decode.
template <class T>
std::optional<T> decodeOne(const std::filesystem::path& file) {
    const auto text = Files::read(file);
    if (!text) return std::nullopt;
    const auto value = Json::parse(*text);
    if (!value) return std::nullopt;
    return Json::as<T>(*value);
}

}  // namespace vorna::QueueCoder
