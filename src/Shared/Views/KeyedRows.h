#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/box.h>

// The rows of a list in a box, one per item and kept by the item's `id`. A
// reload keeps the row of every item that stays (a drag from it may be under
// way), makes rows for new items and puts them all in the items' order. The
// rows of items that went leave the box at once and are destroyed once the
// event being handled is over: it may be one of their own buttons' clicks.
template <typename Row>
class KeyedRows {
public:
    explicit KeyedRows(Gtk::Box& box) : box_(box) {}
    KeyedRows(const KeyedRows&) = delete;
    KeyedRows& operator=(const KeyedRows&) = delete;

    // `items` in list order; an identifier met again is passed over.
    // `update(row, item)` brings a kept row up to date, `make(item)` makes
    // the `std::unique_ptr<Row>` of a new item.
    template <typename Items, typename Update, typename Make>
    void reload(const Items& items, Update update, Make make)
    {
        std::map<std::string, std::unique_ptr<Row>> kept;
        for (const auto& item : items) {
            if (kept.contains(item.id)) {
                continue;
            }
            if (auto found = rowsByID_.find(item.id); found != rowsByID_.end()) {
                update(*found->second, item);
                kept.insert(rowsByID_.extract(found));
                continue;
            }
            std::unique_ptr<Row> row = make(item);
            box_.pack_start(*row, Gtk::PACK_SHRINK);
            row->show();
            kept.emplace(item.id, std::move(row));
        }
        auto retired = std::make_shared<std::vector<std::unique_ptr<Row>>>();
        for (auto& [id, row] : rowsByID_) {
            box_.remove(*row);
            retired->push_back(std::move(row));
        }
        rowsByID_ = std::move(kept);
        if (!retired->empty()) {
            Glib::signal_idle().connect_once([retired] { retired->clear(); });
        }
        inOrder_.clear();
        for (const auto& item : items) {
            if (const auto found = rowsByID_.find(item.id); found != rowsByID_.end()) {
                box_.reorder_child(*found->second, int(inOrder_.size()));
                inOrder_.push_back(found->second.get());
            }
        }
    }

    // The rows in the order of the last reload.
    const std::vector<Row*>& inOrder() const { return inOrder_; }
    // The row of the item; null when it has none.
    Row* find(const std::string& id) const
    {
        const auto found = rowsByID_.find(id);
        return found != rowsByID_.end() ? found->second.get() : nullptr;
    }
    bool empty() const { return rowsByID_.empty(); }

private:
    Gtk::Box& box_;
    std::map<std::string, std::unique_ptr<Row>> rowsByID_;
    std::vector<Row*> inOrder_;
};
