// Voiding a range of skipped numbers on an operator's request.
#include "nfce/void_numbers.h"

#include <algorithm>
#include <array>
#include <utility>

#include "fiscal/component/numbering_void.h"
#include "fiscal/document/nfe_settings.h"
#include "fiscal/document/state_codes.h"
#include "fiscal/signing/certificate_file.h"
#include "nfce/cancellation_answer.h"
#include "nfce/emission_answers.h"
#include "nfce/note_state.h"
#include "nfce/numbering_gaps.h"
#include "platform/secret.h"
#include "platform/secret_members.h"
#include "platform/user_error.h"

namespace nfce {
namespace {

using platform::UserError;

bool SameBase(std::string_view a, std::string_view b) {
  return a.size() >= 8 && b.size() >= 8 && a.substr(0, 8) == b.substr(0, 8);
}

// The password lives as long as the request, and is wiped when it goes.
struct TypedPassword {
  std::string text;
  ~TypedPassword() { platform::Cleanse(text); }
};

struct Range {
  std::string cnpj;
  int32_t serie = -1, first = 0, last = 0;
  std::string reason;
};

// The series and month the range belongs to: of the issuer named, or the only one that uses
// the series; the month whose notes the range lies between, else the latest.
SeriesMonth SeriesOf(const std::vector<std::filesystem::path>& folders, std::string_view today,
                     const Range& range, const std::set<std::string>& passed_over) {
  std::vector<SeriesMonth> candidates;
  for (SeriesMonth& series : SeriesOfMonths(folders, ThisMonthAndLast(today), passed_over)) {
    if (series.serie == range.serie && (range.cnpj.empty() || series.cnpj == range.cnpj)) {
      candidates.push_back(std::move(series));
    }
  }
  if (candidates.empty()) {
    throw UserError("Nenhuma NFC-e da série " + std::to_string(range.serie) +
                    (range.cnpj.empty() ? std::string() : " do CNPJ " + range.cnpj) +
                    " neste mês ou no anterior");
  }
  if (std::ranges::any_of(candidates,
                          [&](const SeriesMonth& s) { return s.cnpj != candidates[0].cnpj; })) {
    throw UserError("Mais de um emitente usa a série " + std::to_string(range.serie) +
                    ": informe o cnpj");
  }
  const auto spanning = std::ranges::find_if(candidates, [&](const SeriesMonth& s) {
    return s.lowest <= range.first && range.last <= s.highest;
  });
  if (spanning != candidates.end()) return *spanning;
  return *std::ranges::max_element(candidates, {}, &SeriesMonth::month);
}

// Whether the note holds its number at the authority, or may: authorized, cancelled, denied,
// or on its way there (issued offline, or sent without an answer). A note the authority
// rejected, or one that never reached it, leaves its number unused there, to be voided; but a
// note issued offline (tpEmis 9, the key's 35th digit) is always on its way.
bool HoldsItsNumber(const std::string& chave, const NoteState& state) {
  switch (state.status) {
    case NoteStatus::kIssued:
      return chave.size() == 44 && chave[34] == '9';
    case NoteStatus::kRejected:
      return state.cStat == 110 || state.cStat == 301 || state.cStat == 302;
    default:
      return true;
  }
}

// The numbers a voiding must not touch: a kept note's that holds it, or a range voided already.
void RefuseUsedNumbers(const std::vector<std::filesystem::path>& folders, const SeriesMonth& series,
                       const Range& range, fiscal::TaxEnvironment ambiente,
                       const std::set<std::string>& passed_over) {
  for (const KeptKey& kept :
       KeysOfNumbers(folders, series.cnpj, series.serie, range.first, range.last, passed_over)) {
    const NoteState state = CurrentNoteState(kept.folder, kept.chave);
    if (!HoldsItsNumber(kept.chave, state)) continue;
    throw UserError("O número " + std::to_string(kept.nNF) + " da faixa é da NFC-e " + kept.chave +
                    " (" + std::string(NoteStatusName(state.status)) +
                    "): só números sem nota na SEFAZ são inutilizados");
  }
  const int ano = std::stoi(series.month.substr(2, 2));
  for (const VoidedRange& voided : VoidedRanges(folders, ambiente)) {
    if (voided.cnpj == series.cnpj && voided.serie == series.serie && voided.ano == ano &&
        voided.first <= range.last && range.first <= voided.last) {
      throw UserError("A faixa " + std::to_string(voided.first) + " a " +
                      std::to_string(voided.last) + " já foi inutilizada (protocolo " +
                      voided.nProt + ")");
    }
  }
}

std::string VoidAnswerText(const fiscal::VoidOutcome& outcome, const fiscal::VoidRequest& range) {
  const fiscal::WebServiceAnswer& a = outcome.answer;
  const bool voided = a.cStat == fiscal::kRangeVoided;
  const std::array<std::pair<const char*, std::string>, 12> members{{
      {"Id", json::EscapeString(fiscal::VoidRequestId(range))},
      {"verAplic", json::EscapeString(a.verAplic)},
      {"cStat", std::to_string(a.cStat)},
      {"xMotivo", json::EscapeString(a.xMotivo)},
      {"cUF", json::EscapeString(a.cUF)},
      {"CNPJ", json::EscapeString(range.CNPJ)},
      {"serie", std::to_string(range.serie)},
      {"nNFIni", std::to_string(range.nNFIni)},
      {"nNFFin", std::to_string(range.nNFFin)},
      {"dhRecbto", json::EscapeString(DataHoraRegional(a.dhRecbto, platform::Regional::Current()))},
      {"Protocolo", json::EscapeString(voided ? a.nProt : std::string())},
      {"xmlInutilizacao", voided ? EscaparJson(outcome.procInutNFe) : std::string()},
  }};
  std::string text = "{\r\n";
  for (size_t i = 0; i < members.size(); ++i) {
    text += "\"" + std::string(members[i].first) + "\":\"" + members[i].second + "\"";
    text += i + 1 < members.size() ? ",\r\n" : "\r\n";
  }
  return text + "}\r\n";
}

}  // namespace

std::shared_ptr<const fiscal::Certificate> IssuerCertificate(
    fiscal::CertificateCache& cache, const std::string& cnpj, const std::string& password,
    std::chrono::system_clock::time_point now, const std::string& named) {
  if (!named.empty()) {
    const std::filesystem::path name(named);
    if (cache.Folder().empty() || name.filename() != name || !fiscal::IsCertificateFileName(name)) {
      throw UserError(
          "Certificado deve ser um arquivo .pfx ou .p12 da pasta de certificados" +
          std::string(cache.Folder().empty() ? " (ZANDOVA_CERT_DIR não definida)" : ""));
    }
    auto certificate = cache.Get(cache.Folder() / name, password, now);
    if (!SameBase(certificate->Cnpj(), cnpj)) {
      throw UserError("O certificado " + named + " é do CNPJ " + certificate->Cnpj() +
                      ", não do emitente " + cnpj);
    }
    return certificate;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : cache.Entries()) {
    if (entry.certificate && SameBase(entry.certificate->Cnpj(), cnpj)) files.push_back(entry.path);
  }
  if (!cache.Folder().empty()) {
    std::vector<std::filesystem::path> in_folder;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache.Folder(), ec)) {
      if (entry.is_regular_file(ec) && fiscal::IsCertificateFileName(entry.path())) {
        in_folder.push_back(entry.path());
      }
    }
    std::ranges::sort(in_folder);
    files.insert(files.end(), in_folder.begin(), in_folder.end());
  }
  std::string failure;
  for (const auto& file : files) {
    try {
      auto certificate = cache.Get(file, password, now);
      if (SameBase(certificate->Cnpj(), cnpj)) return certificate;
    } catch (const UserError& e) {
      if (failure.empty()) failure = e.what();
    }
  }
  if (!failure.empty()) throw UserError(failure);
  throw UserError("Nenhum certificado do CNPJ " + cnpj + " na pasta de certificados" +
                  (cache.Folder().empty() ? " (ZANDOVA_CERT_DIR não definida)" : ""));
}

platform::Answer VoidNumbers(const FiscalServices& services,
                             const std::vector<std::filesystem::path>& folders,
                             MonthNotesReader& reader, std::string_view today,
                             const json::Value& body) {
  Range range;
  TypedPassword password;
  if (!json::TryGetValue(body, "serie", range.serie) ||
      !json::TryGetValue(body, "inicio", range.first) ||
      !json::TryGetValue(body, "fim", range.last) ||
      !json::TryGetValue(body, "justificativa", range.reason) ||
      !json::TryGetValue(body, platform::kCertificatePasswordMember, password.text)) {
    return {400, json::ErrorJson("Informe serie, inicio, fim, justificativa e " +
                                 std::string(platform::kCertificatePasswordMember))};
  }
  json::TryGetValue(body, "cnpj", range.cnpj);
  std::string certificate_name;
  json::TryGetValue(body, "certificado", certificate_name);
  try {
    const auto other_environment = KeysOfOtherEnvironment(reader, folders, ThisMonthAndLast(today),
                                                          services.webservice.ambiente);
    const SeriesMonth series = SeriesOf(folders, today, range, other_environment);
    const fiscal::VoidRequest request{.cUF = series.cUF,
                                      .tpAmb = static_cast<int>(services.webservice.ambiente),
                                      .ano = std::stoi(series.month.substr(2, 2)),
                                      .CNPJ = series.cnpj,
                                      .mod = "65",
                                      .serie = range.serie,
                                      .nNFIni = range.first,
                                      .nNFFin = range.last,
                                      .xJust = range.reason};
    // The authority's rules first: nothing is opened for a request it would refuse.
    const std::string refusal =
        fiscal::VoidRuleRefusal(request, std::stoi(std::string(today.substr(0, 4))));
    if (!refusal.empty()) throw UserError(refusal);
    RefuseUsedNumbers(folders, series, range, services.webservice.ambiente, other_environment);
    const auto now = services.clock.Now();
    const auto certificate =
        IssuerCertificate(services.certificates, series.cnpj, password.text, now, certificate_name);
    fiscal::WebServiceTarget target = services.webservice;
    target.uf = std::string(fiscal::StateOfCode(std::stoi(series.cUF)).value_or(""));
    const fiscal::WebServiceClient client(*certificate, target);
    fiscal::VoidOutcome outcome;
    try {
      outcome = fiscal::InutilizarNFe(client, *certificate, services.schemas,
                                      {.range = request,
                                       .schemas = fiscal::DefaultNFeSettings().Files.PathSchemas,
                                       .save_folder = series.folder},
                                      services.clock);
    } catch (const std::exception& e) {
      if (fiscal::FromAuthority(e) && services.authority_failed) {
        services.authority_failed("void", e.what());
      }
      throw;
    }
    return {201, VoidAnswerText(outcome, request)};
  } catch (const std::exception& e) {
    return {500, json::ErrorJson(e.what())};
  }
}

}  // namespace nfce
