// The operator's page over a save folder of a busy shop: 5,000 notes of one month, as the
// service keeps them (signed note, nfeProc, state file; a few cancelled, rejected or still
// pending in contingency), and the page's requests through the running server.
//
// The folder is made once, from one note built and signed for real, copied with other numbers,
// days and times: each copy's key (its number and check digit) is a valid one, while its
// signature no longer matches, which the page never checks.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/operator_month.h"
#include "api/operator_routes.h"
#include "api/tapi.h"
#include "bench_sale.h"
#include "fiscal/document/access_key.h"
#include "fiscal/document/endpoints.h"
#include "fiscal/webservice/webservice_messages.h"
#include "nfce/note_state.h"
#include "nfce/tnfce.h"
#include "platform/paths.h"
#include "platform/regional.h"

namespace {

constexpr int kNotes = 5000;
// A tenth of the month's notes fall on the busy day, the rest over its other days.
constexpr int kBusyDayNotes = kNotes / 10;
constexpr int kBusyDay = 14;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) throw std::runtime_error("no " + open);
  return text.substr(start + open.size(), text.find(close, start) - start - open.size());
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The CPU time of the whole process, the server's threads included.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void Write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// One real note, signed with the throw-away certificate.
nfce::SignedNote RealNote() {
  platform::SystemClock clock;
  fiscal::CertificateCache certificates;
  fiscal::SchemaCache schemas;
  nfce::TNfce nfce({clock, certificates, schemas, fiscal::EndpointTable::Shipped()});
  nfce.CarregaDados(json::ParseJSONValue(bench::Sale(3)));
  nfce::SignedNote note = nfce.SignNote();
  if (!note.erros.empty()) throw std::runtime_error(note.erros);
  return note;
}

struct BusyFolder {
  std::filesystem::path home;
  std::filesystem::path folder;
  std::string busy_day;  // "yyyy-mm-dd"

  BusyFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "operatorbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    home = pattern;
    folder = home / "nfce";
    std::filesystem::create_directories(folder);
    const nfce::SignedNote real = RealNote();
    const std::string year_month = "20" + real.chave.substr(2, 2) + "-" + real.chave.substr(4, 2);
    busy_day = year_month + "-" + TwoDigits(kBusyDay);
    const std::string real_number = Between(real.xml, "<nNF>", "</nNF>");
    const std::string real_dv = Between(real.xml, "<cDV>", "</cDV>");
    const std::string real_dhEmi = Between(real.xml, "<dhEmi>", "</dhEmi>");
    const std::string offset = real_dhEmi.substr(19);
    for (int i = 0; i < kNotes; ++i) {
      const int number = 1000 + i;
      // The busy day's notes first, then two a day or so on the others, hours spread.
      const int day =
          i < kBusyDayNotes ? kBusyDay : 1 + (i % 27 < kBusyDay - 1 ? i % 27 : i % 27 + 1);
      const int second_of_day = 8 * 3600 + (i * 37) % (14 * 3600);
      const std::string dhEmi =
          year_month + "-" + TwoDigits(day) + "T" + TwoDigits(second_of_day / 3600) + ":" +
          TwoDigits(second_of_day / 60 % 60) + ":" + TwoDigits(second_of_day % 60) + offset;
      std::string digits = std::to_string(number);
      digits.insert(0, 9 - digits.size(), '0');
      std::string key = real.chave.substr(0, 25) + digits + real.chave.substr(34, 9);
      const std::string dv = std::to_string(fiscal::Modulo11CheckDigit(key));
      key += dv;
      std::string xml = Replaced(real.xml, real.chave, key);
      xml = Replaced(xml, "<nNF>" + real_number + "</nNF>",
                     "<nNF>" + std::to_string(number) + "</nNF>");
      xml = Replaced(xml, "<cDV>" + real_dv + "</cDV>", "<cDV>" + dv + "</cDV>");
      xml = Replaced(xml, "<dhEmi>" + real_dhEmi + "</dhEmi>", "<dhEmi>" + dhEmi + "</dhEmi>");
      const std::string stamp = Replaced(Replaced(dhEmi.substr(0, 19), "-", ""), ":", "");
      Write(folder / (key + "-" + Replaced(stamp, "T", "") + "-nfe.xml"), xml);
      if (i % 100 == 7) {  // still waiting in contingency
        Write(folder / nfce::NoteStateFileName(key),
              nfce::NoteStateJson({.chave = key, .status = nfce::NoteStatus::kContingencyPending}));
        continue;
      }
      if (i % 100 == 13) {  // refused by the authority
        Write(folder / nfce::NoteStateFileName(key),
              nfce::NoteStateJson({.chave = key,
                                   .status = nfce::NoteStatus::kRejected,
                                   .cStat = 778,
                                   .xMotivo = "Rejeição: Informado NCM inexistente"}));
        continue;
      }
      const std::string protocol = "1432600" + digits.substr(1);
      const std::string proc = fiscal::NfeProc(
          xml,
          "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS</verAplic><chNFe>" +
              key + "</chNFe><dhRecbto>" + dhEmi + "</dhRecbto><nProt>" + protocol +
              "</nProt><digVal>c2ltdWxhZG8=</digVal><cStat>100</cStat><xMotivo>Autorizado o "
              "uso da NF-e</xMotivo></infProt></protNFe>");
      Write(folder / (key + "-procNFe.xml"), proc);
      Write(folder / nfce::NoteStateFileName(key),
            nfce::NoteStateJson(nfce::AuthorizedState(key, proc, false)));
      if (i % 100 == 42) {  // cancelled
        Write(folder / (key + "-110111-01-" + stamp.substr(0, 8) + "235900-procEventoNFe.xml"),
              "<procEventoNFe versao=\"1.00\"/>");
      }
    }
  }
  ~BusyFolder() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

const BusyFolder& Folder() {
  static const BusyFolder folder;
  return folder;
}

// The service's HTTP layer with the operator's routes over the busy folder.
struct OperatorServer {
  platform::SystemClock clock;
  api::RequestLogger logger{api::RequestLogger::DefaultProviders(Folder().home), "access_Zandova",
                            platform::Regional::Current()};
  std::shared_ptr<nfce::MonthNotesReader> reader = std::make_shared<nfce::MonthNotesReader>();
  std::unique_ptr<api::TAPI> api;
  std::unique_ptr<httplib::Client> client;

  OperatorServer() {
    api::RouteTable routes;
    api::AddOperatorRoutes(routes, {.page_dir = platform::DataDir() / "operator",
                                    .save_folders = [] { return std::vector{Folder().folder}; },
                                    .today = [] { return Folder().busy_day; },
                                    .status = [] { return api::OperatorStatus{}; },
                                    .reprint =
                                        [](const std::string&, const std::string&) {
                                          return platform::Answer{200, ""};
                                        },
                                    .notes_reader = reader});
    api = std::make_unique<api::TAPI>(std::move(routes), logger, clock);
    api->Porta(0);
    api->BindTo("127.0.0.1");
    api->Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", api->BoundPort());
    client->set_read_timeout(60);
  }

  size_t Get(benchmark::State& state, const std::string& path) {
    const auto answer = client->Get(path);
    if (!answer || answer->status != 200) {
      state.SkipWithError(("GET " + path + " failed").c_str());
      return 0;
    }
    return answer->body.size();
  }
};

// One server for the benchmarks of the page as it is used: the month already read once.
OperatorServer& WarmServer() {
  static OperatorServer server;
  [[maybe_unused]] static const bool warmed =
      server.client->Get(std::string(api::kOperatorNotesRoute)) != nullptr;
  return server;
}

// The page as a browser opens it: the page, its script and style sheet, then the day's notes
// and the status panel.
void BM_PageLoad(benchmark::State& state) {
  OperatorServer& server = WarmServer();
  for (auto _ : state) {
    for (const char* path :
         {"/", "/operador/pagina.js", "/operador/pagina.css", "/operador/estado"}) {
      server.Get(state, path);
    }
    server.Get(state, std::string(api::kOperatorNotesRoute));
  }
}
BENCHMARK(BM_PageLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The busy day's list alone.
void BM_DayList(benchmark::State& state) {
  OperatorServer& server = WarmServer();
  const std::string path = std::string(api::kOperatorNotesRoute) + "?dia=" + Folder().busy_day;
  size_t bytes = 0;
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) bytes = server.Get(state, path);
  state.counters["bytes"] = static_cast<double>(bytes);
  // The client's CPU is the column beside; the server's work is the process's rest of it.
  state.counters["process_cpu_ms"] =
      (ProcessCpuSeconds() - cpu_before) * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DayList)->Unit(benchmark::kMillisecond)->UseRealTime();

// An ordinary day of the same month (about 170 notes).
void BM_OtherDayList(benchmark::State& state) {
  OperatorServer& server = WarmServer();
  const std::string path =
      std::string(api::kOperatorNotesRoute) + "?dia=" + Folder().busy_day.substr(0, 8) + "03";
  for (auto _ : state) server.Get(state, path);
}
BENCHMARK(BM_OtherDayList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The numbering gaps of this month and last, as the page asks for them below the list: the
// folder's names, the voided ranges' records, and each note's environment through the reader.
void BM_Gaps(benchmark::State& state) {
  OperatorServer& server = WarmServer();
  for (auto _ : state) server.Get(state, std::string(api::kOperatorGapsRoute));
}
BENCHMARK(BM_Gaps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first list after the service started: every note of the month opened once.
void BM_DayListFirstRequest(benchmark::State& state) {
  Folder();
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<OperatorServer>();
    state.ResumeTiming();
    server->Get(state, std::string(api::kOperatorNotesRoute));
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DayListFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The kilobytes of the process's peak resident memory so far.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The whole month for the accountant: every note's nfeProc and events in a zip, through the
// server. The client counts the bytes as they come and keeps none. The month's list (the
// summaries the zip's CSV is made from, and the reader's memory of the files) is taken once
// before, so that the peak memory the download adds is the zip's writing and sending.
void BM_MonthDownload(benchmark::State& state) {
  OperatorServer& server = WarmServer();
  const std::string month = Folder().busy_day.substr(0, 7);
  const std::string path = std::string(api::kOperatorMonthRoute) + "?mes=" + month;
  const long peak_at_start = PeakResidentKb();
  const size_t notes = server.reader->Read({Folder().folder}, nfce::KeyYearMonth(month)).size();
  const long peak_with_list = PeakResidentKb();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    const auto answer = server.client->Get(path, [&](const char*, size_t length) {
      bytes += length;
      return true;
    });
    if (!answer || answer->status != 200) state.SkipWithError("GET the month failed");
  }
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["zip_mb"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["list_peak_mb"] = static_cast<double>(peak_with_list - peak_at_start) / 1024;
  state.counters["download_peak_mb"] =
      static_cast<double>(PeakResidentKb() - peak_with_list) / 1024;
}
// One download: each request runs on a worker thread of the server, whose own malloc arena keeps
// what it freed, so that more iterations would add up the peaks of several threads.
BENCHMARK(BM_MonthDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
