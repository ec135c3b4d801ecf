// Reader benchmarks: from selecting an article to its first paint, for a long article
// (2,000 content nodes) and a typical one (60 nodes). Each iteration reads the article's
// content from the store afresh (decoding its tree), builds the rows, lays out what is in
// view and paints the pane once.
//
// Run: bench_reader [--benchmark_filter=...]   (a Release build)

#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/MornexModel.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>
#include <memory>

using nlohmann::json;

namespace {

std::shared_ptr<Plinth::PersistenceController> store;
MornexArticleReader::ArticleView* view = nullptr;

// Paragraphs with emphasis and links, a heading every tenth node, an image every 25th.
json articleNodes(int count) {
    json nodes = json::array();
    for (int i = 0; i < count; ++i) {
        if (i % 10 == 0) {
            nodes.push_back({{"node", "h2"}, {"content", "Section " + std::to_string(i / 10)}});
        } else if (i % 25 == 0) {
            nodes.push_back({{"node", "image"}, {"url", "https://example.org/" + std::to_string(i) + ".jpg"}, {"size", "1200x800"}});
        } else {
            std::string text = "Paragraph " + std::to_string(i) +
                               " carries a few sentences of ordinary prose, long enough to wrap over several lines "
                               "of the reading column, with a link and some emphasis along the way.";
            nodes.push_back({{"node", "paragraph"},
                             {"content", text},
                             {"ranges", json::array({{{"element", "em"}, {"range", "{0, 9}"}},
                                                     {{"element", "a"}, {"range", "{40, 12}"}, {"url", "https://example.org/x"}}})}});
        }
    }
    return nodes;
}

void storeArticle(const std::string& id, int nodes) {
    auto ctx = store->viewContext();
    Plinth::Article::from({{"id", std::stoll(id)}, {"feedID", 1}, {"title", "Article " + id}, {"content", articleNodes(nodes)}}, *ctx);
    bool done = false;
    ctx->saveAsync([&](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void selectToFirstPaint(benchmark::State& state, const std::string& id) {
    auto ctx = store->viewContext();
    for (auto _ : state) {
        state.PauseTiming();
        ctx->reset();  // nothing decoded or laid out in advance
        state.ResumeTiming();
        auto article = Plinth::ArticlesStore::shared().findArticle(id, false, *ctx);
        auto content = Plinth::ArticlesStore::shared().getContent(id, false, *ctx);
        article->setContent(std::move(*content));
        view->setup(article, nullptr, nullptr, nullptr, {});
        QPixmap frame = view->grab();
        benchmark::DoNotOptimize(frame);
    }
    state.counters["rows"] = view->tableView()->numberOfRows();
    state.counters["laidOut"] = view->tableView()->laidOutRows();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), true);
    Plinth::PersistenceController::setShared(store);
    storeArticle("1", 2000);
    storeArticle("2", 60);
    MornexArticleReader::ArticleView pane;
    pane.resize(900, 800);
    pane.show();
    view = &pane;
    benchmark::RegisterBenchmark("SelectToFirstPaint/2000nodes", selectToFirstPaint, std::string("1"))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SelectToFirstPaint/60nodes", selectToFirstPaint, std::string("2"))
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    view = nullptr;
    return 0;
}
