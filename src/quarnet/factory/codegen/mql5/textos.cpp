/*
 * Turns translated messages into pieces of MQL5 source: string literals, Print statements, string
 * expressions, comments and header notes. A message with placeholders is cut by partes_da_frase
 * into literals and expressions, which print joins with commas and texto with plus signs. Comments
 * and notes instead keep the message as prose and give its further lines a comment prefix, so that
 * no part of it lands in the code. Text that comes from outside the translations passes through
 * sem_controles first for the same reason.
 */
#include "quarnet/factory/codegen/mql5/textos.hpp"

#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/codegen/uses.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

// Each name needs a translation under mq5.input. The size is part of the type and repeated in the
// header: an extra name does not compile until both change, while a name too few leaves an empty
// entry.
const std::array<std::string_view, 24> COMENTARIOS_DO_MIOLO = {
    "saida_tempo", "sec_entrada", "entry_order", "entry_dist", "entry_expiry", "sec_saidas",
    "trail",       "trail_activ", "be_buf",      "be_activ",   "sec_lote",     "sizing",
    "capital",     "risk_pct",    "risk_money",  "min_lot",    "floor_lot",    "sec_guardas",
    "min_stop_pts", "max_risk_money", "max_hold_days", "fri_noentry", "desvio", "spread_max"};

// Same rules as the list above, with the translations under mq5.corpo. The names become c_ keys in
// comentarios_do_template.
const std::array<std::string_view, 57> COMENTARIOS_DO_CORPO = {
    "g_entryday", "g_posticket", "g_pendticket", "g_pendbar", "g_best", "g_bedone", "g_ticksize", "g_ptval",
    "shift", "lotfor", "piso_efetivo", "exit_sinal", "posticket_fn", "managepos", "saida_estrutural", "be_uma_vez",
    "be_valido", "trail_segue", "stop_valido", "barra_nova", "posicao_nova", "entrada_barra_anterior", "teto_dias",
    "pendente_viva", "pendente_espera", "pendente_sumiu", "sexta_sem_entrada", "empate", "sec_mercado",
    "sec_pendente", "ancora_lado", "mult_intervalo", "dist_stop", "dist_alvo", "stop_caro", "ord_stop", "ord_limit",
    "conta_init", "gestao_liberada", "entrada_liberada", "lote_pulado", "best_refeito",
    "posicao_da_barra", "risco_cabe", "risco_enviado", "reentrada", "spread_guarda", "g_semajuste",
    "reinicio_na_barra", "best_da_barra", "sem_ajuste", "apaga_restos", "resto_sem_posicao", "resto_de_novo",
    "restos_da_posicao", "restos_sem_posicao", "pendente_atrasada"};

namespace {

// The search pattern must not be empty, because an empty one matches without moving pos and the
// loop would not end. The replacement is not searched again, so it may contain the pattern, as the
// line-feed prefixes used below do.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Digits are not part of a message placeholder's name, unlike in the template's own scanner: {x1}
// in a message stays plain text.
bool name_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// Passes no values, so partes_da_frase relies on the message's placeholders still being in the
// text.
std::string bare(std::string_view chave) { return i18n::t(chave); }

}  // namespace

std::string literal_mql(std::string_view s) {
  std::string out = "\"";
  // Going byte by byte does not harm UTF-8, since the bytes of a multi-byte character are all
  // above the ASCII range and cannot equal one of the escaped characters.
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  out += '"';
  return out;
}

// Walks the message with pos at the start of the text not yet emitted. "Stop {preco} ok" with
// preco given as nsl yields three parts: the literal "Stop ", the bare expression nsl and the
// literal " ok".
std::vector<std::string> partes_da_frase(std::string_view chave, Exprs exprs) {
  const std::string frase = bare(chave);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < frase.size(); ++i) {
    if (frase[i] != '{') continue;
    std::size_t j = i + 1;
    while (j < frase.size() && name_char(frase[j])) ++j;
    // An empty, unclosed or otherwise malformed brace is left as text: pos does not move, so it
    // becomes part of the next literal.
    if (j == i + 1 || j >= frase.size() || frase[j] != '}') continue;
    std::string_view nome(frase.data() + i + 1, j - i - 1);
    const std::string_view* expr = nullptr;
    // There is no early exit, so the last pair wins if a name is given twice.
    for (const auto& [k, v] : exprs)
      if (k == nome) expr = &v;
    if (!expr) throw py::KeyError(py::str_repr(nome));
    // Skips the empty literal that would arise at the start of the message or between two adjacent
    // placeholders.
    if (i > pos) parts.push_back(literal_mql(std::string_view(frase).substr(pos, i - pos)));
    parts.emplace_back(*expr);
    pos = j + 1;
    // The loop's own increment then steps past the closing brace, in line with pos.
    i = j;
  }
  if (pos < frase.size()) parts.push_back(literal_mql(std::string_view(frase).substr(pos)));
  return parts;
}

std::string print(std::string_view chave, Exprs exprs) {
  std::string out = "Print(";
  bool first = true;
  for (const auto& p : partes_da_frase(chave, exprs)) {
    if (!first) out += ',';
    first = false;
    out += p;
  }
  return out + ");";
}

// The parts are joined by +, so the expressions given here should be strings: two numeric
// neighbours could be added as numbers before they become text.
std::string texto(std::string_view chave, Exprs exprs) {
  std::string out = "(";
  bool first = true;
  for (const auto& p : partes_da_frase(chave, exprs)) {
    if (!first) out += '+';
    first = false;
    out += p;
  }
  return out + ")";
}

std::string comentario(std::string_view chave, std::string_view recuo) {
  // Each line feed of the text starts a new comment line; without the prefix the second line would
  // be read as MQL5 code.
  std::string sep = "\n" + std::string(recuo) + "// ";
  return "// " + replace_all(bare(chave), "\n", sep);
}

std::map<std::string, std::string> comentarios_do_template() {
  std::map<std::string, std::string> out;
  // Line feeds are not handled here, so the input texts must each be a single line.
  for (auto n : COMENTARIOS_DO_MIOLO) out["c_" + std::string(n)] = "// " + bare("mq5.input." + std::string(n));
  // be_valido is the one comment whose continuation lines are indented, by six spaces.
  for (auto n : COMENTARIOS_DO_CORPO)
    out["c_" + std::string(n)] = comentario("mq5.corpo." + std::string(n), n == "be_valido" ? "      " : "");
  return out;
}

std::string origem_note(std::optional<std::string_view> symbol, std::optional<std::string_view> timeframe,
                        std::optional<std::string_view> de, std::optional<std::string_view> ate) {
  std::string a = py::strip(sem_controles(symbol.value_or("")));
  std::string b = py::upper(py::strip(sem_controles(timeframe.value_or(""))));
  std::string alvo = a;
  // Joins symbol and timeframe with a space only when both exist: eurusd and h1 give "eurusd H1",
  // as only the timeframe is upper-cased.
  if (!b.empty()) alvo += (alvo.empty() ? "" : " ") + b;
  // Without a symbol and a timeframe the dates are dropped too, even if they were given.
  if (alvo.empty()) return bare("mq5.origem.sem_registro");
  std::string d = sem_controles(de.value_or("")), e = sem_controles(ate.value_or(""));
  std::string janela;
  // One known date is enough for the window; the missing end is replaced by a translated word.
  // With no dates janela stays empty in the sentence.
  if (!d.empty() || !e.empty())
    janela = i18n::t("mq5.origem.janela", {{"de", d.empty() ? bare("mq5.origem.inicio") : d},
                                           {"ate", e.empty() ? bare("mq5.origem.fim") : e}});
  return i18n::t("mq5.origem.frase", {{"alvo", alvo}, {"janela", janela}});
}

const std::vector<std::string_view>& BLOCOS_DE_VOLUME() {
  // Collected on the first call and kept. The entries are views of the block names, so the block
  // list must live as long as they are used.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& b : genome::blocks())
      if (b.volume) out.push_back(b.name);
    return out;
  }();
  return names;
}

std::string nota_de_volume(const genome::Genome& genome) {
  std::string blocos;
  for (auto b : BLOCOS_DE_VOLUME()) {
    if (!uses_indicator(genome, b)) continue;
    if (!blocos.empty()) blocos += ", ";
    blocos += b;
  }
  // Returns nothing at all, not an empty comment row, so the header closes up when no volume block
  // is used. Otherwise the note brings its own leading row and final line feed.
  if (blocos.empty()) return "";
  std::string frase = i18n::t("mq5.volume", {{"blocos", blocos}, {"funcao", "iVolume"}});
  return "//|\n//| " + replace_all(frase, "\n", "\n//| ") + "\n";
}

std::string nota_de_paridade(std::string_view shift) {
  // Unlike the volume note, this one ends without a line feed.
  return "//| " + replace_all(i18n::t("mq5.paridade", {{"shift", std::string(shift)}}), "\n", "\n//| ") + "\n//| " +
         i18n::t("mq5.paridade_tick");
}

std::string nota_de_conta(bool netting) {
  // The first line comes back without the "//| " prefix, which has to be in place where the note
  // is inserted; the later lines carry it.
  return replace_all(bare(netting ? "mq5.conta.netting" : "mq5.conta.hedge"), "\n", "\n//| ");
}

std::string bloco_de_regra(const genome::Genome& genome, const genome::StopModeText& sl_mode,
                           const genome::TargetModeText& tp_mode) {
  // A line feed inside the rule would end the comment and leave the rest as code, so control
  // characters go before the line is built.
  const std::string pt = "//| REGRA (pt): " + sem_controles(render_rule(genome, "pt", sl_mode, tp_mode));
  const std::string en = "//| RULE (en):  " + sem_controles(render_rule(genome, "en", sl_mode, tp_mode));
  return i18n::idioma_atual() == "en" ? en + "\n" + pt : pt + "\n" + en;
}

std::string bloco_de_linhas(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

std::string sem_controles(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    // Decoding advances i past the whole character, so a control such as U+0085 disappears with
    // both its bytes. Letters such as é (U+00E9) lie above the excluded range and are copied byte
    // for byte.
    char32_t cp = py::decode_utf8(s, i);
    // U+2028 and U+2029 are Unicode's line and paragraph separators; they are dropped along with
    // the control ranges, tab included.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0x2028 || cp == 0x2029) continue;
    out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
