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
// opening quote, an opening bracket, "=". Not a double quote: a JSON document kept as text (a
// factory's configuration) holds its paths as strings of its own, which are data, not words; nor a
// colon, which a web address has before its slashes.
bool abre_caminho(std::string_view s, std::size_t i) {
  if (i == 0) return true;
  const char c = s[i - 1];
  if (branco(c) || c == '\'' || c == '`' || c == '(' || c == '[' || c == '{' || c == '<' || c == '=') return true;
  const auto termina_com = [&](std::string_view marca) {
    return i >= marca.size() && s.substr(i - marca.size(), marca.size()) == marca;
  };
  return termina_com("\xc2\xab") || termina_com("\xe2\x80\x9c") || termina_com("\xe2\x80\x98");  // « “ ‘
}

// Whether a path may go on at `j`: not at a space, a closing quote or bracket, a comma or a semicolon.
bool segue_caminho(std::string_view s, std::size_t j) {
  const char c = s[j];
  if (branco(c) || c == '\'' || c == '"' || c == '`' || c == ')' || c == ']' || c == '}' || c == '>' || c == ',' ||
      c == ';')
    return false;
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

// `s` with each path in it cut to its name; true when anything was cut.
bool cortar(std::string& s, const std::vector<std::string>& pastas) {
  // A text that starts with a path is the path (data a screen uses, as a strategy's price file): the
  // system's words never open with one.
  if (s.empty() || s.front() == '/' || s.find('/') == std::string::npos) return false;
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

bool cortar_em(py::Json& v, const std::vector<std::string>& pastas) {
  if (v.is_string()) return cortar(v.get_ref<std::string&>(), pastas);
  bool cortou = false;
  if (v.is_object() || v.is_array())
    for (auto& x : v) cortou = cortar_em(x, pastas) || cortou;
  return cortou;
}

// Whether the JSON text may hold a path in words (a cheap look before the answer is read whole): a
// slash where a path opens, in a string of words or at a string's start.
bool pode_ter_caminho(std::string_view corpo) {
  for (std::size_t i = corpo.find('/'); i != std::string_view::npos; i = corpo.find('/', i + 1)) {
    if (!caminho_em(corpo, i) || i == 0) continue;
    const char antes = corpo[i - 1];
    // An escaped line break or tab, written as two characters in the JSON text.
    const bool escapado = i >= 2 && corpo[i - 2] == '\\' && (antes == 'n' || antes == 't' || antes == 'r');
    if (escapado || abre_caminho(corpo, i)) return true;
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
  if (!cortar_em(corpo, pastas_daqui(banco))) return;
  r.corpo = json_texto(corpo);
  r.corpo_gzip.clear();  // made of the words as they were
}

}  // namespace quarnet::app::server
