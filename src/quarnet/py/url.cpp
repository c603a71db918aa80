/*
 * Splits an address by cutting pieces off one working copy: the scheme and the network location
 * from the front, then the fragment and the query from the back, so that what remains is the path.
 * The order of the cuts matters, since each search sees only what the earlier ones left.
 * `hostname` takes a network location, such as the one found here, and reduces it to the bare
 * host.
 */
#include "quarnet/py/url.hpp"

#include <cctype>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {

PartesDaUrl urlsplit(std::string_view entrada) {
  // Leading and trailing C0 controls and spaces go first, then every tab and line break.
  while (!entrada.empty() && static_cast<unsigned char>(entrada.front()) <= 0x20) entrada.remove_prefix(1);
  while (!entrada.empty() && static_cast<unsigned char>(entrada.back()) <= 0x20) entrada.remove_suffix(1);
  std::string url;
  for (char c : entrada)
    if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);

  PartesDaUrl r;
  const auto i = url.find(':');
  // "localhost:8080" passes this test and gives scheme "localhost" and path "8080"; "/a:b" starts
  // with no letter, so its ':' stays in the path.
  if (i != std::string::npos && i > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
    bool valido = true;
    for (std::size_t k = 0; k < i && valido; ++k) {
      const unsigned char c = static_cast<unsigned char>(url[k]);
      valido = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (valido) {
      for (std::size_t k = 0; k < i; ++k) r.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(url[k]))));
      url.erase(0, i + 1);
    }
  }
  if (url.compare(0, 2, "//") == 0) {
    const auto fim = url.find_first_of("/?#", 2);
    r.netloc = url.substr(2, fim == std::string::npos ? std::string::npos : fim - 2);
    url.erase(0, fim == std::string::npos ? url.size() : fim);
    const bool abre = r.netloc.find('[') != std::string::npos, fecha = r.netloc.find(']') != std::string::npos;
    if (abre != fecha) throw ValueError("Invalid IPv6 URL");
  }
  // The fragment goes before the query because a '?' after '#' belongs to the fragment: "/a?x#b?c"
  // gives query "x" and fragment "b?c".
  if (const auto h = url.find('#'); h != std::string::npos) {
    r.fragment = url.substr(h + 1);
    url.erase(h);
  }
  if (const auto q = url.find('?'); q != std::string::npos) {
    r.query = url.substr(q + 1);
    url.erase(q);
  }
  r.path = url;
  return r;
}



std::string hostname(std::string_view netloc) {
  // The last '@' ends the user information, so an earlier one counts as part of it.
  const auto arroba = netloc.rfind('@');
  const std::string_view hostinfo = arroba == std::string_view::npos ? netloc : netloc.substr(arroba + 1);
  std::string_view host;
  if (const auto br = hostinfo.find('['); br != std::string_view::npos) {
    const std::string_view depois = hostinfo.substr(br + 1);
    host = depois.substr(0, depois.find(']'));
  } else {
    // Without a ':' the search gives npos and the whole text is the host.
    host = hostinfo.substr(0, hostinfo.find(':'));
  }
  return lower(host);
}

}  // namespace quarnet::py
