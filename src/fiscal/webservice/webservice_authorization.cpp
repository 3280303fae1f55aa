// Authorization of one note: send, poll a queued lot, and recover an answer lost on the way.
#include "fiscal/webservice/webservice_authorization.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/webservice/webservice_save_folder.h"

namespace fiscal {
namespace {

using platform::UserError;

constexpr int kLoteProcessado = 104;
constexpr int kLoteRecebido = 103;
constexpr int kLoteEmProcessamento = 105;
constexpr int kDuplicidade = 204;

class Authorizer {
 public:
  Authorizer(const WebServiceClient& client, const AuthorizationRequest& request,
             const platform::Clock& clock)
      : client_(client), request_(request), folder_(request.save_folder, clock) {}

  Authorization Run() {
    if (folder_.Enabled() && request_.keep_note) {
      folder_.KeepNew(request_.chave, kNoteSuffix, request_.signed_nfe);
    }
    WebServiceAnswer answer;
    try {
      answer = Exchanged(client_.Autorizacao(EnviNFeMessage(request_.signed_nfe, "1")));
      if (answer.cStat == kLoteRecebido && !answer.nRec.empty()) answer = Poll(answer);
    } catch (const WebServiceError& e) {
      Keep(e.GetExchange());
      if (e.MaybeDelivered()) {
        try {
          if (auto recovered = Recover()) return *recovered;
        } catch (const WebServiceError&) {
          // The query failed too: the failure of the sending is the one to tell.
        }
      }
      throw;
    }
    if (answer.cStat != kLoteProcessado || !answer.protocol) {
      if (answer.protocol) {
        throw AuthorizationRefused(answer.protocol->cStat, answer.protocol->xMotivo, false);
      }
      throw AuthorizationRefused(answer.cStat, answer.xMotivo, true);
    }
    const Protocol& protocol = *answer.protocol;
    if (IsAuthorized(protocol.cStat)) return Authorized(protocol, request_.signed_nfe, false);
    if (protocol.cStat == kDuplicidade && protocol.chNFe == request_.chave) {
      try {
        if (auto recovered = Recover()) return *recovered;
      } catch (const WebServiceError& e) {
        // The authority holds a note of this key, most likely ours sent before an answer was
        // lost, and could not be asked for it: that is no rejection, and the front end must
        // post the sale again rather than take it as refused.
        throw WebServiceError(std::string(e.what()) +
                                  "; a NFC-e ja esta na SEFAZ: envie a venda de novo para "
                                  "receber a autorizacao",
                              true, e.GetExchange());
      }
    }
    throw AuthorizationRefused(protocol.cStat, protocol.xMotivo, false);
  }

 private:
  WebServiceAnswer Exchanged(WebServiceAnswer answer) {
    Keep(answer.exchange);
    return answer;
  }

  // One the folder did not take goes with an authorization, to be written later.
  void Keep(const Exchange& exchange) {
    if (auto unkept = folder_.KeepExchange(request_.chave, exchange)) {
      unkept_.push_back(std::move(*unkept));
    }
  }

  // Querying a receipt before the authority's announced time only earns 105s and, repeated,
  // a refusal for undue use (656): wait tMed at least, longer each time, within the budget.
  WebServiceAnswer Poll(WebServiceAnswer answer) {
    const std::string nRec = answer.nRec;
    const std::string tMed = answer.tMed;
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < request_.tentativas; ++attempt) {
      const auto wait = PollWait(request_.intervalo, tMed, attempt);
      if (std::chrono::steady_clock::now() + wait - start > request_.poll_budget) break;
      if (!WaitUnlessStopped(wait)) {
        throw WebServiceError("Consulta do recibo interrompida", true, Exchange{});
      }
      answer = Exchanged(client_.RetAutorizacao(ConsReciNFeMessage(request_.tpAmb, nRec)));
      if (answer.cStat != kLoteEmProcessamento) return answer;
    }
    return answer;
  }

  // False when the client's stop came first.
  bool WaitUnlessStopped(std::chrono::milliseconds wait) const {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, client_.StopToken(), wait, [] { return false; });
    return !client_.StopToken().stop_requested();
  }

  // Asks for the note's protocol; answers only when it is authorized for a note we kept.
  // Throws WebServiceError when the query gets no usable answer.
  std::optional<Authorization> Recover() {
    WebServiceAnswer answer;
    try {
      answer =
          Exchanged(client_.ConsultaProtocolo(ConsSitNFeMessage(request_.tpAmb, request_.chave)));
    } catch (const WebServiceError& e) {
      Keep(e.GetExchange());
      throw;
    }
    if (!IsAuthorized(answer.cStat) || !answer.protocol || !IsAuthorized(answer.protocol->cStat) ||
        answer.protocol->xml.empty()) {
      return std::nullopt;
    }
    const std::string& digVal = answer.protocol->digVal;
    for (const std::string& note : KeptNotes()) {
      if (!digVal.empty() && DigestValueOf(note) == digVal) {
        return Authorized(*answer.protocol, note, true);
      }
    }
    return std::nullopt;
  }

  std::vector<std::string> KeptNotes() const {
    std::vector<std::string> notes{request_.signed_nfe};
    if (folder_.Enabled()) {
      for (const auto& file : folder_.Matching(request_.chave + "-", kNoteSuffix)) {
        notes.push_back(ReadKeptFile(file));
      }
    }
    return notes;
  }

  Authorization Authorized(const Protocol& protocol, const std::string& note, bool recovered) {
    Authorization done;
    done.cStat = protocol.cStat;
    done.xMotivo = protocol.xMotivo;
    done.chave = request_.chave;
    done.protocol = protocol;
    done.nfeProc = NfeProc(note, protocol.xml);
    done.recovered = recovered;
    // The answer carries the nfeProc and the signed note is kept already: a full disk must not
    // turn an authorized note into a failure. What was not kept is handed back with it.
    try {
      if (folder_.Enabled()) folder_.Replace(ProcFileName(request_.chave), done.nfeProc);
    } catch (const UserError& e) {
      done.record_kept = false;
      done.record_failure = e.what();
    }
    done.unkept_exchanges = std::move(unkept_);
    return done;
  }

  const WebServiceClient& client_;
  const AuthorizationRequest& request_;
  SaveFolder folder_;
  std::vector<Exchange> unkept_;
};

}  // namespace

std::chrono::milliseconds PollWait(std::chrono::milliseconds intervalo, std::string_view tMed,
                                   int attempt) {
  using std::chrono::milliseconds;
  int seconds = 0;
  for (char c : tMed.substr(0, 4)) {
    if (c < '0' || c > '9') {
      seconds = 0;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  milliseconds wait = std::max({intervalo, milliseconds(1000), milliseconds(seconds * 1000LL)});
  for (int i = 0; i < attempt && wait < std::chrono::minutes(10); ++i) wait += wait / 2;
  return wait;
}

std::string DigestValueOf(const std::string& signed_xml) {
  const std::string open = "<DigestValue>";
  const size_t start = signed_xml.find(open);
  if (start == std::string::npos) return {};
  const size_t end = signed_xml.find("</DigestValue>", start);
  if (end == std::string::npos) return {};
  return signed_xml.substr(start + open.size(), end - start - open.size());
}

Authorization AutorizarNFe(const WebServiceClient& client, const AuthorizationRequest& request,
                           const platform::Clock& clock) {
  return Authorizer(client, request, clock).Run();
}

bool IsAuthorized(int cStat) { return cStat == 100 || cStat == 150; }

}  // namespace fiscal
