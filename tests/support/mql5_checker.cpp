#include "support/mql5_checker.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace quarnet::testing::mql5 {

std::string Report::text() const {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

const std::set<std::string>& terminal_names() {
  static const std::set<std::string> names = {
      // control words that look like calls
      "if", "for", "while", "switch", "return", "sizeof", "else", "do",
      // prices, bars and time
      "iOpen", "iHigh", "iLow", "iClose", "iTime", "iVolume", "iBars", "Bars", "iBarShift", "iHighest", "iLowest",
      "TimeToStruct", "StructToTime", "TimeCurrent", "TimeTradeServer", "TimeGMT", "TimeLocal", "TimeDaylightSavings",
      "TimeGMTOffset",
      // indicators and buffers
      "iMA", "iDEMA", "iTEMA", "iAMA", "iVIDyA", "iSAR", "iRSI", "iADXWilder", "iCCI", "iATR", "iStdDev", "iWPR",
      "iDeMarker", "iMFI", "iTriX", "iAO", "iAC", "iBullsPower", "iBearsPower", "iOBV", "iAD", "iChaikin", "iMACD",
      "iBands", "iEnvelopes", "iIchimoku", "CopyBuffer", "IndicatorRelease", "ArraySetAsSeries", "ArrayResize",
      "ArraySize",
      // maths
      "MathAbs", "MathMax", "MathMin", "MathSqrt", "MathLog", "MathPow", "MathFloor", "MathCeil", "MathRound",
      "MathIsValidNumber", "NormalizeDouble", "fmax", "fmin",
      // text
      "StringLen", "StringSubstr", "StringToLower", "StringToUpper", "StringTrimLeft", "StringTrimRight",
      "StringFind", "StringGetCharacter", "StringSetCharacter", "StringFormat", "StringReplace", "StringCompare",
      "CharToString", "ShortToString", "IntegerToString", "DoubleToString", "TimeToString", "EnumToString",
      "StringToInteger", "StringToDouble",
      // account, symbols, trading
      "Print", "PrintFormat", "Comment", "Alert", "GetLastError", "ResetLastError", "SymbolInfoDouble",
      "SymbolInfoInteger", "SymbolInfoString", "SymbolSelect", "SymbolsTotal", "SymbolName", "AccountInfoInteger",
      "AccountInfoString", "AccountInfoDouble", "PositionsTotal", "PositionGetTicket", "PositionSelectByTicket",
      "PositionGetInteger", "PositionGetDouble", "PositionGetString", "PositionSelect", "OrdersTotal",
      "OrderGetTicket", "OrderSelect", "OrderGetInteger", "OrderGetDouble", "OrderGetString", "TerminalInfoInteger",
      "MQLInfoInteger", "ExpertRemove", "Sleep", "HistorySelect", "HistorySelectByPosition",
      "HistoryOrderGetDouble", "HistoryOrderGetInteger", "SeriesInfoInteger", "PositionGetSymbol", "SymbolExist",
      "CopyTime", "ZeroMemory", "Period", "PeriodSeconds",
      // the standard library's CTrade (Trade\\Trade.mqh)
      "Buy", "Sell", "BuyStop", "SellStop", "BuyLimit", "SellLimit", "PositionClose", "PositionModify", "OrderDelete",
      "ResultOrder", "ResultRetcode", "ResultRetcodeDescription", "SetExpertMagicNumber", "SetTypeFillingBySymbol",
      "SetDeviationInPoints",
      // types used in casts
      "double", "int", "long", "ulong", "bool", "string", "datetime", "uint", "ushort", "short", "char", "uchar"};
  return names;
}

std::string strip(std::string_view s, std::vector<std::string>* problems) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      std::size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) {
        if (problems) problems->push_back("unterminated comment");
        break;
      }
      for (std::size_t k = i; k < end + 2; ++k)
        if (s[k] == '\n') out += '\n';
      i = end + 2;
    } else if (s[i] == '"' || s[i] == '\'') {
      char q = s[i++];
      out += q;
      while (i < s.size() && s[i] != q) {
        if (s[i] == '\n' && problems) problems->push_back("line feed inside a literal");
        if (s[i] == '\\') ++i;
        ++i;
      }
      if (i >= s.size() && problems) problems->push_back("unterminated literal");
      out += q;
      ++i;
    } else {
      out += s[i++];
    }
  }
  return out;
}

namespace {
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
}  // namespace

Report check(std::string_view source, const std::set<std::string>& provided) {
  Report r;
  if (source.find("__INIT__") != std::string_view::npos) r.problems.push_back("__INIT__ marker left");
  std::string code = strip(source, &r.problems);
  // Brackets, and for every "name(" its depth and what follows its closing bracket.
  std::vector<char> stack;
  std::map<std::string, int> definitions;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '{' && i + 1 < code.size() && ident_start(code[i + 1])) {
      // "{name}" is a placeholder left unfilled, never MQL5 (blocks open on their own line).
      std::size_t k = i + 1;
      while (k < code.size() && ident_char(code[k])) ++k;
      if (k < code.size() && code[k] == '}') r.problems.push_back("placeholder left: " + code.substr(i, k - i + 1));
    }
    if (c == '(' || c == '[' || c == '{') {
      stack.push_back(c);
    } else if (c == ')' || c == ']' || c == '}') {
      char open = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (stack.empty() || stack.back() != open) {
        r.problems.push_back(std::string("unbalanced '") + c + "' at offset " + std::to_string(i));
        return r;
      }
      stack.pop_back();
    } else if (ident_start(c) && (i == 0 || !ident_char(code[i - 1]))) {
      std::size_t k = i;
      while (k < code.size() && ident_char(code[k])) ++k;
      std::string name = code.substr(i, k - i);
      if (name == "inf" || name == "nan") r.problems.push_back("literal " + name);
      std::size_t j = k;
      while (j < code.size() && (code[j] == ' ' || code[j] == '\t')) ++j;
      const bool macro_name = i >= 8 && code.compare(i - 8, 8, "#define ") == 0;
      if (j < code.size() && code[j] == '(' && !macro_name) {
        bool top = std::find(stack.begin(), stack.end(), '{') == stack.end();
        if (top) {
          // A definition: the matching ')' is followed by '{' (after blanks and line feeds).
          int depth = 0;
          std::size_t m = j;
          for (; m < code.size(); ++m) {
            if (code[m] == '(') ++depth;
            if (code[m] == ')' && --depth == 0) break;
          }
          std::size_t q = m + 1;
          while (q < code.size() && std::isspace(static_cast<unsigned char>(code[q]))) ++q;
          if (q < code.size() && code[q] == '{') {
            if (++definitions[name] == 2) r.problems.push_back("function defined twice: " + name);
            r.defined.push_back(name);
          } else if (name != "property" && name != "define") {
            r.called.insert(name);
          }
        } else {
          r.called.insert(name);
        }
      }
      i = k - 1;
    }
  }
  if (!stack.empty()) r.problems.push_back("unclosed brackets: " + std::string(stack.begin(), stack.end()));
  for (const auto& name : r.called)
    if (!definitions.count(name) && !terminal_names().count(name) && !provided.count(name))
      r.problems.push_back("called but not defined: " + name);
  return r;
}

const std::vector<ExpectedInput>& expected_inputs() {
  static const std::vector<ExpectedInput> v = {
      {"InpIdeiaBase", "string", true},  {"InpLots", "double"},           {"InpMagic", "long"},
      {"InpPeerSymbol", "string", true}, {"InpSLval", "double"},          {"InpTPval", "double"},
      {"InpMaxBars", "int"},             {"InpATRPeriod", "int"},         {"InpEntryOrder", "int"},
      {"InpEntryDistxATR", "double"},    {"InpEntryExpiry", "int"},       {"InpTrailxATR", "double"},
      {"InpTrailActivxATR", "double"},   {"InpBEbufxATR", "double", true}, {"InpBEbufxR", "double", true},
      {"InpBEActivxATR", "double", true}, {"InpBEActivxR", "double", true}, {"InpBEDegrau", "int", true},
      {"InpSizing", "int"},              {"InpCapital", "double"},        {"InpRiskPct", "double"},
      {"InpRiskMoney", "double"},        {"InpMinLot", "double"},         {"InpFloorLot", "double"},
      {"InpMaxLot", "double"},           {"InpLotStep", "double"},        {"InpMinStopPts", "double"},
      {"InpMaxRiskMoney", "double"},     {"InpMaxHoldDays", "int"},       {"InpFriNoEntryHour", "int"},
      {"InpDesvioPts", "int"},           {"InpSpreadMaxPts", "int"},
      {"InpFusoCorretora", "string"},    {"InpSessMask", "string", true}, {"InpSessStart", "int", true},
      {"InpSessEnd", "int", true},       {"InpFridayHour", "int", true},  {"InpOutroSimbolo", "bool", true},
  };
  return v;
}

namespace {

bool tracked(std::string_view name) {
  return name.starts_with("Inp") || name.starts_with("g_") || name.starts_with("QN_") || name.starts_with("h_");
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    if (ident_start(line[i])) {
      std::size_t k = i;
      while (k < line.size() && ident_char(line[k])) ++k;
      out.push_back(line.substr(i, k - i));
      i = k;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

Report check_ea(std::string_view source) {
  Report r = check(source);
  const std::string code = strip(source);
  std::map<std::string, int> declared;
  std::vector<std::pair<std::string, std::string>> inputs;  // name, type
  std::set<std::string> used;
  int depth = 0;
  static const std::set<std::string> types = {"int", "double", "bool", "string", "datetime", "long", "ulong", "CTrade"};
  std::string init_body;
  bool in_init = false;
  for (const auto& line : lines_of(code)) {
    auto w = words(line);
    const int depth_before = depth;
    if (depth_before == 0 && !w.empty()) {
      if (w[0] == "input" && w.size() >= 3) {
        inputs.emplace_back(w[2], w[1]);
        ++declared[w[2]];
      } else if (w[0] == "define" || (line.rfind("#define", 0) == 0 && w.size() >= 2)) {
        ++declared[w[1]];
      } else if (types.count(w[0]) && line.find('(') == std::string::npos) {
        // A global declaration: "type a=..., b=..." or "type a[n] = {...}".
        for (std::size_t i = 1; i < w.size(); ++i)
          if (tracked(w[i])) {
            std::size_t at = line.find(w[i]);
            std::size_t before = line.find('=');
            if (before == std::string::npos || at < before || line[at - 1] == ',') ++declared[w[i]];
          }
      } else if (w.size() >= 2 && w[1] == "OnInit") {
        in_init = true;
      }
    }
    for (const auto& x : w)
      if (tracked(x)) used.insert(x);
    for (char c : line) {
      if (c == '{') ++depth;
      if (c == '}') --depth;
    }
    if (in_init) {
      init_body += line + "\n";
      if (depth_before > 0 && depth == 0) in_init = false;
    }
  }
  for (const auto& [name, count] : declared)
    if (count > 1) r.problems.push_back("declared twice: " + name);
  for (const auto& name : used)
    if (!declared.count(name)) r.problems.push_back("used but not declared: " + name);
  for (const auto& [name, count] : declared) {
    if (!name.starts_with("h_")) continue;
    std::size_t n = 0;
    for (std::size_t p = init_body.find(name + "="); p != std::string::npos; p = init_body.find(name + "=", p + 1))
      if ((p == 0 || !ident_char(init_body[p - 1])) && init_body.compare(p + name.size(), 2, "==") != 0) ++n;
    if (n != 1) r.problems.push_back("handle " + name + " created " + std::to_string(n) + " times in OnInit");
  }
  std::size_t k = 0;
  for (const auto& [name, type] : inputs) {
    while (k < expected_inputs().size() && expected_inputs()[k].name != name && expected_inputs()[k].optional) ++k;
    if (k >= expected_inputs().size() || expected_inputs()[k].name != name) {
      r.problems.push_back("input out of order or unknown: " + name);
      break;
    }
    if (expected_inputs()[k].type != type) r.problems.push_back("input " + name + " has type " + type);
    ++k;
  }
  for (; k < expected_inputs().size(); ++k)
    if (!expected_inputs()[k].optional) r.problems.push_back("input missing: " + expected_inputs()[k].name);
  return r;
}

}  // namespace quarnet::testing::mql5
