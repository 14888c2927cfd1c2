// KeptRows: the panel's list rows kept by their item's id from one refresh to the next.
#pragma once

#include <map>
#include <string>
#include <vector>

/// A list refresh asks for the row of each item by id: it gets last refresh's row for that id when there
/// was one, so the row keeps its identity (and its hover) while the list changes around it, else a new
/// row. Rows no item asked for are deleted when the refresh ends. The rows are widgets owned by the list's
/// widget; this only tracks them.
template <class Row>
class KeptRows {
public:
    /// Starts a refresh: every row is up for reuse.
    void begin() {
        spare_.merge(shown_);
        order_.clear();
    }

    /// The row for `id`, made by `make` when there is none to reuse.
    template <class Make>
    Row* take(const std::string& id, Make&& make) {
        Row* row = nullptr;
        if (const auto found = spare_.find(id); found != spare_.end()) {
            row = found->second;
            spare_.erase(found);
        } else {
            row = make();
        }
        shown_.emplace(id, row);
        order_.push_back(row);
        return row;
    }

    /// Ends a refresh: deletes the rows no item took.
    void end() {
        for (const auto& [id, row] : spare_) delete row;
        spare_.clear();
    }

    /// The rows taken in this refresh, in the order they were asked for.
    const std::vector<Row*>& rows() const { return order_; }

private:
    std::multimap<std::string, Row*> shown_;
    std::multimap<std::string, Row*> spare_;
    std::vector<Row*> order_;
};
