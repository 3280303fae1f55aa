#!/usr/bin/python3
"""The operator's page in a real browser (headless Chromium through Selenium), against the real
service and the machine's CUPS (the cups-pdf queues of scripts/cups-setup.sh): it lists the
notes kept in the save folder with their states, shows a stopped queue in its status panel,
reprints a note to a PDF queue, downloads its XML and the month for the accountant; and a page
of another origin, open in the same browser, can neither read the operator's routes nor make
them act. Against the tax-authority simulator, in a home of its own: a cancel from the page
cancels the note at the authority, a reason too short is refused on the page, and the status
panel shows the authority out of service.

Usage: operator_page_test.py <Zandova executable> <screenshot.png> <sefaz-sim executable>
"""
import datetime
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

EXECUTABLE = sys.argv[1] if len(sys.argv) > 1 else ""
SCREENSHOT = sys.argv[2] if len(sys.argv) > 2 else ""
SIMULATOR = sys.argv[3] if len(sys.argv) > 3 else ""

NS = "http://www.portalfiscal.inf.br/nfe"
HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "data", "nfce", "nfce_normal.xml")
PDF_OUT = os.environ.get("ZANDOVA_PDF_OUT") or "/var/spool/zandova-pdf"
PDF_QUEUE = "Caixa"
CUPS_PDF_PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"


def key(number, day, series=1):
    # cUF 43, AAMM, CNPJ, model 65, series, number, tpEmis 1, cNF, DV: the listing reads the
    # positions of the month and the model; the check digit is not its business.
    year_month = day[2:4] + day[5:7]
    return f"43{year_month}1122233300018165{series:03d}{number:09d}1{number:08d}0"


def note_xml(chave, number, dh_emi, v_nf, payments):
    pag = "".join(f"<detPag><tPag>{kind}</tPag><vPag>{value}</vPag></detPag>"
                  for kind, value in payments)
    return (f'<NFe xmlns="{NS}"><infNFe versao="4.00" Id="NFe{chave}"><ide><cUF>43</cUF>'
            f"<mod>65</mod><serie>1</serie><nNF>{number}</nNF><dhEmi>{dh_emi}</dhEmi>"
            f"<tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>11222333000181</CNPJ></emit>"
            f"<total><ICMSTot><vNF>{v_nf}</vNF></ICMSTot></total><pag>{pag}</pag></infNFe></NFe>")


def proc_xml(chave, nfe, c_stat, x_motivo):
    return (f'<nfeProc xmlns="{NS}" versao="4.00">{nfe}<protNFe versao="4.00"><infProt>'
            f"<tpAmb>2</tpAmb><chNFe>{chave}</chNFe><nProt>143260000000001</nProt>"
            f"<cStat>{c_stat}</cStat><xMotivo>{x_motivo}</xMotivo></infProt></protNFe></nfeProc>")


def write(folder, name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
        out.write(text)


def place_notes(folder, day):
    """Six notes of `day` in five states, one of the day before; returns them by number."""
    os.makedirs(folder, exist_ok=True)
    notes = {}
    on = lambda hour: f"{day}T{hour}-03:00"
    # Authorized, and authorized late (150).
    for number, hour, total, payments, c_stat in [
            (101, "09:15:00", "1234.50", [("01", "1000.00"), ("03", "234.50")], 100),
            (102, "11:40:10", "20.00", [("17", "20.00")], 150)]:
        chave = key(number, day)
        nfe = note_xml(chave, number, on(hour), total, payments)
        write(folder, f"{chave}-20261214091500-nfe.xml", nfe)
        write(folder, f"{chave}-procNFe.xml", proc_xml(chave, nfe, c_stat, "Autorizado"))
        notes[number] = chave
    # Cancelled: authorized, then its cancellation event kept.
    chave = key(103, day)
    nfe = note_xml(chave, 103, on("12:05:00"), "55.00", [("04", "55.00")])
    write(folder, f"{chave}-procNFe.xml", proc_xml(chave, nfe, 100, "Autorizado"))
    write(folder, f"{chave}-110111-01-20261214121000-procEventoNFe.xml", "<procEventoNFe/>")
    notes[103] = chave
    # Rejected, with a reason that carries markup: the page must show it as text.
    chave = key(104, day)
    write(folder, f"{chave}-20261214130000-nfe.xml",
          note_xml(chave, 104, on("13:00:00"), "10.00", [("01", "10.00")]))
    write(folder, f"{chave}-state.json",
          '{"chave":"%s","status":"rejected","record":"kept","cStat":539,'
          '"xMotivo":"Duplicidade <img src=x onerror=document.title=\'pwned\'>",'
          '"nProt":"","updated":"2026-12-14T16:00:00Z"}\n' % chave)
    notes[104] = chave
    # Issued, never sent: only the signed note.
    chave = key(105, day)
    write(folder, f"{chave}-20261214140000-nfe.xml",
          note_xml(chave, 105, on("14:00:00"), "7.25", [("01", "7.25")]))
    notes[105] = chave
    # A whole note, as the service builds it, authorized early in the day: the one reprinted
    # and downloaded. Its key and dhEmi moved to the day of the test.
    with open(GOLDEN, encoding="utf-8") as golden:
        nfe = golden.read()
    old_key = re.search(r'Id="NFe(\d{44})"', nfe).group(1)
    chave = old_key[:2] + day[2:4] + day[5:7] + old_key[6:]
    nfe = re.sub(r"<dhEmi>[^<]*</dhEmi>", f"<dhEmi>{on('08:00:00')}</dhEmi>",
                 nfe.replace(old_key, chave))
    write(folder, f"{chave}-20261214080000-nfe.xml", nfe)
    write(folder, f"{chave}-procNFe.xml", proc_xml(chave, nfe, 100, "Autorizado o uso da NF-e"))
    notes[77] = chave
    # Another day: not listed.
    previous = (datetime.date.fromisoformat(day) - datetime.timedelta(days=1)).isoformat()
    chave = key(99, previous)
    write(folder, f"{chave}-procNFe.xml",
          proc_xml(chave, note_xml(chave, 99, f"{previous}T10:00:00-03:00", "1.00",
                                   [("01", "1.00")]), 100, "Autorizado"))
    return notes


class OtherOrigin(http.server.BaseHTTPRequestHandler):
    """A page of another origin that tries to read the notes and to post to the routes."""
    service_port = 0

    def do_GET(self):
        base = f"http://127.0.0.1:{self.service_port}"
        page = f"""<!DOCTYPE html><html><body><pre id="out"></pre><script>
const out = [];
async function attempt(name, run) {{
  try {{ const answer = await run(); out.push(name + ": " + answer.type + " " + answer.status); }}
  catch (e) {{ out.push(name + ": blocked"); }}
}}
(async () => {{
  await attempt("read", () => fetch("{base}/operador/notas"));
  await attempt("read with credentials", () => fetch("{base}/operador/notas",
                                                     {{credentials: "include"}}));
  await attempt("post with header", () => fetch("{base}/operador/notas",
      {{method: "POST", headers: {{"X-Zandova-Operator": "1"}}, body: "{{}}"}}));
  await attempt("plain post", () => fetch("{base}/operador/notas",
      {{method: "POST", mode: "no-cors", body: "dia=2026-12-14"}}));
  document.getElementById("out").textContent = out.join("\\n");
  document.title = "done";
}})();
</script></body></html>"""
        body = page.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class OperatorPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="zandova-operator-")
        cls.started = time.time()
        # A queue of the test's own on the machine's CUPS, stopped with a job waiting on it.
        cls.stopped_queue = f"ZandovaParada{os.getpid()}"
        for command in [["lpadmin", "-p", cls.stopped_queue, "-E", "-v",
                         f"cups-pdf:/{cls.stopped_queue}", "-P", CUPS_PDF_PPD],
                        ["cupsdisable", "-r", "Sem papel", cls.stopped_queue],
                        ["lp", "-d", cls.stopped_queue, "-t", "parada", "/etc/hostname"]]:
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        cls.day = datetime.date.today().isoformat()
        cls.notes = place_notes(os.path.join(cls.home, "nfce"), cls.day)
        env = dict(os.environ, ZANDOVA_HOME=cls.home, ZANDOVA_PORT="0",
                   ZANDOVA_DRIVE_ROOT=os.path.join(cls.home, "drive"),
                   ZANDOVA_BIND="127.0.0.1", ZANDOVA_PROBE_URL="http://127.0.0.1:1/",
                   ZANDOVA_AMBIENTE="2")
        cls.output = open(os.path.join(cls.home, "service-out.txt"), "w+")
        cls.service = subprocess.Popen([EXECUTABLE], env=env, stdout=cls.output,
                                       stderr=subprocess.STDOUT)
        cls.port = 0
        for _ in range(1000):
            with open(cls.output.name) as text:
                found = re.search(r"listening on port (\d+)", text.read())
            if found:
                cls.port = int(found.group(1))
                break
            time.sleep(0.01)
        assert cls.port, "the service did not start"
        OtherOrigin.service_port = cls.port
        cls.other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherOrigin)
        threading.Thread(target=cls.other.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        cls.downloads = os.path.join(cls.home, "downloads")
        os.makedirs(cls.downloads)
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                         "--window-size=1280,720", "--lang=pt-BR",
                         f"--user-data-dir={os.path.join(cls.home, 'browser')}"]:
            options.add_argument(argument)
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                       options=options)
        cls.browser.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.other.shutdown()
        subprocess.run(["lpadmin", "-x", cls.stopped_queue], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        cls.service.send_signal(signal.SIGTERM)
        cls.service.wait(timeout=30)
        cls.output.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def open_page(self):
        self.browser.get(f"http://127.0.0.1:{self.port}/")
        WebDriverWait(self.browser, 20).until(
            lambda b: b.find_elements(By.CSS_SELECTOR, "#notas tbody tr"))

    def test_lists_the_days_notes_newest_first_with_their_states(self):
        self.open_page()
        rows = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in self.browser.find_elements(By.CSS_SELECTOR, "#notas tbody tr")]
        self.assertEqual([row[0] for row in rows], ["105", "104", "103", "102", "101", "77"])
        by_number = {row[0]: row for row in rows}
        self.assertEqual(by_number["101"][1:6], ["1", "09:15:00", "1.234,50",
                                                 "Dinheiro, Cartão de crédito", "Autorizada"])
        self.assertEqual(by_number["102"][5], "Autorizada fora de prazo")
        self.assertEqual(by_number["103"][5], "Cancelada")
        self.assertEqual(by_number["105"][5], "Emitida, não enviada")
        self.assertEqual(by_number["101"][6], self.notes[101])
        # The reason the authority gave, shown as the text it is, never run as markup.
        self.assertIn("Rejeitada", by_number["104"][5])
        self.assertIn("539 — Duplicidade <img src=x onerror=document.title='pwned'>",
                      by_number["104"][5])
        self.assertNotEqual(self.browser.title, "pwned")
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, "#notas img"))
        totals = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                  for row in self.browser.find_elements(By.CSS_SELECTOR, "#totais tbody tr")]
        self.assertEqual(totals, [["Autorizada", "2", "1.404,10"],
                                  ["Autorizada fora de prazo", "1", "20,00"],
                                  ["Emitida, não enviada", "1", "7,25"],
                                  ["Rejeitada", "1", "10,00"],
                                  ["Cancelada", "1", "55,00"]])
        self.wait_for_queue(self.stopped_queue)
        if SCREENSHOT:
            os.makedirs(os.path.dirname(os.path.abspath(SCREENSHOT)), exist_ok=True)
            self.browser.set_window_size(1280, 1400)
            self.browser.save_screenshot(SCREENSHOT)
            self.browser.set_window_size(1280, 720)

    def wait_for_queue(self, name):
        """The status panel's row of the queue, once the panel has been filled."""
        WebDriverWait(self.browser, 20).until(
            lambda b: b.find_elements(By.CSS_SELECTOR, f'#impressoras tr[data-fila="{name}"]'))
        row = self.browser.find_element(By.CSS_SELECTOR, f'#impressoras tr[data-fila="{name}"]')
        return [cell.text for cell in row.find_elements(By.TAG_NAME, "td")], row

    def note_row(self, number):
        for row in self.browser.find_elements(By.CSS_SELECTOR, "#notas tbody tr"):
            if row.find_element(By.TAG_NAME, "td").text == str(number):
                return row
        self.fail(f"note {number} not listed")

    def test_the_status_panel_shows_a_stopped_queue_and_the_service(self):
        self.open_page()
        cells, row = self.wait_for_queue(self.stopped_queue)
        self.assertEqual(cells[:4], [self.stopped_queue, "Parada", "Sim", "1"])
        self.assertIn("Sem papel", cells[4])
        self.assertIn("alerta", row.get_attribute("class"))
        cells, row = self.wait_for_queue(PDF_QUEUE)
        self.assertEqual(cells[1:3], ["Livre", "Sim"])
        self.assertNotIn("alerta", row.get_attribute("class") or "")
        choices = [option.text for option in
                   self.browser.find_elements(By.CSS_SELECTOR, "#impressora option")]
        self.assertIn(f"{self.stopped_queue} (parada)", choices)
        self.assertIn(PDF_QUEUE, choices)
        # No sale asked the authority yet: the panel says so rather than asking it.
        self.assertIn("Ainda não consultada",
                      self.browser.find_element(By.ID, "sefaz").text)
        self.assertIn("Versão ", self.browser.find_element(By.ID, "servico").text)
        # The service issues trials here: the page says so in large letters.
        banner = self.browser.find_element(By.ID, "ambiente")
        self.assertTrue(banner.is_displayed())
        self.assertEqual(banner.text, "HOMOLOGAÇÃO — NOTAS SEM VALOR FISCAL")
        self.assertIn("Ambiente: homologação",
                      self.browser.find_element(By.ID, "servico").text)

    def test_a_reprint_from_the_page_prints_on_the_queue_chosen(self):
        self.open_page()
        self.wait_for_queue(PDF_QUEUE)
        Select(self.browser.find_element(By.ID, "impressora")).select_by_value(PDF_QUEUE)
        self.note_row(77).find_element(By.CSS_SELECTOR, "button.reimprimir").click()
        WebDriverWait(self.browser, 60).until(
            lambda b: "reimpressa" in b.find_element(By.ID, "aviso").text
            or "Não foi" in b.find_element(By.ID, "aviso").text)
        self.assertEqual(self.browser.find_element(By.ID, "aviso").text,
                         f"Nota nº 77 reimpressa em {PDF_QUEUE}.")
        # cups-pdf names the file after the job's title, which holds the key.
        folder = os.path.join(PDF_OUT, PDF_QUEUE)
        deadline = time.time() + 60
        text = ""
        while time.time() < deadline and "169,60" not in text:
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if self.notes[77] in name and name.endswith(".pdf") and \
                        os.path.getmtime(path) >= self.started:
                    done = subprocess.run(["pdftotext", "-layout", path, "-"],
                                          capture_output=True, text=True)
                    if done.returncode == 0 and "169,60" in done.stdout:
                        text = done.stdout
            time.sleep(0.3)
        self.assertIn("169,60", text, "no receipt of the note printed on " + PDF_QUEUE)

    def test_the_xml_download_answers_the_kept_record(self):
        self.open_page()
        self.note_row(77).find_element(By.CSS_SELECTOR, "a.baixar-xml").click()
        target = os.path.join(self.downloads, f"{self.notes[77]}-procNFe.xml")
        WebDriverWait(self.browser, 20).until(lambda b: os.path.exists(target))
        with open(target, encoding="utf-8") as downloaded, \
                open(os.path.join(self.home, "nfce", f"{self.notes[77]}-procNFe.xml"),
                     encoding="utf-8") as kept:
            self.assertEqual(downloaded.read(), kept.read())

    def test_the_month_download_holds_the_months_authorized_notes(self):
        self.open_page()
        month = self.day[:7]
        self.browser.find_element(By.ID, "baixar-mes").click()
        target = os.path.join(self.downloads, f"nfce-{month}.zip")
        WebDriverWait(self.browser, 30).until(lambda b: os.path.exists(target))
        with zipfile.ZipFile(target) as archive:
            self.assertIsNone(archive.testzip())
            names = archive.namelist()
            summary = archive.read(f"resumo-{month}.csv").decode("utf-8-sig").splitlines()
        for number in (101, 102, 103):
            self.assertIn(f"notas/{self.notes[number]}-procNFe.xml", names)
        # 77 is a real invoice (tpAmb 1) and this service issues trials: the accountant's
        # month of one environment holds nothing of the other.
        for number in (77, 104, 105):  # of the other environment, or never authorized
            self.assertFalse([name for name in names if self.notes[number] in name])
        self.assertIn(f"eventos/{self.notes[103]}-110111-01-20261214121000-procEventoNFe.xml",
                      names)
        self.assertEqual(summary[0], "Chave;Número;Série;Data;Total;Situação")
        on_day = datetime.date.fromisoformat(self.day).strftime("%d/%m/%Y")
        self.assertIn(f"{self.notes[101]};101;1;{on_day} 09:15:00;1.234,50;Autorizada", summary)
        self.assertIn(f"{self.notes[103]};103;1;{on_day} 12:05:00;55,00;Cancelada", summary)

    def test_a_page_of_another_origin_can_neither_read_nor_act(self):
        self.browser.get(f"http://localhost:{self.other.server_address[1]}/")
        WebDriverWait(self.browser, 20).until(lambda b: b.title == "done")
        said = self.browser.find_element(By.ID, "out").text.splitlines()
        # Even the plain post's opaque answer is withheld from the page: operator answers are
        # for their own origin only (Cross-Origin-Resource-Policy).
        self.assertEqual(said, ["read: blocked", "read with credentials: blocked",
                                "post with header: blocked", "plain post: blocked"])
        # What reached the service was refused before any route ran: the reads by their
        # Origin, the preflight of the post with a header, and the plain post for lacking it.
        with open(os.path.join(self.home, "logs",
                               f"access_Zandova_{datetime.date.today().isoformat()}.log"),
                  encoding="latin-1") as log:
            lines = [line for line in log if "/operador/notas" in line]
        refused = [line for line in lines if '" 403 ' in line]
        answered = [line for line in lines if '" 200 ' in line]
        for method in ["GET", "OPTIONS", "POST"]:
            self.assertTrue(any(f'"{method} /operador/notas' in line for line in refused),
                            method + " not refused in:\n" + "".join(lines))
        self.assertFalse(any("POST" in line or "OPTIONS" in line for line in answered),
                         "".join(lines))


def openssl(folder, *arguments):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)


def make_certificates(folder, password):
    """A test CA, the simulator's server certificate and the shop's PKCS#12 (issued to the CNPJ
    of examples/venda.json), made here so that no key is ever committed."""
    os.makedirs(folder)
    extensions = os.path.join(folder, "ext.cnf")
    with open(extensions, "w") as out:
        out.write("[server]\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "extendedKeyUsage=serverAuth\n[client]\n"
                  "keyUsage=digitalSignature,nonRepudiation\nextendedKeyUsage=clientAuth\n")
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-out", "ca.crt", "-days", "365", "-subj", "/CN=AC TESTE",
            "-addext", "basicConstraints=critical,CA:TRUE")
    for name, subject, section in [("server", "/CN=localhost", "server"),
                                   ("empresa", "/CN=EMPRESA TESTE LTDA:11222333000181",
                                    "client")]:
        openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", subject)
        openssl(folder, "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey",
                "ca.key", "-CAcreateserial", "-days", "365", "-out", f"{name}.crt",
                "-extfile", extensions, "-extensions", section)
    shop = os.path.join(folder, "loja")
    os.makedirs(shop)
    openssl(folder, "pkcs12", "-export", "-in", "empresa.crt", "-inkey", "empresa.key",
            "-out", os.path.join(shop, "empresa.pfx"), "-passout", f"pass:{password}")
    return shop


class Answers200(http.server.BaseHTTPRequestHandler):
    """The page the service fetches before a sale to know it is online."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class OperatorPageWithTheAuthority(unittest.TestCase):
    """The actions that reach the authority: the service issues real notes to the simulator
    (homologation, over mutual TLS), in a home of its own, and the page cancels them with a
    certificate of the shop's certificate folder."""
    PASSWORD = "senha da loja 4321"

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="zandova-operator-sefaz-")
        cls.certificates = make_certificates(os.path.join(cls.home, "pki"), cls.PASSWORD)
        pki = os.path.join(cls.home, "pki")
        cls.simulator_state = os.path.join(cls.home, "sefaz")
        cls.simulator = subprocess.Popen(
            [SIMULATOR, "--cert", os.path.join(pki, "server.crt"), "--key",
             os.path.join(pki, "server.key"), "--client-ca", os.path.join(pki, "ca.crt"),
             "--schemas", os.path.join(HERE, "..", "..", "data", "schemas"), "--ambiente", "2",
             "--state", cls.simulator_state, "--port", "0", "--control-port", "0"],
            stdout=subprocess.PIPE, text=True)
        ports = {}
        while len(ports) < 2:
            line = cls.simulator.stdout.readline()
            assert line, "the simulator did not start"
            name, _, number = line.strip().partition(" ")
            if name in ("PORT", "CONTROL"):
                ports[name] = int(number)
        cls.control = ports["CONTROL"]
        cls.probe = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answers200)
        threading.Thread(target=cls.probe.serve_forever, daemon=True).start()
        env = dict(os.environ, ZANDOVA_HOME=cls.home, ZANDOVA_PORT="0",
                   ZANDOVA_DRIVE_ROOT=os.path.join(cls.home, "drive"),
                   ZANDOVA_BIND="127.0.0.1", ZANDOVA_AMBIENTE="2",
                   ZANDOVA_PROBE_URL=f"http://127.0.0.1:{cls.probe.server_address[1]}/",
                   ZANDOVA_SEFAZ_URL=f"https://127.0.0.1:{ports['PORT']}",
                   ZANDOVA_CA_BUNDLE=os.path.join(pki, "ca.crt"),
                   ZANDOVA_CERT_DIR=cls.certificates, ZANDOVA_CONTINGENCIA="1",
                   # The authority's status, asked at most once a minute by the service, stands
                   # for a second here: the test waits that second, not the minute.
                   ZANDOVA_AUTHORITY_STATUS_SECONDS="1")
        cls.output = open(os.path.join(cls.home, "service-out.txt"), "w+")
        cls.service = subprocess.Popen([EXECUTABLE], env=env, stdout=cls.output,
                                       stderr=subprocess.STDOUT)
        cls.port = 0
        for _ in range(1000):
            with open(cls.output.name) as text:
                found = re.search(r"listening on port (\d+)", text.read())
            if found:
                cls.port = int(found.group(1))
                break
            time.sleep(0.01)
        assert cls.port, "the service did not start"
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                         "--window-size=1280,900", "--lang=pt-BR",
                         f"--user-data-dir={os.path.join(cls.home, 'browser')}"]:
            options.add_argument(argument)
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                       options=options)
        cls.number = 1000 + int(time.time()) % 100000 * 10

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.service.send_signal(signal.SIGTERM)
        cls.service.wait(timeout=30)
        cls.output.close()
        cls.simulator.terminate()
        cls.simulator.wait(timeout=30)
        cls.probe.shutdown()
        shutil.rmtree(cls.home, ignore_errors=True)

    def set_authority(self, mode):
        request = urllib.request.Request(f"http://127.0.0.1:{self.control}/control/service",
                                         data=mode.encode(), method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertLess(answer.status, 300)

    def sell(self, number=None, save_folder=""):
        """A sale of examples/venda.json under the shop's certificate and a number of its own
        (unless given); the note's key and day (the issuer's, as dhEmi writes it)."""
        with open(os.path.join(HERE, "..", "..", "examples", "venda.json"),
                  encoding="utf-8") as example:
            sale = json.load(example)
        if number is None:
            type(self).number += 1
            number = self.number
        sale["nroNfce"] = number
        sale["caminhoNfce"] = save_folder
        sale["caminhoCertificado"] = os.path.join(self.certificates, "empresa.pfx")
        sale["senhaCertificado"] = self.PASSWORD
        sale["imp"]["imprimir"] = False
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/pedido/nfce",
                                         data=json.dumps(sale).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120) as answer:
            issued = json.loads(answer.read().decode())
        day = re.search(r"<dhEmi>(\d{4}-\d\d-\d\d)T", issued["xml"]).group(1)
        return issued["chave"], day

    def show_day(self, day, chave):
        """The page, on the day of the note, once its row is listed; the row."""
        self.browser.get(f"http://127.0.0.1:{self.port}/")
        WebDriverWait(self.browser, 20).until(
            lambda b: b.find_element(By.ID, "dia").get_attribute("value"))
        self.browser.execute_script(
            "document.getElementById('dia').value = arguments[0];"
            "document.querySelector('#escolha-dia button').click();", day)
        selector = f'#notas tr[data-chave="{chave}"]'
        WebDriverWait(self.browser, 20).until(lambda b: b.find_elements(By.CSS_SELECTOR, selector))
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def state_of(self, chave):
        row = self.browser.find_element(By.CSS_SELECTOR, f'#notas tr[data-chave="{chave}"]')
        return row.find_elements(By.TAG_NAME, "td")[5].text

    def authority_holds(self, chave):
        with open(os.path.join(self.simulator_state, f"{chave}-note.txt"),
                  encoding="utf-8") as held:
            return held.read()

    def fill_cancel(self, chave, day, reason):
        self.show_day(day, chave).find_element(By.CSS_SELECTOR, "button.cancelar").click()
        form = self.browser.find_element(By.ID, "cancelamento")
        WebDriverWait(self.browser, 20).until(
            lambda b: form.is_displayed() and b.find_elements(
                By.CSS_SELECTOR, "#cancelar-certificado option"))
        self.assertEqual(self.browser.find_element(By.ID, "cancelar-chave").text, chave)
        self.browser.find_element(By.ID, "cancelar-justificativa").send_keys(reason)
        password = self.browser.find_element(By.ID, "cancelar-senha")
        self.assertEqual(password.get_attribute("type"), "password")
        self.assertEqual(password.get_attribute("autocomplete"), "off")
        password.send_keys(self.PASSWORD)
        self.browser.find_element(By.ID, "cancelar-enviar").click()

    def test_a_cancel_from_the_page_cancels_the_note_at_the_authority(self):
        chave, day = self.sell()
        self.fill_cancel(chave, day, "Cliente desistiu da compra no caixa")
        WebDriverWait(self.browser, 60).until(
            lambda b: "cancelada" in b.find_element(By.ID, "aviso").text
            or not b.find_element(By.ID, "cancelar-enviar").get_attribute("disabled")
            and not b.find_element(By.ID, "cancelar-erro").text.startswith("Enviando"))
        self.assertEqual(self.browser.find_element(By.ID, "cancelar-erro").text, "")
        self.assertIn("cancelada: 135 ", self.browser.find_element(By.ID, "aviso").text)
        self.assertFalse(self.browser.find_element(By.ID, "cancelamento").is_displayed())
        # The authority registered the event, and the list, read again, says so.
        held = self.authority_holds(chave)
        self.assertIn("<tpEvento>110111</tpEvento>", held)
        self.assertIn("<cStat>135</cStat>", held)
        WebDriverWait(self.browser, 20).until(lambda b: self.state_of(chave) == "Cancelada")
        self.assertFalse(self.browser.find_elements(
            By.CSS_SELECTOR, f'#notas tr[data-chave="{chave}"] button.cancelar'))
        # The password was typed for that one request: the form and the logs do not keep it.
        self.assertEqual(self.browser.find_element(By.ID, "cancelar-senha").get_attribute("value"),
                         "")
        for folder, _, names in os.walk(os.path.join(self.home, "logs")):
            for name in names:
                with open(os.path.join(folder, name), encoding="latin-1") as log:
                    self.assertNotIn(self.PASSWORD, log.read(), name)

    def test_a_reason_too_short_is_refused_with_the_message_shown(self):
        chave, day = self.sell()
        self.fill_cancel(chave, day, "Muito curta")
        said = self.browser.find_element(By.ID, "cancelar-erro")
        WebDriverWait(self.browser, 20).until(lambda b: said.text)
        self.assertEqual(said.text, "A justificativa deve ter de 15 a 255 caracteres (tem 11).")
        self.assertTrue(self.browser.find_element(By.ID, "cancelamento").is_displayed())
        self.assertEqual(self.state_of(chave), "Autorizada")
        self.assertNotIn("110111", self.authority_holds(chave))

    def test_a_rejected_contingency_note_shows_what_the_authority_said(self):
        # A number the authority already holds, issued again offline by a front end that keeps
        # its notes in the other save folder: once the authority is back, the record keeper
        # sends it and hears 539.
        chave, day = self.sell()
        number = int(chave[25:34])
        self.set_authority("108")
        try:
            time.sleep(1.5)  # past the second the last status answer stands
            offline, day = self.sell(number, save_folder="C:\\Vendas\\NFCe")
        finally:
            self.set_authority("normal")
        self.assertEqual(offline[34], "9")

        def rejected(browser):
            self.show_day(day, offline)
            return self.state_of(offline).startswith("Rejeitada")
        WebDriverWait(self.browser, 120, poll_frequency=2).until(rejected)
        row = self.browser.find_element(By.CSS_SELECTOR, f'#notas tr[data-chave="{offline}"]')
        self.assertFalse(row.find_elements(By.CSS_SELECTOR, "button.cancelar"))
        answer = row.find_element(By.CSS_SELECTOR, "details.sefaz-disse")
        said = answer.find_element(By.TAG_NAME, "p")
        self.assertFalse(said.is_displayed())
        answer.find_element(By.TAG_NAME, "summary").click()
        self.assertTrue(said.is_displayed())
        self.assertRegex(said.text, r"^A SEFAZ rejeitou esta nota, emitida em contingência: 539 — "
                                    r"Rejeição: Duplicidade de NF-e com diferença na Chave de "
                                    r"Acesso \[chNFe:" + chave + r"\].*\. Ela não foi autorizada: "
                                    r"não há o que cancelar\.$")
        # The note authorized under that number has no such answer to show.
        self.assertFalse(self.browser.find_elements(
            By.CSS_SELECTOR, f'#notas tr[data-chave="{chave}"] details.sefaz-disse'))

    def test_the_status_panel_shows_the_authority_out_of_service(self):
        self.set_authority("108")
        try:
            # Past the second the last answer stands, the next sale asks again, hears 108 and
            # issues its note offline.
            time.sleep(1.5)
            chave, day = self.sell()
            self.assertEqual(chave[34], "9")
            row = self.show_day(day, chave)
            self.assertEqual(self.state_of(chave), "Contingência, a enviar")
            # Not cancelled before the authority has it.
            self.assertFalse(row.find_elements(By.CSS_SELECTOR, "button.cancelar"))
            self.assertEqual(row.find_element(By.CSS_SELECTOR, ".cancelar-depois").text,
                             "Cancelável só depois de chegar à SEFAZ")
            WebDriverWait(self.browser, 20).until(
                lambda b: "Fora de serviço" in b.find_element(By.ID, "sefaz").text)
            said = self.browser.find_element(By.CSS_SELECTOR, "#sefaz li")
            self.assertIn("SP (homologação): Fora de serviço — 108 ", said.text)
            self.assertIn("alerta", said.get_attribute("class"))
        finally:
            self.set_authority("normal")

    def rows(self, table):
        return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in self.browser.find_elements(By.CSS_SELECTOR, f"#{table} tbody tr")]

    def test_a_gap_left_by_two_sales_is_listed_and_voided_from_the_page(self):
        # Two sales with a number between them: the gap this test voids.
        first = self.number + 1
        type(self).number = first + 2
        self.sell(first)
        self.sell(first + 2)
        gap = first + 1
        selector = f'#lacunas tr[data-faixa="1:{gap}-{gap}"]'
        month = datetime.date.today()
        deadline = (month.replace(day=28) + datetime.timedelta(days=4)).replace(day=10)
        self.browser.get(f"http://127.0.0.1:{self.port}/")
        WebDriverWait(self.browser, 20).until(lambda b: b.find_elements(By.CSS_SELECTOR, selector))
        row = self.browser.find_element(By.CSS_SELECTOR, selector)
        self.assertEqual([cell.text for cell in row.find_elements(By.TAG_NAME, "td")],
                         ["11222333000181", "1", month.strftime("%m/%Y"), str(gap), str(gap),
                          deadline.strftime("%d/%m/%Y"), "Inutilizar"])
        row.find_element(By.CSS_SELECTOR, "button.inutilizar").click()
        reason = self.browser.find_element(By.ID, "inutilizar-justificativa")
        password = self.browser.find_element(By.ID, "inutilizar-senha")
        self.assertEqual(password.get_attribute("type"), "password")
        self.assertEqual(password.get_attribute("autocomplete"), "off")
        # A reason too short is refused on the page, before anything is sent.
        reason.send_keys("Curta")
        password.send_keys(self.PASSWORD)
        self.browser.find_element(By.ID, "inutilizar-enviar").click()
        result = self.browser.find_element(By.ID, "inutilizar-resultado")
        self.assertEqual(result.text, "A justificativa deve ter de 15 a 255 caracteres (tem 5).")
        reason.clear()
        reason.send_keys("Numero pulado por falha do sistema")
        self.browser.find_element(By.ID, "inutilizar-enviar").click()
        WebDriverWait(self.browser, 60).until(
            lambda b: "Enviando" not in b.find_element(By.ID, "inutilizar-resultado").text)
        self.assertRegex(result.text,
                         rf"^Números {gap} a {gap} da série 1 inutilizados: 102 — Inutilização de "
                         r"número homologado \(protocolo \d{15}\)\.$")
        # The password typed is gone from the page; the range is voided and no longer a gap.
        self.assertEqual(password.get_attribute("value"), "")
        voided_selector = f'#inutilizadas tr[data-faixa="1:{gap}-{gap}"]'
        WebDriverWait(self.browser, 20).until(
            lambda b: b.find_elements(By.CSS_SELECTOR, voided_selector))
        voided = self.browser.find_element(By.CSS_SELECTOR, voided_selector)
        cells = [cell.text for cell in voided.find_elements(By.TAG_NAME, "td")]
        self.assertEqual(cells[:5], ["11222333000181", "1", str(month.year), str(gap), str(gap)])
        self.assertRegex(cells[5], r"^\d{15}$")
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, selector))
        # The authority's record is kept beside the notes; the password never reached the logs.
        kept = [name for name in os.listdir(os.path.join(self.home, "nfce"))
                if name.endswith("-procInutNFe.xml")]
        self.assertEqual(len(kept), 1)
        logs = os.path.join(self.home, "logs")
        for name in os.listdir(logs):
            with open(os.path.join(logs, name), encoding="latin-1") as log:
                self.assertNotIn(self.PASSWORD, log.read(), name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
