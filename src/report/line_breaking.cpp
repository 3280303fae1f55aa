// Greedy line breaking with prefix sums and break tables, so each line costs a search rather
// than a walk over the rest of the text.
#include "report/line_breaking.h"

#include <algorithm>

namespace report {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// For each position, the nearest break at or before it and at or after it.
struct BreakTable {
  std::vector<size_t> at_or_before;
  std::vector<size_t> at_or_after;

  BreakTable(const std::vector<BreakChar>& chars, bool BreakChar::*kind, bool or_word) {
    const size_t n = chars.size();
    at_or_before.assign(n + 1, kNone);
    at_or_after.assign(n + 1, n);
    auto breaks = [&](size_t p) { return chars[p].*kind || (or_word && chars[p].line_break); };
    for (size_t p = 0, last = kNone; p < n; ++p) {
      if (breaks(p)) last = p;
      at_or_before[p] = last;
    }
    for (size_t p = n, next = n; p-- > 0;) {
      if (breaks(p)) next = p;
      at_or_after[p] = next;
    }
  }
};

class Breaker {
 public:
  Breaker(const std::vector<BreakChar>& chars, int64_t width, const AloneWidth& alone)
      : chars_(chars),
        alone_(alone),
        width_(std::max<int64_t>(0, width)),
        words_(chars, &BreakChar::line_break, false),
        graphemes_(chars, &BreakChar::char_break, true) {
    prefix_.reserve(chars.size() + 1);
    prefix_.push_back(0);
    for (const BreakChar& c : chars)
      prefix_.push_back(prefix_.back() + std::max<int64_t>(0, c.width));
  }

  std::vector<BrokenLine> Run() const {
    const size_t n = chars_.size();
    std::vector<BrokenLine> lines;
    if (n == 0) return {{0, 0, false}};
    for (size_t start = 0; start < n;) {
      const size_t end = LineEnd(start);
      lines.push_back({start, end, end < n});
      start = end;
    }
    return lines;
  }

 private:
  int64_t Width(size_t from, size_t to) const { return prefix_[to] - prefix_[from]; }

  // White space just before a break hangs in the margin.
  int64_t Hanging(size_t p) const {
    return p > 0 && chars_[p - 1].white ? std::max<int64_t>(0, chars_[p - 1].width) : 0;
  }
  // The width a line from start would take if it broke before p.
  int64_t BrokenWidth(size_t start, size_t p) const {
    return Width(start, p) - (p > start ? Hanging(p) : 0);
  }

  // The last position p in [start, n) at which breaking keeps the line within its width
  // (BrokenWidth never decreases as p grows, so it is found by bisection).
  size_t LastFitting(size_t start) const {
    size_t low = start, high = chars_.size();  // BrokenWidth(low) fits; answer in [low, high)
    while (high - low > 1) {
      const size_t mid = low + (high - low) / 2;
      if (BrokenWidth(start, mid) <= width_) {
        low = mid;
      } else {
        high = mid;
      }
    }
    return low;
  }

  struct Choice {
    size_t end;
    int64_t width;
  };

  // The last break that keeps the line within its width; failing that, the first break after
  // it (the line then overflows), or the end of the text.
  Choice Choose(const BreakTable& table, size_t start, size_t fitting) const {
    size_t end = table.at_or_before[fitting];
    if (end == kNone || end <= start) end = table.at_or_after[fitting + 1];
    return {end, BrokenWidth(start, end)};
  }

  // The choice at the breaks of one kind. Measured in context, a line's last character may
  // carry kerning with the next line's first; shaped on its own the line can come out wider,
  // and then an earlier break is taken, as long as there is one.
  Choice ChooseMeasured(const BreakTable& table, size_t start, size_t fitting) const {
    const size_t n = chars_.size();
    for (;;) {
      const Choice choice = Choose(table, start, fitting);
      if (choice.end >= n) return choice;
      const int64_t alone = alone_(start, choice.end) - Hanging(choice.end);
      const size_t earlier = table.at_or_before[choice.end - 1];
      if (alone <= width_ || earlier == kNone || earlier <= start) return {choice.end, alone};
      fitting = choice.end - 1;
    }
  }

  size_t LineEnd(size_t start) const {
    const size_t n = chars_.size();
    if (BrokenWidth(start, n) <= width_) return n;
    const size_t fitting = LastFitting(start);
    const Choice word = ChooseMeasured(words_, start, fitting);
    if (word.width <= width_) return word.end;
    return ChooseMeasured(graphemes_, start, fitting).end;
  }

  const std::vector<BreakChar>& chars_;
  const AloneWidth& alone_;
  int64_t width_;
  BreakTable words_;
  BreakTable graphemes_;
  std::vector<int64_t> prefix_;
};

}  // namespace

std::vector<BrokenLine> BreakLines(const std::vector<BreakChar>& chars, int64_t width,
                                   const AloneWidth& alone) {
  return Breaker(chars, width, alone).Run();
}

}  // namespace report
