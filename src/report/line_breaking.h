// Greedy line breaking over measured characters, in time linear in the text's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace report {

// One character of a paragraph as the shaper measured it in context: its advance and where
// a line may break before it.
struct BreakChar {
  int64_t width = 0;        // any fixed unit
  bool line_break = false;  // a line may start here (between words)
  bool char_break = false;  // a line may start here when a word has to be broken
  bool white = false;
};

// A printed line: characters [start, end); the trailing white space of a wrapped line is part
// of it but not of its width.
struct BrokenLine {
  size_t start = 0;
  size_t end = 0;
  bool wrapped = false;  // ended by breaking, not by the end of the text
};

// Breaks chars into lines no wider than width where the text allows: at word breaks, and
// between characters for a word longer than a whole line; a line holds at least one
// character. The same choices as pango's word-then-character wrapping of one run of text,
// without its cost growing with the square of the text.
// The width of characters [start, end) shaped on their own, without the next one: the width
// a broken line really takes when it does not end in white space.
using AloneWidth = std::function<int64_t(size_t start, size_t end)>;

std::vector<BrokenLine> BreakLines(const std::vector<BreakChar>& chars, int64_t width,
                                   const AloneWidth& alone);

}  // namespace report
