// The yes/no dialog. Texts are set as plain text, never as markup.
import { abrirDialogo } from './dialogo.js';

export function confirmar({ titulo, texto, sim, nao }) {
  return new Promise((resolve) => {
    const d = abrirDialogo({ largura: 460, titulo, aoFechar: () => resolve(false) });
    const corpo = document.createElement('div');
    corpo.style.cssText = 'font-size:13px;line-height:1.55;white-space:pre-line';
    corpo.textContent = texto || '';
    d.corpo.appendChild(corpo);
    const bNao = d.botao(nao, 'btn ghost');
    const bSim = d.botao(sim, 'btn g');
    bNao.addEventListener('click', () => d.fechar(false));
    bSim.addEventListener('click', () => { d.fechar(true); resolve(true); });
    bNao.focus();
  });
}

// A choice among a few options, one button each; answers the chosen option's value, or null when the
// dialog is closed or cancelled.
export function escolher({ titulo, texto, opcoes, nao }) {
  return new Promise((resolve) => {
    const d = abrirDialogo({ largura: 460, titulo, aoFechar: () => resolve(null) });
    if (texto) {
      const p = document.createElement('div');
      p.style.cssText = 'font-size:13px;line-height:1.55;margin-bottom:10px';
      p.textContent = texto;
      d.corpo.appendChild(p);
    }
    const lista = document.createElement('div');
    lista.className = 'qn-escolhas';
    for (const o of opcoes) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn ghost qn-escolha';
      b.textContent = o.rotulo;
      b.addEventListener('click', () => { d.fechar(true); resolve(o.valor); });
      lista.appendChild(b);
    }
    d.corpo.appendChild(lista);
    const bNao = d.botao(nao, 'btn ghost');
    bNao.addEventListener('click', () => d.fechar(false));
    (lista.querySelector('button') || bNao).focus();
  });
}
