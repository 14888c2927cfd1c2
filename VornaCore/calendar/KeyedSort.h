// KeyedSort: stable sorts of the calendar model whose keys are computed once per element.
#pragma once

#include "VornaCore/base/Text.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::KeyedSort {

/// A text's place in the model's order: byte order of the NFC form equals the order of Unicode scalar
/// values (UTF-8 keeps it), and canonically equivalent texts get the same key.
inline std::string textKey(std::string_view text) {
    // Most ids and many titles are ASCII, which is valid UTF-8 and already in NFC.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? std::string(text) : Text::nfc(text);
}

/// Sorts `items` stably, ascending by `makeKey(item)`. Normalising titles inside every comparison would
/// cost n log n normalisations; this costs n.
template <class T, class MakeKey>
void stableSort(std::vector<T>& items, MakeKey makeKey) {
    using Key = decltype(makeKey(items.front()));
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(makeKey(items[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : keyed) sorted.push_back(std::move(items[entry.second]));
    items = std::move(sorted);
}

}  // namespace vorna::KeyedSort
