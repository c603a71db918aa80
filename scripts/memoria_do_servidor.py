#!/usr/bin/env python3
# The server under hostile clients, measured from outside: starts the given program
# (`vorlith` or the test-mode `vorlith_de_fonte`, which the "rede" phase needs) in a fresh home
# for each phase, on loopback only, with bounded loops, and prints one JSON line per phase:
#   refused    512 MiB sent cross-site (upload as text, chunked JSON): the process's growth
#   bodies     100 accepted 7 MiB bodies (10 connections x 10): resident memory 10 s later
#   gets       20,000 GETs over 16 connections (gets_warm: idle measured after one of each)
#   slow       3,072 bodies that stop after their first KiB: answers, closes and when
#   sigterm    64 pipelined requests, then SIGTERM: answers, the last one's Connection: close
#   sigterm_read  the same, SIGTERM once the first answer has begun to come
#   rede       512 MiB from a device with no session on the network listener (127.0.0.2)
# Usage: scripts/memoria_do_servidor.py build/bin/vorlith_de_fonte [phase,phase,...]
import os, sys, socket, time, threading, json, tempfile, subprocess, selectors, signal, resource

BIN = sys.argv[1]
FASES = sys.argv[2].split(",") if len(sys.argv) > 2 else ["refused", "bodies", "gets", "slow", "sigterm"]

def rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1]) * 1024
    return 0

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def start(rede=False):
    home = tempfile.mkdtemp(prefix="h55b-home-")
    port = free_port()
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=home, QUARNET_DB=home + "/databank.sqlite",
               QUARNET_SETTINGS=home + "/settings.json", QUARNET_DATA=home + "/dados", QUARNET_WEB_EMBUTIDO="1")
    if rede: env.update(QUARNET_REMOTO_TESTE="1", QUARNET_REMOTO_TESTE_IP="127.0.0.2")
    os.makedirs(home + "/dados", exist_ok=True)
    with open(home + "/settings.json", "w") as f: f.write('{"language": "en", "guia_visto": true}')
    def lim():
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    p = subprocess.Popen([BIN, "--servidor", "--porta", str(port)], env=env, stdout=open(home + "/out.txt", "w"),
                         stderr=subprocess.STDOUT, preexec_fn=lim)
    fim = time.time() + 60
    while time.time() < fim:
        try:
            if get(port, "/api/health")[0] == 200: return p, port
        except OSError: pass
        time.sleep(0.1)
    raise SystemExit("no start")

def ler_resposta(s, buf=b""):
    while b"\r\n\r\n" not in buf:
        d = s.recv(65536)
        if not d: return None, buf
        buf += d
    cab, _, resto = buf.partition(b"\r\n\r\n")
    linhas = cab.split(b"\r\n")
    st = int(linhas[0].split()[1])
    n = 0; fechar = False
    for l in linhas[1:]:
        k, _, v = l.partition(b":")
        if k.strip().lower() == b"content-length": n = int(v)
        if k.strip().lower() == b"connection" and v.strip().lower() == b"close": fechar = True
    if st in (100,): n = 0
    while len(resto) < n:
        d = s.recv(65536)
        if not d: break
        resto += d
    return (st, resto[:n], fechar), resto[n:]

def req(port, metodo, alvo, cab="", corpo=b""):
    return (f"{metodo} {alvo} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{cab}Content-Length: {len(corpo)}\r\n\r\n").encode() + corpo

def get(port, alvo):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(f"GET {alvo} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
    r, _ = ler_resposta(s); s.close(); return r

class Pico:
    def __init__(self, pid): self.pid = pid; self.max = rss(pid); self.fim = False; self.t = threading.Thread(target=self.run); self.t.start()
    def run(self):
        while not self.fim:
            self.max = max(self.max, rss(self.pid)); time.sleep(0.02)
    def parar(self): self.fim = True; self.t.join(); return self.max

def idle(p, s=10):
    time.sleep(s); return rss(p.pid)

def fase_refused(p, port):
    out = {}
    for nome, cab in [("cross-site upload text/plain", "POST /api/data/upload HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nSec-Fetch-Site: cross-site\r\nContent-Type: text/plain\r\n" % port),
                      ("cross-site JSON chunked", "POST /api/runs HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nSec-Fetch-Site: cross-site\r\nContent-Type: application/json\r\n" % port)]:
        antes = rss(p.pid); pk = Pico(p.pid)
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        chunked = "chunked" in nome
        s.sendall((cab + ("Transfer-Encoding: chunked\r\n" if chunked else "Content-Length: 536870912\r\n") + "\r\n").encode())
        mega = b"a" * (1 << 20)
        if chunked: mega = b"100000\r\n" + mega + b"\r\n"
        enviado = 0; t0 = time.time()
        resposta = []
        def ler():
            try: resposta.append(ler_resposta(s)[0])
            except OSError as e: resposta.append(str(e))
        th = threading.Thread(target=ler); th.start()
        try:
            while enviado < 512 and time.time() - t0 < 120:
                s.sendall(mega); enviado += 1
        except OSError: pass
        th.join(60); s.close()
        time.sleep(0.5)
        out[nome] = dict(sent_mib=enviado, answer=str(resposta[0][0] if resposta and resposta[0] else resposta), growth_mb=round((pk.parar() - antes) / 1e6, 1))
    return out

def fase_bodies(p, port):
    base = idle(p, 3)
    corpo = b"{}" + b" " * (7 * 1024 * 1024 - 2)
    estados = {}
    def trabalho():
        s = socket.create_connection(("127.0.0.1", port), timeout=60); buf = b""
        for _ in range(10):
            s.sendall(req(port, "POST", "/api/runs", "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\n", corpo))
            r, buf = ler_resposta(s, buf); estados[r[0]] = estados.get(r[0], 0) + 1
        s.close()
    pk = Pico(p.pid)
    ths = [threading.Thread(target=trabalho) for _ in range(10)]
    [t.start() for t in ths]; [t.join() for t in ths]
    pico = pk.parar(); depois = idle(p, 10)
    return dict(idle_mb=round(base / 1e6, 1), peak_mb=round(pico / 1e6, 1), after_10s_mb=round(depois / 1e6, 1), over_idle_mb=round((depois - base) / 1e6, 1), status=estados)

def fase_gets(p, port, aquecer=False):
    rotas = ["/api/health", "/api/versao", "/api/settings", "/api/runs", "/api/trabalhos", "/", "/openapi.json", "/api/catalog", "/api/funnel/stages", "/api/presets", "/api/filters", "/api/portfolios", "/api/data/sources", "/api/backups", "/api/remoto"]
    if aquecer:
        for a in rotas: get(port, a)
    base = idle(p, 3)
    estados = {}; lock = threading.Lock()
    def trabalho(k):
        s = socket.create_connection(("127.0.0.1", port), timeout=60); buf = b""
        for i in range(1250):  # 16 x 1250 = 20,000
            a = rotas[(i + k) % len(rotas)]
            s.sendall(f"GET {a} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept-Encoding: gzip\r\n\r\n".encode())
            r, buf = ler_resposta(s, buf)
            with lock: estados[r[0]] = estados.get(r[0], 0) + 1
            if r[2]: s.close(); s = socket.create_connection(("127.0.0.1", port), timeout=60); buf = b""
        s.close()
    pk = Pico(p.pid)
    ths = [threading.Thread(target=trabalho, args=(k,)) for k in range(16)]
    [t.start() for t in ths]; [t.join() for t in ths]
    pico = pk.parar(); depois = idle(p, 10)
    return dict(idle_mb=round(base / 1e6, 1), peak_mb=round(pico / 1e6, 1), after_10s_mb=round(depois / 1e6, 1), over_idle_mb=round((depois - base) / 1e6, 1), status=estados)

def fase_slow(p, port):
    antes = rss(p.pid); pk = Pico(p.pid)
    sel = selectors.DefaultSelector(); socks = []
    cab = (f"POST /api/runs HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nSec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n").encode() + b" " * 1024
    t0 = time.time()
    for i in range(3072):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30); s.sendall(cab); s.setblocking(False)
            sel.register(s, selectors.EVENT_READ, [time.time(), b""]); socks.append(s)
        except OSError as e:
            print("connect", i, e, file=sys.stderr); break
    abertos = len(socks); recusas = 0; fechados_depois = []; estados = {}
    fim = time.time() + 90
    while sel.get_map() and time.time() < fim:
        for k, _ in sel.select(1):
            try: d = k.fileobj.recv(65536)
            except OSError: d = b""
            if d:
                k.data[1] += d
                continue
            st = k.data[1][9:12].decode() if len(k.data[1]) > 12 else "none"
            estados[st] = estados.get(st, 0) + 1
            if st == "none": fechados_depois.append(time.time() - k.data[0])
            sel.unregister(k.fileobj); k.fileobj.close()
    restantes = len(sel.get_map())
    for k in list(sel.get_map().values()): k.fileobj.close()
    fechados_depois.sort()
    return dict(opened=abertos, status_then_closed=estados, still_open_after_90s=restantes,
                closed_silently_after_s=(round(fechados_depois[0], 1), round(fechados_depois[-1], 1)) if fechados_depois else None,
                growth_mb=round((pk.parar() - antes) / 1e6, 1))

def fase_gets_warm(p, port): return fase_gets(p, port, True)

def fase_rede(p, port):
    import ssl
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(req(port, "POST", "/api/remoto/ligar"))
    r, _ = ler_resposta(s); s.close()
    assert r[0] == 200, r
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
    out = {}
    for nome, cab in [("device without login, 512 MiB text to upload", "POST /api/data/upload HTTP/1.1\r\nHost: 127.0.0.2:%d\r\nContent-Type: text/plain\r\nContent-Length: 536870912\r\n\r\n" % port),
                      ("device without login, 512 MiB chunked JSON", "POST /api/runs HTTP/1.1\r\nHost: 127.0.0.2:%d\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" % port)]:
        antes = rss(p.pid); pk = Pico(p.pid)
        raw = socket.socket(); raw.bind(("127.0.0.3", 0)); raw.settimeout(60); raw.connect(("127.0.0.2", port))
        t = ctx.wrap_socket(raw)
        t.sendall(cab.encode())
        mega = b"a" * (1 << 20)
        if "chunked" in nome: mega = b"100000\r\n" + mega + b"\r\n"
        resposta = []
        def ler():
            try: resposta.append(ler_resposta(t)[0])
            except OSError as e: resposta.append(str(e))
        th = threading.Thread(target=ler); th.start()
        enviado = 0; t0 = time.time()
        try:
            while enviado < 512 and time.time() - t0 < 120 and not resposta:
                t.sendall(mega); enviado += 1
        except OSError: pass
        th.join(60); t.close()
        time.sleep(0.5)
        out[nome] = dict(sent_mib_before_answer=enviado, answer=str(resposta[0][0] if resposta and resposta[0] else resposta), growth_mb=round((pk.parar() - antes) / 1e6, 1))
    return out

def fase_sigterm(p, port, apos_a_primeira=False):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"".join(req(port, "GET", "/api/catalog", "Accept-Encoding: gzip\r\n") for _ in range(64)))
    if apos_a_primeira: s.recv(1, socket.MSG_PEEK)  # the server has read the requests and answers them
    p.send_signal(signal.SIGTERM)
    n = 0; buf = b""; fechou = False; parcial = False
    while True:
        try: r, buf = ler_resposta(s, buf)
        except OSError: break
        if r is None: parcial = len(buf) > 0; break
        n += 1
        if r[2]: fechou = True; break
    p.wait(30)
    return dict(answered=n, last_said_close=fechou, partial_answer=parcial)

# SIGTERM once the first answer has begun to come: the server has read the requests.
def fase_sigterm_read(p, port): return fase_sigterm(p, port, True)

res = {}
for f in FASES:
    p, port = start(rede=(f == "rede"))
    try:
        res[f] = globals()["fase_" + f](p, port)
    finally:
        if p.poll() is None: p.send_signal(signal.SIGTERM); p.wait(30)
    print(f, json.dumps(res[f]), flush=True)
