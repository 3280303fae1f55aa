// The non-fiscal receipt: company heading, customer, coded item lines, totals, payments, change,
// date and the fixed bar code.
#include "tickets/non_fiscal_receipt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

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

constexpr std::string_view kExtratoCaption = "Extrato n°: <NUMERO>";
constexpr std::string_view kNumeroPlaceholder = "<NUMERO>";

struct PaymentKind {
  int32_t code;            // tipoReceb as the front end sends it
  std::string_view label;  // printed; 6 and 7 print an empty line
};
constexpr std::array kPaymentKinds{
    PaymentKind{0, "Dinheiro"},
    PaymentKind{1, "A Prazo"},
    PaymentKind{2, "Cheque a Vista"},
    PaymentKind{3, "Cheque a Prazo"},
    PaymentKind{4, "Cartao"},
    PaymentKind{5, "Em Aberto"},
    PaymentKind{6, ""},
    PaymentKind{7, ""},
    PaymentKind{8, "Pix"},
};

Control Top(std::string name, ControlKind kind, double height, Font font, HAlign align,
            VAlign layout = VAlign::Top) {
  return Text(std::move(name), kind, Placement::Top, 0, 0, 268, height, std::move(font), align,
              layout);
}

Band Heading() {
  using K = ControlKind;
  return {.name = "RLBand1",
          .kind = BandKind::Header,
          .height = 206,
          .controls = {
              Top("lNomeFantasia", K::Memo, 17, Arial(-16, true), HAlign::Center, VAlign::Center),
              Top("lEndereco", K::Memo, 24, Arial(-9), HAlign::Center),
              Top("lEmitCNPJ_IE", K::Memo, 13, Arial(-9), HAlign::Center, VAlign::Bottom),
              Top("lEmitFone", K::Memo, 12, Arial(-9), HAlign::Center, VAlign::Bottom),
              Line("RLDraw3", Placement::Top, 268, 8, Pen::Dot),
              Top("lTitulo", K::Memo, 17, Arial(-11, true), HAlign::Center, VAlign::Bottom),
              Top("lRazaoSocial", K::Memo, 24, Arial(-9), HAlign::Center),
              Line("RLDraw1", Placement::Top, 268, 8),
              With(Top("lNumeroExtrato", K::Label, 17, Arial(-11, true), HAlign::Center,
                       VAlign::Center),
                   {std::string(kExtratoCaption)}),
              With(Top("lCupomFiscalEletronico", K::Memo, 17, Arial(-11, true), HAlign::Center,
                       VAlign::Center),
                   {"COMPROVANTE NÃO FISCAL"}),
              With(Top("lTitDadosParaEntrega", K::Memo, 14, Arial(-11), HAlign::Left),
                   {"DADOS DO CLIENTE:"}),
              Top("mEndEnt", K::Memo, 14, Arial(-11), HAlign::Left),
              Line("RLDraw4", Placement::Top, 268, 8, Pen::Dot),
              With(Top("lCabItem", K::Memo, 12, Arial(-9), HAlign::Center),
                   {"#|COD|DESCR|QTD|UN| VL UN R$|(VLTR R$)*| VL ITEM R$"}),
          }};
}

// A summary line: its title at the left, its value right-justified at the right edge.
Band TitledValue(std::string band, std::string title_label, std::string title,
                 std::string value_label) {
  return {.name = std::move(band),
          .height = 14,
          .auto_size = true,
          .font = Arial(-11),
          .controls = {
              With(Text(std::move(title_label), ControlKind::Label, Placement::None, 0, 0, 150, 14,
                        Arial(-11)),
                   {std::move(title)}),
              Label(std::move(value_label), Placement::Right, 120, 14, Arial(-11), HAlign::Right)}};
}

std::vector<Band> SummaryBands() {
  return {
      {.name = "RLBand2",
       .height = 12,
       .auto_size = true,
       .controls = {Memo("mLinhaItem", Placement::Top, 268, 12, Courier(-9, true))}},
      TitledValue("rlbSubTotal", "lTitSubTotal", "Subtotal", "lSubTotal"),
      TitledValue("rlbDescontos", "lTitTotDescontos", "Descontos", "lTotDescontos"),
      TitledValue("rlbAcrescimos", "lTitTotAcrescimos", "Acréscimos", "lTotAcrescimos"),
      TitledValue("rlbPecas", "RLLabel1", "Quantidade de Peças", "lTotPecas"),
      {.name = "rlbTotal",
       .height = 31,
       .auto_size = true,
       .font = Arial(-13, true),
       .controls = {With(Label("lTitTotal", Placement::Left, 100, 31, Arial(-13, true),
                               HAlign::Left, VAlign::Center),
                         {"TOTAL R$"}),
                    Label("lTotal", Placement::Right, 120, 31, Arial(-13, true), HAlign::Right,
                          VAlign::Center),
                    Line("RLDraw9", Placement::None, 278, 8, Pen::Dot, 4, 23)}},
      {.name = "rlbPagamento",
       .height = 28,
       .auto_size = true,
       .controls = {Text("lMeioPagamento", ControlKind::Memo, Placement::None, 0, 0, 106, 28,
                         Arial(-11), HAlign::Left, VAlign::Bottom),
                    Text("lPagamento", ControlKind::Memo, Placement::RightTop, 0, 0, 51, 28,
                         Arial(-11), HAlign::Right, VAlign::Bottom)}},
      {.name = "rlbTroco",
       .height = 14,
       .auto_size = true,
       .font = Arial(-13),
       .controls = {With(Text("lTitTroco", ControlKind::Label, Placement::None, -2, 0, 47, 14,
                              Arial(-11)),
                         {"Troco R$"}),
                    Label("lTroco", Placement::Right, 120, 14, Arial(-11), HAlign::Right)}},
  };
}

Band Footer() {
  Control barcode{.name = "bcChaveAcesso1",
                  .kind = ControlKind::Barcode,
                  .placement = Placement::Top,
                  .width = 268,
                  .height = 26,
                  .side_margin = 1,
                  .data = std::string(kReceiptBarcode)};
  return {
      .name = "rlbRodape",
      .height = 139,
      .auto_size = true,
      .controls = {
          With(Memo("RLMemo1", Placement::Top, 268, 42, Arial(-11)), {"", "", "ASSINATURA:"}),
          Line("RLDraw2", Placement::Top, 268, 8, Pen::Dot),
          Label("lDataHora", Placement::Top, 268, 17, Arial(-13), HAlign::Center, VAlign::Center),
          barcode,
          With(Memo("mSwHouseSite", Placement::Bottom, 268, 24, Arial(-8), HAlign::Center),
               {std::string(kDevelopedBy), std::string(kSoftwareHouse)}),
          // The blank panel with its dotted line along its bottom edge.
          Panel("pEspacoFinal", Placement::Bottom, 268, 21, true),
          Line("RLDraw10", Placement::Bottom, 268, 1, Pen::Dot),
      }};
}

std::string Now(const FillContext& context, std::string_view between) {
  const std::tm now = report::LocalTime(context.clock);
  char time[16];
  std::strftime(time, sizeof time, "%H:%M:%S", &now);
  return context.regional.ShortDate(now) + std::string(between) + time;
}

std::string Read(const json::Value& root, std::string_view path, const FillContext& context) {
  return json::GetValue<std::string>(root, path, context.regional);
}

void FillHeading(Report& ticket, const json::Value& document, const FillContext& context) {
  ticket.ClearMemo("lNomeFantasia");
  ticket.AddLine("lNomeFantasia", Read(document, "empresa.fantasia", context));
  ticket.ClearMemo("lRazaoSocial");
  ticket.AddLine("lRazaoSocial", Read(document, "empresa.rzSocial", context));
  ticket.ClearMemo("lEndereco");
  ticket.AddLine("lEndereco", Read(document, "empresa.endereco", context));
  const std::string bairro = Read(document, "empresa.bairro", context);
  ticket.AddLine("lEndereco", bairro + " - " + Read(document, "empresa.cidade", context));
  ticket.ClearMemo("lEmitCNPJ_IE");
  const std::string cnpj = Read(document, "empresa.cnpj", context);
  const std::string ie = Read(document, "empresa.inscEst", context);
  // Two spaces keep the registration apart from the CNPJ, as the form shows them.
  ticket.AddLine("lEmitCNPJ_IE", "CNPJ: " + cnpj + "  IE: " + ie);
  ticket.ClearMemo("lEmitFone");
  ticket.AddLine("lEmitFone", Read(document, "empresa.fone", context));
  ticket.ClearMemo("lTitulo");
  ticket.AddLine("lTitulo",
                 "Nº " + Read(document, "nroNfce", context) + " - " + Now(context, " - "));
  std::string caption = ticket.Text("lNumeroExtrato");
  const size_t at = caption.find(kNumeroPlaceholder);
  const std::string numero = Read(document, "nroNfce", context);
  if (at != std::string::npos) caption.replace(at, kNumeroPlaceholder.size(), numero);
  ticket.SetCaption("lNumeroExtrato", caption);
  ticket.ClearMemo("mEndEnt");
  ticket.AddLine("mEndEnt", Read(document, "cliente.nome", context));
  ticket.AddLine("mEndEnt", Read(document, "cliente.cpfCnpj", context));
}

void FillItems(Report& ticket, const json::Value& document, const FillContext& context) {
  const auto& regional = context.regional;
  long double descontos = 0;
  long double acrescimos = 0;
  ticket.ClearMemo("mLinhaItem");
  const auto& produtos = json::GetValue<json::Array>(document, "produtos", regional).elements();
  for (const json::Value& element : produtos) {
    const json::Value& produto = AsObject(element);
    std::string line = ProductCode(json::GetValue<int32_t>(produto, "codProd", regional));
    for (const char* member : {"descricao", "quantidade", "unidade", "vlrUnit", "vlrTotal"}) {
      line += " " + Read(produto, member, context);
    }
    ticket.AddLine("mLinhaItem", line);
    acrescimos += json::GetValue<double>(produto, "vlrAcrescimo", regional);
    descontos += json::GetValue<double>(produto, "vlrDesconto", regional);
  }
  ticket.SetCaption("lSubTotal", Read(document, "subTotal", context));
  ticket.SetCaption("lTotDescontos", report::MoneyText(static_cast<double>(descontos)));
  ticket.SetCaption("lTotAcrescimos", report::MoneyText(static_cast<double>(acrescimos)));
  ticket.SetCaption("lTotPecas", std::to_string(produtos.size()));
}

void FillPayments(Report& ticket, const json::Value& document, const FillContext& context) {
  ticket.ClearMemo("lMeioPagamento");
  ticket.ClearMemo("lPagamento");
  for (const json::Value& element :
       json::GetValue<json::Array>(document, "pagamento", context.regional).elements()) {
    const json::Value& pagamento = AsObject(element);
    // Read as text first, then converted: a text that holds no whole number fails.
    json::Value code(json::Kind::Object);
    code.AddMember("tipoReceb",
                   json::Value(json::Kind::String, Read(pagamento, "tipoReceb", context)));
    const int32_t tipo = json::GetValue<int32_t>(code, "tipoReceb", context.regional);
    // Every amount gets its line of names, empty when the kind has no name, so that each name
    // stays beside its own amount.
    ticket.AddLine("lMeioPagamento", PaymentKindName(tipo));
    ticket.AddLine("lPagamento", Read(pagamento, "vlrTotal", context));
  }
}

}  // namespace

std::string ProductCode(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%.6d", code);
  return text;
}

std::string_view PaymentKindName(int32_t code) {
  auto it = std::ranges::find(kPaymentKinds, code, &PaymentKind::code);
  return it == kPaymentKinds.end() ? std::string_view() : it->label;
}

std::unique_ptr<Report> CreateTR_0008() {
  std::vector<Band> bands{Heading()};
  for (Band& band : SummaryBands()) bands.push_back(std::move(band));
  bands.push_back(Footer());
  return std::make_unique<Report>("TR_0008",
                                  report::PageSetup{.left = 2, .right = 7, .top = 2, .bottom = 20},
                                  Arial(-13), std::move(bands));
}

void FillTR_0008(Report& ticket, const json::Value& document, const FillContext& context) {
  FillHeading(ticket, document, context);
  FillItems(ticket, document, context);
  ticket.SetCaption("lTotal", Read(document, "total", context));
  FillPayments(ticket, document, context);
  ticket.SetCaption("lTroco", Read(document, "troco", context));
  ticket.SetCaption("lDataHora", Now(context, " "));
}

Ticket NonFiscalReceipt() { return {CreateTR_0008, FillTR_0008}; }

}  // namespace tickets
