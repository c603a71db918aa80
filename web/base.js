// The smallest helpers every module shares: escaping, the request helper and the toast. A leaf:
// it imports nothing, so the shell and the grid modules can both use it without importing each other.
export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export async function api(url, opcoes) {
  const r = await fetch(url, opcoes);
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

export function toast(texto, tipo = 'ok', ms = 2600) {
  const el = document.createElement('div');
  el.className = 'qn-toast ' + tipo;
  el.setAttribute('role', tipo === 'bad' ? 'alert' : 'status');
  el.textContent = texto;
  document.body.appendChild(el);
  setTimeout(() => el.remove(), ms);
  return el;
}
