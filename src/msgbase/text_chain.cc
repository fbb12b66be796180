#include "msgbase/text_chain.h"

#include <algorithm>

namespace tk {

TextChain TextChain::NewTextChain(std::string_view text) {
  TextChain chain;
  chain.pieces_.front() = text.substr(0, kPieceSize);
  return chain;
}

void TextChain::AppendText(std::string_view text) {
  text = text.substr(0, kPieceSize);
  // A chain whose pieces were moved away starts again with one empty piece.
  if (pieces_.empty()) pieces_.emplace_back();
  std::string& last = pieces_.back();
  size_t joined = std::min(kPieceSize - last.size(), text.size());
  last.append(text.substr(0, joined));
  if (joined < text.size()) pieces_.emplace_back(text.substr(joined));
}

std::string TextChain::Joined() const {
  std::string all;
  for (const std::string& piece : pieces_) all += piece;
  return all;
}

}  // namespace tk
