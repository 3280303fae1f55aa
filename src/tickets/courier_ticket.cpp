// The courier ticket: heading, customer, observation, one priced item column, framed drinks and
// sweets sections, payment, courier notes and footer.
#include "tickets/courier_ticket.h"

#include "report/text.h"
#include "tickets/counter_ticket.h"
#include "tickets/customer_block.h"
#include "tickets/document_reads.h"
#include "tickets/footer.h"
#include "tickets/payment_block.h"
#include "tickets/template_parts.h"

namespace tickets {
namespace {

using namespace parts;
using report::Band;
using report::BandKind;
using report::MoneyText;
using report::Report;
using report::Sides;
using report::UpperAZ;
using report::Utf16Left;
using report::Utf16Length;
using report::Utf16Mid;

constexpr std::string_view kIndent = "   ";
// The width of an item line in characters. JoinPadded pads to it and the dashed separators are
// drawn with it, so it has to suit the font and width of mLinhaItem.
constexpr size_t kItemColumns = 32;
// The title memo is left-aligned and does not wrap, so the leading spaces are what moves the title
// towards the middle.
constexpr std::string_view kDrinksTitle = "                         B E B I D A S";
constexpr std::string_view kSweetsTitle = "                            D O C E S";

// Used by the print conditions. Text made up of blanks counts as empty, so it does not bring up a
// section or the courier notes.
bool NotBlank(const Report& r, std::string_view control) {
  return !report::Trim(r.Text(control)).empty();
}

// Works on a copy and returns it, which allows it to sit inside With and Bordered.
Control NoWrap(Control control) {
  control.word_wrap = false;
  return control;
}

// Attaches a print condition to a copy of anything that has a print_if member, so a single control
// can be conditional inside a band that prints regardless.
template <class C>
C PrintedIf(C item, report::PrintCondition condition) {
  item.print_if = std::move(condition);
  return item;
}

// The value column of a framed section: each value faces its entry's first printed line.
Control ValueColumn(std::string name, std::string entries) {
  Control c = Memo(std::move(name), Placement::RightTop, 60, 17, Courier(-15, true), HAlign::Right);
  // Ties the rows to the names memo by its control name, so `entries` must be exactly the name
  // that memo was given.
  c.rows_with = std::move(entries);
  return c;
}

std::vector<Band> ColumnHeaderBands() {
  return {
      {.name = "rlbDadosCliche",
       .kind = BandKind::ColumnHeader,
       .height = 68,
       .auto_size = true,
       .inset = 4,  // 1 mm each side
       .controls = {Memo("lNomeFantasia", Placement::Top, 263, 30, Arial(-24, true), HAlign::Center,
                         VAlign::Center),
                    Memo("lHoraEntrega", Placement::Top, 263, 24, Arial(-21, true), HAlign::Center,
                         VAlign::Center),
                    Memo("rlFone", Placement::Top, 263, 14, Arial(-11, true), HAlign::Center,
                         VAlign::Center)}},
      {.name = "rlbNumExtrato",
       .kind = BandKind::ColumnHeader,
       .height = 15,
       .auto_size = true,
       .borders = {.bottom = true},
       .controls = {Label("lNumeroExtrato", Placement::Top, 271, 14, Arial(-11, true),
                          HAlign::Center, VAlign::Center)}},
  };
}

// Unlike the counter ticket, the items use a single memo: names and prices share a line and are
// spaced apart by JoinPadded, so there is no value column to keep level. rlbLegenda has no print
// condition here, so a blank observation does not remove the band.
std::vector<Band> OrderBands() {
  return {
      {.name = "rlDadosEntrega",
       .height = 36,
       .auto_size = true,
       .controls = {Line("RLDraw7", Placement::Top, 271, 8, Pen::Dot),
                    Memo("mEndEnt", Placement::Top, 271, 21, Arial(-15)),
                    Line("RLDraw8", Placement::Top, 271, 5, Pen::Dot),
                    Panel("pAsterisco", Placement::Bottom, 271, 2)}},
      {.name = "rlbLegenda",
       .height = 33,
       .controls = {Memo("mObsContrib", Placement::Top, 271, 13, Arial(-11, true, true)),
                    Line("RLDraw5", Placement::Bottom, 271, 8, Pen::Dot)}},
      {.name = "rlbTitProduto",
       .height = 18,
       .auto_size = true,
       .controls = {Bordered(With(NoWrap(Memo("RLMemo3", Placement::Top, 271, 18, Arial(-11),
                                              HAlign::Left, VAlign::Center)),
                                  {std::string(kColumnHeading)}),
                             Sides::TopBottom())}},
      {.name = "rlbProduto",
       .height = 30,
       .auto_size = true,
       .controls = {MemoAt("mLinhaItem", 0, 0, 273, 30, Courier(-13, true)),
                    Line("RLDraw1", Placement::Bottom, 271, 6, Pen::Dot)}},
  };
}

// A section title band and its framed band of names and values, each left out when blank.
std::vector<Band> SectionBands(std::string title_band, std::string title, Sides title_borders,
                               std::string band, std::string names, std::string values) {
  // `title` is the name of the title memo, not the words printed in it; FillSection supplies
  // those. `title` and `names` are copied rather than moved here because the print conditions
  // below capture them to look up the same controls.
  Control title_memo = Bordered(NoWrap(Text(title, ControlKind::Memo, Placement::None, 0, 0, 286,
                                            20, Arial(-13, true), HAlign::Left, VAlign::Center)),
                                title_borders);
  // Uses the same Courier size as ValueColumn, which gives the rows of both columns the same
  // height.
  Control names_memo = MemoAt(names, 0, -1, 225, 17, Courier(-15, true));
  return {
      {.name = std::move(title_band),
       .height = 20,
       .auto_size = true,
       .controls = {title_memo},
       .print_if = [title](const Report& r) { return NotBlank(r, title); }},
      {.name = std::move(band),
       .height = 19,
       .auto_size = true,
       .borders = Sides::All(),
       .controls = {names_memo, ValueColumn(std::move(values), names)},
       .print_if = [names](const Report& r) { return NotBlank(r, names); }},
  };
}

// The order differs from the counter ticket: instalments come before the payment method, and
// change comes last. The change band is hidden when its text is exactly "0,00".
std::vector<Band> PaymentBands() {
  Control pagamento = MemoAt("mPagamento", 0, 1, 61, 15, Arial(-13, true), HAlign::Right);
  // MemoAt sets a position but no placement, so the memo is moved to the right-hand side here.
  pagamento.placement = Placement::Right;
  return {
      {.name = "rlItemsPag",
       .height = 28,
       .auto_size = true,
       .controls = {Memo("rlMemoItemsPag", Placement::Top, 271, 28, Courier(-11, true))}},
      {.name = "Total",
       .height = 33,
       .auto_size = true,
       .font = Arial(-13, true),
       .controls = {With(Label("lTitTotal", Placement::Left, 67, 33, Arial(-13, true), HAlign::Left,
                               VAlign::Center),
                         {"TOTAL R$"}),
                    Label("lTotal", Placement::Right, 61, 33, Arial(-13, true), HAlign::Right,
                          VAlign::Center),
                    Line("RLDraw3", Placement::None, 286, 8, Pen::Dot, 0, 25)}},
      {.name = "rlParcela",
       .height = 14,
       .auto_size = true,
       .controls = {MemoAt("mParcela", 0, 0, 201, 14, Arial(-11)),
                    Memo("mParcValor", Placement::Right, 51, 14, Arial(-11), HAlign::Right)}},
      {.name = "rlPagamento",
       .height = 16,
       .auto_size = true,
       .borders = {.top = true},
       .controls = {MemoAt("mMeioPagamento", 0, 0, 116, 16, Arial(-13, true)), pagamento}},
      {.name = "rlTroco",
       .height = 14,
       .auto_size = true,
       .controls = {With(Text("lTitTroco", ControlKind::Label, Placement::None, -2, 0, 47, 14,
                              Arial(-11)),
                         {"Troco R$"}),
                    Label("lTroco", Placement::Right, 51, 14, Arial(-11), HAlign::Right)},
       .print_if = [](const Report& r) { return r.Text("lTroco") != "0,00"; }},
  };
}

Band Footer() {
  // The print condition goes on this memo and not on the band, because the band also holds the
  // closing lines, which must print when there are no courier notes.
  Control notes =
      Bordered(Memo("rlmObsEntregador", Placement::Top, 271, 18, Arial(-11)),
               {.top = true, .bottom = true, .left = true, .right = true, .pen = Pen::Clear});
  return {.name = "rlbRodape",
          .height = 86,
          .auto_size = true,
          .controls = {
              Line("RLDraw2", Placement::Top, 271, 8, Pen::Dot),
              Memo("RLMemo1", Placement::Top, 271, 14, Arial(-11)),
              PrintedIf(notes, [](const Report& r) { return NotBlank(r, "rlmObsEntregador"); }),
              Line("RLDraw11", Placement::Bottom, 271, 8),
              With(Memo("mSwHouseSite", Placement::Bottom, 271, 24, Arial(-8), HAlign::Center),
                   {std::string(kDevelopedBy), std::string(kSoftwareHouse)}),
              Panel("pEspacoFinal", Placement::Bottom, 271, 14, true)}};
}

// Gives the part of a long name that follows its first 20 characters, in capitals and without
// break or indent; callers add those. A 26-character name yields its last 6 characters, and
// whatever lies past the 59th is lost.
std::string Upper39From20(const std::string& name) { return UpperAZ(Utf16Mid(name, 20, 39)); }

// Writes one product into the single item memo: name and prices, removals, add-ons, an optional
// dashed line, then a blank line. Prices go on the last line of a split name, so that line is the
// one padded to 32 columns.
void AddProduct(Report& ticket, const json::Value& product, bool last, const FillContext& context) {
  const auto& regional = context.regional;
  std::string line = json::GetValue<std::string>(product, "quantidade", regional);
  const auto nome = json::GetValue<std::string>(product, "nomeProduto", regional);
  // A name over 23 characters is split by hand so the prices can share a line with its tail. With
  // quantity "1" and 30 characters, the first line holds 25 characters. The remaining 7 are joined
  // to "25,00 25,00", which is 11 long, by 14 spaces.
  if (Utf16Length(nome) <= 23) {
    line += " " + nome;
  } else {
    ticket.AddLine("mLinhaItem", line + " " + Utf16Left(nome, 23));
    line = Utf16Mid(nome, 23);
  }
  // The test is on the text as sent: 0 matches, 0.00 does not.
  std::string prices;
  if (json::GetValue<std::string>(product, "vlrUnit", regional) != "0") {
    prices = MoneyText(json::GetValue<double>(product, "vlrUnit", regional)) + " ";
  }
  // The total comes last, so it ends at the right edge whether or not a unit price stands before
  // it.
  prices += MoneyText(json::GetValue<double>(product, "valor", regional));
  ticket.AddLine("mLinhaItem", JoinPadded(line, prices));

  // Removals have no price and are added without padding. The first 20 characters keep their case
  // as sent, while the second line of a long name is in capitals.
  for (const json::Value& element :
       json::GetValue<json::Array>(product, "retira", regional).elements()) {
    const auto name = json::GetValue<std::string>(AsObject(element), "nomeComposicao", regional);
    if (Utf16Length(name) > 20) {
      ticket.AddLine("mLinhaItem", std::string(kIndent) + Utf16Left(name, 20));
      ticket.AddLine("mLinhaItem", std::string(kIndent) + Upper39From20(name));
    } else {
      ticket.AddLine("mLinhaItem", std::string(kIndent) + name);
    }
  }
  for (const json::Value& element :
       json::GetValue<json::Array>(product, "adicional", regional).elements()) {
    const json::Value& adicional = AsObject(element);
    const auto name = json::GetValue<std::string>(adicional, "nomeAdicional", regional);
    // Covers the short name, and is replaced below when the name is split. Add-ons are in capitals
    // throughout, unlike removals.
    std::string entry = std::string(kIndent) + UpperAZ(name);
    if (Utf16Length(name) > 20) {
      ticket.AddLine("mLinhaItem", std::string(kIndent) + UpperAZ(Utf16Left(name, 20)));
      entry = std::string(kIndent) + Upper39From20(name);
    }
    const double valor = json::GetValue<double>(adicional, "valor", regional);
    // For a split name the price goes on the second line. A 26-character add-on leaves 3 spaces
    // and 6 letters there; with "4,00" that makes 13, so 19 spaces fill the gap.
    ticket.AddLine("mLinhaItem", JoinPadded(entry, MoneyText(valor)));
  }
  // The last product gets no dashes whatever its flag says, as nothing follows it in the list.
  if (json::GetValue<std::string>(product, "flgLinha", regional) == "S" && !last) {
    ticket.AddLine("mLinhaItem", std::string(kItemColumns, '-'));
  }
  // Added after the last product too, which leaves a gap above the dotted line that ends the band.
  ticket.AddLine("mLinhaItem", "");
}

// Clearing first keeps a second fill from adding to the lines of the first. An empty list leaves
// the memo empty.
void AddItemLines(Report& ticket, const json::Value& produtos, const FillContext& context) {
  ticket.ClearMemo("mLinhaItem");
  const auto& products = produtos.elements();
  for (size_t i = 0; i < products.size(); ++i) {
    AddProduct(ticket, AsObject(products[i]), i + 1 == products.size(), context);
  }
}

// The memos of one framed section. A value entry holds one line break for each further line
// of its name entry, so the two columns stay level.
struct Section {
  // The control that receives the title. It must match the name given to SectionBands, whose print
  // condition reads it.
  std::string_view title_memo;
  // The words to print, set when the section has at least one entry.
  std::string_view title;
  // Control name of the left column, which also decides whether the framed band prints.
  std::string_view names;
  // Control name of the price column, whose rows follow those of `names`.
  std::string_view values;
  bool with_extras;  // drinks carry add-ons and removals; sweets do not
};

// Writes one drink or sweet into the names and values memos in step: each AddLine on one is
// matched by one on the other. Long names, observations and extras add breaks on both sides, so a
// price stays beside the first line of its entry.
void AddSectionEntry(Report& ticket, const Section& section, const json::Value& element, bool last,
                     const FillContext& context) {
  const auto& regional = context.regional;
  const auto quantidade = json::GetValue<std::string>(element, "quantidade", regional);
  const auto nome = json::GetValue<std::string>(element, "nomeProduto", regional);
  // The quantity is padded to three characters so names start in the same column: "2" becomes "2
  // " and the name begins at the fourth.
  std::string name = report::PadRight(quantidade, 3) + Utf16Left(nome, 20);
  std::string value = MoneyText(json::GetValue<double>(element, "valor", regional));
  if (Utf16Length(nome) > 20) {
    name += Utf16Mid(nome, 20, 39);  // wraps in the memo
    value += "\r";
  }
  const auto obs = json::GetValue<std::string>(element, "obs", regional);
  // The observation joins the same entry after a break, so the value takes one as well. A long
  // name with an observation counts as three lines, and its value ends in two breaks.
  if (!report::Trim(obs).empty()) {
    name += "\r" + obs;
    value += "\r";
  }
  ticket.AddLine(section.names, name);
  ticket.AddLine(section.values, value);

  // For sweets this block is skipped, so add-ons or removals sent with them are not read and do
  // not print.
  if (section.with_extras) {
    // Add-ons come before removals here, unlike the item lines.
    for (const json::Value& item :
         json::GetValue<json::Array>(element, "adicional", regional).elements()) {
      const json::Value& adicional = AsObject(item);
      const auto extra = json::GetValue<std::string>(adicional, "nomeAdicional", regional);
      // The first 20 characters and the capitals after them form one entry with a break inside,
      // not two AddLine calls as in the item lines. The price gets one trailing break to match, as
      // in "4,00" followed by a break.
      std::string entry = std::string(kIndent) + Utf16Left(extra, 20);
      std::string price = MoneyText(json::GetValue<double>(adicional, "valor", regional));
      if (Utf16Length(extra) > 20) {
        entry += "\r" + std::string(kIndent) + Upper39From20(extra);
        price += "\r";
      }
      ticket.AddLine(section.names, entry);
      ticket.AddLine(section.values, price);
    }
    for (const json::Value& item :
         json::GetValue<json::Array>(element, "retira", regional).elements()) {
      const auto taken = json::GetValue<std::string>(AsObject(item), "nomeComposicao", regional);
      std::string entry = std::string(kIndent) + Utf16Left(taken, 20);
      // Stays empty for a one-line removal and is still added, because a missing value would pull
      // later prices up by a row.
      std::string blank;
      if (Utf16Length(taken) > 20) {
        entry += "\r" + std::string(kIndent) + Upper39From20(taken);
        blank = "\r";
      }
      ticket.AddLine(section.names, entry);
      ticket.AddLine(section.values, blank);
    }
  }
  // The empty value stands beside the dashes. The last entry gets neither, since the frame of the
  // band closes the section.
  if (json::GetValue<std::string>(element, "flgLinha", regional) == "S" && !last) {
    ticket.AddLine(section.values, "");
    ticket.AddLine(section.names, std::string(kItemColumns, '-'));
  }
}

// Clears the three memos, then writes the title and the entries. With an empty list they stay
// blank, and the print conditions from SectionBands then leave out both the title band and the
// framed band.
void FillSection(Report& ticket, const Section& section, const json::Value& entries,
                 const FillContext& context) {
  ticket.ClearMemo(section.title_memo);
  ticket.ClearMemo(section.names);
  ticket.ClearMemo(section.values);
  const auto& elements = entries.elements();
  if (!elements.empty()) ticket.SetText(section.title_memo, section.title);
  for (size_t i = 0; i < elements.size(); ++i) {
    AddSectionEntry(ticket, section, AsObject(elements[i]), i + 1 == elements.size(), context);
  }
}

// These control names must equal the ones CreateTR_0005 passes to SectionBands; nothing else
// connects the filler to the bands.
constexpr Section kDrinks{"rlmBebidas", kDrinksTitle, "mLinhaBebida", "mLinhaValorBebida", true};
constexpr Section kSweets{"rlmDoces", kSweetsTitle, "mLinhaDoce", "mLinhaValorDoce", false};

}  // namespace

// Puts the prices at the right edge of a 32-column line. "Combo 2" and "19,90" use 7 and 5, so 20
// spaces go between them. Lengths are in UTF-16 units because an accented letter takes more than
// one byte in UTF-8 and would shorten the gap. Comparing before subtracting matters: the lengths
// are unsigned, and a longer line would otherwise ask for a huge number of spaces.
std::string JoinPadded(std::string_view before, std::string_view prices) {
  const size_t used = Utf16Length(before) + Utf16Length(prices);
  // At least one space: a name run into its price ("Combo 219,90") misreads the amount.
  return std::string(before) + std::string(used < kItemColumns ? kItemColumns - used : 1, ' ') +
         std::string(prices);
}

// Builds the empty template, with the drinks and sweets sections between the items and the
// payment. The right margin is 6 where the counter ticket has 2, which goes with most full-width
// controls here being 271 wide instead of 286.
std::unique_ptr<Report> CreateTR_0005() {
  std::vector<Band> bands{LogoBand()};
  // `part` has to be a copy, since a braced list gives const access to its vectors and moving
  // bands straight out of it would not be possible.
  for (auto part : {ColumnHeaderBands(), OrderBands(),
                    SectionBands("rlbTitBebida", "rlmBebidas", Sides::TopBottom(), "rlbBebida",
                                 "mLinhaBebida", "mLinhaValorBebida"),
                    SectionBands("rlbTitDoce", "rlmDoces", Sides::All(), "rlbDoce", "mLinhaDoce",
                                 "mLinhaValorDoce"),
                    PaymentBands()}) {
    for (Band& band : part) bands.push_back(std::move(band));
  }
  bands.push_back(Footer());
  auto ticket = std::make_unique<Report>(
      "TR_0005", report::PageSetup{.left = 2, .right = 6, .top = 2, .bottom = 20}, Arial(-11),
      std::move(bands));
  // Overrides the bottom margin of 20 given above with 1 once layout is about to start.
  ticket->before_layout = [](Report& r) { r.SetBottomMargin(1); };
  return ticket;
}

// Fills the controls of CreateTR_0005 by name, so both must change together. The memos written
// directly here are cleared before they are set, and the helpers for items and sections do the
// same with theirs.
void FillTR_0005(Report& ticket, const json::Value& document, const FillContext& context) {
  const auto& regional = context.regional;
  FillCustomerBlock(ticket, "mEndEnt", document, context);
  ticket.ClearMemo("rlFone");
  ticket.AddLine("rlFone", json::GetValue<std::string>(document, "telefoneEmpresa", regional));
  FillPaymentBlock(ticket, document, context);
  ticket.ClearMemo("mObsContrib");
  ticket.SetText("mObsContrib", json::GetValue<std::string>(document, "observ", regional));
  ticket.ClearMemo("lNomeFantasia");
  ticket.SetText("lNomeFantasia", json::GetValue<std::string>(document, "tipoPedido", regional));
  ticket.ClearMemo("lHoraEntrega");
  ticket.SetText("lHoraEntrega",
                 json::GetValue<std::string>(document, "informacaoPedido", regional));
  ticket.SetCaption("lNumeroExtrato", report::StampLine(context.clock, regional,
                                                        json::GetValue<std::string>(
                                                            document, "atendente", regional)));
  ticket.ClearMemo("rlmObsEntregador");
  // When this text is blank the notes memo is not printed, and the rest of the footer still is.
  ticket.SetText("rlmObsEntregador",
                 json::GetValue<std::string>(document, "informacaoEntregador", regional));
  // Items, drinks and sweets come from three separate arrays and go to separate memos. A product
  // sent in `produtos` is therefore printed among the items even if it is a drink.
  AddItemLines(ticket, json::GetValue<json::Array>(document, "produtos", regional), context);
  FillSection(ticket, kDrinks, json::GetValue<json::Array>(document, "bebidas", regional), context);
  FillSection(ticket, kSweets, json::GetValue<json::Array>(document, "doces", regional), context);
}

// Pairs the template with the one filler that knows its control names.
Ticket CourierTicket() { return {CreateTR_0005, FillTR_0005}; }

}  // namespace tickets
