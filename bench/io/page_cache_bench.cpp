// The dashboard page per request: rendered each time, against a hit in the per-prefix cache, one
// cache per thread (as the server has it) against one cache behind a mutex, on 1 to 8 threads.
// Each iteration builds the handler's whole answer for /admin, as the router would take it.
#include "content/index.hpp"
#include "content/page_cache.hpp"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

namespace {

using namespace vorn_browser_ui;

constexpr std::string_view prefix = "/admin";

std::string render_page(std::string_view base_path) {
    return IndexTemplate{std::string{base_path}, "0.1.0"}.render();
}

Response page_response(Body body) {
    Response response;
    response.headers.set("content-type", "text/html; charset=utf-8");
    response.body = std::move(body);
    return response;
}

void rendered_each_time(benchmark::State& state) {
    for (auto _ : state) {
        Response response = page_response(Body::owned(render_page(prefix)));
        benchmark::DoNotOptimize(response);
    }
}

void cache_per_thread(benchmark::State& state) {
    thread_local PageCache cache{render_page};
    for (auto _ : state) {
        Response response = page_response(Body::shared(cache.page_for(prefix)));
        benchmark::DoNotOptimize(response);
    }
}

void cache_behind_mutex(benchmark::State& state) {
    static std::mutex mutex;
    static PageCache cache{render_page};
    for (auto _ : state) {
        std::shared_ptr<const std::string> page;
        {
            std::lock_guard lock{mutex};
            page = cache.page_for(prefix);
        }
        Response response = page_response(Body::shared(std::move(page)));
        benchmark::DoNotOptimize(response);
    }
}

// The handler itself, through the router's request type.
void index_handler(benchmark::State& state) {
    const HttpRequest message{boost::beast::http::verb::get, "/", 11};
    for (auto _ : state) {
        RequestExtensions extensions;
        extensions.base_path = BasePath{std::string{prefix}};
        Response response = index(RouteRequest{message, "", std::move(extensions)});
        benchmark::DoNotOptimize(response);
    }
}

BENCHMARK(rendered_each_time)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(cache_per_thread)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(cache_behind_mutex)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(index_handler)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
