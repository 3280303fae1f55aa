// The order ticket: large type, items with their removals and extras, no prices.
#include "tickets/order_ticket.h"

#include "report/text.h"
#include "tickets/document_reads.h"
#include "tickets/footer.h"
#include "tickets/template_parts.h"

namespace tickets {
namespace {

using namespace parts;
using report::Band;
using report::BandKind;
using report::Report;
using report::Sides;

bool NotBlank(const Report& r, std::string_view control) {
  return !report::Trim(r.Text(control)).empty();
}

std::vector<Band> Bands() {
  return {
      LogoBand(),
      {.name = "RLBand3",
       .height = 74,
       .auto_size = true,
       .controls = {Memo("lNomeFantasia", Placement::Top, 286, 32, Arial(-27, true), HAlign::Center,
                         VAlign::Center),
                    [] {
                      Control c = Memo("lHoraEntrega", Placement::Top, 286, 24, Arial(-21, true),
                                       HAlign::Center, VAlign::Center);
                      c.print_if = [](const Report& r) { return NotBlank(r, "lHoraEntrega"); };
                      return c;
                    }(),
                    Bordered(Label("lNumeroExtrato", Placement::Top, 286, 18, Arial(-11, true),
                                   HAlign::Center, VAlign::Center),
                             Sides::TopBottom())}},
      {.name = "RLBand2",
       .height = 96,
       .auto_size = true,
       .controls = {[] {
                      Control c = Memo("mEndEnt", Placement::Top, 286, 64, Arial(-27, true));
                      c.print_if = [](const Report& r) { return NotBlank(r, "mEndEnt"); };
                      return c;
                    }(),
                    Line("RLDraw7", Placement::Top, 286, 8, Pen::DashDotDot),
                    Memo("mEndereco", Placement::Top, 286, 17, Arial(-15)),
                    Line("RLDraw8", Placement::Top, 286, 5, Pen::DashDotDot),
                    Panel("pAsterisco", Placement::Bottom, 286, 2)}},
      {.name = "RLBand1",
       .height = 67,
       .auto_size = true,
       .borders = {.bottom = true},
       .controls = {MemoAt("mLinhaItem", 0, -3, 283, 69, Courier(-21, true))}},
      {.name = "rlbRodape",
       .height = 70,
       .auto_size = true,
       .controls = {With(Memo("RLMemo1", Placement::Top, 286, 8, Arial(-11)), {"."}),
                    With(
                        Memo("mSwHouseSite", Placement::Bottom, 286, 35, Arial(-8), HAlign::Center),
                        {std::string(kDevelopedBy), std::string(kSoftwareHouse)}),
                    Panel("pEspacoFinal", Placement::Bottom, 286, 27, true)}},
  };
}

// A memo set from one text, switched off when the text is empty.
void SetOptionalText(Report& ticket, std::string_view control, const std::string& text) {
  ticket.ClearMemo(control);
  ticket.SetText(control, text);
  ticket.SetVisible(control, !text.empty());
}

void AddItemLines(Report& ticket, const json::Value& produtos, const FillContext& context) {
  const auto& regional = context.regional;
  const auto& products = produtos.elements();
  ticket.ClearMemo("mLinhaItem");
  for (size_t i = 0; i < products.size(); ++i) {
    const json::Value& product = AsObject(products[i]);
    std::string comanda;
    if (json::TryGetValue(product, "comanda", comanda, regional)) {
      if (i > 0) {
        ticket.AddLine("mLinhaItem", std::string(23, '_'));
        ticket.AddLine("mLinhaItem", "");
      }
      ticket.AddLine("mLinhaItem", comanda);
      ticket.AddLine("mLinhaItem", "");
    }
    const auto quantidade = json::GetValue<std::string>(product, "quantidade", regional);
    const auto nome_produto = json::GetValue<std::string>(product, "nomeProduto", regional);
    ticket.AddLine("mLinhaItem", report::PadRight(quantidade, 3) + nome_produto);
    const auto obs = json::GetValue<std::string>(product, "obs", regional);
    if (!report::Trim(obs).empty()) ticket.AddLine("mLinhaItem", obs);
    for (const json::Value& retira :
         json::GetValue<json::Array>(product, "retira", regional).elements()) {
      ticket.AddLine("mLinhaItem",
                     json::GetValue<std::string>(AsObject(retira), "nomeComposicao", regional));
    }
    for (const json::Value& adicional :
         json::GetValue<json::Array>(product, "adicional", regional).elements()) {
      ticket.AddLine("mLinhaItem",
                     json::GetValue<std::string>(AsObject(adicional), "nomeAdicional", regional));
    }
    const auto flg_linha = json::GetValue<std::string>(product, "flgLinha", regional);
    if (flg_linha == "S" && i + 1 < products.size()) {
      ticket.AddLine("mLinhaItem", std::string(23, '-'));
    }
  }
}

}  // namespace

std::unique_ptr<Report> CreateTR_0001() {
  auto ticket = std::make_unique<Report>(
      "TR_0001", report::PageSetup{.left = 2, .right = 2, .top = 2, .bottom = 20}, Arial(-11),
      Bands());
  ticket->before_layout = [](Report& r) { r.SetBottomMargin(2); };
  return ticket;
}

void FillTR_0001(Report& ticket, const json::Value& document, const FillContext& context) {
  const auto& regional = context.regional;
  SetOptionalText(ticket, "mEndEnt", json::GetValue<std::string>(document, "nome", regional));
  SetOptionalText(ticket, "mEndereco", json::GetValue<std::string>(document, "observ", regional));
  ticket.ClearMemo("lNomeFantasia");
  ticket.SetText("lNomeFantasia", json::GetValue<std::string>(document, "tipoPedido", regional));
  SetOptionalText(ticket, "lHoraEntrega",
                  json::GetValue<std::string>(document, "informacaoPedido", regional));
  ticket.SetCaption("lNumeroExtrato", report::StampLine(context.clock, regional,
                                                        json::GetValue<std::string>(
                                                            document, "atendente", regional)));
  AddItemLines(ticket, json::GetValue<json::Array>(document, "produtos", regional), context);
}

Ticket OrderTicket() { return {CreateTR_0001, FillTR_0001}; }

}  // namespace tickets
