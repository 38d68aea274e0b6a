// A regular expression compiled by PCRE2 with Unicode properties (std::regex
// has no \p{L}), matched and replaced as JavaScript's String.replace and
// matchAll do with a global pattern: the pronunciation table's rows and rules
// and the written forms a phrase is spelt out of.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "result.h"

namespace falavo {

inline constexpr std::uint32_t kTextPatternOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS;  // JavaScript's "giu"

// A compiled pattern, matched from any thread (each match has its own data).
class Pattern {
 public:
  static Result<std::shared_ptr<const Pattern>> compile(std::string_view source, std::uint32_t options) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                     options | PCRE2_DOLLAR_ENDONLY, &error_code, &error_offset, nullptr);
    if (!code) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(error_code, message.data(), message.size());
      return Error{"pattern " + std::string(source) + ": " + reinterpret_cast<const char*>(message.data())};
    }
    return std::shared_ptr<const Pattern>(new Pattern(code));
  }

  // Every match of the pattern in `subject`, as JavaScript's String.replace
  // with a global pattern finds them, each replaced by `replace(groups)`,
  // where groups[0] is the whole match and an unset group is empty.
  template <class Replace>
  std::string replace_all(std::string_view subject, Replace replace) const {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    std::string out;
    std::size_t copied = 0;
    std::size_t start = 0;
    while (start <= subject.size()) {
      const int found = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                    0, data.get(), nullptr);
      if (found <= 0) break;
      const PCRE2_SIZE* at = pcre2_get_ovector_pointer(data.get());
      std::vector<std::string_view> groups;
      for (int i = 0; i < found; ++i) {
        const bool set = at[2 * i] != PCRE2_UNSET;
        groups.push_back(set ? subject.substr(at[2 * i], at[2 * i + 1] - at[2 * i]) : std::string_view{});
      }
      out.append(subject.substr(copied, at[0] - copied));
      out.append(replace(groups));
      copied = at[1];
      start = at[1];
      if (at[1] == at[0]) {  // an empty match: step over one character
        if (start >= subject.size()) break;
        ++start;
        while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
      }
    }
    out.append(subject.substr(std::min(copied, subject.size())));
    return out;
  }

  // The matches of a pattern with groups, in order (String.matchAll).
  std::vector<std::vector<std::optional<std::string_view>>> all_matches(std::string_view subject) const {
    std::vector<std::vector<std::optional<std::string_view>>> matches;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    std::size_t start = 0;
    while (start <= subject.size()) {
      const int found = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                    0, data.get(), nullptr);
      if (found <= 0) break;
      const PCRE2_SIZE* at = pcre2_get_ovector_pointer(data.get());
      std::uint32_t group_count = 0;
      pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
      std::vector<std::optional<std::string_view>> groups;
      for (std::uint32_t i = 0; i <= group_count; ++i) {
        if (static_cast<int>(i) < found && at[2 * i] != PCRE2_UNSET) {
          groups.emplace_back(subject.substr(at[2 * i], at[2 * i + 1] - at[2 * i]));
        } else {
          groups.emplace_back(std::nullopt);
        }
      }
      matches.push_back(std::move(groups));
      start = at[1] > at[0] ? at[1] : at[1] + 1;
    }
    return matches;
  }

 private:
  struct CodeFree {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
  };
  struct MatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
  };
  explicit Pattern(pcre2_code* code) : code_(code) {}
  std::unique_ptr<pcre2_code, CodeFree> code_;
};

// A fixed pattern of the program's own, which compiles.
inline std::shared_ptr<const Pattern> must_compile(std::string_view source, std::uint32_t options) {
  auto compiled = Pattern::compile(source, options);
  if (!compiled) std::abort();
  return compiled.value();
}

}  // namespace falavo
