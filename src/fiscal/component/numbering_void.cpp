// Voiding a range of numbers, from the checks an authority makes to its answer kept.
#include "fiscal/component/numbering_void.h"

#include <algorithm>
#include <ctime>

#include "fiscal/document/text_fit.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/soap.h"
#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

using platform::UserError;

constexpr const char* kSchema = "inutNFe_v4.00.xsd";
constexpr long long kLastNumber = 999'999'999;
constexpr int kFirstYear = 2006;  // the first year of electronic notes

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

std::string VoidFilePrefix(const VoidRequest& range) { return VoidRequestId(range).substr(2); }

std::string VoidRuleRefusal(const VoidRequest& range, int current_year) {
  const size_t length = CountCharacters(FitText(range.xJust));
  if (length < 15 || length > 255) {
    return "Justificativa da inutilizacao deve ter de 15 a 255 caracteres (tem " +
           std::to_string(length) + ")";
  }
  if (range.mod != "65") return "Modelo " + range.mod + " nao e de NFC-e (65)";
  if (range.serie < 0 || range.serie > 999) return "Serie fora da faixa de 0 a 999";
  if (range.nNFIni < 1 || range.nNFFin > kLastNumber) {
    return "Numeracao fora da faixa de 1 a 999999999";
  }
  if (range.nNFIni > range.nNFFin) return "Faixa inicial maior que a faixa final";
  const int year = 2000 + range.ano % 100;
  if (range.ano < 0 || year > current_year) {
    return "Ano de inutilizacao nao pode ser superior ao ano atual";
  }
  if (year < kFirstYear) return "Ano de inutilizacao nao pode ser inferior a 2006";
  return {};
}

VoidOutcome InutilizarNFe(const WebServiceClient& client, const Certificate& certificate,
                          SchemaCache& schemas, VoidingRequest request,
                          const platform::Clock& clock) {
  VoidRequest& range = request.range;
  const auto now = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  if (const std::string refusal = VoidRuleRefusal(range, 1900 + utc.tm_year); !refusal.empty()) {
    throw UserError(refusal);
  }
  // The authority refuses a request signed by another company (213).
  if (certificate.Cnpj().size() < 8 || range.CNPJ.compare(0, 8, certificate.Cnpj(), 0, 8) != 0) {
    throw UserError("CNPJ-Base do emitente " + range.CNPJ + " difere do CNPJ-Base do certificado " +
                    certificate.Cnpj());
  }
  range.xJust = FitField(range.xJust, 255);
  const std::string signed_inut = SignElement(InutNFeXml(range), "infInut", certificate);
  const auto problems = schemas.Validate(request.schemas, kSchema, signed_inut);
  if (!problems.empty()) {
    throw UserError("Falha no schema XML do pedido de inutilizacao: " + JoinLines(problems));
  }
  const SaveFolder folder(request.save_folder, clock);
  const std::string prefix = VoidFilePrefix(range);
  // Kept before it goes, as every message the authority may act on.
  if (folder.Enabled()) folder.KeepNew(prefix, "-inutNFe.xml", signed_inut);
  VoidOutcome outcome;
  try {
    outcome.answer = client.Inutilizacao(signed_inut);
  } catch (const WebServiceError& e) {
    folder.KeepExchange(prefix, e.GetExchange());
    if (!e.MaybeDelivered()) throw;
    throw WebServiceError(std::string(e.what()) +
                              "; a faixa pode ter sido inutilizada: confira na SEFAZ antes de "
                              "repetir",
                          true, e.GetExchange());
  }
  folder.KeepExchange(prefix, outcome.answer.exchange);
  if (outcome.answer.cStat != kRangeVoided) return outcome;
  std::string answered = RawElement(outcome.answer.message, "retInutNFe");
  if (answered.empty()) answered = outcome.answer.message;
  outcome.procInutNFe = ProcInutNFe(signed_inut, answered);
  try {
    if (folder.Enabled()) folder.KeepNew(prefix, kProcInutNFeSuffix, outcome.procInutNFe);
  } catch (const UserError&) {
    // The answer carries the record: a full disk must not hide a voided range.
  }
  return outcome;
}

}  // namespace fiscal
