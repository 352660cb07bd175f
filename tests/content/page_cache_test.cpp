/*
 * Tests PageCache with a renderer that counts its calls per prefix, so a hit or a miss can be read
 * from the renders map. The last test runs the real index handler and checks that its responses
 * share one rendering between requests.
 */
#include "content/page_cache.hpp"
#include "allocation_counter.hpp"
#include "content/index.hpp"

#include "version.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vorn_browser_ui {
namespace {

// How often each prefix was rendered, by the stand-in renderer below.
std::map<std::string, int> renders;

std::string counted_render(std::string_view prefix) {
    ++renders[std::string{prefix}];
    return "page for " + std::string{prefix};
}

class PageCacheTest : public testing::Test {
  protected:
    // The map is global and would otherwise carry counts over from an earlier test; the cache
    // itself is new for each test.
    void SetUp() override { renders.clear(); }

    PageCache cache{counted_render};
};

TEST_F(PageCacheTest, RendersEachPrefixOnceAndSharesTheRendering) {
    auto first = cache.page_for("/admin");
    auto second = cache.page_for("/admin");
    auto other = cache.page_for("");
    EXPECT_EQ(*first, "page for /admin");
    EXPECT_EQ(*other, "page for ");
    // Both pointers are still held, so equal addresses prove one shared page and not reused
    // memory.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(renders["/admin"], 1);
    EXPECT_EQ(renders[""], 1);
}

TEST_F(PageCacheTest, AHitAllocatesNothing) {
    // The first call renders and stores the page, which allocates; it has to happen before the
    // counter starts.
    cache.page_for("/admin");
    vorn_content_test::AllocationCounter counter;
    auto page = cache.page_for("/admin");
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(PageCacheTest, TheLeastRecentlyUsedPrefixMakesRoom) {
    for (std::size_t i = 0; i < PageCache::capacity; ++i) {
        cache.page_for("/p" + std::to_string(i));
    }
    cache.page_for("/p0");  // now the most recently used; /p1 is the oldest
    auto evicted_page = cache.page_for("/p1");
    // Using /p1 has left /p2 the oldest, so /new drops /p2 and the next call renders it again,
    // dropping /p3. /p0 and /p1 stay hits. This order needs a capacity of at least four.
    cache.page_for("/new");
    cache.page_for("/p2");  // pushed out by /new before this
    cache.page_for("/p0");
    cache.page_for("/p1");
    EXPECT_EQ(renders["/p0"], 1);
    EXPECT_EQ(renders["/p1"], 1);
    EXPECT_EQ(renders["/p2"], 2);
    // A response still holding a page that left the cache keeps it intact.
    EXPECT_EQ(*evicted_page, "page for /p1");
}

TEST_F(PageCacheTest, PagesForLongPrefixesAreRenderedButNotKept) {
    const std::string kept(PageCache::max_kept_prefix_bytes, 'k');
    const std::string too_long(PageCache::max_kept_prefix_bytes + 1, 'l');
    // One short of capacity, so that the prefix at exactly the length limit fills the last slot.
    // Storing anything more would then push out /p0, the oldest.
    for (std::size_t i = 0; i + 1 < PageCache::capacity; ++i) {
        cache.page_for("/p" + std::to_string(i));
    }
    cache.page_for(kept);
    EXPECT_EQ(*cache.page_for(too_long), "page for " + too_long);
    cache.page_for(too_long);
    cache.page_for(kept);
    cache.page_for("/p0");
    EXPECT_EQ(renders[too_long], 2);
    EXPECT_EQ(renders[kept], 1);
    EXPECT_EQ(renders["/p0"], 1);  // the long prefix pushed nothing out
}

TEST(IndexCacheTest, RequestsWithTheSamePrefixShareOneRendering) {
    const HttpRequest message{boost::beast::http::verb::get, "/", 11};
    const auto answer = [&](std::string prefix) {
        RequestExtensions extensions;
        extensions.base_path = BasePath{std::move(prefix)};
        return index(RouteRequest{message, "", std::move(extensions)});
    };
    const Response first = answer("/shared");
    const Response second = answer("/shared");
    const Response other = answer("/other");
    // Equal data addresses mean that both bodies view the same bytes; equal text alone would not
    // show sharing.
    EXPECT_EQ(first.body.view().data(), second.body.view().data());
    EXPECT_EQ(other.body.view(), (IndexTemplate{"/other", std::string{version_text}}.render()));
}

}  // namespace
}  // namespace vorn_browser_ui
