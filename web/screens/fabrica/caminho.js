// The path of a mining round through the robustness stages: candidates, each stage with its state
// and counts, approved strategies. Shared by the launch station and the trade sheet.

// Stage keys of the configured checks when there is no round: the active ones but the in-sample
// test, a repeated check written as its key, "#" and its number.
function etapasDosChecks(checks) {
  const out = [];
  for (const c of Array.isArray(checks) ? checks : []) {
    if (!c || !c.key || c.key === 'is_oos' || c.on === false) continue;
    out.push(Number(c.dup) > 1 ? c.key + '#' + c.dup : c.key);
  }
  return out;
}

const numero = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// chaves: config.etapa.is_oos.nome config.etapa.oos2.nome config.etapa.look_ahead.nome config.etapa.pendente_legal.nome config.etapa.stability.nome config.etapa.mc_shuffle.nome config.etapa.mc_jitter.nome config.etapa.whatif.nome config.etapa.stress.nome config.etapa.benchmark.nome config.etapa.multi_tf.nome config.etapa.cross_market.nome config.etapa.walk_forward.nome
const COM_NOME = new Set(['is_oos', 'oos2', 'look_ahead', 'pendente_legal', 'stability', 'mc_shuffle', 'mc_jitter', 'whatif', 'stress', 'benchmark',
  'multi_tf', 'cross_market', 'walk_forward']);

// The label of a stage key: its name (the key itself for a stage this screen does not know), plus
// " #n" for a repeated stage.
export function rotuloDaEtapa(chave, t) {
  const [base, dup] = String(chave).split('#');
  return (COM_NOME.has(base) ? t('config.etapa.' + base + '.nome') : base) + (dup ? ' #' + dup : '');
}

export function caminhoDaRodada({ rodada, checks, xmSymbols, aprovadasDaFabrica, meta, t }) {
  const temRodada = !!(rodada && typeof rodada === 'object' && rodada.fase);
  const chaves = temRodada && Array.isArray(rodada.etapas) ? rodada.etapas.map(String) : etapasDosChecks(checks);
  const candidatas = temRodada ? numero(rodada.candidatas) : 0;
  const alvo = temRodada && numero(rodada.meta) > 0 ? numero(rodada.meta) : numero(meta);
  const semMercados = !(Array.isArray(xmSymbols) && xmSymbols.length);
  const mortes = (temRodada && rodada.mortes && typeof rodada.mortes === 'object') ? rodada.mortes : {};
  const fase = temRodada ? rodada.fase : null;
  const viva = temRodada && rodada.etapa_viva ? String(rodada.etapa_viva) : null;
  const iViva = viva ? chaves.indexOf(viva) : -1;
  let entram = candidatas;
  const etapas = chaves.map((key, i) => {
    const base = key.split('#')[0];
    let estado;
    if (base === 'oos2') estado = 'informa';
    else if (!temRodada) estado = 'espera';
    else if (base === 'cross_market' && semMercados) estado = 'pula';
    else if (fase === 'fim') estado = 'feita';
    else if (iViva < 0) estado = 'espera';
    else estado = i < iViva ? 'feita' : i === iViva ? 'viva' : 'espera';
    const morreram = numero(mortes[key]);
    const e = { key, rotulo: t ? rotuloDaEtapa(key, t) : key, estado, entraram: temRodada ? entram : 0, passaram: null, morreram };
    if (estado === 'feita') e.passaram = entram - morreram;
    if (temRodada) entram -= morreram;
    return e;
  });
  return {
    logo: { candidatas, meta: alvo, cheio: alvo > 0 ? Math.min(1, candidatas / alvo) : 0 },
    etapas, aprovadas: numero(aprovadasDaFabrica), temRodada, fase,
  };
}
