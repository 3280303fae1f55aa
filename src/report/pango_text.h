// Text through pango with the program's own fontconfig set-up (Arial -> Liberation Sans,
// Courier New -> Liberation Mono), built once per process and shared by layout and rendering.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "report/text_measurer.h"

typedef struct _cairo cairo_t;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;

namespace report {

class PangoText final : public TextMeasurer {
 public:
  // Loads fonts.conf from the folder (the program's data/fonts by default).
  explicit PangoText(const std::filesystem::path& fonts_dir);
  PangoText();
  ~PangoText() override;
  PangoText(const PangoText&) = delete;
  PangoText& operator=(const PangoText&) = delete;

  double LineHeight(const Font& font) const override;
  double TextWidth(std::string_view text, const Font& font) const override;
  std::vector<MeasuredLine> Wrap(std::string_view text, const Font& font,
                                 double width) const override;
  // Pango's own wrapping of the same text: what Wrap must agree with, at a cost that grows
  // with the square of the text's length. For checks only.
  std::vector<MeasuredLine> PangoWrap(std::string_view text, const Font& font, double width) const;

  // Draws one line with its line box's top-left at (x, y), in the cairo context's user units
  // (design pixels).
  void Draw(cairo_t* cr, std::string_view text, const Font& font, double x, double y) const;

  // The family a font name resolves to ("Liberation Sans" for Arial).
  std::string ResolvedFamily(const Font& font) const;

 private:
  struct Handles;
  // Sets the shared layout up for one line of text; the caller holds mutex_.
  void Load(std::string_view text, const Font& font) const;
  // The advance of one cluster shaped alone, pango units; the caller holds mutex_.
  int64_t ClusterWidth(const std::string& cluster, const Font& font) const;

  std::unique_ptr<Handles> handles_;
  mutable std::map<std::string, double> line_heights_;     // by font
  mutable std::map<std::string, int64_t> cluster_widths_;  // by font and cluster
  // Pango font maps and contexts are not safe to share between threads.
  mutable std::mutex mutex_;
};

}  // namespace report
