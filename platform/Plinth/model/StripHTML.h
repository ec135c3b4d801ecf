#pragma once

#include <string>
#include <string_view>

namespace Plinth {

// Plain text of an HTML fragment: tags, comments, scripts and styles go, entities are
// decoded, runs of whitespace become one blank, and the ends are trimmed. Safe on any
// bytes: a stray "<" that starts no tag stays text, an unclosed tag ends the text.
std::string stripHTML(std::string_view html);

} // namespace Plinth
