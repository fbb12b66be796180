#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tk {

/// A message body as pieces of at most 255 characters; each piece becomes
/// one 256-byte block of MsgTxt.Bbs. Every piece but the last holds exactly
/// 255 characters; a chain always has at least one piece.
class TextChain {
 public:
  static constexpr size_t kPieceSize = 255;

  /// A chain of one empty piece, as `NewTextChain()` gives.
  TextChain() = default;

  /// A chain of one piece holding `text` (cut to 255 characters).
  static TextChain NewTextChain(std::string_view text = {});

  /// Appends `text` (cut to 255 characters): the last piece is filled up to
  /// 255 characters first, the rest starts one new piece.
  void AppendText(std::string_view text);

  const std::vector<std::string>& pieces() const { return pieces_; }
  /// All characters of the chain in order.
  std::string Joined() const;

 private:
  // Never empty: even a chain that was only declared has its piece, so an
  // append always finds a last piece to fill.
  std::vector<std::string> pieces_{std::string()};
};

}  // namespace tk
