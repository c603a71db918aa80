#pragma once
// Where a strategy came from, kept in its stored metrics beside its measures: the record a
// refinement writes for its daughter. No run measures these keys, so every writer of a strategy's
// metrics again carries them over as they stand; a key added to the record is added here, once.
#include <array>

namespace quarnet::factory::medidas::origem {

inline constexpr const char* ORIGEM = "origem";               // "refino" for a refined daughter
inline constexpr const char* PAI = "origem_pai";              // the parent's id
inline constexpr const char* REGRA = "origem_regra";          // the parent's rule as stored
inline constexpr const char* PASSOS = "refino_passos";        // the climb's steps
inline constexpr const char* EIXOS = "refino_eixos";          // the axes changed, joined with ","
inline constexpr const char* PAROU_POR = "refino_parou_por";  // why the climb stopped
// The parent's genome, from which its rule is told again in any language (the stored rule is
// Portuguese).
inline constexpr const char* GENOMA = "origem_genoma";

// Every key of the record.
inline constexpr std::array<const char*, 7> CHAVES = {ORIGEM, PAI, REGRA, PASSOS, EIXOS, PAROU_POR, GENOMA};

}  // namespace quarnet::factory::medidas::origem
