// What a device on the network reads of this computer's files: only their names. The words of an
// answer (refusals, a job's error and note, the notices) are made where the reader is not known, or
// carry a system's or another error's message whole, so the paths in them are cut once, as the answer
// leaves for the device.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;

namespace {

bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether what ends just before `i` may open a path in words: a space, a single or typographic
// opening quote, an opening bracket, "=" or ":" (a web address's "://" opens none: see caminho_em).
// Not a double quote: a JSON document kept as text (a factory's configuration) holds its paths as
// strings of its own, which are data, not words.
bool abre_caminho(std::string_view s, std::size_t i) {
  if (i == 0) return true;
  const char c = s[i - 1];
  if (branco(c) || std::string_view("'`([{<=:").find(c) != std::string_view::npos) return true;
  const auto termina_com = [&](std::string_view marca) {
    return i >= marca.size() && s.substr(i - marca.size(), marca.size()) == marca;
  };
  return termina_com("\xc2\xab") || termina_com("\xe2\x80\x9c") || termina_com("\xe2\x80\x98");  // « “ ‘
}

// Whether a path may go on at `j`: not at a space, a closing quote or bracket, a comma or a semicolon.
bool segue_caminho(std::string_view s, std::size_t j) {
  const char c = s[j];
  if (branco(c) || std::string_view("'\"`)]}>,;").find(c) != std::string_view::npos) return false;
  const auto comeca_com = [&](std::string_view marca) { return s.substr(j, marca.size()) == marca; };
  return !comeca_com("\xc2\xbb") && !comeca_com("\xe2\x80\x9d") && !comeca_com("\xe2\x80\x99");  // » ” ’
}

// Whether a path of this computer starts at `i` (a slash followed by a name, not by a space or another
// slash).
bool caminho_em(std::string_view s, std::size_t i) {
  return s[i] == '/' && i + 1 < s.size() && !branco(s[i + 1]) && s[i + 1] != '/' && s[i + 1] != '"' &&
         s[i + 1] != '\\';
}

// Where the path that starts at `i` ends: past the longest of `pastas` it begins with (a folder whose
// name holds spaces, the account's "/home/Maria Silva"), then up to the first character no path of
// these words goes on with, less the sentence's closing punctuation.
std::size_t fim_do_caminho(std::string_view s, std::size_t i, const std::vector<std::string>& pastas) {
  std::size_t j = i;
  for (const std::string& pasta : pastas) {
    if (s.substr(i, pasta.size()) != pasta) continue;
    const std::size_t depois = i + pasta.size();
    const bool nome_segue = depois < s.size() && (std::isalnum(static_cast<unsigned char>(s[depois])) ||
                                                  s[depois] == '_' || s[depois] == '-' || (s[depois] & 0x80));
    if (!nome_segue) j = std::max(j, depois);
  }
  while (j < s.size() && segue_caminho(s, j)) ++j;
  while (j > i + 1 && (s[j - 1] == '.' || s[j - 1] == ':' || s[j - 1] == '!' || s[j - 1] == '?')) --j;
  return j;
}

// Whether a member by the name `chave` holds words (a refusal's detail, a job's error and note, a
// notice, warnings), whatever else its name says ("metrics_erro", "aviso_backup").
bool membro_de_palavras(std::string_view chave) {
  static constexpr std::string_view kPalavras[] = {
      "detail", "error", "errors", "erro",   "erros", "note",  "notes",  "nota",    "notas",   "message",
      "msg",    "mensagem", "reason", "motivo", "aviso", "avisos", "warning", "warnings"};
  while (!chave.empty()) {
    const auto fim = chave.find('_');
    const std::string_view parte = chave.substr(0, fim);
    if (std::find(std::begin(kPalavras), std::end(kPalavras), parte) != std::end(kPalavras)) return true;
    if (fim == std::string_view::npos) break;
    chave.remove_prefix(fim + 1);
  }
  return false;
}

// `s` with each path in it cut to its name; true when anything was cut. A text that starts with a
// path is the path, data a screen uses (a strategy's price file), unless it sits in a member of
// words, where a sentence may open with the file it is about.
bool cortar(std::string& s, const std::vector<std::string>& pastas, bool palavras) {
  if (s.empty() || (s.front() == '/' && !palavras) || s.find('/') == std::string::npos) return false;
  std::string out;
  bool cortou = false;
  std::size_t i = 0, copiado = 0;
  while ((i = s.find('/', i)) != std::string::npos) {
    if (!abre_caminho(s, i) || !caminho_em(s, i)) {
      ++i;
      continue;
    }
    const std::size_t fim = fim_do_caminho(s, i, pastas);
    out.append(s, copiado, i - copiado);
    out += nome_no_fim(std::string_view(s).substr(i, fim - i));
    copiado = i = fim;
    cortou = true;
  }
  if (!cortou) return false;
  out.append(s, copiado, std::string::npos);
  s = std::move(out);
  return true;
}

bool cortar_em(py::Json& v, const std::vector<std::string>& pastas, bool palavras) {
  if (v.is_string()) return cortar(v.get_ref<std::string&>(), pastas, palavras);
  bool cortou = false;
  if (v.is_object()) {
    // A record inside words (a refusal's detail with the asset it found) has members of its own,
    // data among them: each member's name says again what it holds.
    for (auto& [chave, x] : v.items()) cortou = cortar_em(x, pastas, membro_de_palavras(chave)) || cortou;
  } else if (v.is_array()) {
    for (auto& x : v) cortou = cortar_em(x, pastas, palavras) || cortou;
  }
  return cortou;
}

// Whether the JSON text may hold a path in words (a cheap look before the answer is read whole): a
// slash where a path opens in a string of words, or a string that starts with one in a member of
// words or in a list.
bool pode_ter_caminho(std::string_view corpo) {
  for (std::size_t i = corpo.find('/'); i != std::string_view::npos; i = corpo.find('/', i + 1)) {
    if (i < 2 || !caminho_em(corpo, i)) continue;
    const char antes = corpo[i - 1];
    // An escaped line break or tab, written as two characters in the JSON text.
    if (corpo[i - 2] == '\\') {
      if (antes == 'n' || antes == 't' || antes == 'r') return true;
      continue;
    }
    if (antes != '"') {
      if (abre_caminho(corpo, i)) return true;
      continue;
    }
    // A string's start: after its member's name, or in a list.
    const char fora = corpo[i - 2];
    if (fora == '[' || fora == ',') return true;
    if (fora != ':' || i < 4 || corpo[i - 3] != '"') continue;
    const std::size_t abre = corpo.rfind('"', i - 4);
    if (abre != std::string_view::npos && membro_de_palavras(corpo.substr(abre + 1, i - 4 - abre)))
      return true;
  }
  return false;
}

// The folders of this computer whose names may hold spaces, longest first: the account's home, the
// bank's folder, the data and settings folders.
std::vector<std::string> pastas_daqui(const std::string& banco) {
  std::vector<std::string> pastas;
  const auto juntar = [&](const fs::path& p) {
    std::string t = p.lexically_normal().string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    if (t.size() > 1 && t.front() == '/') pastas.push_back(std::move(t));
  };
  for (const char* nome : {"HOME", "QUARNET_DATA"})
    if (const char* v = std::getenv(nome); v && *v) juntar(v);
  if (const char* v = std::getenv("QUARNET_SETTINGS"); v && *v) juntar(fs::path(v).parent_path());
  juntar(fs::path(banco).parent_path());
  std::sort(pastas.begin(), pastas.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return pastas;
}

}  // namespace

std::string nome_no_fim(std::string_view caminho) {
  fs::path p{std::string(caminho)};
  if (p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

void palavras_sem_caminhos(Resposta& r, const std::string& banco) {
  if (r.resto_do_corpo || r.sem_corpo || r.corpo.empty() || !r.tipo.starts_with("application/json")) return;
  if (!pode_ter_caminho(r.corpo)) return;
  py::Json corpo;
  try {
    corpo = py::loads(r.corpo);
  } catch (const std::exception&) {
    return;
  }
  if (!cortar_em(corpo, pastas_daqui(banco), false)) return;
  r.corpo = json_texto(corpo);
  r.corpo_gzip.clear();  // made of the words as they were
}

}  // namespace quarnet::app::server
