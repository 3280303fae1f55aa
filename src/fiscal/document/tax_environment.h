// The environment notes are issued in: production (real invoices) or homologation (trials
// with no fiscal value), and the texts the standard requires of a homologation note.
#pragma once

#include <string_view>

#include "fiscal/document/nfe_settings.h"

namespace fiscal {

// The first item's xProd of every homologation note (rejection 373 otherwise).
inline constexpr std::string_view kXProdHomologacao =
    "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
// The recipient's xNome of a homologation note, when a name is sent (rejection 598 otherwise).
inline constexpr std::string_view kXNomeHomologacao =
    "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

// ZANDOVA_AMBIENTE: unset or "1" production, "2" homologation. Anything else throws UserError:
// a mistyped value must never fall back to issuing real invoices, nor to trials by surprise.
TaxEnvironment ConfiguredEnvironment();

// Whether a kept note or record whose `tpAmb` reads so belongs with what is issued in
// `ambiente`: a trial note has no fiscal value and must not count among real ones, nor a real
// one among trials. A value that could not be read (empty) counts as either, so that nothing
// real is ever left out for it.
bool IsOfEnvironment(std::string_view tpAmb, TaxEnvironment ambiente);

// The line the service logs at start-up, saying plainly whether notes are real invoices.
std::string_view EnvironmentDescription(TaxEnvironment ambiente);

}  // namespace fiscal
