// The dialog that asks for a name (a bank, a merged portfolio) in the program's own frame, as every
// other question is asked. Answers the trimmed name, or null when cancelled or left empty. Texts are
// set as plain text, never as markup.
import { abrirDialogo } from './dialogo.js';

export function pedirNome({ titulo, rotulo, valor = '', sim, nao }) {
  return new Promise((resolve) => {
    const d = abrirDialogo({ largura: 440, titulo, aoFechar: () => resolve(null) });
    const fld = document.createElement('div');
    fld.className = 'fld';
    const lab = document.createElement('label');
    lab.htmlFor = 'qn-pedir-nome';
    lab.textContent = rotulo || '';
    const campo = document.createElement('input');
    campo.id = 'qn-pedir-nome';
    campo.className = 'inp';
    campo.style.width = '100%';
    campo.autocomplete = 'off';
    campo.value = valor;
    fld.append(lab, campo);
    d.corpo.appendChild(fld);
    const bNao = d.botao(nao, 'btn ghost');
    const bSim = d.botao(sim, 'btn g');
    bSim.id = 'qn-pedir-ok';
    const ir = () => {
      const nome = campo.value.trim();
      if (!nome) { campo.focus(); return; }
      d.fechar(true);
      resolve(nome);
    };
    bNao.addEventListener('click', () => d.fechar(false));
    bSim.addEventListener('click', ir);
    campo.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); ir(); } });
    campo.focus();
    campo.select();
  });
}
