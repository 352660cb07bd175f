#include "raw_exchange.hpp"

#include "unix_client.hpp"

namespace vorn_reliability {

Exchange send_and_read_all(const std::filesystem::path& socket_path, const std::string& bytes,
                           SendingSide sending_side, std::chrono::milliseconds timeout) {
    vorn_test::UnixClient client{socket_path, timeout};
    try {
        client.send(bytes);
    } catch (const std::exception&) {
        // The server closed after refusing the request; its answer is still readable.
    }
    if (sending_side == SendingSide::shut) {
        client.shutdown_write();
    }
    auto rest = client.read_to_end();
    return Exchange{std::move(rest.bytes), rest.closed};
}

}  // namespace vorn_reliability
