#pragma once

#include <cstddef>
#include <memory>
#include <unordered_set>

namespace vorn_browser_ui {

// The connections one loop owns, from adoption until the loop frees them. A closed connection is
// retired first: the loop's operations still in flight, or the rest of its turn, may refer to
// it, and the loop frees it once nothing does. At the stop every connection is dropped, not
// drained, retired ones included. One thread uses a table.
template <class Connection>
class ConnectionTable {
  public:
    ConnectionTable() = default;
    ~ConnectionTable() { clear(); }
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    Connection& add(std::unique_ptr<Connection> connection) {
        Connection* added = connection.release();
        open_.insert(added);
        return *added;
    }

    void retire(Connection& connection) {
        open_.erase(&connection);
        retired_.insert(&connection);
    }

    // A retired connection that nothing refers to any more.
    void free(Connection& connection) {
        retired_.erase(&connection);
        delete &connection;
    }

    template <class Predicate>
    void free_retired_if(Predicate unreferenced) {
        std::erase_if(retired_, [&](Connection* connection) {
            if (!unreferenced(*connection)) {
                return false;
            }
            delete connection;
            return true;
        });
    }

    void clear() {
        for (Connection* connection : open_) {
            delete connection;
        }
        open_.clear();
        for (Connection* connection : retired_) {
            delete connection;
        }
        retired_.clear();
    }

  private:
    std::unordered_set<Connection*> open_;
    std::unordered_set<Connection*> retired_;
};

}  // namespace vorn_browser_ui
