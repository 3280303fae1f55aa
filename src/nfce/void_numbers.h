// Voiding skipped numbers for the operator's page and the front ends: the range named by its
// series and numbers, the issuer and its state from the kept notes of that series, the
// certificate from the shop's certificate folder opened with the password typed for this one
// request.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "nfce/month_notes.h"
#include "nfce/tnfce.h"
#include "platform/answer.h"

namespace nfce {

// The body {"serie":1,"inicio":2,"fim":2,"justificativa":...,"senhaCertificado":...}, when the
// series has notes of more than one issuer "cnpj", and, to choose the certificate as the
// operator's cancellation does, "certificado" (a file of the certificate folder). The range must
// not hold the number of a kept note the authority holds or may hold (authorized, cancelled,
// denied, issued offline, sent without an answer), nor one already voided; a rejected note's or an
// unsent one's may be voided. Its year is that of the month whose notes it lies between (this month
// or the last, `today` naming the day). Answers 201 with the authority's answer (cStat 102 voided,
// or its refusal) as CR LF lines, the record in "xmlInutilizacao" when voided; 400 for a body
// without the range; 500 {"erro":...} for every other failure.
// The notes' environment is read through `reader`: a trial note neither names the series nor
// holds a real number, nor the reverse.
platform::Answer VoidNumbers(const FiscalServices& services,
                             const std::vector<std::filesystem::path>& folders,
                             MonthNotesReader& reader, std::string_view today,
                             const json::Value& body);

// The certificate of the issuer (its CNPJ base): the file `named` of the certificate folder
// when a request names one (a file name, never a path), else one the sales opened, else the
// first in the certificate folder the password opens with that CNPJ. Throws
// platform::UserError.
std::shared_ptr<const fiscal::Certificate> IssuerCertificate(
    fiscal::CertificateCache& cache, const std::string& cnpj, const std::string& password,
    std::chrono::system_clock::time_point now, const std::string& named = {});

}  // namespace nfce
