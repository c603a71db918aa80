// Reports the page's uncaught errors and unhandled rejections to the server: ten reports per page
// life at most and none twice, so a page stuck in an error loop cannot flood the error log.
(function () {
  var enviados = 0;
  var vistos = {};
  function corta(v, max) { return (v === undefined || v === null ? '' : String(v)).slice(0, max); }
  function enviar(r) {
    try {
      var chave = [r.mensagem, r.arquivo, r.linha].join('|');
      if (enviados >= 10 || vistos[chave]) return;
      vistos[chave] = true;
      enviados += 1;
      r.tela = corta(window.__qnTela, 60);
      fetch('/api/erros', {
        method: 'POST', credentials: 'same-origin', keepalive: true,
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(r)
      }).catch(function () {});
    } catch (e) { /* never throws */ }
  }
  // The browser's own notice that a resize observer's callback changed the layout again: benign,
  // raised by ordinary page work, and no fault of the page.
  var BENIGNO = /^(Uncaught )?ResizeObserver loop completed with undelivered notifications/;
  window.addEventListener('error', function (ev) {
    if (!ev || !ev.message || BENIGNO.test(ev.message)) return;
    enviar({ tipo: 'erro', mensagem: corta(ev.message, 600), arquivo: corta(ev.filename, 300),
      linha: ev.lineno | 0, coluna: ev.colno | 0, pilha: corta(ev.error && ev.error.stack, 4000) });
  });
  window.addEventListener('unhandledrejection', function (ev) {
    var r = ev ? ev.reason : undefined;
    if (r && typeof r === 'object' && r.status === 401) return;
    var msg;
    if (r instanceof Error) msg = r.name + ': ' + r.message;
    else if (r && typeof r === 'object') {
      msg = String(r.detail || r.message || '');
      if (r.status !== undefined && r.status !== null) msg += ' (' + r.status + ')';
    } else msg = String(r);
    if (!msg) msg = '?';
    enviar({ tipo: 'promessa', mensagem: corta(msg, 600), arquivo: '', linha: 0, coluna: 0,
      pilha: corta(r && r.stack, 4000) });
  });
})();
