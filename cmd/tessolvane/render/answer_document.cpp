/*
 * Parses an answer as JSON, reducing a parse failure to nullopt without its details.
 */
#include "cmd/tessolvane/render/answer_document.hpp"

#include <utility>

namespace tessolvane {

std::optional<json::Value> answerDocument(std::string_view data) {
  auto v = json::parse(data);
  if (!v.ok()) return std::nullopt;
  return std::move(*v);
}

}  // namespace tessolvane
