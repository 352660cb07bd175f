#pragma once

#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <cstdint>

namespace vorn_browser_ui {

// A request body that no route reads: its bytes are consumed from the connection and dropped,
// so a client's body never occupies memory beyond the connection's read buffer. The value is
// the number of bytes seen.
struct DiscardedBody {
    using value_type = std::uint64_t;

    static std::uint64_t size(value_type seen) { return seen; }

    class reader {
      public:
        template <bool IsRequest, class Fields>
        reader(boost::beast::http::header<IsRequest, Fields>&, value_type& seen) : seen_{seen} {}

        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) {
            seen_ = 0;
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            std::size_t bytes = boost::beast::buffer_bytes(buffers);
            seen_ += bytes;
            ec = {};
            return bytes;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

      private:
        value_type& seen_;
    };
};

}  // namespace vorn_browser_ui
