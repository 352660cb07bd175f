/*
 * Copies a list of byte pieces into a SealedRegion and checks the copies' contents, their
 * alignment, which views count as inside, and that writing to them ends the process. The
 * parameterised tests run once with huge and once with small pages over the same pieces. Copies
 * come back in the order of the pieces, so an index means the same in both lists.
 */
#include "io/sealed_region.hpp"
#include "socket_pair.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn_browser_ui {
namespace {

std::uintptr_t address(std::string_view bytes) {
    return reinterpret_cast<std::uintptr_t>(bytes.data());
}

class SealedRegionTest : public testing::TestWithParam<SealedRegion::Pages> {
  protected:
    // The order matters twice. The large piece must stay first, since the tests take copies()[0]
    // for it, and originals must be declared before pieces, which only views its strings. The
    // sizes cover a part-filled last page, a single byte, 4096 bytes and nothing.
    const std::vector<std::string> originals{vorn_io_test::patterned_bytes(232803), "x",
                                             vorn_io_test::patterned_bytes(4096), ""};
    const std::vector<std::string_view> pieces{originals.begin(), originals.end()};
};

TEST_P(SealedRegionTest, HoldsEqualCopiesEachOnPagesOfItsOwn) {
    auto region = SealedRegion::copy_of(pieces, GetParam());
    ASSERT_TRUE(region) << region.error().message();
    const auto copies = region->copies();
    ASSERT_EQ(copies.size(), pieces.size());
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(copies[i], pieces[i]) << i;
        // An empty piece needs no page, so its address is not checked.
        if (!copies[i].empty()) {
            EXPECT_NE(copies[i].data(), pieces[i].data());
            EXPECT_EQ(address(copies[i]) % page, 0u) << i;
        }
    }
    if (GetParam() == SealedRegion::Pages::huge) {
        // 2u << 20 is 2097152 bytes, or 2 MiB. Both the start and the mapped length must be
        // multiples of it.
        EXPECT_EQ(address(copies[0]) % (2u << 20), 0u);
        EXPECT_EQ(region->mapped_bytes() % (2u << 20), 0u);
    }
}

TEST_P(SealedRegionTest, HoldsOnlyBytesWhollyInsideIt) {
    auto region = SealedRegion::copy_of(pieces, GetParam());
    ASSERT_TRUE(region);
    const std::string_view copy = region->copies()[0];
    EXPECT_TRUE(region->holds(copy));
    EXPECT_TRUE(region->holds(copy.substr(1000, 10)));
    EXPECT_FALSE(region->holds(pieces[0]));
    // An empty view is not held, even when its address lies inside.
    EXPECT_FALSE(region->holds(copy.substr(0, 0)));
    // The first copy starts the mapping, so this is the last mapped byte, which may lie beyond the
    // last copy. The two views after it each reach one byte outside, past the end and before the
    // start.
    const std::string_view last_byte{copy.data() + region->mapped_bytes() - 1, 1};
    EXPECT_TRUE(region->holds(last_byte));
    EXPECT_FALSE(region->holds(std::string_view{last_byte.data(), 2}));
    EXPECT_FALSE(region->holds(std::string_view{copy.data() - 1, 2}));
}

TEST_P(SealedRegionTest, CannotBeWrittenOnceSealed) {
    auto region = SealedRegion::copy_of(pieces, GetParam());
    ASSERT_TRUE(region);
    char* inside = const_cast<char*>(region->copies()[0].data());
    // The write happens in a child process, so the fault does not end the test run.
    EXPECT_DEATH(inside[0] = 'x', "");
}

INSTANTIATE_TEST_SUITE_P(Pages, SealedRegionTest,
                         testing::Values(SealedRegion::Pages::huge, SealedRegion::Pages::small),
                         [](const auto& info) {
                             return info.param == SealedRegion::Pages::huge ? "huge" : "small";
                         });

TEST(SealedRegionEmptyTest, NothingToCopyMapsNothing) {
    const std::vector<std::string_view> nothing{"", ""};
    auto region = SealedRegion::copy_of(nothing, SealedRegion::Pages::huge);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->mapped_bytes(), 0u);
    // Empty pieces still get their places in the list, which keeps the indexes in step.
    EXPECT_EQ(region->copies().size(), 2u);
    EXPECT_FALSE(region->holds("x"));
}

}  // namespace
}  // namespace vorn_browser_ui
