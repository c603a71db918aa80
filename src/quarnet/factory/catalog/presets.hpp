#pragma once
// Built-in block presets (named sets of block codes that narrow what mining draws) and starter
// ideas, with their texts in Portuguese and English.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::catalog {

struct Preset {
  std::string key;
  std::string name_pt;
  std::string name_en;
  std::string desc_pt;
  std::string desc_en;
  std::vector<std::string> indicators;  // empty: no restriction
  std::string origin;                   // "classico" or "nossa"
  std::vector<std::string> order_types = {};

  friend bool operator==(const Preset&, const Preset&) = default;
};

struct Idea {
  std::string text_pt;
  std::string text_en;
  std::string preset;
  std::string symbol = "";

  friend bool operator==(const Idea&, const Idea&) = default;
};

// The 14 listed presets, in listing order.
const std::vector<Preset>& presets();
// Retired presets: no longer listed, still resolved by key.
const std::vector<Preset>& aposentados();
// Listed then retired presets, by key; nullptr for an unknown key.
const Preset* by_key(std::string_view key);
// The 10 starter ideas.
const std::vector<Idea>& ideas();

// Block codes of a preset; empty for an absent or empty key and for "todos" (no restriction).
// Throws py::KeyError "preset desconhecido: <key>" for any other unknown key.
std::vector<std::string> preset_codes(const std::optional<std::string_view>& key);
// Display name: "" for an absent or empty key, the key itself when unknown; English for "en",
// Portuguese otherwise. Without `lang` the process's current language is read at the call.
std::string preset_label(const std::optional<std::string_view>& key,
                         const std::optional<std::string_view>& lang = std::nullopt);
// Fresh lists of plain mappings for the screens.
py::Json list_presets();
py::Json list_ideas();

}  // namespace quarnet::factory::catalog
