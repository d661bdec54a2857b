// The model language's tokens, and the lexer that splits a text into them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace gpdual::modeltext {

enum class tok : std::uint8_t {
  ident,
  number,
  plus,
  minus,
  star,
  slash,
  caret,
  lparen,
  rparen,
  lbrack,
  rbrack,
  dotdot,
  comma,
  assign,
  le,
  ge,
  eq,
  lt,
  gt,
  colon,
  newline,
  eof,
  bad,  // a character or number that cannot be read; `text` is the message
};

struct token {
  tok kind;
  int line, col;
  std::string_view text;
  double value = 0.0;    // numbers
  bool unclosed = false; // a '(' without its ')' anywhere after it
};

// The token as a message names it: 'x', "the end of the line", "the end of the text".
std::string shown(const token& t);

inline bool ident_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool digit(char c) { return c >= '0' && c <= '9'; }

// Splits the text into tokens. Comments run from '#' to the end of the line. A character or a
// number that cannot be read becomes a `bad` token whose message is kept in `messages` (the
// token's text views it, so the messages must not move: a deque). A line break inside
// parentheses, after an operator or before one is no token: it does not end the statement.
std::vector<token> lex(std::string_view s, std::deque<std::string>& messages);

}  // namespace gpdual::modeltext
