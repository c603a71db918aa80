// The smallest helpers every module shares: escaping, the request helper with the options of a JSON
// body, a poll's guard and the toast. A leaf: it imports nothing, so the shell and the grid modules
// can both use it without importing each other.
export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// The options of a request whose body is `corpo` as JSON: `api(url, json(corpo))` posts it,
// `json(corpo, 'PUT')` puts it.
export const json = (corpo, metodo = 'POST') => ({ method: metodo, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });

export async function api(url, opcoes) {
  let r;
  try {
    r = await fetch(url, opcoes);
  } catch (e) {
    // No answer at all: the shell asks whether the program is still there.
    if (!(e && e.name === 'AbortError')) window.dispatchEvent(new Event('qn:sem-resposta'));
    throw e;
  }
  const tipo = r.headers.get('content-type') || '';
  let corpo;
  if (tipo.includes('json')) {
    try { corpo = await r.json(); } catch (e) { corpo = null; }
  } else corpo = await r.text();
  if (r.ok) return corpo;
  let erro;
  if (corpo && typeof corpo === 'object' && !Array.isArray(corpo) && corpo.detail) erro = corpo;
  else erro = { detail: typeof corpo === 'string' ? corpo : JSON.stringify(corpo) };
  erro.status = r.status;
  if (r.status === 401) location.href = '/remoto/entrar';
  throw erro;
}

// A poll's step that never runs beside itself: a call made while the last one still waits for its
// answers returns at once, so a slow answer never has a second request started beside it.
export function semSobrepor(passo) {
  let emVoo = false;
  return async () => {
    if (emVoo) return;
    emVoo = true;
    try { await passo(); } finally { emVoo = false; }
  };
}

export function toast(texto, tipo = 'ok', ms = 2600) {
  const el = document.createElement('div');
  el.className = 'qn-toast ' + tipo;
  el.setAttribute('role', tipo === 'bad' ? 'alert' : 'status');
  el.textContent = texto;
  document.body.appendChild(el);
  setTimeout(() => el.remove(), ms);
  return el;
}

// True when the focus rests nowhere a trader put it: on the page, or on the screen's frame that holds
// it while a screen is drawn (`go` parks it there so that it never falls to the page).
export function focoSolto() {
  const a = document.activeElement;
  return !a || a === document.body || a.hasAttribute('data-foco-espera');
}

// A tab strip's keys: Left and Right move the focus to the neighbouring tab (round the ends), Home
// and End to the first and last; Enter or Space on a tab opens it as a click does.
export function setasNasAbas(faixa, seletor = '[role="tab"]') {
  if (!faixa) return;
  faixa.addEventListener('keydown', (ev) => {
    if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const bs = [...faixa.querySelectorAll(seletor)].filter((b) => !b.disabled && b.getClientRects().length);
    const i = bs.indexOf(document.activeElement);
    if (i < 0) return;
    const para = { ArrowRight: (i + 1) % bs.length, ArrowLeft: (i + bs.length - 1) % bs.length, Home: 0, End: bs.length - 1 }[ev.key];
    if (para === undefined) return;
    ev.preventDefault();
    bs[para].focus();
  });
}
