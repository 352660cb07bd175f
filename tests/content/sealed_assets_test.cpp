/*
 * Seals the asset catalogue into a chosen number of replicas and checks which copy a caller is
 * handed. Copies are told apart by their data pointers, since their bytes are equal. A thread's
 * calls to copy_of go round the replicas in turn, and a body below min_body_bytes gets no copy at
 * all.
 */
#include "content/sealed_assets.hpp"
#include "content/asset_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace vorn_browser_ui {
namespace {

const AssetEntry& stylesheet() {
    const AssetEntry* entry = find_asset("css/bootstrap.min.css");
    EXPECT_NE(entry, nullptr);
    return *entry;
}

std::expected<SealedAssets, std::error_code> seal_with(std::size_t replicas) {
    return SealedAssets::seal(asset_catalogue(), SealedAssets::min_body_bytes,
                              SealedRegion::Pages::huge, replicas);
}

// A thread's consecutive sends of one body spread over every replica, each holding exactly the
// compiled-in bytes, and come back to the first after a full round.
TEST(SealedAssetsTest, ConsecutiveCopiesTakeEveryReplicaInTurn) {
    for (std::size_t replicas : {1u, 2u, 4u}) {
        SCOPED_TRACE(replicas);
        auto sealed = seal_with(replicas);
        ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
        ASSERT_EQ(sealed->replica_count(), replicas);

        std::set<const char*> seen;
        // Two full rounds: with 4 replicas, 8 calls must give exactly 4 addresses. Fewer would
        // mean a replica was left out, more that the second round did not reuse the first one's
        // copies.
        for (std::size_t turn = 0; turn < 2 * replicas; ++turn) {
            auto copy = sealed->copy_of(stylesheet());
            ASSERT_TRUE(copy.has_value());
            EXPECT_EQ(*copy, stylesheet().data);
            EXPECT_NE(copy->data(), stylesheet().data.data());
            EXPECT_TRUE(sealed->holds(*copy));
            seen.insert(copy->data());
        }
        EXPECT_EQ(seen.size(), replicas);
    }
}

TEST(SealedAssetsTest, NoReplicasAskedStillMakesOne) {
    auto sealed = seal_with(0);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    EXPECT_EQ(sealed->replica_count(), 1u);
    // A missing copy compares unequal to the bytes, so this also checks that there is one.
    EXPECT_EQ(sealed->copy_of(stylesheet()), stylesheet().data);
}

// Each thread keeps its own turn: another thread's sends in between do not make this one's
// skip or repeat a replica.
TEST(SealedAssetsTest, EachThreadKeepsItsOwnTurn) {
    // Two replicas and an odd number of sends in between are what make this test tell. With one
    // counter for all threads the turns would run 0, then 1, 0, 1, then 0 again, and the last
    // comparison would fail.
    auto sealed = seal_with(2);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    auto first = sealed->copy_of(stylesheet());
    std::thread other{[&sealed] {
        for (int send = 0; send < 3; ++send) {
            (void)sealed->copy_of(stylesheet());
        }
    }};
    other.join();
    auto second = sealed->copy_of(stylesheet());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->data(), second->data());
}

TEST(SealedAssetsTest, SmallBodiesHaveNoCopy) {
    auto four = seal_with(4);
    ASSERT_TRUE(four.has_value()) << four.error().message();
    const AssetEntry* small = find_asset("css/dashboard.css");
    ASSERT_NE(small, nullptr);
    // Keeps the test meaningful: were this file to grow to the limit, it would have a copy.
    ASSERT_LT(small->data.size(), SealedAssets::min_body_bytes);
    EXPECT_FALSE(four->copy_of(*small).has_value());
    EXPECT_FALSE(four->holds(small->data));
    std::size_t largest = 0;
    // The largest size is taken over the whole catalogue, small bodies included.
    for (const AssetEntry* entry : asset_catalogue()) {
        largest = std::max(largest, entry->data.size());
    }
    EXPECT_EQ(four->largest_body_bytes(), largest);
}

}  // namespace
}  // namespace vorn_browser_ui
