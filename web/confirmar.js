// The yes/no dialog. Texts are set as plain text, never as markup.
import { abrirDialogo } from './dialogo.js';

export function confirmar({ titulo, texto, sim, nao }) {
  return new Promise((resolve) => {
    const d = abrirDialogo({ largura: 460, titulo, aoFechar: () => resolve(false) });
    const corpo = document.createElement('div');
    corpo.style.cssText = 'font-size:13px;line-height:1.55';
    corpo.textContent = texto || '';
    d.corpo.appendChild(corpo);
    const bNao = d.botao(nao, 'btn ghost');
    const bSim = d.botao(sim, 'btn g');
    bNao.addEventListener('click', () => d.fechar(false));
    bSim.addEventListener('click', () => { d.fechar(true); resolve(true); });
    bNao.focus();
  });
}
