/*
 * Supplies the data and helpers that reader tests build on. JSON builders produce article bodies,
 * Store turns such a body into an Article inside its controller's view context, and writeImage
 * puts a real picture on disk for a body to point at through a file address. The usual order is to
 * write the picture, build the nodes with its path, and then ask the Store for the article.
 * CountingImageSource can stand in as the image source where a test cares about cache clearing.
 */
#pragma once

// Articles made from content-tree JSON in a store of their own, a picture source over
// local files, and a reader pane sized like a window's.

#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/MornexArticleReader/Cells.h"
#include "platform/MornexArticleReader/ImageSource.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/MornexModel.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace reader_test {

using nlohmann::json;

// One node of every kind the wire defines, nested lists, a gallery, a footnote list.
inline json everyKindOfNode(const std::string& imagePath) {
    // Tests rely on the order and wording here. In the first paragraph, {0, 10} covers "Bold
    // start", {17, 4} covers "link" and {26, 3} covers "[1]"; {500, 4} lies past the 30 characters
    // and "nonsense" is no range, so neither may format anything. The fifteen top-level nodes give
    // fourteen blocks, since the script has none. Inserting a node shifts the row numbers that
    // tests name, and the footnote list has to stay last.
    return json::array({
        {{"node", "paragraph"}, {"content", "Bold start and a link here[1]."},
         {"ranges", json::array({{{"element", "strong"}, {"range", "{0, 10}"}},
                                 {{"element", "a"}, {"range", "{17, 4}"}, {"url", "https://example.org/x"}},
                                 {{"element", "a"}, {"range", "{26, 3}"}, {"url", "https://example.org/a#fn1"}},
                                 {{"element", "em"}, {"range", "{500, 4}"}},
                                 {{"element", "code"}, {"range", "nonsense"}}})}},
        {{"node", "h1"}, {"content", "First heading"}},
        {{"node", "heading"}, {"level", 3}, {"content", "Third level"}},
        {{"node", "image"}, {"url", "file://" + imagePath}, {"size", "1600x900"}, {"alt", "a picture"}},
        {{"node", "list"},
         {"items", json::array({{{"node", "li"}, {"content", "one"}},
                                {{"node", "li"},
                                 {"content", "two"},
                                 {"items", json::array({{{"node", "ol"},
                                                         {"items", json::array({{{"node", "li"}, {"content", "two.a"}}})}}})}}})}},
        {{"node", "blockquote"}, {"content", "Quoted words."}},
        {{"node", "pre"}, {"content", "int main() {\n    return 0;\n}"}},
        {{"node", "div"}, {"items", json::array({{{"node", "p"}, {"content", "Inside a div."}}, {{"node", "br"}}})}},
        {{"node", "gallery"},
         {"images", json::array({{{"node", "image"}, {"url", "file://" + imagePath}, {"size", "800x800"}},
                                 {{"node", "image"}, {"url", "file://" + imagePath}, {"size", "1200x800"}}})}},
        {{"node", "youtube"}, {"videoID", "a b&c"}},
        {{"node", "hr"}},
        {{"node", "table"},
         {"items", json::array({{{"node", "tr"},
                                 {"items", json::array({{{"node", "th"}, {"content", "Name"}}, {{"node", "td"}, {"content", "Value"}}})}}})}},
        {{"node", "script"}, {"content", "alert(1)"}},
        {{"node", "h2"}, {"content", "Notes"}},
        {{"node", "ol"},
         {"items", json::array({{{"node", "li"}, {"identifier", "fn1"}, {"content", "The first footnote. \u21a9"}},
                                {{"node", "li"}, {"identifier", "fn2"}, {"content", " \u21a9 "}}})}},
    });
}

// Paragraphs and a heading every tenth node: `count` top-level nodes.
inline json longArticleNodes(int count) {
    json nodes = json::array();
    for (int i = 0; i < count; ++i) {
        // Index 0 is a heading too, so 2000 nodes are 200 headings and 1800 paragraphs. The range
        // {0, 9} puts the word "Paragraph" in emphasis, giving these rows formatted text to lay
        // out.
        if (i % 10 == 0) nodes.push_back({{"node", "h2"}, {"content", "Section " + std::to_string(i / 10)}});
        else
            nodes.push_back({{"node", "paragraph"},
                             {"content", "Paragraph " + std::to_string(i) +
                                             " says a little more than one line of text would, so that it wraps "
                                             "at the width of the reading column like real prose does."},
                             {"ranges", json::array({{{"element", "em"}, {"range", "{0, 9}"}}})}});
    }
    return nodes;
}

class Store {
public:
    // The controller is also made the shared one, so code that asks for the shared controller
    // works on the same store as the test. The Store built last is the one in force.
    Store() : controller(std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), true)) {
        Plinth::PersistenceController::setShared(controller);
    }
    std::shared_ptr<Plinth::Article> article(const json& nodes, int id = 1, const std::string& url = "https://example.org/a") {
        // Id and address have defaults, so a test that needs two distinct articles must pass its
        // own values for both.
        json a = {{"id", id}, {"feedID", 10}, {"title", "A story worth reading"}, {"url", url}, {"author", "Ada"},
                  {"created", "2026-06-01T10:00:00Z"}, {"content", nodes}};
        return Plinth::Article::from(a, *controller->viewContext());
    }
    std::shared_ptr<Plinth::PersistenceController> controller;
};

// A picture written to a temporary folder.
inline std::string writeImage(const QTemporaryDir& dir, const QString& name, QSize size = {160, 90}) {
    // A new QImage has undefined pixels, hence the fill. Saving picks the file format from the
    // suffix of the name, so the name needs one such as ".png". The file goes away with the
    // temporary folder, so the folder must outlive whatever loads the picture.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QString path = dir.filePath(name);
    image.save(path);
    return path.toStdString();
}

// The override counts and does not call the base class, so a request to clear leaves the base's
// own handling undone and shows up only in the counter.
class CountingImageSource : public MornexArticleReader::LocalImageSource {
public:
    void clearMemoryCache() override { ++clears; }
    int clears = 0;
};

} // namespace reader_test
