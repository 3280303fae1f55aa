// The choice between issuing, issuing offline and the non-fiscal receipt.
#include "nfce/sale_service.h"

#include <exception>

#include "json/json.h"
#include "nfce/authority_status.h"
#include "nfce/sale_issue.h"
#include "platform/regional.h"
#include "platform/user_error.h"
#include "tickets/non_fiscal_receipt.h"
#include "tickets/printing.h"
#include "tickets/ticket_route.h"

namespace nfce {

platform::Answer PrintNonFiscalReceipt(tickets::Printing& printing, const json::RequestBody& body) {
  // The sale route answers a failure with its bare message: this branch's is the error answer.
  try {
    const tickets::Ticket receipt = tickets::NonFiscalReceipt();
    std::unique_ptr<report::Report> report = receipt.create();
    const std::shared_ptr<const json::Value> document = body.Document();
    if (!document) throw platform::UserError("JSON Invalido!");
    const tickets::PrintSettings settings =
        tickets::FillTicket(*report, receipt, *document,
                            tickets::FillContext{printing.clock(), platform::Regional::Current()});
    printing.Print(*report, settings.nome, settings.copias);
    return {201, kNonFiscalPrinted};
  } catch (const std::exception& e) {
    throw platform::UserError(json::ErrorJson(e.what()));
  }
}

SaleService::SaleService(const FiscalServices& services, tickets::Printing& printing,
                         std::function<bool()> probe, ContingencySettings contingency)
    : services_(services),
      printing_(printing),
      probe_(std::move(probe)),
      contingency_(std::move(contingency)) {}

platform::Answer SaleService::Sell(const json::RequestBody& body) const {
  // Asked before the body is read, on every sale: nothing of an earlier answer is kept.
  const bool online = probe_();
  if (!contingency_.enabled) {
    if (!online) return PrintNonFiscalReceipt(printing_, body);
    return IssueOnline(services_, body);
  }
  return IssueSale(services_, body, [&](TNfce& nfce, bool print) {
    return online ? IssueOrGoOffline(nfce, print) : nfce.IssueOffline(print, contingency_);
  });
}

std::string SaleService::IssueOrGoOffline(TNfce& nfce, bool print) const {
  const PreparedNote note = nfce.PrepareNote(fiscal::EmissionForm::teNormal);
  const fiscal::WebServiceTarget target = nfce.AuthorityTarget();
  AuthorityStatus* status = services_.authority_status;
  if (status &&
      status->Check(*note.certificate, target, nfce.StateCode()) != Availability::kInService) {
    // Nothing of this note was kept or sent: it simply becomes the offline one.
    return nfce.IssueOffline(print, contingency_);
  }
  fiscal::Authorization authorization;
  try {
    authorization = nfce.SendNote(note);
  } catch (const fiscal::WebServiceError& e) {
    if (!e.Unreachable()) throw platform::UserError(json::ErrorJson(e.what()));
    if (status) status->Report(target, Availability::kUnreachable);
    nfce.SetAsideUnsent(note, e.what());
    return nfce.IssueOffline(print, contingency_);
  } catch (const std::exception& e) {
    throw platform::UserError(json::ErrorJson(e.what()));
  }
  return nfce.AnswerIssued(authorization, print);
}

}  // namespace nfce
