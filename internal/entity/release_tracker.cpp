#include "internal/entity/release_tracker.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace plrai::entity {
namespace {

// Writes the fraction v / 10^digits into the tail of `buf` ending at `w`, without trailing
// zeros and without the point when the fraction is zero; leaves v holding the whole part.
size_t PrependFraction(char* buf, size_t w, uint64_t& v, int digits) {
  bool print = false;
  for (int i = 0; i < digits; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) buf[--w] = digit;
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t PrependInt(char* buf, size_t w, uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

// A number the way a progress message shows it: shortest round-trip digits, exponent form
// ("1e+06", "1.5e-05") below 1e-4 and from 1e6 on in magnitude.
std::string FormatPlainFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  int exponent = std::atoi(std::string(text.substr(text.find('e') + 1)).c_str());
  if (exponent < -4 || exponent >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

void AppendValue(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "<nil>";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += FormatPlainFloat(value.get<double>());
      return;
    case nlohmann::json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case nlohmann::json::value_t::binary: {
      out += '[';
      bool first = true;
      for (uint8_t byte : value.get_binary()) {
        if (!first) out += ' ';
        first = false;
        out += std::to_string(byte);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ' ';
        first = false;
        AppendValue(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        AppendValue(out, item);
      }
      out += ']';
      return;
    }
  }
}

void AppendMetadata(std::string& out, const Metadata& metadata) {
  out += "map[";
  bool first = true;
  for (const auto& [key, value] : metadata) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    AppendValue(out, value);
  }
  out += ']';
}

const char* Flag(bool value) { return value ? "true" : "false"; }

void AppendSettings(std::string& out, const ComponentSettings& s) {
  fmt::format_to(std::back_inserter(out),
                 "{{RestoreVersionEnabled:{} RestartComponentEnabled:{} ScaleComponentEnabled:{} "
                 "DeleteCanaryEnabled:{} RetryReleaseEnabled:{} PromoteReleaseEnabled:{} "
                 "CancelReleaseEnabled:{} OperationTimeout:{}}}",
                 Flag(s.RestoreVersionEnabled), Flag(s.RestartComponentEnabled),
                 Flag(s.ScaleComponentEnabled), Flag(s.DeleteCanaryEnabled),
                 Flag(s.RetryReleaseEnabled), Flag(s.PromoteReleaseEnabled),
                 Flag(s.CancelReleaseEnabled), FormatShortDuration(s.OperationTimeout));
}

void AppendVersion(std::string& out, const Version& v) {
  out += "{Name:";
  out += v.Name;
  out += " SagemakerModelMetadata:";
  AppendMetadata(out, v.SagemakerModelMetadata);
  fmt::format_to(std::back_inserter(out),
                 " PipelineID:{} WorkflowID:{} JobNumber:{} DesiredReplicas:{}}}", v.PipelineID,
                 v.WorkflowID, v.JobNumber, v.DesiredReplicas);
}

}  // namespace

std::string FormatShortDuration(std::chrono::nanoseconds duration) {
  // Large enough for the longest value, "-2562047h47m16.854775808s".
  char buf[32];
  size_t w = sizeof buf;
  int64_t count = duration.count();
  bool negative = count < 0;
  // Unsigned negation keeps the most negative count representable.
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  constexpr uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  buf[--w] = 's';
  if (u < kSecond) {
    int digits = 0;
    if (u == 0) {
      return "0s";
    } else if (u < kMicro) {
      buf[--w] = 'n';
    } else if (u < kMilli) {
      digits = 3;
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      buf[--w] = '\xC2';
    } else {
      digits = 6;
      buf[--w] = 'm';
    }
    w = PrependFraction(buf, w, u, digits);
    w = PrependInt(buf, w, u);
  } else {
    w = PrependFraction(buf, w, u, 9);
    w = PrependInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = PrependInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = PrependInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::string FormatPlusV(const ComponentSettings& settings) {
  std::string out;
  AppendSettings(out, settings);
  return out;
}

std::string FormatPlusV(const Version& version) {
  std::string out;
  AppendVersion(out, version);
  return out;
}

std::string FormatPlusV(const ComponentStatus& status) {
  std::string out = "{Name:" + status.Name + " Slug:" + status.Slug + " CurrentVersions:[";
  bool first = true;
  for (const auto& version : status.CurrentVersions) {
    if (!first) out += ' ';
    first = false;
    AppendVersion(out, version);
  }
  out += "] Settings:";
  AppendSettings(out, status.Settings);
  out += " ProjectID:" + status.ProjectID + " Type:" + status.Type + "}";
  return out;
}

}  // namespace plrai::entity
