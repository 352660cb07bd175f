#pragma once

#include "net/http_connection.hpp"

namespace vorn_browser_ui {

// Answers one connection may give in a row while its next request is already buffered,
// before the other ready connections of its worker get their turn.
inline constexpr unsigned answers_per_turn = 16;

// The count of one connection's answers within one turn of its loop. A turn is what the loop
// gives a connection at once: on epoll, the handling of its readiness; on io_uring, the
// handling of one completion (an answer that leaves by a ring send ends the turn anyway, as
// its completion comes later).
class TurnPolicy {
  public:
    // After an answer: whether the connection must now wait for the other connections' turns.
    bool yields_after_answer(const HttpConnection& http) {
        return http.has_buffered_input() && ++answered_ >= answers_per_turn;
    }

  private:
    unsigned answered_ = 0;
};

}  // namespace vorn_browser_ui
