// Pango text measurement and drawing over a private fontconfig configuration.
#include "report/pango_text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>

#include "platform/paths.h"
#include "platform/user_error.h"
#include "report/c_handle.h"

namespace report {
namespace {

using FontMapPtr = Owned<PangoFontMap, g_object_unref>;
using ContextPtr = Owned<PangoContext, g_object_unref>;
using LayoutPtr = Owned<PangoLayout, g_object_unref>;
using FontDescriptionPtr = Owned<PangoFontDescription, pango_font_description_free>;
using FcConfigPtr = Owned<FcConfig, FcConfigDestroy>;
using FontOptionsPtr = Owned<cairo_font_options_t, cairo_font_options_destroy>;
using FontPtr = Owned<PangoFont, g_object_unref>;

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
  pango_cairo_context_set_font_options(context, options.get());
  pango_cairo_context_set_resolution(context, 96);
}

using AttrListPtr = Owned<PangoAttrList, pango_attr_list_unref>;

std::string FontKey(const Font& font) {
  return font.name + "/" + std::to_string(font.height) + (font.bold ? "b" : "") +
         (font.italic ? "i" : "");
}

}  // namespace

struct PangoText::Handles {
  FontMapPtr font_map;
  ContextPtr context;
  LayoutPtr layout;  // one layout reused for every line: creating one per line costs more
};

PangoText::PangoText() : PangoText(platform::DataDir() / "fonts") {}

PangoText::PangoText(const std::filesystem::path& fonts_dir)
    : handles_(std::make_unique<Handles>()) {
  const std::string conf = (fonts_dir / "fonts.conf").string();
  FcConfigPtr config{FcConfigCreate()};
  if (!config ||
      !FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue)) {
    throw platform::UserError("Configuração de fontes não carregada: " + conf);
  }
  if (!FcConfigBuildFonts(config.get())) {
    throw platform::UserError("Fontes não carregadas: " + conf);
  }
  handles_->font_map.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!handles_->font_map) throw platform::UserError("Fontes do FreeType indisponíveis");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(handles_->font_map.get()), config.get());
  handles_->context.reset(pango_font_map_create_context(handles_->font_map.get()));
  SetDesignMetrics(handles_->context.get());
  handles_->layout.reset(pango_layout_new(handles_->context.get()));
  pango_layout_set_single_paragraph_mode(handles_->layout.get(), TRUE);
  pango_layout_set_wrap(handles_->layout.get(), PANGO_WRAP_WORD_CHAR);
  // Words broken at the memo's edge print as they are, without an added hyphen.
  AttrListPtr attributes{pango_attr_list_new()};
  pango_attr_list_insert(attributes.get(), pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(handles_->layout.get(), attributes.get());
}

void PangoText::Load(std::string_view text, const Font& font) const {
  PangoLayout* layout = handles_->layout.get();
  pango_layout_set_font_description(layout, Describe(font).get());
  pango_layout_set_width(layout, -1);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

PangoText::~PangoText() = default;

double PangoText::LineHeight(const Font& font) const {
  std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  Load(text, font);
  PangoLayout* layout = handles_->layout.get();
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

void PangoText::Draw(cairo_t* cr, std::string_view text, const Font& font, double x,
                     double y) const {
  std::lock_guard lock(mutex_);
  Load(text, font);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, handles_->layout.get());
}

std::string PangoText::ResolvedFamily(const Font& font) const {
  std::lock_guard lock(mutex_);
  FontPtr loaded{pango_font_map_load_font(handles_->font_map.get(), handles_->context.get(),
                                          Describe(font).get())};
  if (!loaded) return {};
  FontDescriptionPtr actual{pango_font_describe(loaded.get())};
  const char* family = pango_font_description_get_family(actual.get());
  return family ? family : "";
}

}  // namespace report
