#pragma once
// The indicator blocks as records, made from the one list of genome/block_list.hpp. The engine's
// and the exporter's block tables are made from these records or from that list; none is kept by
// hand.
#include <optional>
#include <string_view>
#include <vector>

namespace quarnet::factory::genome {

// How the exported advisor reads a block.
enum class Mql5Form { Native, Writer, Refused };
// How a block's values depend on the broker's server clock.
enum class Zone { Free, DayCut, Clock, Unchecked };
// How the short-side mirror treats a comparison reading a block (see genome/block_list.hpp).
enum class Mirror { Plain, Centre, Pair, SideLess, Event, Signal, Candle, OperatorOnly, Gap };
// How the rule's text words a block (see genome/block_list.hpp).
enum class Phrase { Name, Event, Single, Outputs, Session, Code };
// How a block reads the swing's levels, for the check that drops conditions reading one swing side
// in opposite senses (generate/antagonism.cpp).
enum class Swing { None, Breaks, Rejects, Levels };

// How a block may be read on a timeframe above the chart's (see genome/block_list.hpp).
enum class OtherTimeframe { Any, ChartOnly, Peer };

// One output of a native block and the buffer of the terminal indicator's handle it reads (-1: not
// read from the handle; -2: the envelopes' middle line, made from the two bands).
struct NativeBuffer {
  std::string_view output;
  int buffer;
  friend bool operator==(const NativeBuffer&, const NativeBuffer&) = default;
};

// A block's entry in the screens' block guide, in one language.
struct GuideText {
  std::string_view nome, curto, desc;  // its name, its short label, its description
  bool empty() const { return nome.empty() && curto.empty() && desc.empty(); }
};

struct BlockDescriptor {
  std::string_view name;
  std::string_view kernel;  // the computation's name in the dispatch, for messages and tests
  Mql5Form mql5;
  std::string_view writer;  // the writer of a Mql5Form::Writer block, empty otherwise
  // A Mql5Form::Native block: the terminal indicator (empty for the price itself), its arguments
  // after the symbol and timeframe ({p0} {p1} {p2}: the block's parameters) and its outputs'
  // buffers in the catalogue's output order. Empty for the other forms.
  std::string_view native_function;
  std::string_view native_args;
  std::vector<NativeBuffer> native_outputs;
  Swing swing;
  bool volume;  // computed from the bars' tick volume (the advisor's header says so)
  OtherTimeframe timeframe;
  // The mirror's image: a Mirror::Candle block's pattern of the other side; a Mirror::Pair block's
  // two outputs that trade places (`opposite` and `opposite_output`). Empty for the others.
  std::string_view opposite, opposite_output;
  Zone zone;
  Mirror mirror;
  std::optional<double> centre;  // the oscillator's centre the mirror reflects levels about
  std::string_view scene;        // the screens' launch-scene orbit, empty for its category's
  std::string_view glyph;        // the screens' palette picture, empty for its category's
  Phrase phrase;
  std::string_view words_pt, words_en;  // the rule's words for it, empty when its phrase has none
  GuideText guide_pt, guide_en;         // empty for a block the guide does not describe yet
};

// Every block, in the list's order (the dispatch chain's, candle patterns first).
const std::vector<BlockDescriptor>& blocks();
// The block named `name`, or nullptr.
const BlockDescriptor* find_block(std::string_view name);
// The names of the blocks whose form (or zone) is the one given, sorted, for binary search.
const std::vector<std::string_view>& block_names_of(Mql5Form form);
const std::vector<std::string_view>& block_names_of(Zone zone);
const std::vector<std::string_view>& block_names_of(Mirror mirror);
// Whether the block is a structure event or signal, whose source names the side it reads ("low"
// the swing lows) and whose side the mirror flips.
bool names_a_side(std::string_view name);
// The names of the blocks that read a second asset, in the list's order.
const std::vector<std::string_view>& peer_blocks();

}  // namespace quarnet::factory::genome
