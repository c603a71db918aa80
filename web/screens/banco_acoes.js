// Renaming and deleting a bank from its tab's menu, for the screens that show banks as tabs (the
// Master's Central banks, a factory's banks on the results screen). Each screen gives its own
// texts, its reading of an error, how it reads its banks again (`recarregar`, told which bank a
// deletion took) and its strip of tabs; the steps, the questions and the focus are the same.
import { t } from '/web/i18n.js';
import { api, json, toast, focoSolto } from '/web/base.js';
import { pedirNome } from '/web/pedir.js';
import { confirmar } from '/web/confirmar.js';

export function acoesDeBanco({ erroDe, renomearFalhou, apagarFalhou, pergunta, apagado = null, recarregar, abas }) {
  // The strip is drawn again under the focus the menu gave back to the bank's button: the focus
  // goes to the control that replaces it (after a deletion, the tab shown) rather than to the page.
  const focar = (seletor) => {
    if (!focoSolto()) return;
    const el = abas();
    const alvo = el && (el.querySelector(seletor) || el.querySelector('.rtab.on') || el.querySelector('.rtab'));
    if (alvo) alvo.focus();
  };
  return {
    async renomear(b) {
      const nome = await pedirNome({ titulo: t('master.menu.renomear_banco'), rotulo: t('res.banco.prompt_renomear'), valor: b.name || '', sim: t('res.banco.renomear'), nao: t('comum.cancelar') });
      if (!nome || nome === b.name) return;
      try { await api('/api/collections/' + b.id + '/rename', json({ name: nome })); } catch (e) { toast(t(renomearFalhou, { erro: erroDe(e) }), 'bad', 4000); return; }
      await recarregar({});
      focar(`[data-banco-menu="${CSS.escape(String(b.id))}"]`);
    },
    async apagar(b) {
      if (!(await confirmar({ titulo: t('res.banco.apagar'), texto: pergunta(b), sim: t('confirmar.apagar'), nao: t('comum.cancelar') }))) return;
      let r;
      try { r = await api('/api/collections/' + b.id + '/delete', { method: 'POST' }); } catch (e) { toast(t(apagarFalhou, { erro: erroDe(e) }), 'bad', 4000); return; }
      if (r && r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
      await recarregar({ apagado: Number(b.id) });
      if (apagado) toast(t(apagado), 'ok', 3000);
      focar('.rtab.on');
    },
  };
}
