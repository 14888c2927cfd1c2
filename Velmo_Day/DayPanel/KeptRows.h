// KeptRows: the panel's list rows kept by their item's id from one refresh to the next.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

/// A list refresh asks for the row of each item by id: it gets last refresh's row for that id when there
/// was one, so the row keeps its identity (and its hover) while the list changes around it. An id seen for
/// the first time takes over a row whose item has left the list, since making and showing a new row costs
/// far more than handing an old one other content (paging to another month changes every row), and only
/// where none is left gets a new row. Rows no item asked for are hidden when the refresh ends and kept for
/// later refreshes (paging between a full day and a quieter one would otherwise make and delete the same rows
/// each time). The rows are widgets owned by the list's widget; this only tracks them.
template <class Row>
class KeptRows {
public:
    /// Starts a refresh that will ask for rows of the items in `lists` (containers of items with an `id`):
    /// every row is up for reuse, and those of ids not among them for any id.
    template <class... Lists>
    void begin(const Lists&... lists) {
        std::set<std::string> ids;
        (..., [&ids](const auto& list) {
            for (const auto& item : list) ids.insert(item.id);
        }(lists));
        spare_.merge(shown_);
        order_.clear();
        for (auto row = spare_.begin(); row != spare_.end();) {
            if (ids.contains(row->first)) {
                ++row;
            } else {
                free_.push_back(row->second);
                row = spare_.erase(row);
            }
        }
    }

    /// The row for `id`: its own, else a freed one, else one made by `make`. The caller hands the row its
    /// item either way.
    template <class Make>
    Row* take(const std::string& id, Make&& make) {
        Row* row = nullptr;
        if (const auto found = spare_.find(id); found != spare_.end()) {
            row = found->second;
            spare_.erase(found);
        } else if (!free_.empty()) {
            row = free_.back();
            free_.pop_back();
        } else {
            row = make();
        }
        shown_.emplace(id, row);
        order_.push_back(row);
        return row;
    }

    /// Ends a refresh: hides the rows no item took and keeps them for any item later.
    void end() {
        for (const auto& [id, row] : spare_) free_.push_back(row);
        spare_.clear();
        for (Row* row : free_) row->hide();
    }

    /// The rows taken in this refresh, in the order they were asked for.
    const std::vector<Row*>& rows() const { return order_; }

private:
    std::multimap<std::string, Row*> shown_;
    std::multimap<std::string, Row*> spare_;
    /// Rows of no item, hidden.
    std::vector<Row*> free_;
    std::vector<Row*> order_;
};
