// The counter ticket: heading, customer, observation, priced items, payment and footer.
#include "tickets/counter_ticket.h"

#include "report/text.h"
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
using report::Utf16Left;
using report::Utf16Length;
using report::Utf16Mid;

// Sets removals and add-ons in under the product they belong to.
constexpr std::string_view kIndent = "   ";

// Takes the control by value and hands back the changed copy, so the call can be nested inside
// With and Bordered while a band is being written out.
Control NoWrap(Control control) {
  control.word_wrap = false;
  return control;
}

std::vector<Band> ColumnHeaderBands() {
  return {
      {.name = "rlbDadosCliche",
       .kind = BandKind::ColumnHeader,
       .height = 60,
       .auto_size = true,
       .inset = 4,  // 1 mm each side: the controls are 278 wide from x 4
       .controls = {Memo("lNomeFantasia", Placement::Top, 278, 20, Arial(-16, true), HAlign::Center,
                         VAlign::Center),
                    Memo("lHoraEntrega", Placement::Top, 278, 20, Arial(-16, true), HAlign::Center,
                         VAlign::Center),
                    Memo("lEmitFone", Placement::Bottom, 278, 12, Arial(-9), HAlign::Center,
                         VAlign::Bottom),
                    Line("RLDraw1", Placement::Bottom, 278, 8)}},
      {.name = "rlbNumExtrato",
       .kind = BandKind::ColumnHeader,
       .height = 15,
       .auto_size = true,
       .borders = {.bottom = true},
       .controls = {Label("lNumeroExtrato", Placement::Top, 286, 14, Arial(-11, true),
                          HAlign::Center, VAlign::Center)}},
  };
}

// The customer, observation, column heading and item bands, in that order. rlbLegenda is left out
// when the observation is empty or holds nothing but blanks, and its dotted line goes with it.
std::vector<Band> ItemBands() {
  return {
      {.name = "rlDadosEntrega",
       .height = 29,
       .auto_size = true,
       .controls = {Line("RLDraw7", Placement::Top, 286, 8, Pen::Dot),
                    Memo("mEndEnt", Placement::Top, 286, 14, Arial(-11)),
                    Line("RLDraw8", Placement::Top, 286, 5, Pen::Dot),
                    Panel("pAsterisco", Placement::Bottom, 286, 2)}},
      {.name = "rlbLegenda",
       .height = 33,
       .controls = {Memo("mObsContrib", Placement::Top, 286, 13, Arial(-11, true, true)),
                    Line("RLDraw5", Placement::Bottom, 286, 18, Pen::Dot)},
       .print_if = [](const Report& r) { return !report::Trim(r.Text("mObsContrib")).empty(); }},
      {.name = "RLBand2",
       .height = 14,
       .controls = {Bordered(With(NoWrap(Memo("RLMemo3", Placement::Top, 286, 18, Arial(-11),
                                              HAlign::Left, VAlign::Center)),
                                  {std::string(kColumnHeading)}),
                             Sides::TopBottom())}},
      {.name = "RLBand1",
       .height = 37,
       .auto_size = true,
       .controls = {MemoAt("mLinhaItem", 4, 2, 220, 35, Courier(-12, true)),
                    [] {
                      // Each value faces its item's first printed line, however the item wraps.
                      Control c = MemoAt("mLinhaValor", 225, 2, 57, 16, Courier(-12, true));
                      // The link is by control name. Renaming mLinhaItem means changing it here as
                      // well as in AddProduct and AddItemLines.
                      c.rows_with = "mLinhaItem";
                      return c;
                    }(),
                    Line("RLDraw3", Placement::Bottom, 286, 6, Pen::Dot)}},
  };
}

// The change band is dropped by comparing printed text, not a number: "0,00" hides it, while an
// empty text or "0" would let it print.
std::vector<Band> PaymentBands() {
  Control troco = Label("lTroco", Placement::Right, 51, 14, Arial(-11), HAlign::Right);
  Control pagamento = MemoAt("mPagamento", 0, 1, 51, 13, Arial(-11), HAlign::Right);
  // MemoAt takes a position rather than a placement, so the right-hand placement has to be set
  // afterwards.
  pagamento.placement = Placement::Right;
  return {
      {.name = "rlItemsPag",
       .height = 14,
       .auto_size = true,
       .controls = {Memo("rlMemoItemsPag", Placement::Top, 286, 14, Courier(-11, true))}},
      {.name = "rlbTotal",
       .height = 31,
       .auto_size = true,
       .font = Arial(-13, true),
       .controls = {With(Label("lTitTotal", Placement::Left, 67, 31, Arial(-13, true), HAlign::Left,
                               VAlign::Center),
                         {"TOTAL R$"}),
                    Label("lTotal", Placement::Right, 61, 31, Arial(-13, true), HAlign::Right,
                          VAlign::Center),
                    Line("RLDraw9", Placement::None, 286, 8, Pen::Dot, 0, 23)}},
      {.name = "rlTroco",
       .height = 14,
       .auto_size = true,
       .controls = {With(Text("lTitTroco", ControlKind::Label, Placement::None, -2, 0, 47, 14,
                              Arial(-11)),
                         {"Troco R$"}),
                    troco},
       .print_if = [](const Report& r) { return r.Text("lTroco") != "0,00"; }},
      {.name = "rlPagamento",
       .height = 14,
       .auto_size = true,
       .borders = {.top = true},
       .controls = {MemoAt("mMeioPagamento", 0, 0, 87, 14, Arial(-11)), pagamento}},
      {.name = "rlParcela",
       .height = 14,
       .auto_size = true,
       .controls = {MemoAt("mParcela", 0, 0, 201, 14, Arial(-11)),
                    Memo("mParcValor", Placement::Right, 51, 14, Arial(-11), HAlign::Right)}},
  };
}

Band Footer() {
  return {
      .name = "rlbRodape",
      .height = 130,
      .auto_size = true,
      .controls = {Bordered(Memo("RLMemo1", Placement::Top, 286, 16, Arial(-11)), {.top = true}),
                   Line("RLDraw11", Placement::Top, 286, 8),
                   With(Memo("mSwHouseSite", Placement::Bottom, 286, 35, Arial(-8), HAlign::Center),
                        {std::string(kDevelopedBy), std::string(kSoftwareHouse), "", "", "", "",
                         ". ", ". ", ". ", ". "}),
                   Panel("pEspacoFinal", Placement::Bottom, 286, 71, true)}};
}

// The name's characters 21 to 59, upper-cased a to z, on an indented line of their own.
std::string ContinuationLine(const std::string& name) {
  // The leading break keeps this text in the same memo entry as the first 20 characters. A
  // 30-character name therefore gives one entry of two lines: 20 characters as sent, then the last
  // 10 in capitals. Characters past the 59th are dropped.
  std::string line = "\r";
  return line.append(kIndent).append(report::UpperAZ(Utf16Mid(name, 20, 39)));
}

// Writes one product as parallel entries in two memos, in the order product, removals, add-ons,
// separator. Each AddLine on mLinhaItem needs one on mLinhaValor, and a value ends with one break
// for each further line its item is expected to take. If either count slips, the prices below face
// the wrong items.
void AddProduct(Report& ticket, const json::Value& product, bool last, const FillContext& context) {
  const auto& regional = context.regional;
  const auto quantidade = json::GetValue<std::string>(product, "quantidade", regional);
  const auto nome = json::GetValue<std::string>(product, "nomeProduto", regional);
  const double valor = json::GetValue<double>(product, "valor", regional);
  std::string line = quantidade + " " + Utf16Left(nome, 20);
  std::string value = MoneyText(valor);
  if (Utf16Length(nome) > 20) {
    line += Utf16Mid(nome, 20, 39);
    value += "\r";  // the long line wraps in the memo
  }
  // Padding to 23 and adding a space lines up the unit prices of short names. "2 Pizza" is 7
  // characters, so it gets 16 spaces of padding and one more, and the price starts at column 25.
  line = report::PadRight(line, 23) + " ";
  // The test is on the text as sent: 0 matches, 0.00 does not.
  if (json::GetValue<std::string>(product, "vlrUnit", regional) != "0") {
    line += MoneyText(json::GetValue<double>(product, "vlrUnit", regional));
  }
  const auto obs = json::GetValue<std::string>(product, "obs", regional);
  // Blanks alone count as no observation, but a real one is printed untrimmed. It starts a new
  // line within the product's entry, so the value gets a matching break.
  if (!report::Trim(obs).empty()) {
    line += "\r" + obs;
    value += "\r";
  }
  ticket.AddLine("mLinhaItem", line);
  ticket.AddLine("mLinhaValor", value);

  // Removals carry no price, yet an empty value is still added for each one to keep the two memos
  // level. A name over 20 characters takes a second line, and its value becomes a single break.
  for (const json::Value& element :
       json::GetValue<json::Array>(product, "retira", regional).elements()) {
    const auto name = json::GetValue<std::string>(AsObject(element), "nomeComposicao", regional);
    std::string entry = std::string(kIndent) + Utf16Left(name, 20);
    std::string value;
    if (Utf16Length(name) > 20) {
      entry += ContinuationLine(name);
      value = "\r";
    }
    ticket.AddLine("mLinhaItem", entry);
    ticket.AddLine("mLinhaValor", value);
  }
  // Add-ons follow the same 20-character split as removals but show their own price, even when it
  // is zero. The price stays on the first line because the break is put after it.
  for (const json::Value& element :
       json::GetValue<json::Array>(product, "adicional", regional).elements()) {
    const json::Value& adicional = AsObject(element);
    const auto name = json::GetValue<std::string>(adicional, "nomeAdicional", regional);
    std::string entry = std::string(kIndent) + Utf16Left(name, 20);
    std::string value = MoneyText(json::GetValue<double>(adicional, "valor", regional));
    if (Utf16Length(name) > 20) {
      entry += ContinuationLine(name);
      value += "\r";
    }
    ticket.AddLine("mLinhaItem", entry);
    ticket.AddLine("mLinhaValor", value);
  }
  // The dashes separate products, so the last one gets none even when its flag is "S"; the item
  // band already ends with the dotted line RLDraw3. The empty value is the partner of the dashed
  // line.
  if (json::GetValue<std::string>(product, "flgLinha", regional) == "S" && !last) {
    ticket.AddLine("mLinhaValor", "");
    ticket.AddLine("mLinhaItem", std::string(32, '-'));
  }
}

// Both memos are cleared first, so filling the same report again does not append to earlier items.
// With no products they stay empty.
void AddItemLines(Report& ticket, const json::Value& produtos, const FillContext& context) {
  ticket.ClearMemo("mLinhaItem");
  ticket.ClearMemo("mLinhaValor");
  const auto& products = produtos.elements();
  for (size_t i = 0; i < products.size(); ++i) {
    AddProduct(ticket, AsObject(products[i]), i + 1 == products.size(), context);
  }
}

}  // namespace

// Builds the template with no document data in it. The bands go in from top to bottom: logo,
// column headers, items, payment, footer.
std::unique_ptr<Report> CreateTR_0002() {
  std::vector<Band> bands{LogoBand()};
  // The elements of a braced list are const, so `part` is a copy on purpose: bands can be moved
  // out of the copy but not out of the list itself.
  for (auto part : {ColumnHeaderBands(), ItemBands(), PaymentBands()}) {
    for (Band& band : part) bands.push_back(std::move(band));
  }
  bands.push_back(Footer());
  auto ticket = std::make_unique<Report>(
      "TR_0002", report::PageSetup{.left = 2, .right = 2, .top = 2, .bottom = 20}, Arial(-11),
      std::move(bands));
  // Replaces the bottom margin of 20 from the page setup with 2 just before the layout is worked
  // out.
  ticket->before_layout = [](Report& r) { r.SetBottomMargin(2); };
  return ticket;
}

// Puts the document's values into the controls built by CreateTR_0002. The two functions are tied
// together by control names alone, so a name changed in one must be changed in the other. The
// memos written directly here are cleared first, which lets a report be filled more than once.
void FillTR_0002(Report& ticket, const json::Value& document, const FillContext& context) {
  const auto& regional = context.regional;
  FillCustomerBlock(ticket, "mEndEnt", document, context);
  FillPaymentBlock(ticket, document, context);
  ticket.ClearMemo("mObsContrib");
  // A blank `observ` also decides the layout, since the print condition of rlbLegenda reads this
  // memo.
  ticket.SetText("mObsContrib", json::GetValue<std::string>(document, "observ", regional));
  ticket.ClearMemo("lEmitFone");
  ticket.AddLine("lEmitFone", json::GetValue<std::string>(document, "telefoneEmpresa", regional));
  ticket.ClearMemo("lNomeFantasia");
  ticket.SetText("lNomeFantasia", json::GetValue<std::string>(document, "tipoPedido", regional));
  ticket.ClearMemo("lHoraEntrega");
  ticket.SetText("lHoraEntrega",
                 json::GetValue<std::string>(document, "informacaoPedido", regional));
  // The caption is a stamp line made from the context's clock, the regional settings and the
  // attendant in `atendente`.
  ticket.SetCaption("lNumeroExtrato", report::StampLine(context.clock, regional,
                                                        json::GetValue<std::string>(
                                                            document, "atendente", regional)));
  AddItemLines(ticket, json::GetValue<json::Array>(document, "produtos", regional), context);
}

// The template and its filler are handed out as a pair because the filler addresses that
// template's controls by name.
Ticket CounterTicket() { return {CreateTR_0002, FillTR_0002}; }

}  // namespace tickets
