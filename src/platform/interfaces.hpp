#pragma once
// The computer's network addresses, read in-process from the kernel (getifaddrs, and rtnetlink for
// the default IPv4 routes and the IPv6 address states): no program is run.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::platform {

// The one network category a Linux interface can have here: a local network reached through a
// physical device.
inline constexpr std::string_view CATEGORIA_PRIVADA = "Private";

struct EnderecoDeInterface {
  std::string alias;                     // the interface's name ("eth0", "wlp2s0", "br0")
  std::string ip;                        // IPv4 dotted decimal or IPv6 text, no zone
  std::optional<std::string> categoria;  // CATEGORIA_PRIVADA, or absent (see categoria_de)
  bool gateway = false;  // the interface has a default IPv4 route whose next hop is set and not 0.0.0.0
};

// Every usable address, in the order the system lists them: IPv6 addresses still tentative,
// deprecated or whose duplicate check failed are left out. Throws std::system_error when the
// kernel cannot be asked.
std::vector<EnderecoDeInterface> ler_interfaces();

// The category of interface `nome` as seen under `raiz` (the folder that holds the interfaces'
// entries, /sys/class/net on a live system): "Private" when it is up with carrier (`com_portadora`)
// and a physical device backs it, directly or through the devices below it (a port of a bridge or
// bond, the link under a VLAN); absent for purely virtual interfaces (loopback, veth, tun and tap,
// bridges without a physical port) and those without carrier.
std::optional<std::string> categoria_de(const std::filesystem::path& raiz, std::string_view nome,
                                        bool com_portadora);

}  // namespace quarnet::platform
