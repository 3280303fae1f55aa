// Pango text measurement and drawing over a private fontconfig configuration.
#include "report/pango_text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstring>

#include "platform/paths.h"
#include "platform/user_error.h"
#include "report/c_handle.h"
#include "report/line_breaking.h"

namespace report {
namespace {

using FontMapPtr = Owned<PangoFontMap, g_object_unref>;
using ContextPtr = Owned<PangoContext, g_object_unref>;
using LayoutPtr = Owned<PangoLayout, g_object_unref>;
using FontDescriptionPtr = Owned<PangoFontDescription, pango_font_description_free>;
using FcConfigPtr = Owned<FcConfig, FcConfigDestroy>;
using FontOptionsPtr = Owned<cairo_font_options_t, cairo_font_options_destroy>;
using FontPtr = Owned<PangoFont, g_object_unref>;

// A height of -11 becomes 11 * PANGO_SCALE units. The size is absolute, so the context's
// resolution does not scale it and one unit of font height stays one design pixel.
FontDescriptionPtr Describe(const Font& font) {
  FontDescriptionPtr description{pango_font_description_new()};
  pango_font_description_set_family(description.get(), font.name.c_str());
  pango_font_description_set_absolute_size(description.get(),
                                           std::abs(font.height) * double(PANGO_SCALE));
  pango_font_description_set_weight(description.get(),
                                    font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description.get(),
                                   font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return description;
}

// Advances in whole design pixels, as the screen at 96 dpi gave them when the tickets were
// designed (Courier New at 12 pixels advances 7, not 7.2), so designed widths hold as many
// characters as they did. Every output draws with this one context, so layout, PDF and PNG
// agree at any resolution.
void SetDesignMetrics(PangoContext* context) {
  FontOptionsPtr options{cairo_font_options_create()};
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  // Pango copies the options, so the local handle may free its own at the end of the scope.
  pango_cairo_context_set_font_options(context, options.get());
  pango_cairo_context_set_resolution(context, 96);
}

using AttrListPtr = Owned<PangoAttrList, pango_attr_list_unref>;

// Key for both width and height caches, for example "Arial/-11bi". It has to name every field of
// Font: two fonts differing only in a field left out would share cached measurements.
std::string FontKey(const Font& font) {
  return font.name + "/" + std::to_string(font.height) + (font.bold ? "b" : "") +
         (font.italic ? "i" : "");
}

}  // namespace

// The layout is mutable state shared by the const methods, so whoever touches it holds mutex_ and
// starts from Load.
struct PangoText::Handles {
  FontMapPtr font_map;
  ContextPtr context;
  LayoutPtr layout;  // one layout reused for every line: creating one per line costs more
};

PangoText::PangoText() : PangoText(platform::DataDir() / "fonts") {}

PangoText::PangoText(const std::filesystem::path& fonts_dir)
    : handles_(std::make_unique<Handles>()) {
  const std::string conf = (fonts_dir / "fonts.conf").string();
  // A fresh configuration knows only what fonts.conf brings in, so text measures the same whatever
  // fonts the machine would otherwise offer.
  FcConfigPtr config{FcConfigCreate()};
  if (!config ||
      !FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue)) {
    throw platform::UserError("Configuração de fontes não carregada: " + conf);
  }
  // The font set is built from the directories just parsed, so this has to follow the parse.
  if (!FcConfigBuildFonts(config.get())) {
    throw platform::UserError("Fontes não carregadas: " + conf);
  }
  handles_->font_map.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!handles_->font_map) throw platform::UserError("Fontes do FreeType indisponíveis");
  // The map takes its own reference, so config may go out of scope. Set before any font is loaded,
  // or lookups would go to the default configuration.
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(handles_->font_map.get()), config.get());
  handles_->context.reset(pango_font_map_create_context(handles_->font_map.get()));
  SetDesignMetrics(handles_->context.get());
  handles_->layout.reset(pango_layout_new(handles_->context.get()));
  pango_layout_set_single_paragraph_mode(handles_->layout.get(), TRUE);
  pango_layout_set_wrap(handles_->layout.get(), PANGO_WRAP_WORD_CHAR);
  // Words broken at the memo's edge print as they are, without an added hyphen.
  AttrListPtr attributes{pango_attr_list_new()};
  // The attribute covers the whole text by default and stays on the layout when Load changes the
  // text; the list takes ownership of it.
  pango_attr_list_insert(attributes.get(), pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(handles_->layout.get(), attributes.get());
}

// Caller holds mutex_. The width goes back to -1 (no wrapping) because PangoWrap leaves its own
// behind, which would otherwise wrap the next text measured or drawn.
void PangoText::Load(std::string_view text, const Font& font) const {
  PangoLayout* layout = handles_->layout.get();
  pango_layout_set_font_description(layout, Describe(font).get());
  pango_layout_set_width(layout, -1);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

PangoText::~PangoText() = default;

double PangoText::LineHeight(const Font& font) const {
  std::lock_guard lock(mutex_);
  // A new key is inserted as 0 and filled in below, so each font is shaped for its height once.
  auto [it, added] = line_heights_.try_emplace(FontKey(font), 0.0);
  if (added) {
    Load("Ag", font);
    PangoRectangle logical;
    pango_layout_get_extents(handles_->layout.get(), nullptr, &logical);
    it->second = logical.height / double(PANGO_SCALE);
  }
  return it->second;
}

double PangoText::TextWidth(std::string_view text, const Font& font) const {
  std::lock_guard lock(mutex_);
  Load(text, font);
  PangoRectangle logical;
  pango_layout_get_extents(handles_->layout.get(), nullptr, &logical);
  return logical.width / double(PANGO_SCALE);
}

std::vector<MeasuredLine> PangoText::Wrap(std::string_view text, const Font& font,
                                          double width) const {
  // Tab stops depend on where a tab lands on its line, which only pango's own breaking knows;
  // a short line with tabs goes through it, a long one is broken here all the same.
  constexpr size_t kPangoWrapLimit = 512;
  // PangoWrap locks mutex_ itself, so this call comes before the lock below.
  if (text.size() <= kPangoWrapLimit && text.find('\t') != std::string_view::npos) {
    return PangoWrap(text, font, width);
  }
  std::lock_guard lock(mutex_);
  // One shaping of the whole text, unwrapped: every character's advance in its context and
  // the break opportunities; the breaking itself is then a linear walk.
  Load(text, font);
  PangoLayout* layout = handles_->layout.get();
  // Offsets and break attributes refer to the layout's own copy of the text, not to the caller's.
  // The pointer holds only until the next Load, so nothing below may call that.
  const char* base = pango_layout_get_text(layout);
  const size_t bytes = std::strlen(base);
  // Maps between bytes and characters. For "né" (3 bytes) byte_of_char ends as {0, 1, 3}, the last
  // entry being the end of the text, so that span can take count as its end; char_at_byte means
  // something only at a character's first byte.
  std::vector<size_t> char_at_byte(bytes + 1, 0);
  std::vector<size_t> byte_of_char;
  for (const char* p = base; *p; p = g_utf8_next_char(p)) {
    char_at_byte[static_cast<size_t>(p - base)] = byte_of_char.size();
    byte_of_char.push_back(static_cast<size_t>(p - base));
  }
  const size_t count = byte_of_char.size();
  byte_of_char.push_back(bytes);

  std::vector<int> widths(count, 0);
  PangoLayoutLine* only = pango_layout_get_line_readonly(layout, 0);
  for (GSList* r = only ? only->runs : nullptr; r; r = r->next) {
    auto* run = static_cast<PangoGlyphItem*>(r->data);
    const size_t first = char_at_byte[static_cast<size_t>(run->item->offset)];
    // Pango writes num_chars widths from first on; a run that would pass the end of the array is
    // left at zero width.
    if (first + static_cast<size_t>(run->item->num_chars) > count) continue;
    pango_glyph_item_get_logical_widths(run, base, widths.data() + first);
  }
  int attr_count = 0;
  // Entry i describes the position before character i, the same convention as BreakChar.
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attr_count);
  std::vector<BreakChar> chars(count);
  for (size_t i = 0; i < count; ++i) {
    chars[i].width = widths[i];
    if (static_cast<int>(i) < attr_count) {
      chars[i].line_break = attrs[i].is_line_break;
      chars[i].char_break = attrs[i].is_char_break;
      chars[i].white = attrs[i].is_white;
    }
  }
  // Steps back from the last character before end to the start of its cluster, so an "e" followed
  // by a combining accent is measured as one. Needs end >= 1.
  auto cluster_start = [&](size_t end) {
    size_t k = end - 1;
    while (k > 0 && static_cast<int>(k) < attr_count && !attrs[k].is_cursor_position) --k;
    return k;
  };
  auto span = [&](size_t from, size_t to) {
    return std::string(base + byte_of_char[from], byte_of_char[to] - byte_of_char[from]);
  };
  int64_t sum = 0;
  std::vector<int64_t> prefix(count + 1, 0);
  // With widths of 7168 each, prefix is {0, 7168, 14336, ...}, and any range's width is one
  // subtraction.
  for (size_t i = 0; i < count; ++i) prefix[i + 1] = sum += widths[i];
  // Measured alone, the last character carries no kerning with the next line's first.
  const AloneWidth alone = [&](size_t start, size_t end) {
    // Only the last cluster is shaped again; the rest keeps its widths in context. The max keeps
    // that cluster from reaching back before the line's start.
    const size_t last = std::max(start, cluster_start(end));
    return prefix[last] - prefix[start] + ClusterWidth(span(last, end), font);
  };
  // A width below one pixel counts as one, so the limit stays positive.
  const int64_t limit = static_cast<int64_t>(std::max(1.0, width) * PANGO_SCALE);
  std::vector<MeasuredLine> lines;
  // Empty text still yields one empty line. The callback reaches ClusterWidth, which relies on the
  // lock held here.
  for (const BrokenLine& line : BreakLines(chars, limit, alone)) {
    int64_t units = prefix[line.end] - prefix[line.start];
    if (line.wrapped && chars[line.end - 1].white) {
      // Just one character is taken off, matching what the breaker lets hang. "ab " at 7168 a
      // character is 14336 units, 14 pixels, while the text keeps its space.
      units -= widths[line.end - 1];  // a wrapped line's last space takes no room
    } else if (line.wrapped) {
      units = alone(line.start, line.end);
    }
    lines.push_back({span(line.start, line.end), units / double(PANGO_SCALE)});
  }
  return lines;
}

std::vector<MeasuredLine> PangoText::PangoWrap(std::string_view text, const Font& font,
                                               double width) const {
  std::lock_guard lock(mutex_);
  Load(text, font);
  PangoLayout* layout = handles_->layout.get();
  // Set after Load, which resets it. The floor of one pixel also keeps a negative width from
  // reaching Pango, where it would mean no wrapping.
  pango_layout_set_width(layout, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
  std::vector<MeasuredLine> lines;
  const char* base = pango_layout_get_text(layout);
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    lines.push_back({std::string(base + line->start_index, static_cast<size_t>(line->length)),
                     logical.width / double(PANGO_SCALE)});
  }
  if (lines.empty()) lines.push_back({});
  return lines;
}

int64_t PangoText::ClusterWidth(const std::string& cluster, const Font& font) const {
  // Caller holds mutex_. Bounded: a text of many different characters must not grow it for
  // ever.
  constexpr size_t kMaxCached = 4096;
  // The separator keeps "b" in Arial/-11 apart from an empty cluster in bold Arial/-11b.
  const std::string key = FontKey(font) + '\0' + cluster;
  if (auto it = cluster_widths_.find(key); it != cluster_widths_.end()) return it->second;
  // A layout of its own, since Wrap is still reading text and attributes from the shared one. The
  // same context gives it the same rounded advances.
  LayoutPtr alone{pango_layout_new(handles_->context.get())};
  pango_layout_set_font_description(alone.get(), Describe(font).get());
  pango_layout_set_text(alone.get(), cluster.data(), static_cast<int>(cluster.size()));
  PangoRectangle logical;
  pango_layout_get_extents(alone.get(), nullptr, &logical);
  // Emptied as a whole before the insertion, so it never holds more than kMaxCached entries; a
  // dropped cluster is simply shaped again.
  if (cluster_widths_.size() >= kMaxCached) cluster_widths_.clear();
  cluster_widths_.emplace(key, logical.width);
  return logical.width;
}

// Draws text as one unwrapped line with its logical box's top-left at (x, y). The context is not
// updated from cr, which would bring the target's own font options into later measurements.
void PangoText::Draw(cairo_t* cr, std::string_view text, const Font& font, double x,
                     double y) const {
  std::lock_guard lock(mutex_);
  Load(text, font);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, handles_->layout.get());
}

// The family actually loaded for font, which differs from font.name when fontconfig substitutes
// another; empty when no font loads.
std::string PangoText::ResolvedFamily(const Font& font) const {
  std::lock_guard lock(mutex_);
  FontPtr loaded{pango_font_map_load_font(handles_->font_map.get(), handles_->context.get(),
                                          Describe(font).get())};
  if (!loaded) return {};
  FontDescriptionPtr actual{pango_font_describe(loaded.get())};
  // The string belongs to actual, so it is copied into the result before that is freed.
  const char* family = pango_font_description_get_family(actual.get());
  return family ? family : "";
}

}  // namespace report
