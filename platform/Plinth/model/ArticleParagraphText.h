#pragma once

namespace Plinth {

class Article;

// Whether the article row shows the article's content text in place of its title and
// summary: only for an article whose title is present but empty, that has an identifier
// and content with some text (its in-memory content, else the stored full-text content,
// else the stored regular content). The content found is then kept on the record so the
// next call for the same record object does not read the store again.
// Runs on the record's context's executor.
bool articleParagraphText(Article& article);

} // namespace Plinth
