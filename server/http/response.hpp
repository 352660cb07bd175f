#pragma once

// Beast's header-only status and string code streams text, and does not include <ostream>
// itself.
#include <ostream>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace vorn_browser_ui {

// The bytes of a response body: borrowed from memory that outlives every response (the
// compiled-in asset catalogue, the fixed JSON documents), sealed (borrowed from memory that is
// also read-only and mapped for the life of the process), owned (a page rendered for this
// response) or shared (a rendering kept for many responses). Borrowing lets the connection write
// catalogue files straight from static storage, without a copy; a sealed body may even have its
// pages handed to the kernel by reference (ZeroCopySend), since nothing can ever change them.
class Body {
  public:
    Body() = default;

    static Body borrowed(std::string_view static_bytes) { return Body{static_bytes}; }
    // Only for bytes inside a SealedRegion.
    static Body sealed(std::string_view sealed_bytes) { return Body{Sealed{sealed_bytes}}; }
    static Body owned(std::string bytes) { return Body{std::move(bytes)}; }
    static Body shared(std::shared_ptr<const std::string> bytes) { return Body{std::move(bytes)}; }

    std::string_view view() const { return std::visit(ViewOf{}, bytes_); }
    std::size_t size() const { return view().size(); }
    bool is_sealed() const { return std::holds_alternative<Sealed>(bytes_); }
    // Whether the bytes stay where they are, unchanged, for as long as this body or a copy of it
    // lives: every kind but an owned one, whose copy is a new string.
    bool is_lasting() const { return !std::holds_alternative<std::string>(bytes_); }

  private:
    struct Sealed {
        std::string_view bytes;
    };
    using Shared = std::shared_ptr<const std::string>;

    struct ViewOf {
        std::string_view operator()(std::string_view bytes) const { return bytes; }
        std::string_view operator()(const Sealed& sealed) const { return sealed.bytes; }
        std::string_view operator()(const std::string& bytes) const { return bytes; }
        std::string_view operator()(const Shared& bytes) const {
            return bytes ? std::string_view{*bytes} : std::string_view{};
        }
    };

    template <class Bytes>
    explicit Body(Bytes bytes) : bytes_{std::in_place_type<Bytes>, std::move(bytes)} {}

    std::variant<std::string_view, Sealed, std::string, Shared> bytes_;
};

// One header line. Names are lower-case literals; values are static text (every header this
// server sends has a fixed value; content-length is written by the serializer from the body).
struct Header {
    std::string_view name;
    std::string_view value;
};

// The header lines of one response, in the order they are written. Fixed capacity: no response
// of this server carries more, and a fixed array keeps responses free of allocations.
class HeaderList {
  public:
    static constexpr std::size_t capacity = 12;

    // Replaces every line with this name by one line holding the value.
    void set(std::string_view name, std::string_view value) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            if (!boost::beast::iequals(lines_[i].name, name)) {
                lines_[kept++] = lines_[i];
            }
        }
        count_ = kept;
        append(name, value);
    }

    // Adds a further line, keeping any line of the same name. Exceeding the capacity is a
    // programming error of this server, not something a request can cause; it ends only the
    // connection whose handler did it.
    void append(std::string_view name, std::string_view value) {
        if (count_ == capacity) {
            throw std::length_error{"response header list is full"};
        }
        lines_[count_++] = Header{name, value};
    }

    // The first line with this name, or nullptr.
    const Header* find(std::string_view name) const {
        for (const Header& line : *this) {
            if (boost::beast::iequals(line.name, name)) {
                return &line;
            }
        }
        return nullptr;
    }

    const Header* begin() const { return lines_.data(); }
    const Header* end() const { return lines_.data() + count_; }
    std::size_t size() const { return count_; }

  private:
    std::array<Header, capacity> lines_{};
    std::size_t count_ = 0;
};

struct Response {
    boost::beast::http::status status = boost::beast::http::status::ok;
    HeaderList headers;
    Body body;
    // HEAD: the head is written as for GET (content-length included) and the body is not.
    bool omit_body = false;
};

}  // namespace vorn_browser_ui
