// Costs of the per-request content work: rendering the dashboard page and looking files up in
// the compiled-in asset catalogue.
#include "content/index.hpp"
#include "content/static_routes.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using vorn_browser_ui::IndexTemplate;

void render_index(benchmark::State& state, std::string base_path) {
    const IndexTemplate page{std::move(base_path), "0.1.0"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string html = page.render();
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(render_index, no_prefix, std::string{});
BENCHMARK_CAPTURE(render_index, prefix_admin, std::string{"/admin"});
// A prefix full of characters that must be escaped, as the upper bound of the render work.
BENCHMARK_CAPTURE(render_index, prefix_escaped, std::string{"/a&b<c>\"d'e"});

void embedded_file(benchmark::State& state, const char* path) {
    for (auto _ : state) {
        auto response = vorn_browser_ui::serve_embedded_file(path);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK_CAPTURE(embedded_file, bootstrap_css, "css/bootstrap.min.css");
BENCHMARK_CAPTURE(embedded_file, miss, "css/bootstrap.min.css.map");

}  // namespace

BENCHMARK_MAIN();
