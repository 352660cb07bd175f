#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace vorn_reliability {

// What one connection sends in the random-request test.
struct Volley {
    std::string bytes;
    std::size_t requests = 0;  // requests tried: one per template or random blob
    // A damaged HEAD request, which may have split in two: no answer carries a body.
    bool heads_only = false;
    // The final statuses that the volley's leading whole requests must get, in order: those before
    // the first damaged one, up to and including one that asks for the close. A damaged request
    // may swallow what follows it as its body, so nothing after it is certain.
    std::vector<int> leading_statuses;
};

// Builds volleys from a seeded generator: pipelines of well-formed requests to every route,
// many of them damaged (bytes flipped, inserted, deleted, doubled, cut, numbers blown up),
// lone HEAD requests, and blobs of random bytes. The same seed gives the same volleys.
class RequestMutator {
  public:
    explicit RequestMutator(std::uint32_t seed) : random_{seed} {}

    Volley next();

  private:
    std::size_t below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>{0, bound - 1}(random_);
    }
    std::string damaged(std::string request);
    void damage_once(std::string& request);
    std::string random_blob();

    std::mt19937 random_;
};

}  // namespace vorn_reliability
