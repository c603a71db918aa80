/*
 * Builds the login page and the pairing page as complete HTML strings. Each page function writes
 * its body and joins three script pieces, and a shared wrapper adds the head, the style and the
 * texts the script needs. The pieces depend on names declared before them: the wrapper declares T,
 * then comes the device kind, then the function that posts, then the page's own script. Body and
 * script meet through element ids, so renaming an id means changing both. Texts are looked up at
 * each call, so a page follows the language current at that moment.
 */
#include "quarnet/remoto/pagina.hpp"

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::remoto::pagina {
namespace {

// The minimum height of .e keeps its line open while there is no error, so the button below does
// not jump when a message appears.
constexpr std::string_view ESTILO =
    "@font-face{font-family:'DM Sans';src:url(/web/fonts/dmsans.woff2) format('woff2');font-display:swap}"
    "*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;min-height:100dvh;display:grid;place-items:center;background:#0b0d10;"
    "color:#e9ecf1;font:15px/1.5 'DM Sans',system-ui,sans-serif;padding:24px}"
    ".c{width:min(420px,100%);display:flex;flex-direction:column;gap:12px}"
    "h1{font-size:24px;margin:0}"
    "p{color:#8b93a0;margin:0}"
    "label{font-size:12px;color:#8b93a0;font-weight:600;margin-top:6px}"
    "input{font:inherit;font-size:18px;padding:12px 14px;border-radius:10px;border:1px solid #2c323b;"
    "background:#0f1216;color:#e9ecf1;letter-spacing:.06em}"
    "button{font:inherit;font-weight:700;font-size:16px;padding:13px;border-radius:10px;border:0;"
    "background:#f0a12e;color:#1a1206;min-height:48px}"
    "button:disabled{opacity:.6}"
    ".e{color:#e2685e;min-height:1.4em;font-size:14px}";

// Stands for "<" inside the JSON given to the script. A text holding "</script>" would otherwise
// end the element early, while JavaScript reads this escape back as the same character.
constexpr std::string_view MENOR_ESCAPADO = "\\u003c";

// The device kind guessed from the browser.
constexpr std::string_view APARELHO =
    "const ua=navigator.userAgent;"
    "const ap=ua.includes('iPad')||(ua.includes('Macintosh')&&navigator.maxTouchPoints>1)?'ipad'"
    ":ua.includes('iPhone')?'iphone':ua.includes('Android')?'android':ua.includes('Windows')?'windows'"
    ":ua.includes('Macintosh')?'mac':ua.includes('Linux')?'linux':'outro';";

// enviar(dados): posts the login; null on success (the page has left for "/"), else
// {status, detail}.
constexpr std::string_view ENVIAR =
    "async function enviar(dados){let r;"
    "try{r=await fetch('/remoto/entrar',{method:'POST',headers:{'Content-Type':'application/json'},"
    "body:JSON.stringify(Object.assign({},dados,{aparelho:ap}))});}"
    "catch(x){return {status:0,detail:''};}"
    "if(r.ok){location.replace('/');return null;}"
    "let d='';try{const j=await r.json();if(j&&typeof j.detail==='string')d=j.detail;}catch(x){}"
    "return {status:r.status,detail:d};}";

// A filled code wins over a filled password. Enter calls ir() without going through the button, so
// the disabled check at its start is what stops a second post while one is pending. After a
// success the button stays disabled, since the page is leaving.
constexpr std::string_view SCRIPT_ENTRAR =
    "const s=document.getElementById('s'),c=document.getElementById('c'),b=document.getElementById('b'),"
    "e=document.getElementById('e');"
    "async function ir(){if(b.disabled)return;const sv=s.value.trim(),cv=c.value.trim();if(!sv&&!cv)return;"
    "b.disabled=true;b.textContent=T['remoto.entrar.entrando'];e.textContent='';"
    "const f=await enviar(cv?{codigo:cv}:{senha:sv});"
    "if(f){e.textContent=f.detail||T['remoto.erro.senha'];b.disabled=false;b.textContent=T['remoto.entrar.botao'];}}"
    "b.addEventListener('click',ir);"
    "for(const i of [s,c])i.addEventListener('keydown',ev=>{if(ev.key==='Enter'){ev.preventDefault();ir();}});";

// The code comes from the fragment ("#c=..."), which a browser does not send when it loads the
// page. replaceState takes it out of the address bar before the post and fires no hashchange, so
// parear does not trigger itself. The listener serves a second link opened while the page is still
// showing. A 401 gets the pairing text even when the server sent a detail.
constexpr std::string_view SCRIPT_PAR =
    "const m=document.getElementById('m');"
    "function codigo(){return new URLSearchParams(location.hash.slice(1)).get('c')||'';}"
    "async function parear(){const k=codigo();history.replaceState(null,'','/remoto/par');"
    "if(!k){m.textContent=T['remoto.entrar.par_falhou'];return;}"
    "m.textContent=T['remoto.entrar.par'];const f=await enviar({qr:k});"
    "if(f)m.textContent=(f.status===401||!f.detail)?T['remoto.entrar.par_falhou']:f.detail;}"
    "parear();addEventListener('hashchange',()=>{if(codigo())parear();});";

// For texts placed in markup. Those in T stay unescaped because the scripts assign them through
// textContent, where an entity would show literally.
std::string t(std::string_view chave) { return py::html_escape(i18n::t(chave)); }

}  // namespace

// A key that a script reads must be listed in CHAVES, or T yields undefined for it.
py::Json _textos() {
  py::Json m = py::Json::object();
  for (auto k : CHAVES) m[std::string(k)] = i18n::t(k);
  return m;
}

// Both arguments go in verbatim, so the caller escapes whatever text it puts in the body.
std::string _pagina(std::string_view corpo, std::string_view script) {
  std::string textos;
  // Going byte by byte is enough: in UTF-8 the byte of "<" never occurs inside a longer character.
  for (char ch : py::dumps(_textos(), py::DumpOptions{.ensure_ascii = false})) {
    if (ch == '<') textos += MENOR_ESCAPADO;
    else textos += ch;
  }
  std::string s = "<!doctype html><html lang=\"" + py::html_escape(i18n::idioma_atual()) +
                  "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                  "content=\"width=device-width,initial-scale=1\"><title>" +
                  t("remoto.entrar.titulo") + "</title><style>";
  s += ESTILO;
  s += "</style></head><body><div class=\"c\">";
  s += corpo;
  s += "</div><script>const T=" + textos + ";";
  s += script;
  s += "</script></body></html>";
  return s;
}

std::string entrar() {
  const std::string corpo =
      "<h1>" + t("remoto.entrar.titulo") + "</h1><p>" + t("remoto.entrar.lede") + "</p><label for=\"s\">" +
      t("remoto.entrar.senha") +
      "</label><input type=\"password\" id=\"s\" autocomplete=\"current-password\" autocapitalize=\"characters\" "
      "spellcheck=\"false\"><label for=\"c\">" +
      t("remoto.entrar.codigo") +
      "</label><input id=\"c\" inputmode=\"numeric\" maxlength=\"6\" autocomplete=\"one-time-code\">"
      "<div class=\"e\" id=\"e\" role=\"alert\"></div><button id=\"b\">" +
      t("remoto.entrar.botao") + "</button>";
  return _pagina(corpo, std::string(APARELHO) + std::string(ENVIAR) + std::string(SCRIPT_ENTRAR));
}

std::string par() {
  const std::string corpo = "<h1>" + t("remoto.entrar.titulo") + "</h1><p id=\"m\">" + t("remoto.entrar.par") +
                            "</p><div class=\"e\" id=\"e\" role=\"alert\"></div>";
  // parear() runs as soon as the script reaches it and uses T and ap at once, so this piece must
  // stay last.
  return _pagina(corpo, std::string(APARELHO) + std::string(ENVIAR) + std::string(SCRIPT_PAR));
}

}  // namespace quarnet::remoto::pagina
